/*
 * Turns the peer's bytes into numbered requests and sends the replies back in the order of those
 * numbers. receive pulls events from the frame reader, gives each text or binary message the next
 * sequence, and either returns it as a request or stores its error reply in the same slot.
 * complete stores a finished reply; releaseInOrderLocked moves replies from waiting to output once
 * their turn comes, and flushLocked hands output to the writer. One mutex guards all of this
 * state, and the methods ending in Locked expect it to be held. Once a close frame is queued,
 * nothing more is added behind it.
 */
#include "StreamSession.h"

#include "AudioReplies.h"
#include "PcmCodec.h"
#include "ReplyJson.h"

namespace stream
{
namespace
{
// The reply object with the request's id as its first key.
juce::var withId (const juce::var& reply, const juce::var& id)
{
    auto* object = reply.getDynamicObject();

    if (id.isVoid() || object == nullptr)
        return reply;

    // A new object is built because properties keep their insertion order: id has to be set before
    // the others to come first. The caller's reply stays as it was.
    auto* tagged = new juce::DynamicObject();
    tagged->setProperty ("id", id);

    for (const auto& property : object->getProperties())
        tagged->setProperty (property.name, property.value);

    return juce::var (tagged);
}

std::string textFrame (const juce::var& reply)
{
    return writeFrame (Opcode::text, bridge::writeReplyJson (reply));
}

// Reply bytes already written (an object: they start with "{" and a line
// break) with the id put first, as the reply writer would have put it.
std::string withIdFirst (const std::string& json, const juce::var& id)
{
    // The text is spliced, not parsed again. With id 7, an object holding only "ok" becomes the
    // opening brace, the id line, a comma, and then the original text from its first line break
    // on. Text that is no object, or is as short as "{}", is returned unchanged.
    if (id.isVoid() || json.size() < 3 || json[0] != '{')
        return json;

    std::string out = "{\r\n  \"id\": ";
    out.reserve (json.size() + 32);
    bridge::appendReplyJson (out, id, 2);

    // An empty object is "{\r\n}": the id is then its only key.
    if (json.compare (1, 3, "\r\n}") != 0)
        out += ',';

    out.append (json, 1, std::string::npos);
    return out;
}

juce::var idOf (const StreamRequest& request)
{
    // An audio request's id comes from its frame header, because receive never sets judgement.id
    // for binary messages.
    return request.audio.has_value() ? juce::var ((juce::int64)request.audio->requestId)
                                     : request.judgement.id;
}
} // namespace

// The returned requests must each be given to complete exactly once by their sequence, since a
// missing one holds back every later reply. Pongs, error replies and closes are only queued here;
// the caller has to flush them.
std::vector<StreamRequest> StreamSession::receive (const char* data, std::size_t size)
{
    std::vector<StreamRequest> requests;
    const std::lock_guard<std::mutex> guard (mutex);

    if (closeReceived || closeSent)
        return requests;

    reader.append (data, size);

    // Messages past the in-flight limit stay in the reader until replies
    // make room (receive with no bytes takes them then).
    while (nextSequence - nextToSend < (std::uint64_t)maxInFlight)
    {
        auto event = reader.next();

        switch (event.kind)
        {
        case FrameEvent::Kind::none:
            return requests;

        case FrameEvent::Kind::ping:
            // A pong has no sequence, so it goes out ahead of replies that are still waiting.
            appendLocked (writeFrame (Opcode::pong, event.payload));
            break;

        case FrameEvent::Kind::pong:
            break;

        case FrameEvent::Kind::close:
            // Every message before the close is still answered; then the
            // close goes back with the peer's code.
            closeReceived = true;
            // noStatus means the close frame carried no code. It is a local marker and not a code
            // to send, so the answer uses normal.
            peerCloseCode = event.code == closecode::noStatus ? closecode::normal : event.code;
            // Closes at once if nothing is unanswered; otherwise the complete call that releases
            // the last reply does it.
            releaseInOrderLocked();
            return requests;

        case FrameEvent::Kind::fail:
            closeLocked (event.code, event.payload);
            return requests;

        case FrameEvent::Kind::text:
        {
            StreamRequest request;
            request.sequence = nextSequence++;
            request.judgement = bridge::judgeBody (event.payload.data(), event.payload.size());

            if (request.judgement.status != 200)
            {
                // The error takes the message's own slot, so it cannot overtake the replies to
                // earlier messages.
                waiting[request.sequence] = textFrame (request.judgement.reply);
                releaseInOrderLocked();
                break;
            }

            requests.push_back (std::move (request));
            break;
        }

        case FrameEvent::Kind::binary:
        {
            StreamRequest request;
            request.sequence = nextSequence++;
            auto decoded = decodeAudioFrame (event.payload);
            juce::String error (decoded.error);
            std::optional<juce::var> payload;

            if (decoded.frame.has_value())
                payload = audioPayload (*decoded.frame, error);

            if (!payload.has_value())
            {
                // The id is sent back if the decoder got as far as reading it, so the peer can
                // tell which block was refused.
                const auto id =
                    decoded.requestId.has_value() ? juce::var ((juce::int64)*decoded.requestId) : juce::var();
                waiting[request.sequence] = textFrame (withId (bridge::makeErrorObject (error), id));
                releaseInOrderLocked();
                break;
            }

            request.judgement.status = 200;
            request.judgement.command = "audio.process";
            request.judgement.payload = *payload;
            request.audio = std::move (decoded.frame);
            request.audio->pcm = {}; // it pointed into the message
            requests.push_back (std::move (request));
            break;
        }
        }
    }

    return requests;
}

void StreamSession::complete (std::uint64_t sequence, std::string frame)
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (closeSent)
        return; // the session failed or went away: nobody reads it

    waiting[sequence] = std::move (frame);
    releaseInOrderLocked();

    // Sent from here: the reply need not wait for the poll thread to wake.
    flushLocked();
}

void StreamSession::attach (Writer w)
{
    // Only stores the writer; bytes already queued wait for the next flush. The writer is called
    // with the mutex held, so it must not call back into the session, which would lock the mutex
    // twice.
    const std::lock_guard<std::mutex> guard (mutex);
    writer = std::move (w);
}

void StreamSession::detach()
{
    // Taking the mutex waits for a write in progress, so after this returns no thread is inside
    // the old writer.
    const std::lock_guard<std::mutex> guard (mutex);
    writer = nullptr;
}

bool StreamSession::flush()
{
    const std::lock_guard<std::mutex> guard (mutex);
    return flushLocked();
}

bool StreamSession::flushLocked()
{
    size_t done = 0;

    // Repeats because the writer may take only part. If it takes 1000 of 3000 bytes and then
    // returns 0, the other 2000 stay in output for the next flush. A failure is remembered, and
    // the writer is not called again.
    while (writer != nullptr && !writeFailed && done < output.size())
    {
        const auto n = writer (output.data() + done, output.size() - done);

        if (n < 0)
            writeFailed = true;

        if (n <= 0)
            break;

        done += (size_t)n;
    }

    output.erase (0, done);
    return !writeFailed;
}

std::string StreamSession::takeOutput()
{
    const std::lock_guard<std::mutex> guard (mutex);
    std::string taken;
    taken.swap (output);
    return taken;
}

void StreamSession::putBack (std::string unsent)
{
    const std::lock_guard<std::mutex> guard (mutex);
    // Unsent bytes are older than whatever was queued since takeOutput, and may begin in the
    // middle of a frame, so they must go first.
    output.insert (0, unsent);
}

bool StreamSession::hasOutput()
{
    const std::lock_guard<std::mutex> guard (mutex);
    return !output.empty();
}

bool StreamSession::wantsInput()
{
    const std::lock_guard<std::mutex> guard (mutex);
    // Both limits slow the peer down: the first while commands are unfinished, the second while
    // the peer does not read its replies.
    return !closeReceived && !closeSent && nextSequence - nextToSend < (std::uint64_t)maxInFlight &&
           output.size() < maxPendingOutput;
}

bool StreamSession::isFinished()
{
    const std::lock_guard<std::mutex> guard (mutex);
    return closeSent && output.empty();
}

void StreamSession::goAway()
{
    const std::lock_guard<std::mutex> guard (mutex);

    if (!closeSent)
        closeLocked (closecode::goingAway, "The host is quitting.");
}

void StreamSession::appendLocked (std::string bytes)
{
    if (!closeSent)
        output += bytes;
}

void StreamSession::releaseInOrderLocked()
{
    // With nextToSend at 4 and replies 5 and 6 waiting, nothing moves. When 4 arrives, all three
    // are appended and nextToSend becomes 7.
    for (auto next = waiting.find (nextToSend); next != waiting.end(); next = waiting.find (nextToSend))
    {
        appendLocked (std::move (next->second));
        waiting.erase (next);
        ++nextToSend;
    }

    if (closeReceived && !closeSent && nextToSend == nextSequence)
        closeLocked (peerCloseCode, {});
}

void StreamSession::closeLocked (int code, const std::string& reason)
{
    // Added directly, before closeSent is set, because appendLocked drops everything after that.
    // Bytes already in output still go out first; replies in waiting are discarded.
    output += writeCloseFrame (code, reason);
    closeSent = true;
    waiting.clear();
}

std::string StreamSession::replyFrame (const StreamRequest& request, const bridge::commands::Reply& reply)
{
    if (reply.isJson())
        return writeFrame (Opcode::text, withIdFirst (reply.getJson(), idOf (request)));

    return textFrame (withId (reply.getObject(), idOf (request)));
}

std::string StreamSession::audioReplyFrame (const StreamRequest& request, const BlockOutcome& block)
{
    // A block that failed has no samples to send, so its error goes through the same path as any
    // JSON reply.
    if (!request.audio.has_value() || !block.ok())
    {
        std::string json;
        bridge::commands::appendBlockReply (json, block);
        return replyFrame (request, bridge::commands::Reply::fromJson (std::move (json)));
    }

    const auto& result = block.value();
    AudioFrame out;
    out.requestId = request.audio->requestId;
    out.trackId = request.audio->trackId;
    out.channels = (std::uint16_t)result.channels;
    out.frames = (std::uint32_t)result.samples;
    out.sampleRate = request.audio->sampleRate;

    // The same JSON as audio.process's "midi" and "faults".
    if (result.hasMidi)
        bridge::appendReplyJson (out.firstJson, midi_events::toJson (result.midi));

    if (!result.faults.empty())
        bridge::commands::appendFaultList (out.secondJson, result.faults);

    // Four bytes for each sample of each channel: 2 channels of 512 samples take 4096 bytes.
    std::vector<std::uint8_t> pcm ((size_t)result.channels * (size_t)result.samples * 4);
    pcm::interleave (result.buffer.getArrayOfReadPointers(), result.channels, result.samples, pcm.data());
    return writeFrame (Opcode::binary, encodeAudioFrame (out, pcm.data(), pcm.size()));
}

std::optional<juce::var> StreamSession::audioPayload (const AudioFrame& frame, juce::String& error)
{
    auto* payload = new juce::DynamicObject();
    // The var takes ownership at once, so the early return below frees the object.
    juce::var result (payload);
    payload->setProperty ("trackId",
                          juce::String::fromUTF8 (frame.trackId.data(), (int)frame.trackId.size()));
    payload->setProperty ("channels", (int)frame.channels);
    payload->setProperty ("samples", (juce::int64)frame.frames);
    payload->setProperty ("sampleRate", frame.sampleRate);

    // A silent block leaves the "audio" key out altogether.
    if (!frame.silence)
        payload->setProperty ("audio", juce::String (pcm::encodeBase64 (frame.pcm.data(), frame.pcm.size())));

    struct Section
    {
        const std::string& text;
        const char* key;
        const char* what;
    };

    for (const auto& section : {Section{frame.firstJson, "midi", "MIDI JSON"},
                                Section{frame.secondJson, "transport", "transport JSON"}})
    {
        if (section.text.empty())
            continue;

        // Checked as a command's body is: the parser is recursive.
        const auto& text = section.text;
        // The order matters: the depth is measured only on valid UTF-8, and the parser runs only
        // if the depth is within the limit. Any failure leaves a void value, which is reported
        // below.
        const auto value =
            bridge::isValidUtf8 (text.data(), text.size()) &&
                    bridge::jsonNestingDepth (text.data(), text.size()) <= bridge::maxJsonNesting
                ? bridge::parseRequestBody (text.data(), text.size())
                : juce::var();

        if (value.isVoid())
        {
            error = juce::String ("Invalid audio frame: the ") + section.what + " is not valid.";
            return std::nullopt;
        }

        payload->setProperty (section.key, value);
    }

    return result;
}
} // namespace stream

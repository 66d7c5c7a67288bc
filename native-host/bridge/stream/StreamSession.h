#pragma once

#include "AudioFrame.h"
#include "BlockResult.h"
#include "BridgeRequest.h"
#include "CommandReply.h"
#include "WebSocketFrames.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace stream
{
// One message's command, for the bridge to run through its request threads.
struct StreamRequest
{
    std::uint64_t sequence = 0;      // the session's order: replies leave in it
    bridge::Judgement judgement;     // command and payload, as POST /v1/command has them
    std::optional<AudioFrame> audio; // a binary message: the block's header (no PCM)
};

/*  One WebSocket session, on bytes only: the bridge's poll thread hands it
    what the peer sent; request threads hand it replies as commands finish.
    What it has to send goes out through its writer (the connection's
    non-blocking send), from whichever thread has something to send, one at
    a time; what the socket does not take waits for the next flush. Commands run on the bridge's request
    threads in its order (one track's requests in the order they arrived,
    whatever connection or session they came on); replies leave in the
    order their messages arrived, each as soon as all earlier ones have.
    Everything the session sends is whole frames.

    Thread-safe: receive, flush and detach from the poll thread, complete
    from any thread.
*/
class StreamSession
{
public:
    // Largest message: an audio.processTracks request may take 16 MiB.
    static constexpr std::size_t maxMessageBytes = bridge::maxBatchRequestBytes;

    // Requests of one session being run or waiting for their turn; past
    // this (or with maxPendingOutput bytes not yet taken by the peer) the
    // session reads nothing more until some are answered.
    static constexpr int maxInFlight = 256;
    static constexpr std::size_t maxPendingOutput = 0x800000;

    // Sends bytes without waiting: how many the socket took (0: none now),
    // or -1 when the connection has failed.
    using Writer = std::function<long long (const char* data, std::size_t size)>;

    StreamSession() = default;

    // Where the session's bytes go; detach() before the connection closes,
    // so that no request thread writes to it afterwards.
    void attach (Writer writer);
    void detach();

    // Sends what the writer takes now; false when the connection failed.
    bool flush();

    // Bytes from the peer: the commands they complete, in order, at most
    // maxInFlight unanswered (call again, with no bytes, as replies come).
    // Pings, closes and malformed messages are answered here.
    std::vector<StreamRequest> receive (const char* data, std::size_t size);

    // A request's reply (replyFrame's bytes); sent after every earlier one.
    void complete (std::uint64_t sequence, std::string frame);

    // The frames not sent yet, taken out (a session without a writer).
    std::string takeOutput();
    void putBack (std::string unsent); // in front of what is waiting

    bool hasOutput();
    bool wantsInput();

    // The session has ended (a close sent) and all its bytes were taken:
    // the connection may close.
    bool isFinished();

    // The host is quitting: a "going away" close, whatever is still running.
    void goAway();

    // The text frame a command's reply goes out in: the reply as POST
    // /v1/command gives it, with the message's "id" (an audio block's
    // request id) first when it had one.
    static std::string replyFrame (const StreamRequest& request, const bridge::commands::Reply& reply);

    // An audio block's reply: a binary message of the same form as the
    // request, with the processed samples as they are; a block that did not
    // run gets audio.process's error reply as text.
    static std::string audioReplyFrame (const StreamRequest& request, const BlockOutcome& block);

    // An audio block's message as the command audio.process's payload: the
    // PCM in base64, the JSON texts as values. The error text when its JSON
    // is not valid.
    static std::optional<juce::var> audioPayload (const AudioFrame& frame, juce::String& error);

private:
    void appendLocked (std::string bytes);
    void releaseInOrderLocked();
    void closeLocked (int code, const std::string& reason);
    bool flushLocked();

    std::mutex mutex;
    FrameReader reader{maxMessageBytes};
    std::uint64_t nextSequence = 0, nextToSend = 0;
    std::map<std::uint64_t, std::string> waiting; // replies ahead of their turn
    std::string output;
    bool closeReceived = false, closeSent = false, writeFailed = false;
    Writer writer;
    int peerCloseCode = closecode::normal;
};
} // namespace stream

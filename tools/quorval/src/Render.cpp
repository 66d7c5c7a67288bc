/*
 * Streams an audio file, or the events of a MIDI song, block by block through a track's inserts on
 * the host and writes what comes back to OUT. runRender checks the files, asks the host about the
 * inserts to plan latency and tail, then sends, receives and writes one block after another. The
 * audio goes to a partial file beside OUT, which is renamed once the blocks are done; the plot and
 * the summary follow. The message and automation indexes and the latency still to cut live outside
 * the loop, so blocks have to run in order.
 */
#include "Render.h"

#include "AutomationFile.h"

#include "BlockAudio.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "PitchPlot.h"
#include "PitchTrack.h"
#include "RenderTail.h"
#include "ScaleLines.h"
#include "SongTimeline.h"
#include "TextTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <optional>
#include <sys/stat.h>

namespace quorval
{
// Ogg Vorbis is there only where the system has its codec (not in the
// Windows build, which then never reads an Ogg file).
static int estimateOggQuality ([[maybe_unused]] const juce::File& in)
{
#if JUCE_USE_OGGVORBIS
    return juce::OggVorbisAudioFormat().estimateOggFileQuality (in);
#else
    return 0;
#endif
}

// Returns the first problem found, or an empty string when OUT can be used. Nothing is created
// here, so it has to run before the partial file is opened.
juce::String checkRenderFiles (const juce::File& in, const juce::File& out,
                               const juce::StringArray& formatExtensions)
{
    if (in == out)
        return "OUT is IN; render never writes over its input";

#if !JUCE_WINDOWS
    struct stat a
    {
    }, b{};
    // Comparing paths misses hard and symbolic links; equal device and inode numbers reveal them.
    // When OUT does not exist yet, its stat fails and the test passes.
    if (::stat (in.getFullPathName().toRawUTF8(), &a) == 0 &&
        ::stat (out.getFullPathName().toRawUTF8(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return "OUT is the same file as IN; render never writes over its input";
#endif

    if (out.isDirectory())
        return "OUT " + out.getFullPathName() + " is a folder";

    // The partial file is created in this folder too, so a missing one is reported here rather
    // than as a failed open.
    if (!out.getParentDirectory().isDirectory())
        return "the folder of OUT, " + out.getParentDirectory().getFullPathName() + ", does not exist";

    // One matching extension is enough, since a format can have several, such as .aif and .aiff.
    bool extensionFits = false;
    for (const auto& extension : formatExtensions)
        extensionFits = extensionFits || out.hasFileExtension (extension);

    if (!extensionFits)
        return "OUT must end in " + formatExtensions.joinIntoString (" or ") +
               ": render writes the same format as IN";

    return {};
}

// A sibling of OUT, so the final rename stays within one folder. For take.wav the name is
// .take.wav.<hex>.partial, and the random part keeps two renders to the same OUT from sharing a
// file.
juce::File partialFileFor (const juce::File& out)
{
    return out.getSiblingFile ("." + out.getFileName() + "." +
                               juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) +
                               ".partial");
}

namespace
{
// The defaults are the complete answer when no scale is known: all twelve degrees counted from key
// 0.
struct ScaleChoice
{
    int key = 0;
    std::vector<int> degrees{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    juce::String label = "chromatic";
    bool flats = false;
};

// The plot's note lines: --key/--scale when given, else the first insert on
// the track that has "Key" and "Scale" parameters (Quorval Tune), else
// every semitone.
std::optional<ScaleChoice> chooseScale (const Options& options, const BridgeConnection& connection,
                                        const juce::String& track, juce::String& error)
{
    ScaleChoice choice;
    juce::String keyText = options.key, scaleText = options.scale;

    // The host is asked when both options are missing. If just one is given, the other is not
    // looked up on the track but gets its default further down.
    if (keyText.isEmpty() && scaleText.isEmpty())
    {
        for (int slot = 0; slot < 8; ++slot)
        {
            // The juce::var made from this pointer takes over the reference-counted object, so
            // nothing deletes it here.
            auto* payload = new juce::DynamicObject();
            payload->setProperty ("trackId", track);
            payload->setProperty ("slot", slot);
            const auto reply = connection.send ("insert.parameter.list", juce::var (payload));
            // A slot whose list cannot be had is passed over rather than treated as an error; the
            // search goes on with the next slot.
            if (!reply.isOk())
                continue;

            // Fresh for every slot, so a Key from one insert is not paired with the Scale of
            // another.
            juce::String key, scale;
            if (const auto* list = reply.json["parameters"].getArray())
                for (const auto& p : *list)
                {
                    if (p["name"].toString() == "Key" && key.isEmpty())
                        key = p["display"].toString();
                    if (p["name"].toString() == "Scale" && scale.isEmpty())
                        scale = p["display"].toString();
                }

            if (key.isNotEmpty() && scale.isNotEmpty())
            {
                keyText = key;
                scaleText = scale;
                break;
            }
        }

        // No insert had both parameters, which leaves the chromatic defaults.
        if (keyText.isEmpty())
            return choice;
    }

    if (keyText.isNotEmpty())
    {
        const auto key = parseKeyName (keyText.toStdString());
        if (!key)
        {
            error = "--key takes a note name such as C, F# or Bb, not \"" + keyText + "\"";
            return std::nullopt;
        }
        choice.key = *key;
    }

    // A key alone gets the chromatic scale, with a label such as "D Chromatic". A scale alone
    // keeps key 0 and is labelled by its own name.
    if (scaleText.isEmpty())
        scaleText = "Chromatic";

    const auto degrees = scaleDegrees (scaleText.toStdString());
    if (!degrees)
    {
        error = "--scale takes Chromatic, Major, Minor, Harmonic Minor, Major Pentatonic or Minor "
                "Pentatonic, not \"" +
                scaleText + "\"";
        return std::nullopt;
    }

    choice.degrees = *degrees;
    choice.flats = prefersFlats (choice.key, keyText.toStdString(), scaleText.toStdString());
    choice.label = (keyText.isNotEmpty() ? keyText + " " : juce::String()) + scaleText;
    return choice;
}

// Deletes the partial file unless the render got as far as renaming it.
struct PartialFile
{
    juce::File file;
    bool keep = false;
    // Runs on every way out of runRender once the object exists, so the error returns need no
    // clean-up of their own. An empty File means there is nothing to delete.
    ~PartialFile()
    {
        if (!keep && file != juce::File())
            file.deleteFile();
    }
};

juce::String channelsText (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : juce::String (channels) + " channels";
}
} // namespace

// Returns the exit status. Usage, file and scale problems end the render before the first block is
// sent, and failures up to the rename also leave no partial file behind.
int runRender (const Invocation& invocation, const BridgeConnection& baseConnection, const Console& console)
{
    const auto& options = invocation.options;
    const auto& track = invocation.arguments[0];
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // With a MIDI file the song plays the chain and there is no input audio.
    const bool fromMidi = options.midiFile.isNotEmpty();
    // A MIDI render takes IN from its option, so OUT moves up from argument 2 to argument 1.
    // Relative paths count from the working directory.
    const auto in = cwd.getChildFile (fromMidi ? options.midiFile : invocation.arguments[1]);
    const auto out = cwd.getChildFile (invocation.arguments[fromMidi ? 1 : 2]);

    // A copy, so the abort hook is set for this render and the caller's connection stays as it is.
    // The hook lets a signal end the wait for a reply.
    auto connection = baseConnection;
    connection.shouldAbort = [] { return interruptSignal.load() != 0; };

    if (!in.existsAsFile())
    {
        console.error ("cannot read " + in.getFullPathName() + ": no such file");
        return exitFileProblem;
    }

    if (fromMidi && options.plotFile.isNotEmpty())
    {
        console.error ("--plot draws the pitch of an input file; render --midi has none");
        return exitUsage;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::optional<MidiSong> song;
    // Points at a format owned by the manager above, which therefore has to outlive every use of
    // it.
    juce::AudioFormat* format = nullptr;
    // These values serve a MIDI render, which has no file to copy them from; an audio render
    // replaces them with those of IN.
    int channels = 2, bitsPerSample = 24;
    double fileRate = 44100.0;
    long long inputFrames = 0;
    juce::StringPairArray metadata;

    if (fromMidi)
    {
        juce::FileInputStream stream (in);
        juce::String why;
        // If the file does not open, why stays empty and the message below falls back to "cannot
        // open it".
        song = stream.openedOk() ? readMidiSong (stream, why) : std::nullopt;

        if (!song)
        {
            console.error ("cannot read " + in.getFullPathName() + ": " +
                           (why.isNotEmpty() ? why : juce::String ("cannot open it")));
            return exitFileProblem;
        }

        // A missing, zero or negative rate becomes 44100, so the frame arithmetic below has a
        // positive rate to work with.
        fileRate =
            options.sampleRate.value_or (44100.0) > 0.0 ? options.sampleRate.value_or (44100.0) : 44100.0;
        // Up to and including the frame of the last note-off.
        inputFrames = (long long)std::llround (song->endSeconds * fileRate) + 1;

        // The first format that lists OUT's extension wins. Ogg is passed over by name, in line
        // with the error text below.
        for (int i = 0; i < formats.getNumKnownFormats() && format == nullptr; ++i)
        {
            auto* known = formats.getKnownFormat (i);
            if (!known->getFormatName().containsIgnoreCase ("ogg") &&
                known->getFileExtensions().contains (out.getFileExtension(), true))
                format = known;
        }

        if (format == nullptr || out.getFileExtension().isEmpty())
        {
            console.error ("OUT must end in .wav, .aiff or .flac: render --midi writes one of them");
            return exitFileProblem;
        }

        // WAV as floats, as the chain made them; the others at 24 bits.
        if (format->getFormatName().containsIgnoreCase ("wav"))
            bitsPerSample = 32;

        if (const auto problem = checkRenderFiles (in, out, format->getFileExtensions());
            problem.isNotEmpty())
        {
            console.error (problem);
            return exitFileProblem;
        }
    }
    else
    {
        reader.reset (formats.createReaderFor (in));

        if (reader == nullptr)
        {
            console.error ("cannot read " + in.getFullPathName() + " as WAV, AIFF, FLAC or Ogg Vorbis audio");
            return exitFileProblem;
        }

        channels = (int)reader->numChannels;
        // A track has at most 16 channels.
        if (channels < 1 || channels > 16)
        {
            console.error (in.getFileName() + " has " + juce::String (channels) +
                           " channels; render takes files of 1 to 16 channels only");
            return exitFileProblem;
        }

        // The reader tells its format by name only; the format object itself is needed to create a
        // writer of the same kind.
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            if (formats.getKnownFormat (i)->getFormatName() == reader->getFormatName())
                format = formats.getKnownFormat (i);

        if (format == nullptr)
        {
            console.error ("no writer for the " + reader->getFormatName() + " format of " + in.getFileName());
            return exitFileProblem;
        }

        if (const auto problem = checkRenderFiles (in, out, format->getFileExtensions());
            problem.isNotEmpty())
        {
            console.error (problem);
            return exitFileProblem;
        }

        // OUT takes over the rate, bit depth and metadata of IN.
        fileRate = reader->sampleRate;
        inputFrames = reader->lengthInSamples;
        bitsPerSample = (int)reader->bitsPerSample;
        metadata = reader->metadataValues;
    }

    // For audio the option changes the rate the host is told and nothing else: a 44100 Hz file
    // rendered with 48000 is sent frame for frame, not resampled, and OUT is still written at
    // 44100.
    const double hostRate = fromMidi ? fileRate : options.sampleRate.value_or (fileRate);
    // A tempo for effects when rendering audio: --bpm and --time-signature.
    const bool constantTempo = !fromMidi && (options.bpm.has_value() || options.timeSignature.has_value());
    const auto signature = options.timeSignature.value_or (std::make_pair (4, 4));
    size_t nextMessage = 0;

    // What the track holds: a warning when nothing will change the audio,
    // and the chain's tail, appended as silence through the chain so that
    // nothing it still sounds is cut off. A host without insert.list gets
    // neither.
    double chainTail = 0.0;
    // The sum of the delays reported by inserts that are not bypassed, each held between 0 and
    // 16777216 samples: reports of 512 and 64 give 576. It stays 0 when the latency is to be kept.
    long long chainLatency = 0;
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("trackId", track);
        const auto listed = connection.send ("insert.list", juce::var (payload));

        if (listed.isOk())
        {
            const auto& inserts = listed.json["inserts"];
            // A warning, not a failure: the render goes on with an empty chain.
            if (inserts.size() == 0)
                console.error ("warning: track " + track + " has no inserts, so " + out.getFileName() +
                               (fromMidi ? juce::String (" will be silent")
                                         : " will be the same as " + in.getFileName()) +
                               " (quorval inserts lists every track's inserts)");

            // An endless tail arrives as -1 and is handed to planTail unchanged.
            chainTail = chainTailSeconds (inserts);

            // The chain's delay, as its running inserts report it now.
            if (!options.keepLatency)
                if (const auto* list = inserts.getArray())
                    for (const auto& e : *list)
                        if (!(bool)e["bypassed"])
                            chainLatency += juce::jlimit (0, 1 << 24, (int)e["latencySamples"]);
        }
    }

    std::vector<AutomationPoint> automation;
    size_t nextPoint = 0;

    if (options.automationFile.isNotEmpty())
    {
        const auto file = cwd.getChildFile (options.automationFile);
        juce::String why;

        // The file is read against the rate the host is told, falling back to the file's rate when
        // that is not positive.
        if (file.existsAsFile())
            automation = readAutomation (file.loadFileAsString(), hostRate > 0.0 ? hostRate : fileRate, why);
        else
            why = "no such file";

        // Covers both the missing file and whatever readAutomation reports through the same text.
        if (why.isNotEmpty())
        {
            console.error ("cannot read " + file.getFullPathName() + ": " + why);
            return exitFileProblem;
        }
    }

    // A --tail that was not given is passed as -1, which keeps it apart from an explicit 0.
    const auto tail = planTail (fromMidi, options.noTail, options.tailSeconds.value_or (-1.0), chainTail);
    if (tail.endlessIgnored)
        console.error ("warning: an insert on track " + track +
                       " reports an endless tail; nothing is appended (--tail SECONDS appends some)");

    // Until silent: the blocks go on to the bound and stop early once the
    // output has gone quiet.
    std::optional<SilenceEnd> silenceEnd;
    if (tail.untilSilent && fileRate > 0.0)
        silenceEnd.emplace (fileRate);

    // When rendering until silence this is an upper bound. Otherwise part of a frame counts as a
    // whole one: 0.5001 s at 44100 Hz is 22054.41 frames, planned as 22055.
    const long long plannedTailFrames = silenceEnd        ? silenceEnd->maxFrames()
                                        : fileRate <= 0.0 ? 0LL
                                                          : (long long)std::ceil (tail.seconds * fileRate);
    // The latency is cut from OUT's start and rendered on at the end, so OUT
    // keeps its length and lines up with IN.
    const long long plannedFrames = inputFrames + plannedTailFrames + chainLatency;
    // Counts down as output is dropped. With 44100 input frames, a latency of 512 and no tail,
    // 44612 frames pass through the chain, the first 512 are cut and 44100 reach OUT.
    long long skipFrames = chainLatency;
    // What OUT gets; less when the silence comes early.
    long long totalFrames = plannedFrames - chainLatency;

    juce::String scaleError;
    std::optional<ScaleChoice> scale;
    if (options.plotFile.isNotEmpty())
    {
        // Settled before any audio is sent, so a mistyped key or scale does not show up after a
        // long render.
        scale = chooseScale (options, connection, track, scaleError);
        if (!scale)
        {
            console.error (scaleError);
            return exitUsage;
        }
    }

    // An index into the format's quality options. Ogg gets the value estimated from IN, FLAC the
    // middle of its list (index 4 of 9), and other formats keep 0.
    int quality = 0;
    if (format->getFormatName().containsIgnoreCase ("ogg") && !fromMidi)
        quality = estimateOggQuality (in);
    else if (format->getFormatName().containsIgnoreCase ("flac"))
        quality = juce::jmax (0, format->getQualityOptions().size() / 2);

    // Declared before the writer and so destroyed after it: on an early return the file is closed
    // first and deleted second.
    PartialFile partial{partialFileFor (out)};
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (partial.file);
        if (stream->failedToOpen())
        {
            // Nothing was opened, so the destructor is given nothing to delete.
            partial.file = juce::File();
            console.error ("cannot write next to " + out.getFullPathName() + ": " +
                           stream->getStatus().getErrorMessage());
            return exitFileProblem;
        }

        writer.reset (format->createWriterFor (stream.get(), fileRate, (unsigned int)channels, bitsPerSample,
                                               metadata, quality));
        // Without a writer the stream still belongs to this block, and closing it here lets the
        // partial file be deleted on return.
        if (writer == nullptr)
        {
            stream.reset();
            console.error ("cannot write " + format->getFormatName() + " with " +
                           juce::String (bitsPerSample) + " bits at " + formatNumber (fileRate, 3) + " Hz");
            return exitFileProblem;
        }
        stream.release(); // the writer owns it now
    }

    const bool wantPlot = options.plotFile.isNotEmpty();
    // The first channel only, one float a frame, kept in memory until the plot is drawn.
    std::vector<float> plotIn, plotOut;
    if (wantPlot)
    {
        plotIn.reserve ((size_t)juce::jmax (0LL, totalFrames));
        plotOut.reserve ((size_t)juce::jmax (0LL, totalFrames));
    }

    // The planned count bounds the loop; blocks ends up as the number really sent, which is
    // smaller when silence comes early.
    const auto plannedBlocks = countBlocks (plannedFrames, options.blockFrames);
    long long blocks = plannedBlocks;
    juce::AudioBuffer<float> buffer (channels, options.blockFrames);
    std::vector<float> interleaved ((size_t)(channels * options.blockFrames)), processed;
    const bool showProgress = !options.json;
    const bool bar = console.interactive;
    // No tenth equals -1, so the first block prints a progress line even at tenth 0.
    int lastTenth = -1;
    double lastBarUpdate = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (long long b = 0; b < plannedBlocks; ++b)
    {
        if (const auto signal = interruptSignal.load(); signal != 0)
        {
            if (bar)
                console.print ("\n");
            console.error ("interrupted; " + out.getFileName() + " was not written");
            // The shell's convention for death by signal: SIGINT is 2, which gives 130.
            return 128 + signal;
        }

        const auto span = blockAt (b, plannedFrames, options.blockFrames);
        // The last block may be shorter; the final argument lets the buffer shrink without a new
        // allocation.
        buffer.setSize (channels, span.frames, false, false, true);

        // Past the input's end (the tail) the chain gets silence.
        const auto fromFile = (int)juce::jlimit (0LL, (long long)span.frames, inputFrames - span.start);
        // Whatever the read below does not fill stays zero. With 1000 input frames and blocks of
        // 512, the second block takes 488 from the file, and any frames after them are silence.
        buffer.clear();

        if (!fromMidi && fromFile > 0 && !reader->read (&buffer, 0, fromFile, span.start, true, channels > 1))
        {
            console.error ("cannot read " + in.getFileName() + " at frame " + juce::String (span.start));
            return exitFileProblem;
        }

        // Takes the real input without the silence after it, so plotIn ends up inputFrames long.
        if (wantPlot)
            plotIn.insert (plotIn.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + fromFile);

        // The song's events and position, or a constant tempo, go with the block.
        std::string extraKeys;

        // Every fragment brings its own leading comma, so any combination of them can be joined.
        // Events are left out when the block has none, while the position goes with each block of
        // a song.
        if (fromMidi)
        {
            const auto events = midiForBlock (*song, nextMessage, span.start, span.frames, fileRate);

            if (!events.isVoid())
                extraKeys += ",\"midi\":" + juce::JSON::toString (events, true).toStdString();

            extraKeys += ",\"transport\":" +
                         juce::JSON::toString (transportForBlock (song->timeline, span.start, fileRate), true)
                             .toStdString();
        }
        else if (constantTempo)
        {
            // Whichever of the two options is missing falls back: 120 for the tempo, 4/4 for the
            // signature.
            extraKeys +=
                ",\"transport\":" +
                juce::JSON::toString (transportForBlock (options.bpm.value_or (120.0), signature.first,
                                                         signature.second, span.start),
                                      true)
                    .toStdString();
        }

        if (const auto changes = parametersForBlock (automation, nextPoint, span.start, span.frames);
            !changes.isVoid())
            extraKeys += ",\"parameters\":" + juce::JSON::toString (changes, true).toStdString();

        if (!fromMidi)
            interleave (buffer.getArrayOfReadPointers(), channels, span.frames, interleaved.data());

        // A song has no input samples, so a null pointer goes in their place; the returned audio
        // lands in processed.
        const auto reply =
            connection.sendAudioBlock (track, hostRate, channels, span.frames,
                                       fromMidi ? nullptr : interleaved.data(), processed, 60000, extraKeys);

        if (reply.outcome == BridgeReply::Outcome::aborted)
            continue; // reported at the top of the loop

        if (!reply.isOk())
        {
            if (bar)
                console.print ("\n");
            // With JSON output the host's own reply goes to out for scripts, and the readable
            // reason still goes to err.
            if (options.json && reply.outcome == BridgeReply::Outcome::replied)
                console.printLine (reply.body.trim());
            console.error ("block " + juce::String (b + 1) + " of " + juce::String (blocks) +
                           " failed: " + describeFailure (reply, connection.getPort()) + "; " +
                           out.getFileName() + " was not written");
            return reply.outcome == BridgeReply::Outcome::noHost    ? exitNoHost
                   : reply.outcome == BridgeReply::Outcome::replied ? exitCommandFailed
                                                                    : exitRefused;
        }

        // deinterleave goes by the channel and frame counts sent, so a reply holding fewer samples
        // would make it read past the end of processed.
        if ((int)reply.json["channels"] != channels || (int)reply.json["samples"] != span.frames ||
            processed.size() != (size_t)(channels * span.frames))
        {
            console.error ("block " + juce::String (b + 1) +
                           " came back in another shape than it was sent; " + out.getFileName() +
                           " was not written");
            return exitRefused;
        }

        // The buffer now changes from input to output; the input was copied for the plot and the
        // request beforehand.
        deinterleave (processed.data(), channels, span.frames, buffer.getArrayOfWritePointers());

        // After the song's end the output decides how much more is kept.
        int keep = span.frames;
        if (silenceEnd && fromFile < span.frames)
        {
            const float* pastEnd[2] = {};
            for (int c = 0; c < channels; ++c)
                pastEnd[c] = buffer.getReadPointer (c) + fromFile;
            // Frames that belong to the song are kept whatever their level. With 100 of 512 frames
            // inside the song, 412 are judged and the result is added to 100.
            keep = fromFile + silenceEnd->feed (pastEnd, channels, span.frames - fromFile);
        }

        // The cut can span blocks: a latency of 700 with blocks of 512 drops the whole first block
        // and 188 frames of the second.
        const auto skipped = (int)juce::jmin ((long long)keep, skipFrames);
        skipFrames -= skipped;

        // The plot compares the output with the input over the input's time.
        if (wantPlot)
        {
            // Stops at inputFrames samples in total, so the tail stays out of the plot. The cut
            // frames are left out as well, which lines the output up with the input.
            const auto wanted =
                juce::jlimit (0LL, (long long)(keep - skipped), inputFrames - (long long)plotOut.size());
            plotOut.insert (plotOut.end(), buffer.getReadPointer (0) + skipped,
                            buffer.getReadPointer (0) + skipped + wanted);
        }

        // A block that falls entirely within the latency has nothing to write.
        if (keep > skipped && !writer->writeFromAudioSampleBuffer (buffer, skipped, keep - skipped))
        {
            console.error ("cannot write " + partial.file.getFullPathName() + " (disk full?)");
            return exitFileProblem;
        }

        const bool last = b + 1 == plannedBlocks || (silenceEnd && silenceEnd->finished());
        if (last)
        {
            // Replaces the plan with what was really kept: a last block starting at 1024 with 300
            // frames kept and a latency of 512 makes 812 frames.
            totalFrames = juce::jmax (0LL, span.start + keep - chainLatency);
            blocks = b + 1;
        }

        if (showProgress)
        {
            const auto done = juce::jmax (0LL, span.start + keep - chainLatency);
            // Open-ended: the song's length is what is known.
            const auto progressTotal = silenceEnd ? juce::jmax (inputFrames, done) : totalFrames;
            if (bar)
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                // Redraws at most about every 100 ms; the last block is exempt, so the bar
                // finishes at its final state.
                if (now - lastBarUpdate > 100 || last)
                {
                    console.print ("\r" + progressBar (done, progressTotal, fileRate, 30));
                    lastBarUpdate = now;
                }
            }
            else if (const int tenth = (int)(done * 10 / juce::jmax (1LL, progressTotal)); tenth != lastTenth)
            {
                // The integer division yields 0 to 10, and a line appears only when that value
                // changes, so there are at most eleven.
                console.printLine (progressLine (done, progressTotal, fileRate));
                lastTenth = tenth;
            }
        }

        if (last)
            break;
    }

    // Whatever OUT holds beyond the input's length; the text summary mentions it only when it is
    // positive.
    const long long tailFrames = totalFrames - inputFrames;

    // Taken before the file is closed, renamed and plotted, so the speed figures describe the
    // block loop alone.
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    if (bar && showProgress)
        console.print ("\n");

    // Has to precede the rename, or OUT could get its name while its header is still incomplete.
    writer.reset(); // completes the file's header and closes it

    // A signal during the last block leaves the loop without passing the check at its top, so it
    // is caught here. From the rename on, a signal no longer changes the result.
    if (interruptSignal.load() != 0)
    {
        console.error ("interrupted; " + out.getFileName() + " was not written");
        return 128 + interruptSignal.load();
    }

    if (!partial.file.moveFileTo (out))
    {
        console.error ("cannot rename " + partial.file.getFullPathName() + " to " + out.getFullPathName());
        return exitFileProblem;
    }
    // The audio now lives under OUT's name, and the destructor has nothing left to clean up.
    partial.keep = true;

    // Zero rates or times give 0 instead of a division by zero. A real-time factor of 15 means 60
    // s of audio took 4 s.
    const double audioSeconds = fileRate > 0 ? (double)totalFrames / fileRate : 0.0;
    const double framesPerSecond = elapsedSeconds > 0 ? (double)totalFrames / elapsedSeconds : 0.0;
    const double realtimeFactor = elapsedSeconds > 0 ? audioSeconds / elapsedSeconds : 0.0;

    juce::File plotFile;
    if (wantPlot)
    {
        plotFile = cwd.getChildFile (options.plotFile);
        PlotContent content;
        // Has to come before trackPitch, which needs the returned rate rather than the file's to
        // place the points in time and find their frequency.
        double rateIn = reduceRateForPitch (plotIn, fileRate);
        double rateOut = reduceRateForPitch (plotOut, fileRate);
        content.input = trackPitch (plotIn, rateIn);
        content.output = trackPitch (plotOut, rateOut);
        // The plot covers the input's time; the tail holds no new notes.
        content.seconds = fileRate > 0 ? (double)inputFrames / fileRate : 0.0;
        // scale holds a value here, because asking for a plot made chooseScale run and a failure
        // there returned early.
        content.keyPitchClass = scale->key;
        content.scaleDegrees = scale->degrees;
        content.scaleLabel = scale->label;
        content.flatNoteNames = scale->flats;
        content.title = in.getFileName() + " -> " + out.getFileName() + " (track " + track + ")";

        juce::String plotError;
        // OUT is already in place, so it stays even though the exit status reports the failed
        // plot.
        if (!writePitchPlot (content, plotFile, plotError))
        {
            console.error (plotError + " (" + out.getFileName() + " was written)");
            return exitFileProblem;
        }
    }

    if (options.json)
    {
        auto* object = new juce::DynamicObject();
        // The var keeps the object alive while properties are added through the plain pointer.
        juce::var summary (object);
        object->setProperty ("ok", true);
        object->setProperty ("output", out.getFullPathName());
        object->setProperty ("frames", (juce::int64)totalFrames);
        object->setProperty ("tailFrames", (juce::int64)tailFrames);
        object->setProperty ("channels", channels);
        object->setProperty ("sampleRate", fileRate);
        object->setProperty ("blocks", (juce::int64)blocks);
        object->setProperty ("seconds", elapsedSeconds);
        object->setProperty ("framesPerSecond", framesPerSecond);
        object->setProperty ("realtimeFactor", realtimeFactor);
        if (wantPlot)
            object->setProperty ("plot", plotFile.getFullPathName());
        console.printLine (juce::JSON::toString (summary, true));
        // Progress is off in this mode, so a successful render puts this single line on out;
        // warnings go to err.
        return exitOk;
    }

    // The tail's wording follows its source: the search for silence first, then --tail, then the
    // inserts' own reports. An until-silent render also says whether silence was reached or the
    // bound ended it.
    console.printLine (
        "Wrote " + out.getFullPathName() + ": " + formatNumber (audioSeconds, 2) + " s, " +
        channelsText (channels) + ", " + formatNumber (fileRate, 3) + " Hz, " + juce::String (blocks) +
        " blocks of up to " + juce::String (options.blockFrames) + " frames through track " + track +
        (tailFrames <= 0 ? juce::String()
         : silenceEnd
             ? ", with " + formatNumber ((double)tailFrames / fileRate, 3) + " s after the last note-off" +
                   (silenceEnd->finished() && tailFrames < silenceEnd->maxFrames()
                        ? juce::String (" (until silent)")
                        : juce::String (" (the most it appends; still sounding)"))
         : options.tailSeconds
             ? ", with a " + formatNumber ((double)tailFrames / fileRate, 3) + " s tail appended"
             : ", with the chain's " + formatNumber ((double)tailFrames / fileRate, 3) + " s tail appended") +
        ".");
    if (wantPlot)
        console.printLine ("Pitch plot (lines: " + scale->label + "): " + plotFile.getFullPathName());
    console.printLine (juce::String (juce::roundToInt (framesPerSecond)) + " frames/s, real-time factor " +
                       formatNumber (realtimeFactor, 1) + " (" + formatNumber (elapsedSeconds, 2) + " s)");
    return exitOk;
}
} // namespace quorval

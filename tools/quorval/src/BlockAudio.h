#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The arithmetic and encodings of a render: how a file is cut into blocks,
// how a block travels (interleaved little-endian floats as base64), and the
// progress read-out. Pure.
namespace quorval
{
struct BlockSpan
{
    long long start = 0;
    int frames = 0;
};

// Blocks of blockFrames each; the last one holds the rest. Zero frames give
// zero blocks.
long long countBlocks (long long totalFrames, int blockFrames);
BlockSpan blockAt (long long index, long long totalFrames, int blockFrames);

// channels[c][i] → out[i * numChannels + c], and back.
void interleave (const float* const* channels, int numChannels, int frames, float* out);
void deinterleave (const float* in, int numChannels, int frames, float* const* channels);

// Standard base64 with "=" padding, appended to out.
void appendBase64 (std::string& out, const void* data, size_t size);
// Strict standard base64 (length a multiple of 4, "=" only at the end, no
// other characters); false for anything else.
bool decodeBase64 (const char* text, size_t length, std::vector<unsigned char>& bytes);

juce::String encodePcmBlock (const float* interleaved, size_t count);
// Exactly expectedCount floats, or nothing when the text is not base64 of
// that many bytes.
std::optional<std::vector<float>> decodePcmBlock (const char* text, size_t length, size_t expectedCount);
std::optional<std::vector<float>> decodePcmBlock (const juce::String& base64, size_t expectedCount);

// The audio.process command body, written directly (a block is sent
// thousands of times per render). Without samples (nullptr) the block is
// silence; extraKeys (",\"midi\":[...]" and the like, already JSON) go at
// the payload's end.
std::string buildAudioProcessBody (const juce::String& trackId, double sampleRate, int channels, int frames,
                                   const float* interleaved, const std::string& extraKeys = {});

// An audio.process reply split into its small rest (valid JSON without the
// "audio" text, cheap to parse) and where the "audio" text lies in the body.
// found is false when the body has no "audio" string; the caller then
// parses the whole body.
struct AudioReplyParts
{
    bool found = false;
    std::string rest;
    size_t audioStart = 0, audioLength = 0;
};
AudioReplyParts splitAudioReply (const char* body, size_t size);

// "[##########----------]  50%  30.0 / 60.0 s" for terminals; a plain line
// "rendering: 50% (30.0 of 60.0 s)" otherwise.
juce::String progressBar (long long done, long long total, double sampleRate, int width);
juce::String progressLine (long long done, long long total, double sampleRate);

// Halves the rate (by averaging pairs) until it is at most maxRate; the
// pitch estimate needs nothing above a few kHz. Returns the new rate.
double reduceRateForPitch (std::vector<float>& samples, double sampleRate, double maxRate = 24000.0);
} // namespace quorval

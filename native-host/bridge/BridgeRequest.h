#pragma once

#include "JsonText.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// Pure request handling for the bridge: framing, routing, authorization and
// body parsing over raw bytes, so it can be tested and fuzzed without sockets.
namespace bridge
{
// Largest request the server buffers before judging what it has.
constexpr size_t maxRequestBytes = 0x200000;

// Largest audio.processTracks request (16 MiB): 256 stereo tracks of 4096
// frames take 11,184,812 bytes of base64; the rest leaves room for their
// JSON, MIDI events and play heads.
constexpr size_t maxBatchRequestBytes = 0x1000000;

// How many bytes of a request the server reads. Only the body names the
// command, so any request whose complete header block is on the command
// route with the right token may be read up to maxBatchRequestBytes;
// judgeReadRequest then holds every other command to maxRequestBytes. An
// unauthorized peer never gets more than maxRequestBytes buffered.
size_t requestByteLimit (const char* data, size_t size, const juce::String& token);

// The top-level "command" string of a JSON body, found without parsing the
// rest (the body may be cut off); empty when it is not among the bytes given.
juce::String peekCommand (const char* body, size_t size);

// Text of the refusal of an audio.processTracks request over its limit.
juce::String batchTooLargeText();

// Size of one socket read.
constexpr int readChunkBytes = 8192;

// Position of the first CR LF CR LF, or -1.
long findHeaderTerminator (const char* data, size_t size) noexcept;

// Reads a decimal integer the way C's atoi does (leading white space, optional
// sign, digits, anything after ignored; no digits gives 0), but saturates at
// the int range instead of overflowing.
int parseIntLikeAtoi (const std::string& text) noexcept;

// The declared body length of a header block: the text after the first
// "Content-Length:" (any letter case) up to the next CR LF, trimmed, read
// like atoi; 0 when the header is absent.
int findDeclaredContentLength (const char* header, size_t size);

// Total bytes a request needs, or -1 while unknown (header block incomplete,
// or a negative declared length that makes the total negative).
long long expectedRequestLength (const char* data, size_t size);

// True when the request line is exactly "POST /v1/command " and the header
// block is complete.
bool isCommandRoute (const char* data, size_t size) noexcept;

// Only a header line of its own that starts "Authorization: Bearer " counts.
// The header name and the word "Bearer" match in any letter case; the token
// itself only exactly, compared in constant time. One space after the colon
// and after "Bearer"; anything may follow the token on its line. An empty
// token never authorizes.
bool isAuthorized (const char* headerData, size_t headerSize, const juce::String& token);

// True when the header block has a line "Expect: 100-continue" (any letter
// case, white space around the value allowed).
bool asksToContinue (const char* headerData, size_t headerSize) noexcept;

// Compares two byte strings in time that depends only on their lengths.
bool constantTimeEquals (const char* a, const char* b, size_t size) noexcept;

// Length of the leading run of ASCII bytes other than NUL.
size_t asciiPrefixLength (const char* data, size_t size) noexcept;

// The framework's UTF-8 check (which stops at a NUL), ASCII runs skipped fast.
bool isValidUtf8 (const char* data, size_t size);

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
using json_text::jsonNestingDepth;

// The request body's value (see RequestJson.h), or void when it is not an
// object or array of valid JSON.
juce::var parseRequestBody (const char* data, size_t size);

// The reply as the framework writes it (multi-line, 15 decimals); see
// ReplyJson.h.
juce::String serialiseReply (const juce::var& reply);

// Requests nesting deeper than this are not parsed.
constexpr int maxJsonNesting = 256;

struct Judgement
{
    int status = 404;            // 200, 400, 401 or 404
    juce::var reply;             // set for every status but 200
    juce::String command;        // set for 200
    juce::var payload;           // set for 200
    bool addedManyNames = false; // see RequestJson
    juce::var id;                // the body's "id" (a stream's replies echo it)
};

// Judges a buffered request: route, then token, then JSON body.
Judgement judgeRequest (const char* data, size_t size, const juce::String& token);

// Judges a request body alone (200 or 400), as judgeRequest does once the
// route and token passed.
Judgement judgeBody (const char* body, size_t size);

// Judges a request as the server read it (complete: every declared byte
// arrived). Over maxRequestBytes, an authorized audio.processTracks is
// judged whole, or refused with a 400 and batchTooLargeText when it was cut
// off at maxBatchRequestBytes; any other request is judged on its first
// maxRequestBytes, as the server read it before the larger limit existed.
Judgement judgeReadRequest (const char* data, size_t size, bool complete, const juce::String& token);

// The error object: "ok": false, "error": message.
juce::var makeErrorObject (const juce::String& message);

// Status line text for a code.
juce::String statusText (int status);

// The whole HTTP response for a reply object, as bytes ready for one write.
juce::MemoryBlock buildHttpResponse (int status, const juce::var& reply);
// The same for a reply already written as JSON.
juce::MemoryBlock buildHttpResponse (int status, std::string json);
} // namespace bridge

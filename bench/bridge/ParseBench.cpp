// Request body parsing, before and after: the framework's JSON parser (what
// the bridge used) beside the bridge's own reader, in microseconds per MB
// (best of a few runs) for bodies of many keys and for a large batch.
//
//   bridge_parse_bench [--all | --after]
// --all also runs the framework's parser on the 16 MiB body of many keys,
// which takes many minutes; --after runs only the bridge's reader.
#include "NamePool.h"
#include "RequestJson.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace
{
// One object of distinct keys in random order, about `bytes` long: the
// framework's parser looks up every key among those before it.
std::string manyKeysBody (size_t bytes, const char* command)
{
    std::mt19937 random (7);
    std::string body = std::string ("{\"command\":\"") + command + "\",\"payload\":{";

    for (int i = 0; body.size() + 40 < bytes; ++i)
    {
        body += (i == 0 ? "\"" : ",\"") + std::to_string (random()) + "_" + std::to_string (i) +
                "\":" + std::to_string (i);
    }

    return body + "}}";
}

// audio.processTracks as clients send it: tracks of base64 stereo blocks.
std::string batchBody (size_t bytes)
{
    const std::string audio (32768, 'Q');
    std::string body = R"({"command":"audio.processTracks","payload":{"samples":4096,"tracks":[)";

    for (int i = 0; body.size() + audio.size() + 200 < bytes; ++i)
        body += (i == 0 ? "" : ",") + std::string (R"({"trackId":"track-)") + std::to_string (i) +
                R"(","channels":2,"sampleRate":48000,"audio":")" + audio + R"(","midi":[]})";

    return body + "]}}";
}

template <typename Parse> double microsecondsPerMB (const std::string& body, int runs, Parse&& parse)
{
    double best = 1.0e300;

    for (int run = 0; run < runs; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = parse (body);
        const auto elapsed =
            std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

        if (!ok)
        {
            std::printf ("parse failed\n");
            return -1.0;
        }

        best = std::min (best, elapsed);
    }

    return best / ((double)body.size() / 1.0e6);
}

bool parseWithFramework (const std::string& body)
{
    return juce::JSON::parse (juce::String::fromUTF8 (body.data(), (int)body.size())).isObject();
}

bool parseWithBridge (const std::string& body)
{
    // As the server does after such a request, the names it added are
    // dropped again.
    auto parsed = bridge::parseRequestJson (body.data(), body.size());
    const bool ok = parsed.value.isObject();
    parsed.value = juce::var();

    if (parsed.addedManyNames)
        bridge::namepool::dropUnusedNames();

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    const bool all = argc > 1 && std::strcmp (argv[1], "--all") == 0;
    const bool afterOnly = argc > 1 && std::strcmp (argv[1], "--after") == 0;

    const struct
    {
        const char* name;
        std::string body;
        bool frameworkTooSlow;
    } cases[] = {
        {"2 MiB, many keys", manyKeysBody (0x200000, "host.hello"), false},
        {"16 MiB batch of tracks", batchBody (0x1000000), false},
        {"16 MiB batch, many keys", manyKeysBody (0x1000000, "audio.processTracks"), true},
    };

    std::printf ("%-26s %10s %9s %16s %16s\n", "body", "bytes", "keys", "before us/MB", "after us/MB");

    for (const auto& c : cases)
    {
        const auto after = microsecondsPerMB (c.body, 5, parseWithBridge);
        const auto keys = std::count (c.body.begin(), c.body.end(), ':');

        if (afterOnly || (c.frameworkTooSlow && !all))
        {
            std::printf ("%-26s %10zu %9td %16s %16.0f\n", c.name, c.body.size(), keys,
                         afterOnly ? "-" : "(--all)", after);
            continue;
        }

        const auto before = microsecondsPerMB (c.body, c.frameworkTooSlow ? 1 : 2, parseWithFramework);
        std::printf ("%-26s %10zu %9td %16.0f %16.0f\n", c.name, c.body.size(), keys, before, after);
    }

    return 0;
}

// Which requests may run: one track's requests one after the other in the
// order they were added, a batch after the earlier requests of each of its
// tracks, requests without keys at once, and the keys a command is ordered by.
#include "RequestOrder.h"
#include "RequestRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST (RequestOrder, RequestsRunWhenFirstOnEveryKeyTheyName)
{
    using Tickets = std::vector<RequestOrder::Ticket>;

    struct Step
    {
        const char* what;
        RequestOrder::Ticket ticket;
        std::vector<std::string> keys; // added with these keys, or finished when empty and added before
        bool finish;
        bool runsAtOnce;       // for an addition
        Tickets released = {}; // for a finish
    };

    const Step steps[] = {
        {"first on a", 1, {"a"}, false, true},
        {"second on a waits", 2, {"a"}, false, false},
        {"b runs beside a", 3, {"b"}, false, true},
        {"a batch of b and a waits for both", 4, {"b", "a", "b"}, false, false},
        {"no keys: at once", 5, {}, false, true},
        {"then a again, behind the batch", 6, {"a"}, false, false},
        {"c beside everything", 7, {"c"}, false, true},
        {"b ends: the batch still waits for a", 3, {}, true, false, {}},
        {"first a ends: the second a runs", 1, {}, true, false, {2}},
        {"second a ends: the batch runs", 2, {}, true, false, {4}},
        {"the batch ends: the last a runs", 4, {}, true, false, {6}},
        {"the rest end", 6, {}, true, false, {}},
        {"", 5, {}, true, false, {}},
        {"", 7, {}, true, false, {}},
    };

    RequestOrder order;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);

        if (step.finish)
            EXPECT_EQ (order.finish (step.ticket), step.released);
        else
            EXPECT_EQ (order.add (step.ticket, step.keys), step.runsAtOnce);
    }

    EXPECT_TRUE (order.isEmpty());
}

TEST (RequestOrder, CommandsAreOrderedByTheirTracksAndTheDevice)
{
    struct Case
    {
        const char* command;
        const char* payload;
        std::vector<std::string> keys;
    };

    const Case cases[] = {
        {"audio.process", R"({"trackId": "vox"})", {"track vox"}},
        {"insert.state.save", R"({"trackId": "vox", "slot": 2})", {"track vox"}},
        {"insert.list", R"({"trackId": "drums"})", {"track drums"}},
        {"insert.list", "{}", {}},
        {"audio.processTracks",
         R"({"tracks": [{"trackId": "a"}, {"trackId": "b"}, 3]})",
         {"track a", "track b"}},
        {"host.hello", "{}", {"device"}},
        {"device.select", R"({"name": "x", "trackId": "vox"})", {"device"}},
        {"plugin.list", "{}", {}},
        {"plugin.scan", "{}", {}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (RequestRunner::orderKeysOf (c.command, juce::JSON::parse (c.payload)), c.keys)
            << c.command << " " << c.payload;
}

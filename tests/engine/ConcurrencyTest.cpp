// Many engine operations at once from bridge-like threads while the message
// thread scans, and a bridge thread told to stop while it waits for the
// message thread. A watchdog fails the test instead of letting it hang.
#include "EngineTestSupport.h"

#include <FixtureInfo.h>

#include <atomic>

using namespace enginetest;
namespace fixtures = quorval::fixtures;

namespace
{
// Two tests drive the engine from worker threads while the test body plays the message thread. In
// the first, two workers use separate tracks, "a" and "b", so they contend for the engine and the
// message loop but never for a slot; the body must keep pumping until both finish. The second
// deliberately withholds pumping, so a call can end only through its thread's stop signal, and
// then checks that the chain is unchanged.
class EngineConcurrency : public EngineTest
{
};

// A missing display is excused so the run also passes on a machine without one; any other error
// counts as a failure.
bool isOkOrShowsNoDisplay (const juce::var& reply)
{
    return (bool)reply["ok"] || reply["error"].toString().startsWith ("No display");
}

bool isOkOrHasNoEditor (const juce::var& reply)
{
    return isOkOrShowsNoDisplay (reply) ||
           reply["error"].toString() == "This plug-in does not provide its own custom window.";
}
} // namespace

TEST_F (EngineConcurrency, ManyOperationsWhileTheMessageThreadScansAndInsertsComeAndGo)
{
    const auto gainId = findPluginId (*engine, fixtures::gainName);
    const auto doublerId = findPluginId (*engine, fixtures::doublerName);
    const auto offsetId = findPluginId (*engine, fixtures::offsetName);
    const auto block = encodeFloats (std::vector<float> (512 * 2, 0.25f));
    constexpr int rounds = 40;

    Worker inserts (
        "inserts",
        [&] (Worker& w)
        {
            for (int i = 0; i < rounds && !w.threadShouldExit(); ++i)
            {
                // Slots rotate 0, 1, 2, and the plug-in alternates, so slot 0 gets Gain in round 0
                // and the doubler in round 3.
                w.check ((bool)engine->createInsert ("a", i % 3, i % 2 == 0 ? gainId : doublerId)["ok"],
                         "create a");
                w.check ((bool)engine->processAudioBlock ("a", block, 2, 512, 44100.0)["ok"], "process a");
                // The open request runs every round, but its result counts only when i % 3 is 0,
                // the rounds that have just filled slot 0.
                w.check (isOkOrHasNoEditor (engine->openInsertEditor ("a", 0)) || i % 3 != 0, "editor a");
                // From round 2 on, this empties the slot filled two rounds earlier: round 2
                // removes slot 0, filled in round 0. Rounds 0 and 1 aim at slots 1 and 2, which
                // are still empty, so no removal is expected.
                w.check ((bool)engine->removeInsert ("a", (i + 1) % 3)["removed"] || i < 2, "remove a");
            }
        });

    Worker users ("users",
                  [&] (Worker& w)
                  {
                      w.check ((bool)engine->createInsert ("b", 0, offsetId)["ok"], "create b");

                      for (int i = 0; i < rounds && !w.threadShouldExit(); ++i)
                      {
                          w.check ((bool)engine->setInsertParameter ("b", 0, "Offset", 0.125)["ok"], "set b");
                          w.check ((bool)engine->getInsertParameters ("b", 0)["ok"], "list b");
                          const auto state = engine->saveInsertState ("b", 0)["state"].toString();
                          w.check ((bool)engine->restoreInsertState ("b", 0, state)["ok"], "restore b");
                          w.check ((bool)engine->setInsertBypassed ("b", 0, i % 2 == 1)["ok"], "bypass b");
                          // The rate changes every round, so the chain meets a new sample rate
                          // while the other track is in use.
                          w.check ((bool)engine->processAudioBlock ("b", block, 2, 512,
                                                                    i % 2 == 0 ? 44100.0 : 48000.0)["ok"],
                                   "process b");
                          w.check ((bool)engine->createInsert ("b", 1, gainId)["ok"], "create b1");
                          // This slot always holds Gain, which has its own editor, so only a
                          // missing display is excused here.
                          w.check (isOkOrShowsNoDisplay (engine->openInsertEditor ("b", 1)), "editor b1");
                          w.check ((bool)engine->removeInsert ("b", 1)["removed"], "remove b1");
                          w.check (engine->getPluginList().size() == 5, "list");
                      }

                      // The last round, i = 39, leaves the insert bypassed; without this the
                      // closing check would get 0.25 back instead of 0.375.
                      w.check ((bool)engine->setInsertBypassed ("b", 0, false)["ok"], "unbypass b");
                  });

    juce::FileSearchPath path;
    path.add (plugins->folder);

    inserts.startThread();
    users.startThread();

    const auto deadline = juce::Time::getMillisecondCounter() + 240000;
    int scans = 0;

    while (!(inserts.finished && users.finished) && juce::Time::getMillisecondCounter() < deadline)
    {
        // Scans on the message thread in between: a scan needs neither the
        // message loop nor the engine lock, so it must not stall the others.
        EXPECT_EQ (engine->scanPlugins (path).plugins.size(), 5u);
        ++scans;
        // Pumping lets operations that wait for the message thread move on between scans.
        pump (20);
    }

    // Taken before the stop signals, because a worker that ends only when told to must still count
    // as hung.
    const auto hung = !(inserts.finished && users.finished);
    EXPECT_FALSE (hung) << "operations did not finish: deadlock or hang";

    inserts.signalThreadShouldExit();
    users.signalThreadShouldExit();

    // Up to five more seconds of pumping let workers still waiting on the message thread leave
    // before they are joined.
    for (int i = 0; i < 500 && !(inserts.finished && users.finished); ++i)
        pump (10);

    inserts.stopThread (5000);
    users.stopThread (5000);
    pump (50);

    EXPECT_EQ (inserts.failures.load(), 0) << inserts.firstFailure;
    EXPECT_EQ (users.failures.load(), 0) << users.firstFailure;
    EXPECT_GT (scans, 1);

    // The chains are what the last operations left: b's Offset adds 0.125.
    EXPECT_EQ (processOnBridge (*engine, "b", {0.25f, 0.25f}, 2), (std::vector<float>{0.375f, 0.375f}));
}

TEST_F (EngineConcurrency, ABridgeThreadToldToStopGivesUpWaitingAndLeavesTheTableAsItWas)
{
    create ("t1", 0, fixtures::doublerName);
    const auto gainId = findPluginId (*engine, fixtures::gainName);

    // The message loop is not pumped while the operations wait, as when the
    // application has left its loop and is stopping the bridge.
    for (const auto kind : {0, 1, 2})
    {
        // Declared before the worker that writes it, so it outlives the thread, and read only
        // after that thread has finished.
        juce::var reply;
        Worker bridge ("bridge",
                       [&] (Worker&)
                       {
                           if (kind == 0)
                               reply = engine->createInsert ("t1", 0, gainId);
                           else if (kind == 1)
                               reply = engine->removeInsert ("t1", 0);
                           else
                               reply = engine->processAudioBlock ("t1", encodeFloats ({1.0f}), 1, 1, 44100.0);
                       });

        bridge.startThread();
        // Sleeping does not run the message loop, so the operation must still be waiting
        // afterwards.
        juce::Thread::sleep (200);
        EXPECT_FALSE (bridge.finished);
        bridge.signalThreadShouldExit();

        ASSERT_TRUE (bridge.waitForFinish (5000)) << "kind " << kind;
        bridge.stopThread (1000);
        EXPECT_EQ (reply["error"].toString(), "The host is shutting down.") << "kind " << kind;

        // Steps posted and given up on do nothing when they are delivered.
        pump (100);
        // The doubler must still be in place: 0.5 and 0.25 become 1.0 and 0.5. A late removal
        // would return the input unchanged.
        EXPECT_EQ (processOnBridge (*engine, "t1", {0.5f, 0.25f}, 2), (std::vector<float>{1.0f, 0.5f}))
            << "kind " << kind;
    }
}

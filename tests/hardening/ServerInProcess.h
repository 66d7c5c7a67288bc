// A bridge server and engine in this test process, on an ephemeral loopback
// port, with fixture bundles in a private home that plugin.scan searches.
// Requests go over real sockets while the test's thread pumps the message
// loop. Header-only: the programs that use it link the engine and bridge.
#pragma once

#include "HardeningSupport.h"
#include "HostProcess.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace hardening
{
class ServerInProcessTest : public ::testing::Test
{
protected:
    // bundles: the fixtures to install; worker: the insert worker for
    // isolated inserts (none: the engine's default).
    ServerInProcessTest (juce::String tokenToUse, juce::StringArray bundlesToInstall, juce::File worker = {})
        : token (std::move (tokenToUse)), bundles (std::move (bundlesToInstall)),
          workerExecutable (std::move (worker))
    {
    }

    void SetUp() override
    {
        if (const char* h = std::getenv ("HOME"))
            savedHome = h;

        ASSERT_TRUE (installFixtures (home.get(), bundles));
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);

        engine = std::make_unique<PluginHostEngine>();
        engine->setScannerExecutable (juce::File (QUORVAL_PLUGIN_SCANNER));

        if (workerExecutable != juce::File())
            engine->setWorkerExecutable (workerExecutable);

        server = std::make_unique<NativeBridgeServer> (*engine, 0);
        ASSERT_TRUE (server->start());
        port = server->getBoundPort();

        const auto scan = call ("plugin.scan");
        ASSERT_TRUE (scan.ok()) << scan.body;
        catalogue = scan.json;
    }

    void TearDown() override
    {
        server.reset();
        engine.reset();
        unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
        setenv ("HOME", savedHome.c_str(), 1);
    }

    testing_support::HttpReply call (const juce::String& command,
                                     const juce::var& payload = juce::var (new juce::DynamicObject()))
    {
        const auto p = port;
        const auto t = token;
        return whilePumping ([=] { return testing_support::postCommand (p, t, command, payload); });
    }

    const juce::String token;
    const juce::StringArray bundles;
    const juce::File workerExecutable;
    std::string savedHome;
    UniqueFolder home;
    std::unique_ptr<PluginHostEngine> engine;
    std::unique_ptr<NativeBridgeServer> server;
    int port = 0;
    juce::var catalogue;
};
} // namespace hardening

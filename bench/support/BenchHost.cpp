/*
 * Runs the host executable as a child process in a temporary home and sends it commands over its
 * local port. start prepares the home, launches the process and waits for the port; only then can
 * post and addTuneInsert reach it. One token is given to the host through its environment and used
 * again for the requests built here. Operations that can fail return an error text, and an empty
 * string means success.
 */
#include "BenchHost.h"

#include <unistd.h>

namespace bench_support
{
namespace
{
const juce::String token = "bench-host-token";
} // namespace

BenchHost::BenchHost() = default;

BenchHost::~BenchHost()
{
    stop();
}

juce::String BenchHost::start (const juce::String& executable)
{
    // Checked before launching, because waitForPort below would also be satisfied by another
    // process on this port, and the benchmark would then measure that one.
    if (testing_support::isPortOpen (port))
        return "something already listens on port " + juce::String (port) +
               "; run the benchmark in a network namespace of its own (unshare -n)";

    const auto home = temp.get().getChildFile ("home");
    const auto plugins = home.getChildFile (".vst3");
    plugins.createDirectory();

    const auto bundle = juce::File (QUORVAL_TUNE_BUNDLE);
    const auto link = plugins.getChildFile (bundle.getFileName());

    // symlink fails when the name already exists, and stop leaves the link in place, so each
    // object is good for one start.
    if (::symlink (bundle.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
        return "could not link Quorval Tune into the host's ~/.vst3";

    host = std::make_unique<testing_support::HostProcess> (std::map<std::string, std::string>{
        {"HOME", home.getFullPathName().toStdString()},
        {"XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toStdString()},
        {"QUORVAL_NATIVE_HOST_TOKEN", token.toStdString()}});

    if (!host->start (executable, temp.get().getChildFile ("host.log")))
        return "could not start " + executable;

    // On a timeout the child may still be running; it stays owned by host, and the destructor's
    // stop ends it.
    if (!testing_support::waitForPort (port, 30000))
        return "the host did not open its port: " + host->getOutput();

    return {};
}

int BenchHost::getPid() const
{
    // -1 stands for a host that start has not created yet.
    return host != nullptr ? host->getPid() : -1;
}

testing_support::HttpReply BenchHost::post (const juce::String& command, const juce::var& payload)
{
    return testing_support::postCommand (port, token, command, payload, 120000);
}

const juce::String& BenchHost::getToken() const
{
    return token;
}

juce::String BenchHost::buildRequest (const juce::String& body) const
{
    return testing_support::buildRequest (token, body);
}

juce::String BenchHost::addTuneInsert (const juce::String& trackId, const juce::String& isolation)
{
    const auto scan = post ("plugin.scan");

    if (!scan.ok())
        return "plugin.scan failed: " + scan.body;

    // A reply without a plugin array gives a null pointer here and ends in the not-found message
    // below.
    if (auto* plugins = scan.json["plugins"].getArray())
        for (const auto& plugin : *plugins)
            if (plugin["name"].toString() == "Quorval Tune")
            {
                // The first match decides the result, and the slot is always 0, so repeated calls
                // for one track address the same slot.
                const auto created =
                    post ("insert.create", testing_support::object ({{"trackId", trackId},
                                                                     {"slot", 0},
                                                                     {"pluginId", plugin["id"]},
                                                                     {"isolation", isolation}}));
                return created.ok() ? juce::String() : "insert.create failed: " + created.body;
            }

    return "the scan did not find Quorval Tune";
}

void BenchHost::stop()
{
    // Makes stop harmless before start and when repeated, as happens when a caller stops the host
    // and the destructor follows.
    if (host != nullptr && host->isRunning())
    {
        host->kill();
        host->waitForExit (5000);
    }
}
} // namespace bench_support

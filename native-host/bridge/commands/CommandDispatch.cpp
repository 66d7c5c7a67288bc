/*
 * Offers each command to the host, insert, audio and event families in turn and returns the first
 * reply given. An empty optional means "not mine" and moves the search on, while a failure
 * reported by a family is a reply like any other and ends it.
 */
#include "NativeBridgeServer.h"

#include "CommandFamilies.h"
#include "PayloadReaders.h"

// The command dispatcher: each family of commands in a file of its own
// (CommandFamilies.h); a name none of them knows gets the unsupported reply.

juce::FileSearchPath NativeBridgeServer::getDefaultPluginFolders() const
{
    // Folders are listed whether or not they exist; the per-user ones depend on the account the
    // host runs under.
    juce::FileSearchPath folders;
#if JUCE_WINDOWS
    folders.add (juce::File ("C:\\Program Files\\Common Files\\VST3"));
    folders.add (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VST3"));
    folders.add (juce::File::getSpecialLocation (juce::File::windowsLocalAppData)
                     .getChildFile ("Programs")
                     .getChildFile ("Common")
                     .getChildFile ("VST3"));
#else
    folders.add (juce::File ("/usr/lib/vst3"));
    folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"));
    folders.add (juce::File ("/usr/local/lib/vst3"));
#endif
    return folders;
}

bridge::commands::Reply NativeBridgeServer::handleCommand (const juce::String& command,
                                                           const juce::var& payload)
{
    using namespace bridge::commands;

    if (auto reply = runHostCommand (engine, getDefaultPluginFolders(), command, payload))
        return *reply;

    if (auto reply = runInsertCommand (engine, command, payload))
        return *reply;

    // This family already gives a Reply, with its JSON written; the others give a var, which is
    // converted on return.
    if (auto reply = runAudioCommand (engine, command, payload))
        return *reply;

    if (auto reply = runEventCommand (engine, command, payload))
        return *reply;

    return makeObject ({{"ok", false}, {"error", "Unsupported native-host command: " + command}});
}

#include "PluginHostEngine.h"

#include "EngineSupport.h"
#include "MessageThreadCall.h"

#include <optional>

#if JUCE_LINUX || JUCE_BSD
#include <sys/utsname.h>
#endif

using namespace engine_support;

namespace
{
// A module file that does not load or lacks the VST3 entry point is left out
// of the catalogue; checking first keeps JUCE from asserting over it. A module
// that passes stays open, so JUCE's own load right after does not load it a
// second time.
std::unique_ptr<juce::DynamicLibrary> openVst3Module (const juce::String& bundlePath)
{
    auto library = std::make_unique<juce::DynamicLibrary>();
#if JUCE_LINUX || JUCE_BSD
    // Where JUCE loads it from: Contents/<machine>-linux/<bundle name>.so.
    struct utsname names;
    const juce::String machine (uname (&names) == 0 ? names.machine : "");
    const juce::File bundle (bundlePath);
    const auto module = bundle.getChildFile ("Contents")
                            .getChildFile (machine + "-linux")
                            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    if (!library->open (module.getFullPathName()) || library->getFunction ("GetPluginFactory") == nullptr)
        return nullptr;
#else
    juce::ignoreUnused (bundlePath);
#endif
    return library;
}
} // namespace

juce::Array<juce::PluginDescription> PluginHostEngine::scanPlugins (const juce::FileSearchPath& folders)
{
    // VST3 modules are loaded and queried on the message thread.
    const auto scanned = callOnMessageThread (
        [this, &folders]
        {
            for (auto* format : formatManager.getFormats())
            {
                if (!format->getName().containsIgnoreCase ("VST3"))
                    continue;

                // An empty file: no dead-man's-pedal file is ever written.
                juce::PluginDirectoryScanner scanner (knownPlugins, *format, folders, true, juce::File(),
                                                      true);
                juce::String fileBeingScanned;

                for (;;)
                {
                    // For VST3 the scanner names the next file by its full path.
                    const auto next = scanner.getNextPluginFileThatWillBeScanned();
                    auto module = next.isNotEmpty() ? openVst3Module (next) : nullptr;
                    const auto more = next.isNotEmpty() && module == nullptr
                                          ? scanner.skipNextFile()
                                          : scanner.scanNextFile (true, fileBeingScanned);

                    if (module != nullptr)
                        scannedModules.push_back (std::move (module));

                    if (!more)
                        break;
                }
            }
        });

    juce::ignoreUnused (scanned);
    return knownPlugins.getTypes();
}

juce::var PluginHostEngine::getPluginList()
{
    // The message thread never takes the engine lock (the lock holder may be
    // waiting for it); the catalogue guards its own contents.
    std::optional<juce::ScopedLock> scopedLock;

    if (!juce::MessageManager::existsAndIsCurrentThread())
        scopedLock.emplace (lock);
    juce::Array<juce::var> plugins;

    for (const auto& description : knownPlugins.getTypes())
        plugins.add (makeDescriptionObject (description));

    return plugins;
}

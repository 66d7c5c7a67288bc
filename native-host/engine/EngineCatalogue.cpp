#include "PluginHostEngine.h"

#include "EngineSupport.h"

#include <optional>

using namespace engine_support;

juce::Array<juce::PluginDescription> PluginHostEngine::scanPlugins (const juce::FileSearchPath& folders,
                                                                    juce::Array<juce::var>* failed)
{
    const auto scanner = getScannerExecutable();

    for (auto* format : formatManager.getFormats())
    {
        if (!format->getName().containsIgnoreCase ("VST3"))
            continue;

        // The files JUCE's directory scanner would load, in its order (from
        // the end of the search result), leaving out those listed and
        // unchanged since; the catalogue's order follows from it. Finding
        // them loads nothing.
        auto search = folders;
        search.removeRedundantPaths();
        const auto files = format->searchPathsForPlugins (search, true, true);
        juce::StringArray bundles;

        for (int i = files.size(); --i >= 0;)
            if (files[i].isNotEmpty() && !knownPlugins.isListingUpToDate (files[i], *format))
                bundles.add (files[i]);

        const auto finished = scan_workers::scanBundles (
            scanner, bundles, scan_workers::defaultBundleTimeoutMs,
            [this, failed] (const scan_workers::BundleResult& result)
            {
                for (const auto& description : result.found)
                    knownPlugins.addType (description);

                if (result.error.isNotEmpty() && failed != nullptr)
                    failed->add (makeScanFailureObject (result.file, result.error));
            });

        if (!finished)
            break;
    }

    return knownPlugins.getTypes();
}

void PluginHostEngine::setScannerExecutable (const juce::File& executable)
{
    const juce::ScopedLock scopedLock (scannerLock);
    scannerExecutable = executable;
}

juce::File PluginHostEngine::getScannerExecutable() const
{
    const juce::ScopedLock scopedLock (scannerLock);
    return scannerExecutable;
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

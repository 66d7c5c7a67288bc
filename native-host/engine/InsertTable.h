#pragma once

#include "InsertPlugin.h"
#include "InsertResults.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/*  The insert table: every track's slots, the inserts in them and the
    plug-ins that could not be deleted yet. The engine's insert commands and
    audio blocks reach inserts only through it.

    Locks (taken in this order, each held as PluginHostEngine.h says):
    command lock -> track lock -> table lock.
    - Command lock: insert commands run one at a time under it, so each is
      atomic; audio never takes it.
    - Track lock (Track::lock): a track's slots and its inserts.
    - Table lock: the map of tracks and the orphaned plug-ins; held briefly,
      never while waiting for anything or taking another lock.
*/
class InsertTable
{
public:
    static constexpr int slotsPerTrack = 8;

    struct HostedInsert
    {
        juce::String insertId;
        juce::String trackId;
        int slot = 0;
        bool bypassed = false;
        double preparedSampleRate = 44100.0;
        int preparedChannels = 2;
        int preparedBlockSize = InsertPlugin::maxBlockSize;
        std::unique_ptr<InsertPlugin> plugin;
    };

    // One track's chain. Its lock is held by whoever runs the chain or
    // touches its inserts; the slots are read and changed only under it.
    struct Track
    {
        std::mutex lock;
        std::array<std::unique_ptr<HostedInsert>, slotsPerTrack> slots;
    };

    using ChainLock = std::unique_lock<std::mutex>;

    static bool isSlotInRange (int slot) noexcept { return slot >= 0 && slot < slotsPerTrack; }

    // Under the table lock, briefly: the track, or null when it never had an
    // insert. Tracks stay in the table once made, so a track found stays
    // valid after the lock is let go.
    std::shared_ptr<Track> findTrack (const juce::String& trackId);
    std::shared_ptr<Track> findOrAddTrack (const juce::String& trackId);
    // The track of each id (null for one that never had an insert), under
    // one taking of the table lock: a batch looks up all its tracks at once.
    template <typename Ids, typename IdOf>
    void findTracks (const Ids& ids, IdOf idOf, std::vector<std::shared_ptr<Track>>& into)
    {
        const juce::ScopedLock scopedLock (tableLock);
        into.resize (ids.size());

        for (size_t i = 0; i < ids.size(); ++i)
        {
            const auto found = tracks.find (idOf (ids[i]));
            into[i] = found != tracks.end() ? found->second : nullptr;
        }
    }
    // Every track, in track id order.
    std::vector<std::shared_ptr<Track>> getAllTracks();

    // The track's lock taken; nothing held for no track.
    static ChainLock lockChain (Track* track);

    // The insert in a slot of a locked track, or null (also for a slot out of
    // range or no track).
    static HostedInsert* findInsert (Track* track, int slot);

    // Held by every insert command for the whole of it.
    juce::CriticalSection& getCommandLock() noexcept { return commandLock; }

    // What every command on one insert does first: under the command lock,
    // with the insert's track locked, runs the operation on the insert in the
    // slot; insertNotFound, with nothing run, when the slot is empty or out
    // of range or the track has no inserts.
    template <typename Operation>
    auto withInsert (const juce::String& trackId, int slot, Operation&& operation)
        -> decltype (operation (std::declval<HostedInsert&>()))
    {
        const juce::ScopedLock commands (commandLock);
        const auto track = findTrack (trackId);
        const auto chain = lockChain (track.get());
        auto* const insert = findInsert (track.get(), slot);

        if (insert == nullptr)
            return InsertError{InsertStatus::insertNotFound, {}, {}, {}};

        return operation (*insert);
    }

    // Keeps a plug-in that could not be deleted because the message loop had
    // stopped, for releaseAll.
    void keepOrphan (std::unique_ptr<InsertPlugin> plugin);

    // The engine's destructor only, when nobody else calls in: releases every
    // insert's plug-in, then the orphans, and empties the table.
    void releaseAll();

private:
    juce::CriticalSection commandLock;
    juce::CriticalSection tableLock;
    std::map<juce::String, std::shared_ptr<Track>> tracks;
    std::vector<std::unique_ptr<InsertPlugin>> orphanedPlugins;
};

/*
 * Carries the plug-in's worker requests and responses between threads. Work scheduled inside run()
 * is queued; runWorker later performs it, delivers the responses and ends the cycle. Both queues
 * are guarded by workerLock and hold records of a 4-byte size followed by the payload.
 */
#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <cstring>

LV2_Worker_Status Lv2PluginInstance::scheduleWork (uint32_t size, const void* data)
{
    if (!running)
    {
        // Outside run() (a state restore, say): the work is done at once.
        if (worker == nullptr || worker->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;

        // workerLock is taken only inside the respond callback, not around work(), so the plug-in
        // may respond several times without locking itself out.
        return worker->work (
            lilv_instance_get_handle (instance),
            [] (LV2_Worker_Respond_Handle handle, uint32_t responseSize, const void* response)
            {
                auto& self = *static_cast<Lv2PluginInstance*> (handle);
                const std::lock_guard<std::mutex> guard (self.workerLock);
                const auto* bytes = static_cast<const char*> (response);
                self.responses.insert (self.responses.end(), reinterpret_cast<const char*> (&responseSize),
                                       reinterpret_cast<const char*> (&responseSize) + 4);
                self.responses.insert (self.responses.end(), bytes, bytes + responseSize);
                return LV2_WORKER_SUCCESS;
            },
            this, size, data);
    }

    const std::lock_guard<std::mutex> guard (workerLock);

    // Staying within the reserved capacity keeps the insert from allocating during run(). With
    // 65536 bytes reserved and 65000 used, a 600-byte request needs 65604 and is refused.
    if (requests.size() + 4 + size > requests.capacity())
        return LV2_WORKER_ERR_NO_SPACE;

    const auto* bytes = static_cast<const char*> (data);
    requests.insert (requests.end(), reinterpret_cast<const char*> (&size),
                     reinterpret_cast<const char*> (&size) + 4);
    requests.insert (requests.end(), bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Must be called while running is false, or scheduleWork would queue the requests again instead of
// doing them.
void Lv2PluginInstance::runWorker()
{
    if (worker == nullptr)
        return;

    std::vector<char> pending;
    {
        const std::lock_guard<std::mutex> guard (workerLock);

        // Most blocks schedule no work: they keep the reserved room and
        // allocate nothing.
        if (!requests.empty())
        {
            // The swap lets the lock go before the work starts, which the respond callback needs;
            // the reserve gives the queue its room back.
            pending.swap (requests);
            requests.reserve (pending.capacity());
        }
    }

    for (size_t offset = 0; offset + 4 <= pending.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, pending.data() + offset, 4);

        if (worker->work != nullptr)
            scheduleWork (size, pending.data() + offset + 4); // not running: done at once

        // A 12-byte request at offset 0 puts the next record at 16.
        offset += 4 + size;
    }

    // LV2 wants end_run after the cycle's responses, so this comes first.
    deliverResponses();

    if (worker->end_run != nullptr)
        worker->end_run (lilv_instance_get_handle (instance));
}

void Lv2PluginInstance::deliverResponses()
{
    if (worker == nullptr || worker->work_response == nullptr)
        return;

    std::vector<char> pending;
    {
        const std::lock_guard<std::mutex> guard (workerLock);

        if (responses.empty())
            return;

        // Responses added while these are delivered land in the emptied queue and wait for the
        // next call.
        pending.swap (responses);
        responses.reserve (pending.capacity());
    }

    for (size_t offset = 0; offset + 4 <= pending.size();)
    {
        uint32_t size = 0;
        std::memcpy (&size, pending.data() + offset, 4);
        worker->work_response (lilv_instance_get_handle (instance), size, pending.data() + offset + 4);
        offset += 4 + size;
    }
}
#endif

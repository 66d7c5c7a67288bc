#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
LilvInstance* Lv2PluginInstance::makeInstance (double sampleRate)
{
    optionRate = (float)sampleRate;
    return lilv_plugin_instantiate (plugin, sampleRate, features.data());
}

void Lv2PluginInstance::adopt (LilvInstance* fresh, double sampleRate)
{
    instance = fresh;
    instanceRate = sampleRate;
    optionRate = (float)sampleRate;
    active = false;
    everActivated = false;
    ++generation;
    worker = static_cast<const LV2_Worker_Interface*> (
        lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

    {
        const std::lock_guard<std::mutex> guard (workerLock);
        requests.clear();
        responses.clear();
    }

    // A port designated as the sample rate follows the instance's rate.
    if (const auto* ratePort = lilv_plugin_get_port_by_designation (plugin, world->getNodes().inputPort,
                                                                    world->getNodes().sampleRate))
    {
        const auto index = lilv_port_get_index (plugin, ratePort);
        ports[index].hostValue = (float)sampleRate;
        controlValues[index] = (float)sampleRate;
    }

    // A new instance starts from silence, as a new insert does, not from
    // what the last one's final block left in the scratch outputs.
    audioOuts.clear();
    connectPorts();
}

void Lv2PluginInstance::connectPorts()
{
    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& plan = layout.ports[index];
        void* location = nullptr;

        switch (plan.connection)
        {
        case lv2_ports::Connection::audioIn:
            location = audioIns.getWritePointer (plan.ordinal);
            break;
        case lv2_ports::Connection::audioOut:
            location = audioOuts.getWritePointer (plan.ordinal);
            break;
        case lv2_ports::Connection::cvIn:
        case lv2_ports::Connection::cvOut:
            location = cvBuffers[(size_t)plan.ordinal].data();
            break;
        case lv2_ports::Connection::controlIn:
        case lv2_ports::Connection::controlOut:
            location = &controlValues[index];
            break;
        case lv2_ports::Connection::atomIn:
        case lv2_ports::Connection::atomOut:
            location = atomBuffers[(size_t)plan.ordinal].data();
            break;
        case lv2_ports::Connection::unconnected:
            break;
        }

        lilv_instance_connect_port (instance, (uint32_t)index, location);
    }
}

void Lv2PluginInstance::activate()
{
    if (instance == nullptr || active)
        return;

    lilv_instance_activate (instance);
    active = true;
    ranSinceActivation = false;
    everActivated = true;
}

void Lv2PluginInstance::deactivate()
{
    if (instance == nullptr || !active)
        return;

    lilv_instance_deactivate (instance);
    active = false;
}

void Lv2PluginInstance::freeInstance()
{
    if (instance == nullptr)
        return;

    // As other hosts pair them: a plug-in whose cleanup frees what activate
    // allocated is never freed unactivated.
    if (!everActivated)
        activate();

    deactivate();
    lilv_instance_free (instance);
    instance = nullptr;
    worker = nullptr;
}

void Lv2PluginInstance::prepareToPlay (double sampleRate, int)
{
    if (sampleRate != instanceRate)
    {
        // Made again at the new rate, with the old one's state, while the
        // old one still lives (calf's wavetable synth crashes in its first
        // run when the new instance was made after the last one was freed).
        // A plug-in that refuses a second rate while an instance lives
        // (blop's oscillators hold their wave tables per library and rate)
        // gets the old one freed first; one that cannot be made at the new
        // rate at all is made at its old one again.
        deactivate();
        auto* carried = saveState();
        const auto previousRate = instanceRate;
        auto* fresh = makeInstance (sampleRate);
        auto rate = sampleRate;
        freeInstance();

        if (fresh == nullptr)
            fresh = makeInstance (sampleRate);

        if (fresh == nullptr)
        {
            fresh = makeInstance (previousRate);
            rate = previousRate;
        }

        if (fresh != nullptr)
        {
            adopt (fresh, rate);

            if (carried != nullptr)
                restoreState (carried);

            // The new instance hears every property value the host holds.
            for (auto* parameter : propertyParameters)
                parameter->markChanged();
        }

        if (carried != nullptr)
            lilv_state_free (carried);
    }

    if (instance == nullptr)
        return;

    setRateAndBufferSizeDetails (instanceRate, maxBlock);
    activate();
}

void Lv2PluginInstance::releaseResources()
{
    deactivate();
}
#endif

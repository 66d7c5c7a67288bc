#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <cmath>
#include <cstring>
#include <optional>

// lilv's callback during a save. The result points to one shared scratch member, so it holds only
// until the next call. An unknown symbol or a port that is not a control input gives null, with
// size and type zeroed.
const void* Lv2PluginInstance::getPortValue (const char* symbol, uint32_t* size, uint32_t* type)
{
    const auto index = getPortIndex (symbol);

    if (index == UINT32_MAX || layout.ports[index].connection != lv2_ports::Connection::controlIn)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }

    // Ports the host drives itself have no parameter and answer from controlValues.
    portValueScratch =
        parameterOfPort[index] != nullptr ? parameterOfPort[index]->getPortValue() : controlValues[index];
    *size = sizeof (float);
    *type = atomFloat;
    return &portValueScratch;
}

// lilv's callback during a restore. Values for ports with hostSet are dropped, so a state saved at
// 44100 Hz cannot overwrite the sample rate port of an instance running at 48000.
void Lv2PluginInstance::setPortValue (const char* symbol, const void* value, uint32_t size, uint32_t type)
{
    const auto index = getPortIndex (symbol);

    if (index == UINT32_MAX || layout.ports[index].connection != lv2_ports::Connection::controlIn ||
        ports[index].hostSet)
        return;

    const auto read = lv2_atoms::readNumber (numberTypes(), type, size, value);

    if (!read.has_value())
        return;

    const auto number = *read;
    // Both copies are updated: getPortValue prefers the parameter and would otherwise go on
    // answering with its old value.
    controlValues[index] = number;

    if (auto* parameter = parameterOfPort[index])
        parameter->setPortValue (number);
}

namespace
{
// The plug-in's state interface seen through a stand-in instance, so that a
// save holds property values the host set but the plug-in has not run with
// yet, and a restore tells the host the property values it gives.
struct StateProxy
{
    // One property parameter for the length of a single save or restore; pending is copied from
    // isChanged(), restored is set when the state holds a number for the key.
    struct Value
    {
        LV2_URID key = 0;
        float number = 0.0f;
        bool pending = false, restored = false;
    };

    const LV2_State_Interface* real = nullptr;
    LV2_Handle realHandle = nullptr;
    LV2_State_Store_Function store = nullptr;
    LV2_State_Handle storeHandle = nullptr;
    LV2_URID atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0, atomBool = 0;
    std::vector<Value> values;

    std::optional<float> read (const void* value, size_t size, uint32_t type) const
    {
        return lv2_atoms::readNumber ({atomFloat, atomDouble, atomInt, atomLong, atomBool}, type, size,
                                      value);
    }

    // Called by the plug-in in place of lilv's store function, once for a value it saves; the
    // handle is the proxy.
    static LV2_State_Status storeOne (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                      uint32_t type, uint32_t flags)
    {
        auto& proxy = *static_cast<StateProxy*> (handle);
        // Declared outside the loop because value may point at it until the store call at the end.
        union
        {
            float f;
            double d;
            int32_t i;
            int64_t l;
        } replacement{};

        // With 2.6 pending and a plug-in that stores an Int, lround gives 3 and the state receives
        // the integer 3. Bool shares the 32-bit integer branch. Non-numbers and keys without a
        // pending change pass through as given.
        for (const auto& held : proxy.values)
        {
            if (held.key != key || !held.pending || !proxy.read (value, size, type).has_value())
                continue;

            // In the type the plug-in stores, which it expects back.
            if (type == proxy.atomFloat)
                replacement.f = held.number;
            else if (type == proxy.atomDouble)
                replacement.d = held.number;
            else if (type == proxy.atomLong)
                replacement.l = (int64_t)std::llround (held.number);
            else
                replacement.i = (int32_t)std::lround (held.number);

            value = &replacement;
        }

        return proxy.store (proxy.storeHandle, key, value, size, type, flags);
    }

    static LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function storeFunction,
                                  LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
    {
        auto& proxy = *static_cast<StateProxy*> (handle);
        // storeOne receives only the proxy, so lilv's function and handle must be kept here before
        // the plug-in starts storing.
        proxy.store = storeFunction;
        proxy.storeHandle = state;
        return proxy.real->save (proxy.realHandle, storeOne, &proxy, flags, features);
    }

    static LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                     LV2_State_Handle state, uint32_t flags,
                                     const LV2_Feature* const* features)
    {
        auto& proxy = *static_cast<StateProxy*> (handle);

        for (auto& held : proxy.values)
        {
            // Fresh for each key, so a key the state lacks is not read with the size and type of
            // the key before it.
            size_t size = 0;
            uint32_t type = 0, valueFlags = 0;

            const auto* got = retrieve (state, held.key, &size, &type, &valueFlags);
            // Read after the call: it fills in the size and type.
            if (const auto number = proxy.read (got, size, type))
                held.number = *number, held.restored = true;
        }

        // The plug-in still reads the state itself, through lilv's own retrieve function; the loop
        // above only looks.
        return proxy.real->restore (proxy.realHandle, retrieve, state, flags, features);
    }

    static const void* extensionData (const char* uri)
    {
        // Static because the caller keeps using the pointer after this function returns.
        static const LV2_State_Interface interface {
            save, restore
        };
        return std::strcmp (uri, LV2_STATE__interface) == 0 ? &interface : nullptr;
    }
};
} // namespace

template <typename Call> void Lv2PluginInstance::throughStateProxy (Call&& call)
{
    const auto* real = static_cast<const LV2_State_Interface*> (
        instance != nullptr ? lilv_instance_get_extension_data (instance, LV2_STATE__interface) : nullptr);

    if (real == nullptr || real->save == nullptr || real->restore == nullptr || propertyParameters.empty())
    {
        call (instance);
        return;
    }

    StateProxy proxy;
    proxy.real = real;
    proxy.realHandle = lilv_instance_get_handle (instance);
    proxy.atomFloat = atomFloat, proxy.atomDouble = atomDouble, proxy.atomInt = atomInt;
    proxy.atomLong = atomLong, proxy.atomBool = atomBool;

    // Same order as propertyParameters, since the loop after the call matches the two by index.
    for (auto* parameter : propertyParameters)
        proxy.values.push_back (
            {parameter->getProperty(), parameter->getPortValue(), parameter->isChanged(), false});

    auto descriptor = *lilv_instance_get_descriptor (instance);
    descriptor.extension_data = StateProxy::extensionData;
    LilvInstance standIn{&descriptor, &proxy, nullptr};
    call (&standIn);

    // A restored value is the plug-in's now: nothing of the host's is on its way.
    for (size_t i = 0; i < propertyParameters.size(); ++i)
        if (proxy.values[i].restored)
        {
            propertyParameters[i]->takeChanged();
            propertyParameters[i]->setPortValue (proxy.values[i].number);
        }
}

// The caller owns the result and frees it with lilv_state_free.
LilvState* Lv2PluginInstance::saveState()
{
    if (instance == nullptr)
        return nullptr;

    LilvState* state = nullptr;
    throughStateProxy (
        [&] (LilvInstance* through)
        {
            state = lilv_state_new_from_instance (
                plugin, through, getUridMap(), nullptr, nullptr, nullptr, nullptr,
                [] (const char* symbol, void* user, uint32_t* size, uint32_t* type)
                { return static_cast<Lv2PluginInstance*> (user)->getPortValue (symbol, size, type); },
                this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures.data());
        });
    return state;
}

void Lv2PluginInstance::restoreState (const LilvState* state)
{
    throughStateProxy (
        [&] (LilvInstance* through)
        {
            lilv_state_restore (
                state, through,
                [] (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
                { static_cast<Lv2PluginInstance*> (user)->setPortValue (symbol, value, size, type); },
                this, 0, stateFeatures.data());
        });
    // Work the restore scheduled reaches the plug-in before its next run.
}

// When no state or text can be made, destination keeps what it held.
void Lv2PluginInstance::getStateInformation (juce::MemoryBlock& destination)
{
    auto* state = saveState();

    if (state == nullptr)
        return;

    // The same Turtle text JUCE's LV2 hosting saved, so states saved by
    // earlier versions of the host restore here too.
    const auto uri = description.fileOrIdentifier + "/savedState";
    auto* text =
        lilv_state_to_string (world->get(), getUridMap(), getUridUnmap(), state, uri.toRawUTF8(), nullptr);
    lilv_state_free (state);

    if (text == nullptr)
        return;

    // The terminating zero is left out, so the length is needed to read the block back.
    destination.replaceAll (text, std::strlen (text));
    lilv_free (text);
}

void Lv2PluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    if (instance == nullptr || data == nullptr || sizeInBytes <= 0)
        return;

    // Copied to gain the terminating zero that lilv's parser needs.
    const std::string text (static_cast<const char*> (data), (size_t)sizeInBytes);

    if (auto* state = lilv_state_new_from_string (world->get(), getUridMap(), text.c_str()))
    {
        restoreState (state);
        lilv_state_free (state);
    }
}
#endif

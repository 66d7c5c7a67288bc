#pragma once

#include "Lv2PluginInstance.h"

#if JUCE_PLUGINHOST_LV2
/*  The instance's own types, shared by its files (Lv2Instance*.cpp): what
    creation reads of each port and property, and the parameter over a port
    or a property.
*/

// What creation reads of each port, once.
struct Lv2PluginInstance::PortFacts
{
    lv2_ports::PortInfo info;
    juce::String name;
    lv2_controls::ControlRange range;
    bool midi = false;
    // Set by the host, not shown as a parameter (rate, free-wheeling, enabled).
    bool hostSet = false;
    float hostValue = 0.0f;
};

// A plug-in property it declares patch:writable (lv2:Parameter), set
// through patch:Set messages on its control atom input.
struct Lv2PluginInstance::PropertyFacts
{
    juce::String uri, label;
    lv2_controls::ControlRange range;
    LV2_URID property = 0, valueType = 0;
};

// A parameter over a control input port, or over a plug-in property.
class Lv2PluginInstance::PortParameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    PortParameter (uint32_t portIndex, const juce::String& idToUse, const juce::String& nameToUse,
                   const lv2_controls::ControlRange& rangeToUse, LV2_URID propertyToUse = 0,
                   LV2_URID typeToUse = 0)
        : port (portIndex), property (propertyToUse), valueType (typeToUse), id (idToUse), name (nameToUse),
          range (rangeToUse), portValue (rangeToUse.defaultValue)
    {
    }

    uint32_t getPort() const { return port; }
    LV2_URID getProperty() const { return property; }
    LV2_URID getValueType() const { return valueType; }
    float getPortValue() const { return portValue.load (std::memory_order_relaxed); }
    void setPortValue (float value) { portValue.store (value, std::memory_order_relaxed); }
    // A property's value still to be sent to the plug-in.
    void markChanged() { changed.store (true); }
    bool takeChanged() { return changed.exchange (false); }
    bool isChanged() const { return changed.load(); }
    // Sent in the run going on: audio thread only.
    bool sentThisRun = false;

    juce::String getParameterID() const override { return id; }
    float getValue() const override { return lv2_controls::toNormalised (range, getPortValue()); }
    void setValue (float normalised) override
    {
        setPortValue (lv2_controls::fromNormalised (range, normalised));

        if (property != 0)
            markChanged();
    }
    float getDefaultValue() const override { return lv2_controls::toNormalised (range, range.defaultValue); }
    juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
    juce::String getLabel() const override { return range.unit; }
    int getNumSteps() const override
    {
        const auto steps = lv2_controls::numSteps (range);
        return steps > 1 ? steps : juce::AudioProcessor::getDefaultNumParameterSteps();
    }
    bool isDiscrete() const override { return lv2_controls::numSteps (range) > 1; }
    bool isBoolean() const override { return range.toggled; }
    juce::String getText (float normalised, int maximumLength) const override
    {
        return lv2_controls::displayText (range, lv2_controls::fromNormalised (range, normalised))
            .substring (0, maximumLength);
    }
    float getValueForText (const juce::String& text) const override
    {
        return lv2_controls::toNormalised (
            range, lv2_controls::valueFromText (range, text).value_or (getPortValue()));
    }
    juce::StringArray getAllValueStrings() const override
    {
        juce::StringArray texts;

        if (range.enumeration)
            for (const auto& point : range.scalePoints)
                texts.add (point.second);

        return texts;
    }

private:
    const uint32_t port;
    const LV2_URID property, valueType;
    const juce::String id, name;
    const lv2_controls::ControlRange range;
    std::atomic<float> portValue;
    std::atomic<bool> changed{false};
};
#endif

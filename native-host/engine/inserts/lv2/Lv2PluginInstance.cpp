#include "Lv2PluginInstance.h"

#if JUCE_PLUGINHOST_LV2
#include "Lv2UiEditor.h"

#include <lv2/atom/atom.h>
// JUCE's copy of the LV2 headers comes first on the include path; its atom
// helpers trip a warning that the system's copy would not.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <optional>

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

namespace
{
juce::String nodeText (const LilvNode* node)
{
    return node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (node)) : juce::String();
}

juce::String unitSymbol (LilvWorld* world, const LilvNode* unit, const LilvNode* symbolPredicate)
{
    if (unit == nullptr)
        return {};

    if (auto* symbol = lilv_world_get (world, unit, symbolPredicate, nullptr))
    {
        const auto text = nodeText (symbol);
        lilv_node_free (symbol);
        return text;
    }

    // A unit the specifications that were read do not describe.
    return lilv_node_is_uri (unit) ? nodeText (unit).fromLastOccurrenceOf ("#", false, false)
                                   : juce::String();
}

char* copyString (const juce::String& text)
{
    return strdup (text.toRawUTF8());
}
} // namespace

std::vector<Lv2PluginInstance::PropertyFacts> Lv2PluginInstance::readProperties (Lv2World& lv2,
                                                                                 const LilvPlugin* plugin)
{
    auto* world = lv2.get();
    std::vector<LilvNode*> made;
    const auto uri = [&] (const char* text)
    {
        made.push_back (lilv_new_uri (world, text));
        return made.back();
    };
    auto* writable = uri (LV2_PATCH__writable);
    auto* range = uri ("http://www.w3.org/2000/01/rdf-schema#range");
    auto* label = uri ("http://www.w3.org/2000/01/rdf-schema#label");
    auto* value = uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
    auto* minimum = uri (LV2_CORE__minimum);
    auto* maximum = uri (LV2_CORE__maximum);
    auto* defaultValue = uri (LV2_CORE__default);
    auto* portProperty = uri (LV2_CORE__portProperty);
    auto* scalePoint = uri (LV2_CORE__scalePoint);
    const auto& nodes = lv2.getNodes();
    auto& urids = lv2_features::UridMap::getInstance();
    const juce::StringArray numberTypes{LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Int, LV2_ATOM__Long,
                                        LV2_ATOM__Bool};

    std::vector<PropertyFacts> properties;
    auto* declared = lilv_plugin_get_value (plugin, writable);

    LILV_FOREACH (nodes, i, declared)
    {
        const auto* property = lilv_nodes_get (declared, i);
        const auto get = [&] (const LilvNode* subject, const LilvNode* predicate)
        { return lilv_world_get (world, subject, predicate, nullptr); };
        const auto number = [&] (const LilvNode* predicate)
        {
            auto* node = get (property, predicate);
            const auto result = node != nullptr ? lilv_node_as_float (node) : std::nanf ("");
            lilv_node_free (node);
            return result;
        };
        const auto hasProperty = [&] (const LilvNode* flag)
        { return lilv_world_ask (world, property, portProperty, flag); };

        auto* type = get (property, range);
        const auto typeUri = nodeText (type);
        lilv_node_free (type);

        // Only numbers are parameters; paths and strings are the UI's.
        if (!numberTypes.contains (typeUri))
            continue;

        PropertyFacts facts;
        facts.uri = nodeText (property);
        auto* name = get (property, label);
        facts.label = name != nullptr ? nodeText (name) : facts.uri.fromLastOccurrenceOf ("#", false, false);
        lilv_node_free (name);

        std::vector<std::pair<float, juce::String>> points;
        auto* pointNodes = lilv_world_find_nodes (world, property, scalePoint, nullptr);

        LILV_FOREACH (nodes, j, pointNodes)
        {
            const auto* point = lilv_nodes_get (pointNodes, j);
            auto* pointValue = get (point, value);
            auto* pointLabel = get (point, label);

            if (pointValue != nullptr)
                points.emplace_back (lilv_node_as_float (pointValue), nodeText (pointLabel));

            lilv_node_free (pointValue);
            lilv_node_free (pointLabel);
        }

        lilv_nodes_free (pointNodes);
        auto* unit = get (property, nodes.unitsUnit);
        facts.range = lv2_controls::makeRange (
            number (minimum), number (maximum), number (defaultValue),
            hasProperty (nodes.toggled) || typeUri == LV2_ATOM__Bool,
            hasProperty (nodes.integer) || typeUri == LV2_ATOM__Int || typeUri == LV2_ATOM__Long,
            hasProperty (nodes.enumeration), hasProperty (nodes.logarithmic), std::move (points),
            unitSymbol (world, unit, nodes.unitsSymbol));
        lilv_node_free (unit);
        facts.property = urids.map (facts.uri.toRawUTF8());
        facts.valueType = urids.map (typeUri.toRawUTF8());
        properties.push_back (facts);
    }

    lilv_nodes_free (declared);

    // lilv hands them over in the order of its node pointers, which differs
    // from one instance to the next: parameter indices would not match
    // between two inserts of the plug-in in one process.
    std::sort (properties.begin(), properties.end(),
               [] (const PropertyFacts& a, const PropertyFacts& b) { return a.uri < b.uri; });

    for (auto* node : made)
        lilv_node_free (node);

    return properties;
}

std::unique_ptr<Lv2PluginInstance> Lv2PluginInstance::create (std::shared_ptr<Lv2World> world,
                                                              const LilvPlugin* plugin,
                                                              const juce::PluginDescription& description,
                                                              double sampleRate, int maxBlockLength,
                                                              juce::String& error)
{
    // The plug-in's required features and options.
    juce::StringArray required;
    auto* requiredNodes = lilv_plugin_get_required_features (plugin);

    LILV_FOREACH (nodes, i, requiredNodes)
    required.add (nodeText (lilv_nodes_get (requiredNodes, i)));

    lilv_nodes_free (requiredNodes);
    error = lv2_features::missingFeaturesError (required);

    if (error.isNotEmpty())
        return nullptr;

    {
        auto* predicate = lilv_new_uri (world->get(), LV2_OPTIONS__requiredOption);
        auto* requiredOptions = lilv_plugin_get_value (plugin, predicate);
        lilv_node_free (predicate);
        const juce::StringArray offered{LV2_PARAMETERS__sampleRate, LV2_BUF_SIZE__minBlockLength,
                                        LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength,
                                        LV2_BUF_SIZE__sequenceSize};
        juce::StringArray missing;

        LILV_FOREACH (nodes, i, requiredOptions)
        if (!offered.contains (nodeText (lilv_nodes_get (requiredOptions, i))))
            missing.add (nodeText (lilv_nodes_get (requiredOptions, i)));

        lilv_nodes_free (requiredOptions);

        if (!missing.isEmpty())
        {
            error = "plugin requires missing options: " + missing.joinIntoString (", ");
            return nullptr;
        }
    }

    const auto& nodes = world->getNodes();
    const auto count = lilv_plugin_get_num_ports (plugin);
    std::vector<float> minimums (count), maximums (count), defaults (count);
    lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

    const auto designated = [&] (const LilvNode* designation) -> int
    {
        const auto* port = lilv_plugin_get_port_by_designation (plugin, nodes.inputPort, designation);
        return port != nullptr ? (int)lilv_port_get_index (plugin, port) : -1;
    };
    const auto ratePort = designated (nodes.sampleRate);
    const auto freeWheelingPort = designated (nodes.freeWheeling);
    const auto enabledPort = designated (nodes.enabled);

    std::vector<PortFacts> ports (count);
    std::vector<lv2_ports::PortInfo> infos (count);

    for (uint32_t index = 0; index < count; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        auto& facts = ports[index];
        auto& info = facts.info;
        const auto is = [&] (const LilvNode* type) { return lilv_port_is_a (plugin, port, type); };
        const auto has = [&] (const LilvNode* property)
        { return lilv_port_has_property (plugin, port, property); };

        info.type = is (nodes.audioPort)     ? lv2_ports::PortType::audio
                    : is (nodes.cvPort)      ? lv2_ports::PortType::cv
                    : is (nodes.controlPort) ? lv2_ports::PortType::control
                    : is (nodes.atomPort)    ? lv2_ports::PortType::atom
                                             : lv2_ports::PortType::unknown;
        info.input = is (nodes.inputPort);
        info.output = is (nodes.outputPort);
        info.optional = has (nodes.connectionOptional);
        info.symbol = nodeText (lilv_port_get_symbol (plugin, port));
        info.defaultValue = std::isfinite (defaults[index]) ? defaults[index] : 0.0f;

        if (auto* size = lilv_port_get (plugin, port, nodes.minimumSize))
        {
            info.minimumSize = lilv_node_as_int (size);
            lilv_node_free (size);
        }

        if (auto* name = lilv_port_get_name (plugin, port))
        {
            facts.name = nodeText (name);
            lilv_node_free (name);
        }

        facts.midi = info.type == lv2_ports::PortType::atom &&
                     lilv_port_supports_event (plugin, port, nodes.midiEvent);

        if (info.type == lv2_ports::PortType::control && info.input)
        {
            std::vector<std::pair<float, juce::String>> points;

            if (auto* scalePoints = lilv_port_get_scale_points (plugin, port))
            {
                LILV_FOREACH (scale_points, i, scalePoints)
                {
                    const auto* point = lilv_scale_points_get (scalePoints, i);
                    points.emplace_back (lilv_node_as_float (lilv_scale_point_get_value (point)),
                                         nodeText (lilv_scale_point_get_label (point)));
                }

                lilv_scale_points_free (scalePoints);
            }

            auto* unit = lilv_port_get (plugin, port, nodes.unitsUnit);
            facts.range = lv2_controls::makeRange (
                minimums[index], maximums[index], defaults[index], has (nodes.toggled), has (nodes.integer),
                has (nodes.enumeration), has (nodes.logarithmic), std::move (points),
                unitSymbol (world->get(), unit, nodes.unitsSymbol));
            lilv_node_free (unit);

            if ((int)index == ratePort)
                facts.hostSet = true, facts.hostValue = (float)sampleRate;
            else if ((int)index == freeWheelingPort)
                facts.hostSet = true, facts.hostValue = 0.0f;
            else if ((int)index == enabledPort)
                facts.hostSet = true, facts.hostValue = 1.0f;
        }

        infos[index] = info;
    }

    auto layout = lv2_ports::planPorts (infos);

    if (layout.error.isNotEmpty())
    {
        error = layout.error;
        return nullptr;
    }

    const auto properties = readProperties (*world, plugin);
    std::unique_ptr<Lv2PluginInstance> created (new Lv2PluginInstance (std::move (world), plugin, description,
                                                                       std::move (ports), std::move (layout),
                                                                       properties, maxBlockLength));

    // The plug-in's library stays loaded once it has run here: lilv would
    // unload it with its last instance, and allocations, threads or exit
    // handlers a plug-in leaves behind would then point into unmapped code.
    if (const auto* binary = lilv_plugin_get_library_uri (plugin))
    {
        if (auto* path = lilv_file_uri_parse (lilv_node_as_uri (binary), nullptr))
        {
            if (auto* library = dlopen (path, RTLD_NOW | RTLD_NODELETE))
                dlclose (library);

            lilv_free (path);
        }
    }

    auto* fresh = created->makeInstance (sampleRate);

    if (fresh == nullptr)
    {
        error = "Plugin was located, but could not be opened";
        return nullptr;
    }

    created->adopt (fresh, sampleRate);

    // The plug-in's own default state, where it asks the host to load it.
    auto* loadDefault = lilv_new_uri (created->world->get(), LV2_STATE__loadDefaultState);

    if (lilv_plugin_has_feature (plugin, loadDefault))
    {
        if (auto* state = lilv_state_new_from_world (created->world->get(), created->getUridMap(),
                                                     lilv_plugin_get_uri (plugin)))
        {
            created->restoreState (state);
            lilv_state_free (state);
        }
    }

    lilv_node_free (loadDefault);
    return created;
}

juce::AudioProcessor::BusesProperties Lv2PluginInstance::makeBuses (const lv2_ports::Layout& layout)
{
    const auto set = [] (int channels)
    {
        return channels <= 2 ? juce::AudioChannelSet::canonicalChannelSet (channels)
                             : juce::AudioChannelSet::discreteChannels (channels);
    };

    BusesProperties buses;

    if (layout.audioInputs > 0)
        buses = buses.withInput ("Input", set (layout.audioInputs), true);

    if (layout.audioOutputs > 0)
        buses = buses.withOutput ("Output", set (layout.audioOutputs), true);

    return buses;
}

Lv2PluginInstance::Lv2PluginInstance (std::shared_ptr<Lv2World> worldToUse, const LilvPlugin* pluginToUse,
                                      const juce::PluginDescription& descriptionToUse,
                                      std::vector<PortFacts> portFacts, lv2_ports::Layout portLayout,
                                      const std::vector<PropertyFacts>& properties, int maxBlockLength)
    : juce::AudioPluginInstance (makeBuses (portLayout)), world (std::move (worldToUse)),
      plugin (pluginToUse), description (descriptionToUse), ports (std::move (portFacts)),
      layout (std::move (portLayout)), maxBlock (juce::jmax (1, maxBlockLength)), log (descriptionToUse.name)
{
    auto& urids = lv2_features::UridMap::getInstance();
    const auto map = [&] (const char* uri) { return urids.map (uri); };
    atomSequence = map (LV2_ATOM__Sequence);
    atomChunk = map (LV2_ATOM__Chunk);
    atomFloat = map (LV2_ATOM__Float);
    atomDouble = map (LV2_ATOM__Double);
    atomInt = map (LV2_ATOM__Int);
    atomLong = map (LV2_ATOM__Long);
    atomBool = map (LV2_ATOM__Bool);
    midiEvent = map (LV2_MIDI__MidiEvent);
    atomEventTransfer = map (LV2_ATOM__eventTransfer);
    atomObject = map (LV2_ATOM__Object);
    atomBlank = map (LV2_ATOM__Blank);
    atomUrid = map (LV2_ATOM__URID);
    patchSet = map (LV2_PATCH__Set);
    patchProperty = map (LV2_PATCH__property);
    patchValue = map (LV2_PATCH__value);

    const auto count = ports.size();
    controlValues.resize (count, 0.0f);
    controlMirror = std::make_unique<std::atomic<float>[]> (count);
    parameterOfPort.resize (count, nullptr);
    // Zeroed: a plug-in that leaves an output sample unwritten must give
    // silence there, not whatever the heap held before.
    audioIns.setSize (juce::jmax (1, layout.audioInputs), maxBlock, false, true);
    audioOuts.setSize (juce::jmax (1, layout.audioOutputs), maxBlock, false, true);
    cvBuffers.resize ((size_t)layout.cvPorts);
    atomBuffers.resize ((size_t)layout.atomPorts);
    int smallestAtomBuffer = 0;

    for (size_t index = 0; index < count; ++index)
    {
        const auto& facts = ports[index];
        const auto& plan = layout.ports[index];

        switch (plan.connection)
        {
        case lv2_ports::Connection::cvIn:
        case lv2_ports::Connection::cvOut:
            cvBuffers[(size_t)plan.ordinal].assign ((size_t)maxBlock, facts.info.defaultValue);
            break;
        case lv2_ports::Connection::atomIn:
        case lv2_ports::Connection::atomOut:
        {
            const auto bytes = lv2_ports::atomBufferBytes (facts.info.minimumSize);
            atomBuffers[(size_t)plan.ordinal].assign ((size_t)(bytes + 7) / 8, 0);
            smallestAtomBuffer = smallestAtomBuffer == 0 ? bytes : juce::jmin (smallestAtomBuffer, bytes);
            midiIn = midiIn || (facts.midi && facts.info.input);
            midiOut = midiOut || (facts.midi && facts.info.output);
            break;
        }
        case lv2_ports::Connection::controlIn:
            controlValues[index] = facts.hostSet ? facts.hostValue : facts.range.defaultValue;

            if (!facts.hostSet)
            {
                auto parameter = std::make_unique<PortParameter> ((uint32_t)index, facts.info.symbol,
                                                                  facts.name, facts.range);
                parameterOfPort[index] = parameter.get();
                addHostedParameter (std::move (parameter));
            }
            break;
        case lv2_ports::Connection::controlOut:
            controlValues[index] = facts.info.defaultValue;
            break;
        case lv2_ports::Connection::audioIn:
        case lv2_ports::Connection::audioOut:
        case lv2_ports::Connection::unconnected:
            break;
        }
    }

    if (lilv_plugin_has_latency (plugin))
        latencyPort = (int)lilv_plugin_get_latency_port_index (plugin);

    // Properties are set through the atom input designated lv2:control.
    auto* controlDesignation = lilv_new_uri (world->get(), LV2_CORE__control);

    if (const auto* port =
            lilv_plugin_get_port_by_designation (plugin, world->getNodes().inputPort, controlDesignation))
        if (layout.ports[lilv_port_get_index (plugin, port)].connection == lv2_ports::Connection::atomIn)
            controlInputPort = (int)lilv_port_get_index (plugin, port);

    lilv_node_free (controlDesignation);

    if (controlInputPort >= 0)
    {
        for (const auto& property : properties)
        {
            auto parameter =
                std::make_unique<PortParameter> (UINT32_MAX, property.uri, property.label, property.range,
                                                 property.property, property.valueType);
            propertyParameters.push_back (parameter.get());
            addHostedParameter (std::move (parameter));
        }
    }

    midiOutBuffer.ensureSize (8192);
    requests.reserve (1 << 16);
    responses.reserve (1 << 16);

    // Options: read by the plug-in at instantiation and through the options
    // interface; the values live here.
    optionMaxBlock = maxBlock;
    optionNominalBlock = juce::jmin (512, maxBlock);
    optionSequenceSize = smallestAtomBuffer > 0 ? smallestAtomBuffer : lv2_ports::defaultAtomBufferBytes;
    const auto option = [&] (const char* key, uint32_t size, LV2_URID type, const void* value) {
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, map (key), size, type, value});
    };
    option (LV2_PARAMETERS__sampleRate, sizeof (float), atomFloat, &optionRate);
    option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), atomInt, &optionMinBlock);
    option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), atomInt, &optionMaxBlock);
    option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), atomInt, &optionNominalBlock);
    option (LV2_BUF_SIZE__sequenceSize, sizeof (int32_t), atomInt, &optionSequenceSize);
    options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    workerSchedule.handle = this;
    workerSchedule.schedule_work = [] (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    { return static_cast<Lv2PluginInstance*> (handle)->scheduleWork (size, data); };

    // Files a plug-in makes for its state go into a folder of this instance.
    stateFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quorval-lv2-" + juce::Uuid().toString());
    makePath.handle = this;
    makePath.path = [] (LV2_State_Make_Path_Handle handle, const char* path)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const auto file = self.stateFolder.getChildFile (juce::String::fromUTF8 (path));
        file.getParentDirectory().createDirectory();
        return copyString (file.getFullPathName());
    };
    mapPath.handle = this;
    mapPath.abstract_path = [] (LV2_State_Map_Path_Handle handle, const char* absolute)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const juce::File file (juce::String::fromUTF8 (absolute));
        return copyString (file.isAChildOf (self.stateFolder) ? file.getRelativePathFrom (self.stateFolder)
                                                              : juce::String::fromUTF8 (absolute));
    };
    mapPath.absolute_path = [] (LV2_State_Map_Path_Handle handle, const char* abstract)
    {
        auto& self = *static_cast<Lv2PluginInstance*> (handle);
        const auto text = juce::String::fromUTF8 (abstract);
        return copyString (juce::File::isAbsolutePath (text)
                               ? text
                               : self.stateFolder.getChildFile (text).getFullPathName());
    };
    freePath.handle = this;
    freePath.free_path = [] (LV2_State_Free_Path_Handle, char* path) { std::free (path); };

    featureStorage = {
        {LV2_URID__map, getUridMap()},
        {LV2_URID__unmap, getUridUnmap()},
        {LV2_OPTIONS__options, options.data()},
        {LV2_LOG__log, log.getFeature()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_CORE__isLive, nullptr},
        {LV2_CORE__hardRTCapable, nullptr},
        {LV2_CORE__inPlaceBroken, nullptr},
        {LV2_WORKER__schedule, &workerSchedule},
        {LV2_STATE__makePath, &makePath},
        {LV2_STATE__mapPath, &mapPath},
        {LV2_STATE__freePath, &freePath},
        {LV2_STATE__loadDefaultState, nullptr},
    };

    for (const auto& feature : featureStorage)
        features.push_back (&feature);

    features.push_back (nullptr);

    // lilv adds its own path features to a state's save and restore.
    for (size_t i = 0; i < 4; ++i)
        stateFeatures.push_back (&featureStorage[i]);

    stateFeatures.push_back (&featureStorage[8]);
    stateFeatures.push_back (nullptr);
}

Lv2PluginInstance::~Lv2PluginInstance()
{
    endToolkitUi();
    freeInstance();

    if (stateFolder.isDirectory())
        stateFolder.deleteRecursively();
}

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

bool Lv2PluginInstance::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto count = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        int channels = 0;

        for (const auto& bus : buses)
            channels += bus.size();

        return channels;
    };

    return count (layouts.inputBuses) == layout.audioInputs &&
           count (layouts.outputBuses) == layout.audioOutputs;
}

void Lv2PluginInstance::pullParameterValues()
{
    for (auto* parameter : parameterOfPort)
        if (parameter != nullptr)
            controlValues[parameter->getPort()] = parameter->getPortValue();
}

void Lv2PluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto samples = buffer.getNumSamples();
    midiOutBuffer.clear();

    if (instance == nullptr)
    {
        midi.clear();
        return;
    }

    if (!active)
        activate();

    // A block with no samples still runs: LV2 plug-ins take run(0) for
    // events and control changes alone.
    for (int start = 0; start == 0 || start < samples; start += maxBlock)
        runChunk (buffer, start, juce::jmin (maxBlock, samples - start), midi, start == 0);

    if (latencyPort >= 0)
    {
        const auto latency = (int)std::lround (juce::jmax (0.0f, controlValues[(size_t)latencyPort]));

        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }

    midi.swapWith (midiOutBuffer);
}

void Lv2PluginInstance::runChunk (juce::AudioBuffer<float>& buffer, int start, int length,
                                  const juce::MidiBuffer& in, bool firstChunk)
{
    const auto channels = buffer.getNumChannels();

    for (int ordinal = 0; ordinal < layout.audioInputs; ++ordinal)
    {
        const auto channel = lv2_ports::channelForAudioPort (ordinal, channels);

        if (channel >= 0)
            audioIns.copyFrom (ordinal, 0, buffer, channel, start, length);
        else
            audioIns.clear (ordinal, 0, length);
    }

    pullParameterValues();

    // The UI's atom writes, for this block only.
    std::vector<char> writes;
    if (firstChunk)
    {
        const std::unique_lock<std::mutex> guard (uiLock, std::try_to_lock);

        if (guard.owns_lock())
            writes.swap (uiWrites);
    }

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& plan = layout.ports[index];

        if (plan.connection == lv2_ports::Connection::atomIn)
        {
            auto& storage = atomBuffers[(size_t)plan.ordinal];
            const auto capacity = (uint32_t)(storage.size() * sizeof (uint64_t));
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (storage.data());
            sequence->atom.type = atomSequence;
            lv2_atom_sequence_clear (sequence);

            const auto append = [&] (int64_t frame, LV2_URID type, uint32_t size, const void* data)
            {
                struct alignas (8)
                {
                    LV2_Atom_Event header;
                    uint8_t body[256];
                } event{};

                if (size > sizeof (event.body))
                    return;

                event.header.time.frames = frame;
                event.header.body.type = type;
                event.header.body.size = size;
                std::memcpy (event.body, data, size);
                lv2_atom_sequence_append_event (sequence, capacity, &event.header);
            };

            if (ports[index].midi)
            {
                for (const auto metadata : in)
                    if (metadata.samplePosition >= start &&
                        (metadata.samplePosition < start + length || length == 0))
                        append (metadata.samplePosition - start, midiEvent, (uint32_t)metadata.numBytes,
                                metadata.data);
            }

            if ((int)index == controlInputPort && firstChunk)
                appendPropertyChanges (sequence, capacity);

            for (size_t offset = 0; offset + 8 <= writes.size();)
            {
                uint32_t port = 0, size = 0;
                std::memcpy (&port, writes.data() + offset, 4);
                std::memcpy (&size, writes.data() + offset + 4, 4);

                if (port == index && size >= sizeof (LV2_Atom))
                {
                    const auto* atom = reinterpret_cast<const LV2_Atom*> (writes.data() + offset + 8);
                    append (0, atom->type, atom->size, atom + 1);
                }

                offset += 8 + size;
            }
        }
        else if (plan.connection == lv2_ports::Connection::atomOut)
        {
            auto& storage = atomBuffers[(size_t)plan.ordinal];
            auto* atom = reinterpret_cast<LV2_Atom*> (storage.data());
            atom->type = atomChunk;
            atom->size = (uint32_t)(storage.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        }
    }

    deliverResponses();
    running = true;
    lilv_instance_run (instance, (uint32_t)length);
    running = false;
    runWorker();

    for (int ordinal = 0; ordinal < layout.audioOutputs; ++ordinal)
    {
        const auto channel = lv2_ports::channelForAudioPort (ordinal, channels);

        if (channel >= 0)
            buffer.copyFrom (channel, start, audioOuts, ordinal, 0, length);
    }

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto& plan = layout.ports[index];

        if (plan.connection == lv2_ports::Connection::controlOut)
            controlMirror[index].store (controlValues[index], std::memory_order_relaxed);

        if (plan.connection != lv2_ports::Connection::atomOut)
            continue;

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[(size_t)plan.ordinal].data());

        if (sequence->atom.type != atomSequence)
            continue;

        if (!propertyParameters.empty())
            readPropertyNotifications (sequence);

        if (!ports[index].midi)
            continue;

        for (auto* event = lv2_atom_sequence_begin (&sequence->body);
             !lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if (event->body.type == midiEvent)
                midiOutBuffer.addEvent (
                    LV2_ATOM_BODY_CONST (&event->body), (int)event->body.size,
                    start + (int)juce::jlimit<int64_t> (0, juce::jmax (0, length - 1), event->time.frames));
        }
    }

    for (auto* parameter : propertyParameters)
        parameter->sentThisRun = false;
}

void Lv2PluginInstance::appendPropertyChanges (LV2_Atom_Sequence* sequence, uint32_t capacity)
{
    for (auto* parameter : propertyParameters)
    {
        if (!parameter->takeChanged())
            continue;

        parameter->sentThisRun = true;

        // patch:Set { patch:property <property>; patch:value <number> }.
        struct alignas (8) SetMessage
        {
            LV2_Atom_Event event;
            LV2_Atom_Object_Body object;
            LV2_Atom_Property_Body propertyKey;
            uint32_t property, pad;
            LV2_Atom_Property_Body valueKey;
            union
            {
                float f;
                double d;
                int32_t i;
                int64_t l;
            } value;
        } message{};

        const auto number = parameter->getPortValue();
        const auto type = parameter->getValueType();
        message.event.time.frames = 0;
        message.event.body.type = atomObject;
        message.event.body.size = (uint32_t)(sizeof (SetMessage) - sizeof (LV2_Atom_Event));
        message.object.otype = patchSet;
        message.propertyKey.key = patchProperty;
        message.propertyKey.value = {sizeof (uint32_t), atomUrid};
        message.property = parameter->getProperty();
        message.valueKey.key = patchValue;

        if (type == atomDouble)
            message.value.d = number, message.valueKey.value = {sizeof (double), type};
        else if (type == atomLong)
            message.value.l = (int64_t)std::llround (number),
            message.valueKey.value = {sizeof (int64_t), type};
        else if (type == atomInt || type == atomBool)
            message.value.i = (int32_t)std::lround (number),
            message.valueKey.value = {sizeof (int32_t), type};
        else
            message.value.f = number, message.valueKey.value = {sizeof (float), atomFloat};

        if (lv2_atom_sequence_append_event (sequence, capacity, &message.event) == nullptr)
        {
            parameter->markChanged(); // no room this block: the next one
            return;
        }
    }
}

void Lv2PluginInstance::readPropertyNotifications (const LV2_Atom_Sequence* sequence)
{
    for (auto* event = lv2_atom_sequence_begin (&sequence->body);
         !lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
         event = lv2_atom_sequence_next (event))
    {
        if (event->body.type != atomObject && event->body.type != atomBlank)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;

        for (auto* item = lv2_atom_object_begin (&object->body);
             !lv2_atom_object_is_end (&object->body, object->atom.size, item);
             item = lv2_atom_object_next (item))
        {
            if (item->key == patchProperty)
                property = &item->value;
            else if (item->key == patchValue)
                value = &item->value;
        }

        if (property == nullptr || value == nullptr || property->type != atomUrid)
            continue;

        const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
        const auto* body = LV2_ATOM_BODY_CONST (value);
        float number = 0.0f;

        if (value->type == atomFloat && value->size == sizeof (float))
            number = *static_cast<const float*> (body);
        else if (value->type == atomDouble && value->size == sizeof (double))
            number = (float)*static_cast<const double*> (body);
        else if ((value->type == atomInt || value->type == atomBool) && value->size == sizeof (int32_t))
            number = (float)*static_cast<const int32_t*> (body);
        else if (value->type == atomLong && value->size == sizeof (int64_t))
            number = (float)*static_cast<const int64_t*> (body);
        else
            continue;

        // The plug-in's own change (its UI, a preset): the host follows it,
        // unless the host has a newer value on its way. A report in the run
        // that took the host's value is no change of the plug-in's own: it
        // may be written before the plug-in reads its input (eg-sampler
        // reports the gain a restore gave it so), and would undo the value.
        for (auto* parameter : propertyParameters)
            if (parameter->getProperty() != urid || parameter->sentThisRun)
                continue;
            else if (!parameter->takeChanged())
                parameter->setPortValue (number);
            else
                parameter->markChanged();
    }
}

LV2_Worker_Status Lv2PluginInstance::scheduleWork (uint32_t size, const void* data)
{
    if (!running)
    {
        // Outside run() (a state restore, say): the work is done at once.
        if (worker == nullptr || worker->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;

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

    if (requests.size() + 4 + size > requests.capacity())
        return LV2_WORKER_ERR_NO_SPACE;

    const auto* bytes = static_cast<const char*> (data);
    requests.insert (requests.end(), reinterpret_cast<const char*> (&size),
                     reinterpret_cast<const char*> (&size) + 4);
    requests.insert (requests.end(), bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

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

        offset += 4 + size;
    }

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

const void* Lv2PluginInstance::getPortValue (const char* symbol, uint32_t* size, uint32_t* type)
{
    const auto index = getPortIndex (symbol);

    if (index == UINT32_MAX || layout.ports[index].connection != lv2_ports::Connection::controlIn)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }

    portValueScratch =
        parameterOfPort[index] != nullptr ? parameterOfPort[index]->getPortValue() : controlValues[index];
    *size = sizeof (float);
    *type = atomFloat;
    return &portValueScratch;
}

void Lv2PluginInstance::setPortValue (const char* symbol, const void* value, uint32_t size, uint32_t type)
{
    const auto index = getPortIndex (symbol);

    if (index == UINT32_MAX || layout.ports[index].connection != lv2_ports::Connection::controlIn ||
        ports[index].hostSet)
        return;

    float number = 0.0f;

    if (type == atomFloat && size == sizeof (float))
        number = *static_cast<const float*> (value);
    else if (type == atomDouble && size == sizeof (double))
        number = (float)*static_cast<const double*> (value);
    else if ((type == atomInt || type == atomBool) && size == sizeof (int32_t))
        number = (float)*static_cast<const int32_t*> (value);
    else if (type == atomLong && size == sizeof (int64_t))
        number = (float)*static_cast<const int64_t*> (value);
    else
        return;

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
        if (value == nullptr)
            return std::nullopt;
        if (type == atomFloat && size == sizeof (float))
            return *static_cast<const float*> (value);
        if (type == atomDouble && size == sizeof (double))
            return (float)*static_cast<const double*> (value);
        if ((type == atomInt || type == atomBool) && size == sizeof (int32_t))
            return (float)*static_cast<const int32_t*> (value);
        if (type == atomLong && size == sizeof (int64_t))
            return (float)*static_cast<const int64_t*> (value);
        return std::nullopt;
    }

    static LV2_State_Status storeOne (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                      uint32_t type, uint32_t flags)
    {
        auto& proxy = *static_cast<StateProxy*> (handle);
        union
        {
            float f;
            double d;
            int32_t i;
            int64_t l;
        } replacement{};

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
            size_t size = 0;
            uint32_t type = 0, valueFlags = 0;

            const auto* got = retrieve (state, held.key, &size, &type, &valueFlags);
            // Read after the call: it fills in the size and type.
            if (const auto number = proxy.read (got, size, type))
                held.number = *number, held.restored = true;
        }

        return proxy.real->restore (proxy.realHandle, retrieve, state, flags, features);
    }

    static const void* extensionData (const char* uri)
    {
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

    destination.replaceAll (text, std::strlen (text));
    lilv_free (text);
}

void Lv2PluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    if (instance == nullptr || data == nullptr || sizeInBytes <= 0)
        return;

    const std::string text (static_cast<const char*> (data), (size_t)sizeInBytes);

    if (auto* state = lilv_state_new_from_string (world->get(), getUridMap(), text.c_str()))
    {
        restoreState (state);
        lilv_state_free (state);
    }
}

std::vector<lv2_presets::Preset> Lv2PluginInstance::getPresets() const
{
    return lv2_presets::listPresets (*world, plugin);
}

bool Lv2PluginInstance::loadPreset (const juce::String& presetUri)
{
    auto* node = lilv_new_uri (world->get(), presetUri.toRawUTF8());
    lilv_world_load_resource (world->get(), node);
    auto* state = lilv_state_new_from_world (world->get(), getUridMap(), node);
    lilv_node_free (node);

    if (state == nullptr)
        return false;

    restoreState (state);
    lilv_state_free (state);
    return true;
}

const std::vector<lv2_presets::Preset>& Lv2PluginInstance::getPrograms()
{
    if (!programs.has_value())
        programs = getPresets();

    return *programs;
}

int Lv2PluginInstance::getNumPrograms()
{
    return juce::jmax (1, (int)getPrograms().size());
}

const juce::String Lv2PluginInstance::getProgramName (int index)
{
    const auto& presets = getPrograms();
    return juce::isPositiveAndBelow (index, (int)presets.size()) ? presets[(size_t)index].name
                                                                 : juce::String();
}

void Lv2PluginInstance::setCurrentProgram (int index)
{
    const auto& presets = getPrograms();

    if (juce::isPositiveAndBelow (index, (int)presets.size()) && loadPreset (presets[(size_t)index].uri))
        currentProgram = index;
}

void Lv2PluginInstance::fillInPluginDescription (juce::PluginDescription& result) const
{
    result = description;
}

juce::AudioProcessorEditor* Lv2PluginInstance::createEditor()
{
    return lv2_ui::createEditor (*this);
}

bool Lv2PluginInstance::hasEditor() const
{
    return lv2_ui::hasSupportedUi (const_cast<Lv2PluginInstance&> (*this));
}

LV2_Handle Lv2PluginInstance::getHandle() const
{
    return instance != nullptr ? lilv_instance_get_handle (instance) : nullptr;
}

const LV2_Descriptor* Lv2PluginInstance::getDescriptor() const
{
    return instance != nullptr ? lilv_instance_get_descriptor (instance) : nullptr;
}

void Lv2PluginInstance::writeFromUi (uint32_t portIndex, uint32_t bufferSize, uint32_t protocol,
                                     const void* buffer)
{
    if (portIndex >= ports.size() || buffer == nullptr)
        return;

    if (protocol == 0)
    {
        if (bufferSize != sizeof (float))
            return;

        const auto value = *static_cast<const float*> (buffer);

        if (auto* parameter = parameterOfPort[portIndex])
        {
            parameter->setPortValue (value);
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
        }

        return;
    }

    if (protocol != atomEventTransfer || layout.ports[portIndex].connection != lv2_ports::Connection::atomIn)
        return;

    const std::lock_guard<std::mutex> guard (uiLock);
    const auto* bytes = static_cast<const char*> (buffer);
    uiWrites.insert (uiWrites.end(), reinterpret_cast<const char*> (&portIndex),
                     reinterpret_cast<const char*> (&portIndex) + 4);
    uiWrites.insert (uiWrites.end(), reinterpret_cast<const char*> (&bufferSize),
                     reinterpret_cast<const char*> (&bufferSize) + 4);
    uiWrites.insert (uiWrites.end(), bytes, bytes + bufferSize);
}

void Lv2PluginInstance::readControlPorts (std::vector<std::pair<uint32_t, float>>& values)
{
    values.clear();

    for (size_t index = 0; index < ports.size(); ++index)
    {
        const auto connection = layout.ports[index].connection;

        if (connection == lv2_ports::Connection::controlIn)
            values.emplace_back ((uint32_t)index, parameterOfPort[index] != nullptr
                                                      ? parameterOfPort[index]->getPortValue()
                                                      : ports[index].hostValue);
        else if (connection == lv2_ports::Connection::controlOut)
            values.emplace_back ((uint32_t)index, controlMirror[index].load (std::memory_order_relaxed));
    }
}

uint32_t Lv2PluginInstance::getPortIndex (const char* symbol) const
{
    if (symbol == nullptr)
        return UINT32_MAX;

    for (size_t index = 0; index < ports.size(); ++index)
        if (ports[index].info.symbol == juce::String::fromUTF8 (symbol))
            return (uint32_t)index;

    return UINT32_MAX;
}
#endif

/*
 * Builds a plug-in instance from what lilv reads of its description. create() checks the required
 * features and options, collects facts about ports and properties, has the ports planned, and only
 * then constructs the object, opens the plug-in and loads a default state if it asks for one. The
 * constructor turns the plan into buffers, buses and parameters, so the plan and the port facts
 * share one index, the LV2 port index. Property parameters follow the port parameters, in a fixed
 * order.
 */
#include "Lv2InstanceParts.h"

#if JUCE_PLUGINHOST_LV2
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace
{
// Copies the text, so the node may be freed afterwards; a null node gives an empty string.
juce::String nodeText (const LilvNode* node)
{
    return node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (node)) : juce::String();
}

// The caller keeps ownership of unit. The symbol comes from the loaded unit descriptions if it is
// there; otherwise a URI ending in "#hz" gives "hz", and a unit that is not a URI gives nothing.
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

} // namespace

// Lists the writable patch properties that hold a number, with range, label and URIDs, sorted by
// URI. The nodes lilv hands out here belong to this function, so a new early exit must free them
// too.
std::vector<Lv2PluginInstance::PropertyFacts> Lv2PluginInstance::readProperties (Lv2World& lv2,
                                                                                 const LilvPlugin* plugin)
{
    auto* world = lv2.get();
    // Collects the predicate nodes so that one loop at the end can free them.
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
        // NaN marks a missing value, which 0 could not do because 0 is a valid bound.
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
        // Copied out so that the node can be freed before the loop may skip this property.
        const auto typeUri = nodeText (type);
        lilv_node_free (type);

        // Only numbers are parameters; paths and strings are the UI's.
        if (!numberTypes.contains (typeUri))
            continue;

        PropertyFacts facts;
        facts.uri = nodeText (property);
        auto* name = get (property, label);
        // Without a label, a property URI ending in "#gain" is shown as "gain".
        facts.label = name != nullptr ? nodeText (name) : facts.uri.fromLastOccurrenceOf ("#", false, false);
        lilv_node_free (name);

        std::vector<std::pair<float, juce::String>> points;
        auto* pointNodes = lilv_world_find_nodes (world, property, scalePoint, nullptr);

        LILV_FOREACH (nodes, j, pointNodes)
        {
            const auto* point = lilv_nodes_get (pointNodes, j);
            auto* pointValue = get (point, value);
            auto* pointLabel = get (point, label);

            // A scale point without a value is dropped; one without a label stays, with empty
            // text.
            if (pointValue != nullptr)
                points.emplace_back (lilv_node_as_float (pointValue), nodeText (pointLabel));

            lilv_node_free (pointValue);
            lilv_node_free (pointLabel);
        }

        lilv_nodes_free (pointNodes);
        auto* unit = get (property, nodes.unitsUnit);
        // The value type counts as much as the port properties: a Bool property is a toggle and an
        // Int or Long one is stepped, even if the plug-in does not flag them so.
        facts.range = lv2_controls::makeRange (
            number (minimum), number (maximum), number (defaultValue),
            hasProperty (nodes.toggled) || typeUri == LV2_ATOM__Bool,
            hasProperty (nodes.integer) || typeUri == LV2_ATOM__Int || typeUri == LV2_ATOM__Long,
            hasProperty (nodes.enumeration), hasProperty (nodes.logarithmic), std::move (points),
            unitSymbol (world, unit, nodes.unitsSymbol));
        lilv_node_free (unit);
        // Mapped through the process-wide URID map, the same one the constructor uses, so that
        // keys and types compare equal across the instance.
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

// Returns null and fills error on failure. The checks run from cheap to costly, and the plug-in's
// library is not opened until its features, options and port plan have passed.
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
    // Doubles as the test: an empty text means that nothing is missing.
    error = lv2_features::missingFeaturesError (required);

    if (error.isNotEmpty())
        return nullptr;

    {
        auto* predicate = lilv_new_uri (world->get(), LV2_OPTIONS__requiredOption);
        auto* requiredOptions = lilv_plugin_get_value (plugin, predicate);
        // The values are a collection of their own, so the predicate can go as soon as the query
        // is done.
        lilv_node_free (predicate);
        // The option keys that count as offered. A plug-in that requires another one is refused
        // here by name, before it is opened. The list has to match the options the instance really
        // passes.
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
    // lilv writes NaN for a bound or default the plug-in leaves out, which is why the default is
    // tested with isfinite further down.
    std::vector<float> minimums (count), maximums (count), defaults (count);
    lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

    // Gives -1 when no input port has the designation; no port index equals that, so the
    // comparisons in the loop then simply fail.
    const auto designated = [&] (const LilvNode* designation) -> int
    {
        const auto* port = lilv_plugin_get_port_by_designation (plugin, nodes.inputPort, designation);
        return port != nullptr ? (int)lilv_port_get_index (plugin, port) : -1;
    };
    const auto ratePort = designated (nodes.sampleRate);
    const auto freeWheelingPort = designated (nodes.freeWheeling);
    const auto enabledPort = designated (nodes.enabled);

    // ports keeps the full facts for the instance, infos only the part the planner needs. Both are
    // filled at the same index.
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

        // The first matching class wins, so a port declared both audio and CV counts as audio. A
        // port of no known class is unknown, and the planner decides what to do with it.
        info.type = is (nodes.audioPort)     ? lv2_ports::PortType::audio
                    : is (nodes.cvPort)      ? lv2_ports::PortType::cv
                    : is (nodes.controlPort) ? lv2_ports::PortType::control
                    : is (nodes.atomPort)    ? lv2_ports::PortType::atom
                                             : lv2_ports::PortType::unknown;
        info.input = is (nodes.inputPort);
        info.output = is (nodes.outputPort);
        info.optional = has (nodes.connectionOptional);

        if (info.type == lv2_ports::PortType::audio && info.input)
        {
            // Two ways to declare a side-chain are accepted: a property on the port itself, or a
            // port group that is the side-chain of another group. The null object in the query
            // matches whichever group that is.
            info.sidechain = has (nodes.isSideChain);

            if (auto* group = lilv_port_get (plugin, port, nodes.portGroup))
            {
                info.sidechain = info.sidechain || lilv_world_ask (world->get(), group, nodes.sideChainOf, nullptr);
                lilv_node_free (group);
            }
        }
        info.symbol = nodeText (lilv_port_get_symbol (plugin, port));
        // Keeps NaN out of the buffers and control values that are filled from this default.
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

        // A MIDI port is an atom port that declares support for MIDI events; other atom ports
        // still get buffers but do not make the instance a MIDI one.
        facts.midi = info.type == lv2_ports::PortType::atom &&
                     lilv_port_supports_event (plugin, port, nodes.midiEvent);

        // Only control inputs get a range, as they are the ports that may become parameters.
        // Output ports keep just their default value.
        if (info.type == lv2_ports::PortType::control && info.input)
        {
            std::vector<std::pair<float, juce::String>> points;

            if (auto* scalePoints = lilv_port_get_scale_points (plugin, port))
            {
                LILV_FOREACH (scale_points, i, scalePoints)
                {
                    const auto* point = lilv_scale_points_get (scalePoints, i);
                    // Text and value are copied, since the scale points are freed right after the
                    // loop.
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

            // Ports the host drives get a fixed value and no parameter. At 48000 Hz the sample
            // rate port holds 48000, free-wheeling stays 0 and enabled stays 1. setPortValue
            // checks the same flag, so a saved state cannot change them.
            if ((int)index == ratePort)
                facts.hostSet = true, facts.hostValue = (float)sampleRate;
            else if ((int)index == freeWheelingPort)
                facts.hostSet = true, facts.hostValue = 0.0f;
            else if ((int)index == enabledPort)
                facts.hostSet = true, facts.hostValue = 1.0f;
        }

        infos[index] = info;
    }

    // The plan gives each port its connection kind and, for CV and atom ports, its place in the
    // buffer vectors.
    auto layout = lv2_ports::planPorts (infos);

    if (layout.error.isNotEmpty())
    {
        error = layout.error;
        return nullptr;
    }

    // Read before the next statement, which moves world away. From there on the world must be
    // reached through created->world.
    const auto properties = readProperties (*world, plugin);
    std::unique_ptr<Lv2PluginInstance> created (new Lv2PluginInstance (std::move (world), plugin, description,
                                                                       std::move (ports), std::move (layout),
                                                                       properties, maxBlockLength));

    // The plug-in's library stays loaded once it has run here: lilv would
    // unload it with its last instance, and allocations, threads or exit
    // handlers a plug-in leaves behind would then point into unmapped code.
    if (const auto* binary = lilv_plugin_get_library_uri (plugin))
    {
        // Opening and closing once with RTLD_NODELETE is enough: the mark stays on the library
        // after the handle is closed. A failed dlopen is passed over here, as makeInstance reports
        // a plug-in that cannot be opened.
        if (auto* path = lilv_file_uri_parse (lilv_node_as_uri (binary), nullptr))
        {
            if (auto* library = dlopen (path, RTLD_NOW | RTLD_NODELETE))
                dlclose (library);

            lilv_free (path);
        }
    }

    // Needs the constructed object, because the features passed to the plug-in are prepared in the
    // constructor.
    auto* fresh = created->makeInstance (sampleRate);

    if (fresh == nullptr)
    {
        error = "Plugin was located, but could not be opened";
        return nullptr;
    }

    // Has to come before the default state: restoreState works on the instance's current plug-in
    // handle.
    created->adopt (fresh, sampleRate);

    // The plug-in's own default state, where it asks the host to load it.
    auto* loadDefault = lilv_new_uri (created->world->get(), LV2_STATE__loadDefaultState);

    // The state is looked up under the plug-in's own URI. If the world holds none, the plug-in
    // keeps the values it started with.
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

// Four audio inputs of which two are side-chain ports give a stereo "Input" and a stereo
// "Sidechain" bus. Directions without ports get no bus at all.
juce::AudioProcessor::BusesProperties Lv2PluginInstance::makeBuses (const lv2_ports::Layout& layout)
{
    const auto set = [] (int channels)
    {
        // One and two channels become mono and stereo; larger counts have no known speaker layout,
        // so they are discrete channels.
        return channels <= 2 ? juce::AudioChannelSet::canonicalChannelSet (channels)
                             : juce::AudioChannelSet::discreteChannels (channels);
    };

    BusesProperties buses;

    // Side-chain ports make a bus of their own after the main one.
    if (layout.audioInputs > layout.sidechainInputs)
        buses = buses.withInput ("Input", set (layout.audioInputs - layout.sidechainInputs), true);

    if (layout.sidechainInputs > 0)
        buses = buses.withInput ("Sidechain", set (layout.sidechainInputs), true);

    if (layout.audioOutputs > 0)
        buses = buses.withOutput ("Output", set (layout.audioOutputs), true);

    return buses;
}

// The buses are made from portLayout in the base class initializer, which runs before the member
// initializer moves it into layout. maxBlock is at least 1, so per-block buffers are not empty
// even when the host passes 0.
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
    // Sized to the port count, as are the mirror and the parameter table, so one port index works
    // in the three of them.
    controlValues.resize (count, 0.0f);
    controlMirror = std::make_unique<std::atomic<float>[]> (count);
    // Null means that the port has no parameter; other code tests for this before using an entry.
    parameterOfPort.resize (count, nullptr);
    // Zeroed: a plug-in that leaves an output sample unwritten must give
    // silence there, not whatever the heap held before.
    audioIns.setSize (juce::jmax (1, layout.audioInputs), maxBlock, false, true);
    // One channel is kept even for a plug-in without audio outputs.
    audioOuts.setSize (juce::jmax (1, layout.audioOutputs), maxBlock, false, true);
    cvBuffers.resize ((size_t)layout.cvPorts);
    atomBuffers.resize ((size_t)layout.atomPorts);
    // Zero means that no atom port has been seen yet, so the first size is taken as it is and not
    // compared with zero.
    int smallestAtomBuffer = 0;

    for (size_t index = 0; index < count; ++index)
    {
        const auto& facts = ports[index];
        const auto& plan = layout.ports[index];

        switch (plan.connection)
        {
        case lv2_ports::Connection::cvIn:
        case lv2_ports::Connection::cvOut:
            // Inputs and outputs share one vector, so ordinal has to be unique across both.
            // Filling with the default gives a CV input a sensible signal before something is
            // written to it.
            cvBuffers[(size_t)plan.ordinal].assign ((size_t)maxBlock, facts.info.defaultValue);
            break;
        case lv2_ports::Connection::atomIn:
        case lv2_ports::Connection::atomOut:
        {
            const auto bytes = lv2_ports::atomBufferBytes (facts.info.minimumSize);
            // Counted in 8-byte units, rounded up, as atoms need 64-bit alignment: 20 bytes make
            // (20 + 7) / 8 = 3 units.
            atomBuffers[(size_t)plan.ordinal].assign ((size_t)(bytes + 7) / 8, 0);
            smallestAtomBuffer = smallestAtomBuffer == 0 ? bytes : juce::jmin (smallestAtomBuffer, bytes);
            // One MIDI port in a direction is enough to set the flag for that direction.
            midiIn = midiIn || (facts.midi && facts.info.input);
            midiOut = midiOut || (facts.midi && facts.info.output);
            break;
        }
        case lv2_ports::Connection::controlIn:
            // Set before a parameter exists, so the port starts with a defined value whether or
            // not it gets one.
            controlValues[index] = facts.hostSet ? facts.hostValue : facts.range.defaultValue;

            if (!facts.hostSet)
            {
                auto parameter = std::make_unique<PortParameter> ((uint32_t)index, facts.info.symbol,
                                                                  facts.name, facts.range);
                // The raw pointer is taken before the move. The processor then owns the parameter,
                // and the table only refers to it.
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

    // latencyPort keeps its initial value when the plug-in reports no latency.
    if (lilv_plugin_has_latency (plugin))
        latencyPort = (int)lilv_plugin_get_latency_port_index (plugin);

    // Properties are set through the atom input designated lv2:control.
    auto* controlDesignation = lilv_new_uri (world->get(), LV2_CORE__control);

    if (const auto* port =
            lilv_plugin_get_port_by_designation (plugin, world->getNodes().inputPort, controlDesignation))
        if (layout.ports[lilv_port_get_index (plugin, port)].connection == lv2_ports::Connection::atomIn)
            controlInputPort = (int)lilv_port_get_index (plugin, port);

    lilv_node_free (controlDesignation);

    // Without a control input a property could not be sent to the plug-in, so no parameter is
    // offered for it. propertyParameters then stays empty, and saving and restoring skip the state
    // proxy.
    if (controlInputPort >= 0)
    {
        for (const auto& property : properties)
        {
            // UINT32_MAX stands in for the port index, as a property has no port. The URI takes
            // the place of the port symbol.
            auto parameter =
                std::make_unique<PortParameter> (UINT32_MAX, property.uri, property.label, property.range,
                                                 property.property, property.valueType);
            // These come after the port parameters, in the sorted order of readProperties. That
            // keeps a parameter's index the same in each instance of the plug-in.
            propertyParameters.push_back (parameter.get());
            addHostedParameter (std::move (parameter));
        }
    }

    // Room is set aside now so that processing need not allocate for ordinary amounts of data. For
    // requests it is also the limit: scheduleWork refuses what would exceed the reserved 65536
    // bytes.
    midiOutBuffer.ensureSize (8192);
    heldEvents.ensureSize (2048);
    requests.reserve (1 << 16);
    responses.reserve (1 << 16);

    // Last, because it needs the smallest atom buffer size that the loop above worked out; the
    // value is 0 when there are no atom ports.
    grantFeatures (smallestAtomBuffer);
}

// The order matters: the user interface goes first because it can hold the plug-in's handle, then
// the plug-in itself, and last the folder, which a live plug-in might still be using.
Lv2PluginInstance::~Lv2PluginInstance()
{
    endToolkitUi();
    freeInstance();

    if (stateFolder.isDirectory())
        stateFolder.deleteRecursively();
}

// With four inputs, two of them side-chain, the input buses 2 + 2 and 2 + 0 are accepted and 4 + 0
// is not. A single bus of four also passes, through the plain channel count at the end.
bool Lv2PluginInstance::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto count = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        int channels = 0;

        for (const auto& bus : buses)
            channels += bus.size();

        return channels;
    };

    // Outputs are compared by their total, however the channels are split into buses.
    if (count (layouts.outputBuses) != layout.audioOutputs)
        return false;

    // The ports are fixed: the main bus as the ports are, a side-chain bus
    // of its ports or off (its ports then read silence, past the block's
    // channels).
    if (layout.sidechainInputs > 0 && layouts.inputBuses.size() == 2)
    {
        const auto sidechain = layouts.inputBuses[1].size();
        return layouts.inputBuses[0].size() == layout.audioInputs - layout.sidechainInputs &&
               (sidechain == 0 || sidechain == layout.sidechainInputs);
    }

    return count (layouts.inputBuses) == layout.audioInputs;
}

void Lv2PluginInstance::fillInPluginDescription (juce::PluginDescription& result) const
{
    // Hands back the description given at creation, so the host finds the same identifier it used
    // to load the plug-in.
    result = description;
}
#endif

#pragma once

#if JUCE_PLUGINHOST_LV2
#include "Lv2AtomNumbers.h"
#include "Lv2ControlRange.h"
#include "Lv2Features.h"
#include "Lv2PortLayout.h"
#include "Lv2UiTarget.h"
#include "Lv2World.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <memory>
#include <mutex>

/*  One LV2 plug-in as a juce::AudioPluginInstance, on a LilvInstance.

    - The plug-in is instantiated at the rate it will run at; a preparation
      at another rate makes it again, carrying its state (lilv_state, port
      values included) from the old instance into the new one. Parameter
      values live here, not in the instance, so a value set before the first
      block at a new rate is the one that block runs with.
    - Every port is connected (Lv2PortLayout.h): audio ports to the block's
      channels (silence or scratch past its last one), CV and atom ports to
      buffers of their own, control ports to floats.
    - A block longer than the largest block the plug-in was told of runs as
      several; a block with no samples runs it with none (events and
      control changes alone). After an activation, though, the first run
      has no samples and comes right before the first block that has some,
      with its values and the events of blocks without samples held back
      until then: a plug-in's first run neither carries audio nor sees
      values a restore is about to replace.
    - The worker's work runs synchronously right after run(), on the thread
      that runs the block (or at once when scheduled outside run()), and
      its responses reach the plug-in before its next run.
    - An instance is activated before it is freed, even one that never ran:
      some plug-ins' cleanup frees what their activate allocated.

    Creation, preparation, state and UI calls come from the message thread,
    blocks from the thread that processes; the host never makes two of them
    at once (the insert's track lock), except the UI's port writes, which
    are queued.
*/
class Lv2PluginInstance final : public juce::AudioPluginInstance, public Lv2UiTarget
{
public:
    // The instance at the rate, with blocks of up to maxBlockLength samples,
    // or nullptr and why not (a sentence without the final stop).
    static std::unique_ptr<Lv2PluginInstance> create (std::shared_ptr<Lv2World> world,
                                                      const LilvPlugin* plugin,
                                                      const juce::PluginDescription& description,
                                                      double sampleRate, int maxBlockLength,
                                                      juce::String& error);

    ~Lv2PluginInstance() override;

    // juce::AudioPluginInstance
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return midiIn; }
    bool producesMidi() const override { return midiOut; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    // The plug-in's presets are its programs, in name order (one nameless
    // program when it has none, as the framework expects).
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The plug-in's presets, and loading one by URI (false when unknown).
    std::vector<lv2_presets::Preset> getPresets() const;
    bool loadPreset (const juce::String& presetUri);

    // Lv2UiTarget
    juce::AudioProcessor& getProcessor() override { return *this; }
    LilvWorld* getWorld() const override { return world->get(); }
    const LilvPlugin* getPlugin() const override { return plugin; }
    LV2_Handle getHandle() const override;
    const LV2_Descriptor* getDescriptor() const override;
    int getInstanceGeneration() const override { return generation; }
    LV2_URID_Map* getUridMap() override { return lv2_features::UridMap::getInstance().getMapFeature(); }
    LV2_URID_Unmap* getUridUnmap() override { return lv2_features::UridMap::getInstance().getUnmapFeature(); }
    void writeFromUi (uint32_t portIndex, uint32_t bufferSize, uint32_t protocol,
                      const void* buffer) override;
    void readControlPorts (std::vector<std::pair<uint32_t, float>>& values) override;
    uint32_t getPortIndex (const char* symbol) const override;

    // The rate the current instance was made at.
    double getInstanceSampleRate() const { return instanceRate; }

private:
    class PortParameter;
    struct PortFacts;
    struct PropertyFacts;

    Lv2PluginInstance (std::shared_ptr<Lv2World> world, const LilvPlugin* plugin,
                       const juce::PluginDescription& description, std::vector<PortFacts> ports,
                       lv2_ports::Layout layout, const std::vector<PropertyFacts>& properties,
                       int maxBlockLength);

    static std::vector<PropertyFacts> readProperties (Lv2World& world, const LilvPlugin* plugin);
    void appendPropertyChanges (LV2_Atom_Sequence* sequence, uint32_t capacity);
    void readPropertyNotifications (const LV2_Atom_Sequence* sequence);

    static BusesProperties makeBuses (const lv2_ports::Layout& layout);
    void grantFeatures (int smallestAtomBuffer);

    LilvInstance* makeInstance (double sampleRate);
    // Takes a fresh instance as the current one and connects its ports.
    void adopt (LilvInstance* fresh, double sampleRate);
    void connectPorts();
    void freeInstance();
    void activate();
    void deactivate();

    LilvState* saveState();
    void restoreState (const LilvState* state);
    // Runs a lilv state call on the instance, or on a stand-in that lets
    // property values the host holds into a save and out of a restore.
    template <typename Call> void throughStateProxy (Call&& call);
    void setPortValue (const char* symbol, const void* value, uint32_t size, uint32_t type);
    const void* getPortValue (const char* symbol, uint32_t* size, uint32_t* type);
    void pullParameterValues();

    void runChunk (juce::AudioBuffer<float>& buffer, int start, int length, const juce::MidiBuffer& in,
                   bool firstChunk);
    void runWorker();
    LV2_Worker_Status scheduleWork (uint32_t size, const void* data);
    void deliverResponses();

    std::shared_ptr<Lv2World> world;
    const LilvPlugin* plugin = nullptr;
    juce::PluginDescription description;
    // Read from the world on first use: listing them loads no preset.
    std::optional<std::vector<lv2_presets::Preset>> programs;
    int currentProgram = 0;
    const std::vector<lv2_presets::Preset>& getPrograms();
    std::vector<PortFacts> ports;
    lv2_ports::Layout layout;
    const int maxBlock;

    LilvInstance* instance = nullptr;
    double instanceRate = 0.0;
    bool active = false, everActivated = false;
    // Whether the plug-in has run since it was last activated, and the
    // events of blocks without samples that came before its first run.
    bool ranSinceActivation = false;
    juce::MidiBuffer heldEvents;
    int generation = 0;
    bool midiIn = false, midiOut = false;
    int latencyPort = -1;

    // One float per port (control ports use theirs).
    std::vector<float> controlValues;
    std::unique_ptr<std::atomic<float>[]> controlMirror;
    std::vector<PortParameter*> parameterOfPort, propertyParameters;
    // The atom input that takes patch messages (lv2:control), or -1.
    int controlInputPort = -1;
    juce::AudioBuffer<float> audioIns, audioOuts;
    std::vector<std::vector<float>> cvBuffers;
    std::vector<std::vector<uint64_t>> atomBuffers;
    juce::MidiBuffer midiOutBuffer;

    // Features.
    lv2_features::Log log;
    float optionRate = 0.0f;
    int32_t optionMinBlock = 1, optionMaxBlock = 0, optionNominalBlock = 0, optionSequenceSize = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Worker_Schedule workerSchedule{};
    LV2_State_Make_Path makePath{};
    LV2_State_Map_Path mapPath{};
    LV2_State_Free_Path freePath{};
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features, stateFeatures;
    juce::File stateFolder;

    // Worker requests made during run() and responses not delivered yet:
    // [uint32 size][bytes] records.
    const LV2_Worker_Interface* worker = nullptr;
    bool running = false;
    std::mutex workerLock;
    std::vector<char> requests, responses;

    // Atom writes of the UI for the next block: [port][size][bytes].
    std::mutex uiLock;
    std::vector<char> uiWrites;

    lv2_atoms::NumberTypes numberTypes() const
    {
        return {atomFloat, atomDouble, atomInt, atomLong, atomBool};
    }

    // Scratch for getPortValue.
    float portValueScratch = 0.0f;

    LV2_URID atomSequence = 0, atomChunk = 0, atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0,
             atomBool = 0, midiEvent = 0, atomEventTransfer = 0, atomObject = 0, atomBlank = 0, atomUrid = 0,
             patchSet = 0, patchProperty = 0, patchValue = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2PluginInstance)
};
#endif

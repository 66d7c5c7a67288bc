/*
 * Picks the plug-in UI that an installed GTK helper program can host, spawns that program and
 * keeps its window in step with the plug-in over a non-blocking socket. showEditorInOwnWindow
 * makes the choice, and ToolkitUiProcess::start repeats it to collect the URIs and paths for the
 * command line. After that a timer runs each round in a fixed order: take in messages, queue
 * changed control values, write out the queue. Messages wait in unsent until flush writes them,
 * and a pid that is not positive means the process has ended.
 */
#include "Lv2UiProcess.h"

#if JUCE_PLUGINHOST_LV2
#include "ExecutableFolder.h"
#include "Lv2UiEditor.h"
#include "Lv2UiTarget.h"
#include "WorkerPlatform.h"

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

// Both are defined here because the header only forward declares ToolkitUiProcess, and the
// unique_ptr member needs the complete type to delete it.
Lv2UiTarget::Lv2UiTarget() = default;
Lv2UiTarget::~Lv2UiTarget() = default;

void Lv2UiTarget::endToolkitUi()
{
    toolkitUi.reset();
}

bool Lv2UiTarget::showEditorInOwnWindow()
{
    // A second request while the window is open reuses the process, so a plug-in has one UI
    // process at a time.
    if (toolkitUi != nullptr && toolkitUi->isRunning())
    {
        toolkitUi->show();
        return true;
    }

    // The object outlives a closed window with its pid at -1, so a stale one is dropped before a
    // new start.
    toolkitUi.reset();

    // A UI that goes into our window is not shown here.
    if (getPlugin() == nullptr || lv2_ui::createsEmbeddedEditor (*this))
        return false;

    const auto choice = lv2_ui::chooseToolkitUiOf (*this);

    if (choice.index < 0)
        return false;

    // A UI that fails to start shows nothing, as an editor that fails does.
    toolkitUi = lv2_ui::ToolkitUiProcess::start (*this, choice);
    return true;
}

namespace lv2_ui
{
namespace
{
using lv2uiprotocol::Kind;
using lv2uiprotocol::Message;

constexpr int pollHz = 30;
constexpr int reapTimeoutMs = 500;
// With the 64 KiB buffer in receive, 16 reads take in at most 1 MiB per poll.
constexpr int maxReadsPerPoll = 16;

// The UI program's builds and the toolkit each one hosts UIs in.
struct Build
{
    const char* program;
    const char* hostType;
};

constexpr Build builds[] = {{"quorval-lv2-ui-gtk2", LV2_UI__GtkUI}, {"quorval-lv2-ui-gtk3", LV2_UI__Gtk3UI}};

// What the program grants a UI, with what suil adds itself (port map).
const std::vector<std::string> grantedFeatures = {LV2_URID__map,
                                                  LV2_URID__unmap,
                                                  LV2_OPTIONS__options,
                                                  LV2_UI__idleInterface,
                                                  LV2_UI_PREFIX "makeResident",
                                                  LV2_UI__portMap};

// Handed out by reference so that setUiProgramFolder can replace the value. Both the search for
// installed programs and the spawn read it, so a change applies from the next choice on.
juce::File& programFolder()
{
    static juce::File folder = getExecutableFolder();
    return folder;
}

const char* programFor (const std::string& hostType)
{
    for (const auto& build : builds)
        if (hostType == build.hostType)
            return build.program;

    return nullptr;
}

// lilv allocates the parsed path, so it is copied and then released with lilv_free. A null node or
// a URI that is not a file gives an empty string.
std::string pathOf (const LilvNode* fileUri)
{
    if (fileUri == nullptr)
        return {};

    auto* path = lilv_file_uri_parse (lilv_node_as_uri (fileUri), nullptr);
    std::string result = path != nullptr ? path : "";
    lilv_free (path);
    return result;
}

// Queries the world's data with the UI as subject. The found nodes and the predicate node belong
// to the caller and are freed here; the strings are copied first.
std::vector<std::string> requiredFeaturesOf (LilvWorld* world, const LilvUI* ui)
{
    std::vector<std::string> result;
    auto* required = lilv_new_uri (world, LV2_CORE__requiredFeature);
    auto* nodes = lilv_world_find_nodes (world, lilv_ui_get_uri (ui), required, nullptr);

    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* node = lilv_nodes_get (nodes, i);

        if (lilv_node_is_uri (node))
            result.emplace_back (lilv_node_as_uri (node));
    }

    lilv_nodes_free (nodes);
    lilv_node_free (required);
    return result;
}

// The chosen UI's URIs and files, for the program's command line.
struct ChosenUi
{
    std::string uri, bundle, binary;
};

// Offers the plug-in's UIs to chooseToolkitUi and returns its choice, with index -1 if there is no
// plug-in. Pass nullptr for chosen when just the choice matters; otherwise it is filled in when a
// UI was found.
ToolkitChoice chooseWith (Lv2UiTarget& target, ChosenUi* chosen)
{
    const auto* plugin = target.getPlugin();

    if (plugin == nullptr)
        return {};

    std::vector<std::string> hostTypes;

    // Toolkits whose program is not on disk are left out. With just the GTK 3 build present,
    // hostTypes holds LV2_UI__Gtk3UI alone and a UI that needs the GTK 2 build finds no host.
    for (const auto& build : builds)
        if (programFolder().getChildFile (build.program).existsAsFile())
            hostTypes.emplace_back (build.hostType);

    auto* uis = lilv_plugin_get_uis (plugin);
    // list and offers grow together, one entry per UI, so the chosen index is valid in both.
    std::vector<const LilvUI*> list;
    std::vector<UiOffer> offers;

    LILV_FOREACH (uis, i, uis)
    {
        const auto* ui = lilv_uis_get (uis, i);
        UiOffer offer;
        offer.uri = lilv_node_as_uri (lilv_ui_get_uri (ui));
        const auto* classes = lilv_ui_get_classes (ui);

        LILV_FOREACH (nodes, c, classes)
        offer.types.emplace_back (lilv_node_as_uri (lilv_nodes_get (classes, c)));

        offer.requiredFeatures = requiredFeaturesOf (target.getWorld(), ui);
        list.push_back (ui);
        offers.push_back (std::move (offer));
    }

    const auto choice = chooseToolkitUi (offers, hostTypes, grantedFeatures,
                                         [] (const std::string& host, const std::string& type)
                                         { return suil_ui_supported (host.c_str(), type.c_str()); });

    // The strings are copied before lilv_uis_free below, because the LilvUI pointers in list
    // belong to that collection.
    if (choice.index >= 0 && chosen != nullptr)
    {
        const auto* ui = list[(size_t)choice.index];
        *chosen = {offers[(size_t)choice.index].uri, pathOf (lilv_ui_get_bundle_uri (ui)),
                   pathOf (lilv_ui_get_binary_uri (ui))};
    }

    lilv_uis_free (uis);
    return choice;
}
} // namespace

void setUiProgramFolder (const juce::File& folder)
{
    programFolder() = folder;
}

juce::File getUiProgramFolder()
{
    return programFolder();
}

ToolkitChoice chooseToolkitUiOf (Lv2UiTarget& target)
{
    return chooseWith (target, nullptr);
}

std::unique_ptr<ToolkitUiProcess> ToolkitUiProcess::start (Lv2UiTarget& target, const ToolkitChoice& choice)
{
    ChosenUi chosen;
    const auto current = chooseWith (target, &chosen);
    const auto* program = programFor (choice.hostType);

    // The index was chosen by an earlier call. If the UI programs on disk changed since then, the
    // new choice can differ, and starting would pair one UI's files with another's type.
    if (current.index < 0 || current.index != choice.index || program == nullptr)
        return nullptr;

    // A rate that is zero, negative or NaN fails the comparison below and is passed as 0.
    const auto rate = target.getProcessor().getSampleRate();
    // The arguments are positional: our process id, plug-in URI, UI URI, UI type, bundle path,
    // binary path, sample rate and display name. The order has to match what the UI program reads.
    auto spawned = workerplatform::spawnWorker (
        programFolder().getChildFile (program),
        {juce::String (workerplatform::currentProcessId()),
         lilv_node_as_uri (lilv_plugin_get_uri (target.getPlugin())), chosen.uri, choice.type, chosen.bundle,
         chosen.binary, juce::String (rate > 0.0 ? rate : 0.0), target.getProcessor().getName()});

    if (spawned.pid <= 0)
        return nullptr;

    std::unique_ptr<ToolkitUiProcess> process (
        new ToolkitUiProcess (target, spawned.pid, std::move (spawned.socket)));
    const auto* plugin = target.getPlugin();

    // Port indices with their symbols go first, then the control values, then start, so the
    // program has all of them before it is told to begin. A port without a symbol is skipped.
    for (uint32_t port = 0; port < lilv_plugin_get_num_ports (plugin); ++port)
        if (const auto* symbol = lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, port)))
            process->send (lv2uiprotocol::portMessage (port, lilv_node_as_string (symbol)));

    // sentValues is still empty, so this queues the value of each control port read.
    process->sendChangedControls();
    Message start;
    start.kind = Kind::start;
    process->send (start);
    // What the socket does not take now stays queued for the timer. If the program has already
    // died, this ends the process and the caller gets an object whose isRunning is false.
    process->flush();
    return process;
}

// The timer may start this early because its callbacks run on the message thread, which is busy in
// start until the opening messages are queued.
ToolkitUiProcess::ToolkitUiProcess (Lv2UiTarget& targetToShow, int processId,
                                    workerplatform::Descriptor socketToUi)
    : target (targetToShow), pid (processId), socket (std::move (socketToUi))
{
    startTimerHz (pollHz);
}

ToolkitUiProcess::~ToolkitUiProcess()
{
    stopTimer();
    end();
}

void ToolkitUiProcess::show()
{
    Message message;
    message.kind = Kind::show;
    send (message);
    flush();
}

// Queues the message without touching the socket. It can end the process when the queue passes 4
// MiB (4194304 bytes), so callers check pid again before they go on.
void ToolkitUiProcess::send (const Message& message)
{
    if (pid <= 0)
        return;

    unsent += lv2uiprotocol::encode (message);

    // A UI that takes nothing in is hung; it goes rather than the host's
    // memory.
    if (unsent.size() > maxUnsentBytes)
        end();
}

void ToolkitUiProcess::flush()
{
    while (pid > 0 && !unsent.empty())
    {
        // MSG_DONTWAIT keeps a full socket from blocking the message thread. MSG_NOSIGNAL turns a
        // closed peer into an error return, where SIGPIPE would by default kill this process.
        const auto count = ::send (socket.get(), unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);

        if (count > 0)
        {
            // A send may take part of the queue, so just the accepted bytes are removed and the
            // loop tries the rest.
            unsent.erase (0, (size_t)count);
            continue;
        }

        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;

        end();
    }
}

void ToolkitUiProcess::receive()
{
    char bytes[65536];

    // A UI that writes without pause gets a share of each poll, not all of
    // the message thread.
    for (int reads = 0; pid > 0 && reads < maxReadsPerPoll; ++reads)
    {
        const auto count = ::recv (socket.get(), bytes, sizeof (bytes), MSG_DONTWAIT);

        if (count > 0)
        {
            // A read can stop in the middle of a message or hold several. The reader keeps the
            // incomplete tail until the next append.
            reader.append (bytes, (size_t)count);
            Message message;

            for (auto result = reader.next (message); result != lv2uiprotocol::Reader::Result::needMore;
                 result = reader.next (message))
            {
                if (result == lv2uiprotocol::Reader::Result::malformed)
                {
                    // After a malformed message the stream has no known boundary to resume from,
                    // so the process is ended.
                    end();
                    return;
                }

                handle (message);
            }

            continue;
        }

        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;

        // The window closed, or the program died.
        end();
    }
}

void ToolkitUiProcess::handle (const Message& message)
{
    if (message.kind == Kind::portWrite)
    {
        // Not echoed back: the UI already shows what it wrote.
        if (message.b == 0 && message.data.size() == sizeof (float))
        {
            // Noting the value as sent makes the next comparison skip it. If the UI writes 0.5 to
            // port 3 and the plug-in then reads 0.5, nothing goes back; if it reads 0.4, that is
            // sent.
            float value = 0.0f;
            std::memcpy (&value, message.data.data(), sizeof (value));
            sentValues[message.a] = value;
        }

        target.writeFromUi (message.a, (uint32_t)message.data.size(), message.b, message.data.data());
    }
    else if (message.kind == Kind::uridQuery)
    {
        Message answer;
        answer.kind = Kind::uridAnswer;

        // The id tells the direction: 0 with a text asks for the text's id, any other id asks for
        // its URI. An id without a URI is answered with an empty text, and a query with neither
        // gets 0 and an empty text, so each query has an answer.
        if (message.a == 0 && !message.text.empty())
        {
            auto* map = target.getUridMap();
            answer.a = map->map (map->handle, message.text.c_str());
            answer.text = message.text;
        }
        else if (message.a != 0)
        {
            auto* unmap = target.getUridUnmap();
            const auto* uri = unmap->unmap (unmap->handle, message.a);
            answer.a = message.a;
            answer.text = uri != nullptr ? uri : "";
        }

        send (answer);
    }
}

void ToolkitUiProcess::sendChangedControls()
{
    readValues.clear();
    target.readControlPorts (readValues);

    lv2_ui::sendChangedControls (readValues, sentValues,
                                 [&] (uint32_t port, float value)
                                 { send (lv2uiprotocol::controlMessage (Kind::portEvent, port, value)); });
}

void ToolkitUiProcess::timerCallback()
{
    // Reading comes first so that values the UI just wrote are in sentValues before the comparison
    // below. It may also end the process, hence the check of pid after it.
    receive();

    if (pid > 0)
        sendChangedControls();

    flush();

    if (pid <= 0)
        stopTimer();
}

// Can be called repeatedly, as the first call leaves pid at -1. It may hold the message thread for
// about reapTimeoutMs while it polls in 2 ms steps.
void ToolkitUiProcess::end()
{
    if (pid <= 0)
        return;

    socket.reset();

    // Nothing of the UI's is kept, so it is killed rather than waited for,
    // also when it closed its end itself, and reaped within a deadline: a
    // process SIGKILL cannot end at once is left to the kernel.
    workerplatform::killWorker (pid);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)reapTimeoutMs;

    while (!workerplatform::reapWorker (pid) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);

    // Cleared last, because killing and reaping need the id.
    pid = -1;
    unsent.clear();
}
} // namespace lv2_ui
#endif

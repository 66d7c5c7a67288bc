// The LV2 UI program: shows one plug-in's GTK or Qt UI in a window of its
// own, with the toolkit's own main loop, for the host or an insert worker
// that holds the plug-in. Built once per GTK version (a process can load
// only one); suil runs a UI of the build's GTK natively and wraps a Qt5 one.
//
// It talks to its parent over the socket on descriptor 3 (Lv2UiProtocol.h)
// and ends when the window closes, the socket closes or the parent dies.
// Every wait for the parent has a deadline.
//
//   quorval-lv2-ui-gtk2 <parent pid> <plug-in URI> <UI URI> <UI type URI>
//                       <bundle folder> <UI binary> <sample rate> <title>
#include "Lv2UiProtocol.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#ifndef QUORVAL_LV2_UI_HOST_TYPE
#error "QUORVAL_LV2_UI_HOST_TYPE names the toolkit this build hosts in"
#endif

namespace
{
using lv2uiprotocol::Kind;
using lv2uiprotocol::Message;
using Clock = std::chrono::steady_clock;

constexpr int parentSocket = 3;
constexpr int setupTimeoutMs = 5000;
constexpr int answerTimeoutMs = 2000;
constexpr int idleIntervalMs = 33;
// The smallest window the host gives an editor.
constexpr int minimumWidth = 420;
constexpr int minimumHeight = 260;

// Exit codes the parent may log.
enum Exit
{
    ended = 0,
    badArguments = 2,
    orphaned = 3,
    noDisplay = 4,
    noSetup = 5,
    uiFailed = 6
};

struct UiProcess
{
    lv2uiprotocol::Reader reader;
    std::deque<Message> queued;
    bool parentGone = false;

    std::map<std::string, uint32_t> ports;
    std::map<std::string, LV2_URID> ids;
    std::map<LV2_URID, std::string> uris;

    SuilInstance* instance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    GtkWidget* window = nullptr;
};

UiProcess ui;

int millisecondsLeft (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? (int)left : 0;
}

// Reads what has arrived, waiting at most the time; false once the parent
// closed the socket (or the stream broke).
bool receive (int timeoutMs)
{
    pollfd descriptor{parentSocket, POLLIN, 0};

    if (poll (&descriptor, 1, timeoutMs) <= 0)
        return !ui.parentGone;

    char bytes[65536];
    const auto count = recv (parentSocket, bytes, sizeof (bytes), MSG_DONTWAIT);

    if (count > 0)
        ui.reader.append (bytes, (size_t)count);
    else if (count == 0 || (errno != EAGAIN && errno != EINTR))
        ui.parentGone = true;

    return !ui.parentGone;
}

// The next message, from those put aside or the stream.
bool takeMessage (Message& message)
{
    if (!ui.queued.empty())
    {
        message = std::move (ui.queued.front());
        ui.queued.pop_front();
        return true;
    }

    const auto result = ui.reader.next (message);

    if (result == lv2uiprotocol::Reader::Result::malformed)
        ui.parentGone = true;

    return result == lv2uiprotocol::Reader::Result::message;
}

bool send (const Message& message)
{
    const auto bytes = lv2uiprotocol::encode (message);
    const auto deadline = Clock::now() + std::chrono::milliseconds (answerTimeoutMs);
    size_t sent = 0;

    while (sent < bytes.size() && !ui.parentGone)
    {
        const auto count =
            ::send (parentSocket, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);

        if (count > 0)
        {
            sent += (size_t)count;
            continue;
        }

        if (count < 0 && errno != EAGAIN && errno != EINTR)
            ui.parentGone = true;

        pollfd descriptor{parentSocket, POLLOUT, 0};

        // A parent that takes nothing for this long is not listening.
        if (millisecondsLeft (deadline) == 0 || poll (&descriptor, 1, millisecondsLeft (deadline)) < 0)
            ui.parentGone = true;
    }

    return !ui.parentGone;
}

// Waits for the parent's answer to a URID query; other messages that
// arrive meanwhile are kept for later, in order.
bool awaitAnswer (Message& answer)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (answerTimeoutMs);
    std::deque<Message> later;
    bool found = false;

    while (!found && !ui.parentGone)
    {
        Message message;

        if (ui.reader.next (message) == lv2uiprotocol::Reader::Result::message)
        {
            if (message.kind == Kind::uridAnswer)
            {
                answer = std::move (message);
                found = true;
            }
            else
            {
                later.push_back (std::move (message));
            }

            continue;
        }

        if (millisecondsLeft (deadline) == 0 || !receive (millisecondsLeft (deadline)))
            break;
    }

    for (auto& message : later)
        ui.queued.push_back (std::move (message));

    return found;
}

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    const auto known = ui.ids.find (uri);

    if (known != ui.ids.end())
        return known->second;

    Message query;
    query.kind = Kind::uridQuery;
    query.text = uri;
    Message answer;

    if (!send (query) || !awaitAnswer (answer) || answer.a == 0 || answer.text != uri)
        return 0;

    ui.ids[uri] = answer.a;
    ui.uris[answer.a] = uri;
    return answer.a;
}

const char* unmapUrid (LV2_URID_Unmap_Handle, LV2_URID urid)
{
    const auto known = ui.uris.find (urid);

    if (known != ui.uris.end())
        return known->second.c_str();

    Message query;
    query.kind = Kind::uridQuery;
    query.a = urid;
    Message answer;

    if (!send (query) || !awaitAnswer (answer) || answer.a != urid || answer.text.empty())
        return nullptr;

    ui.ids[answer.text] = urid;
    return (ui.uris[urid] = answer.text).c_str();
}

void writePort (SuilController, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    if (size <= lv2uiprotocol::maxBodyBytes / 2)
        send (lv2uiprotocol::atomMessage (Kind::portWrite, port, protocol, buffer, size));
}

uint32_t portIndex (SuilController, const char* symbol)
{
    const auto port = ui.ports.find (symbol);
    return port != ui.ports.end() ? port->second : LV2UI_INVALID_PORT_INDEX;
}

void handle (const Message& message)
{
    if (message.kind == Kind::portEvent && ui.instance != nullptr)
        suil_instance_port_event (ui.instance, message.a, (uint32_t)message.data.size(), message.b,
                                  message.data.data());
    else if (message.kind == Kind::show && ui.window != nullptr)
        gtk_window_present (GTK_WINDOW (ui.window));
}

// Handles what has arrived; false once the parent is gone.
bool drainSocket()
{
    receive (0);
    Message message;

    while (!ui.parentGone && takeMessage (message))
        handle (message);

    return !ui.parentGone;
}

gboolean onSocket (gint, GIOCondition, gpointer)
{
    if (drainSocket())
        return G_SOURCE_CONTINUE;

    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean onIdle (gpointer)
{
    // A UI that answers non-zero asks to be closed: hidden, as the close
    // button does.
    if (ui.idle != nullptr && ui.window != nullptr && gtk_widget_get_visible (ui.window) &&
        ui.idle->idle (suil_instance_get_handle (ui.instance)) != 0)
        gtk_widget_hide (ui.window);

    return G_SOURCE_CONTINUE;
}

// The close button only hides the window, as with the host's own editor
// windows: the next editor.open shows it again with the UI as it was left.
// The process ends with its insert.
gboolean onDeleteEvent (GtkWidget* window, GdkEvent*, gpointer)
{
    gtk_widget_hide (window);
    return TRUE;
}

void onDestroy (GtkWidget*, gpointer)
{
    ui.window = nullptr;

    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// Only the parent's socket stays open: a descriptor of the host's that was
// not close-on-exec (its listening socket, say) must not live on in a UI.
void closeInheritedDescriptors()
{
    std::vector<int> toClose;

    if (auto* folder = opendir ("/proc/self/fd"))
    {
        const auto own = dirfd (folder);

        while (auto* entry = readdir (folder))
        {
            const auto descriptor = std::atoi (entry->d_name);

            if (descriptor > parentSocket && descriptor != own)
                toClose.push_back (descriptor);
        }

        closedir (folder);
    }

    for (const auto descriptor : toClose)
        close (descriptor);
}

// The port table and the first values, up to start.
bool readSetup (std::vector<Message>& firstValues)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (setupTimeoutMs);

    while (!ui.parentGone)
    {
        Message message;

        if (takeMessage (message))
        {
            if (message.kind == Kind::start)
                return true;

            if (message.kind == Kind::port)
                ui.ports[message.text] = message.a;
            else if (message.kind == Kind::portEvent)
                firstValues.push_back (std::move (message));

            continue;
        }

        if (millisecondsLeft (deadline) == 0 || !receive (millisecondsLeft (deadline)))
            break;
    }

    return false;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 9)
        return badArguments;

    // Ends with its parent, also one that is gone already.
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (getppid() != (pid_t)std::atol (argv[1]))
        return orphaned;

    // A blocked mask survives exec, and a thread of the parent's may have
    // blocked some.
    sigset_t none;
    sigemptyset (&none);
    pthread_sigmask (SIG_SETMASK, &none, nullptr);
    signal (SIGPIPE, SIG_IGN);
    closeInheritedDescriptors();
    const std::string pluginUri = argv[2], uiUri = argv[3], uiType = argv[4], bundle = argv[5],
                      binary = argv[6], title = argv[8];
    float sampleRate = (float)std::atof (argv[7]);
    float updateRate = 1000.0f / (float)idleIntervalMs;

    if (!gtk_init_check (nullptr, nullptr))
        return noDisplay;

    std::vector<Message> firstValues;

    if (!readSetup (firstValues))
        return noSetup;

    LV2_URID_Map map{nullptr, mapUri};
    LV2_URID_Unmap unmap{nullptr, unmapUrid};
    const auto floatType = mapUri (nullptr, LV2_ATOM__Float);
    std::vector<LV2_Options_Option> options;

    // The sample rate only when the plug-in has one: a UI may divide by it.
    if (sampleRate > 0.0f)
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_PARAMETERS__sampleRate),
                            sizeof (float), floatType, &sampleRate});

    options.push_back ({LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_UI__updateRate), sizeof (float),
                        floatType, &updateRate});
    options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    // makeResident is granted as other hosts do: this process never unloads
    // the UI's library before it ends.
    const LV2_Feature features[] = {{LV2_URID__map, &map},
                                    {LV2_URID__unmap, &unmap},
                                    {LV2_OPTIONS__options, options.data()},
                                    {LV2_UI__idleInterface, nullptr},
                                    {LV2_UI_PREFIX "makeResident", nullptr}};
    std::vector<const LV2_Feature*> featureList;

    for (const auto& feature : features)
        featureList.push_back (&feature);

    featureList.push_back (nullptr);

    auto* host = suil_host_new (writePort, portIndex, nullptr, nullptr);
    ui.instance =
        suil_instance_new (host, nullptr, QUORVAL_LV2_UI_HOST_TYPE, pluginUri.c_str(), uiUri.c_str(),
                           uiType.c_str(), bundle.c_str(), binary.c_str(), featureList.data());

    if (ui.instance == nullptr || suil_instance_get_widget (ui.instance) == nullptr)
        return uiFailed;

    ui.idle = static_cast<const LV2UI_Idle_Interface*> (
        suil_instance_extension_data (ui.instance, LV2_UI__idleInterface));

    for (const auto& value : firstValues)
        handle (value);

    // Like the host's editor windows: the plug-in's name, their background,
    // at least 420 by 260, centred, on top.
    ui.window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (ui.window), title.c_str());
    gtk_window_set_keep_above (GTK_WINDOW (ui.window), TRUE);
    auto* const widget = static_cast<GtkWidget*> (suil_instance_get_widget (ui.instance));
    gtk_container_add (GTK_CONTAINER (ui.window), widget);
    GtkRequisition wanted{};
#if GTK_MAJOR_VERSION >= 3
    gtk_widget_get_preferred_size (widget, nullptr, &wanted);
    const GdkRGBA background{0x11 / 255.0, 0x10 / 255.0, 0x14 / 255.0, 1.0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color (ui.window, GTK_STATE_FLAG_NORMAL, &background);
    G_GNUC_END_IGNORE_DEPRECATIONS
#else
    gtk_widget_size_request (widget, &wanted);
    GdkColor background{0, 0x1111, 0x1010, 0x1414};
    gtk_widget_modify_bg (ui.window, GTK_STATE_NORMAL, &background);
#endif
    gtk_window_set_default_size (GTK_WINDOW (ui.window), std::max (wanted.width, minimumWidth),
                                 std::max (wanted.height, minimumHeight));
    gtk_window_set_position (GTK_WINDOW (ui.window), GTK_WIN_POS_CENTER);
    g_signal_connect (ui.window, "delete-event", G_CALLBACK (onDeleteEvent), nullptr);
    g_signal_connect (ui.window, "destroy", G_CALLBACK (onDestroy), nullptr);
    gtk_widget_show_all (ui.window);
    gtk_window_present (GTK_WINDOW (ui.window));

    // What arrived while the UI was made first.
    if (drainSocket())
    {
        g_unix_fd_add (parentSocket, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);
        g_timeout_add (idleIntervalMs, onIdle, nullptr);
        gtk_main();
    }

    if (ui.window != nullptr)
        gtk_widget_destroy (ui.window);

    suil_instance_free (ui.instance);
    suil_host_free (host);
    return ended;
}

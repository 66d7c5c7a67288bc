#include "Handles.h"
#include "Sockets.h"
#include "Spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bool isOpen (int descriptor)
{
    return ::fcntl (descriptor, F_GETFD) >= 0;
}

int openNull()
{
    return ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The descriptors a child would get from this process unasked: those open
// without close-on-exec (the test runner may hand some down).
std::set<int> inheritableDescriptors()
{
    std::set<int> found;

    for (int d = 0; d < 1024; ++d)
    {
        const auto flags = ::fcntl (d, F_GETFD);

        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            found.insert (d);
    }

    return found;
}

// Runs /bin/sh with the script and gives what it wrote to standard output.
std::string runShell (const juce::String& script, os::SpawnOptions options = {})
{
    options.executable = juce::File ("/bin/sh");
    options.arguments = {"-c", script};
    options.pipeOutput = true;
    auto spawned = os::spawn (options);
    EXPECT_TRUE (spawned.process.isValid());
    EXPECT_TRUE (spawned.output.isValid());

    std::string text;
    char bytes[256];

    for (int n; (n = os::readPipe (spawned.output, bytes, (int)sizeof (bytes))) > 0;)
        text.append (bytes, (size_t)n);

    while (!spawned.process.hasEnded())
        juce::Thread::sleep (2);

    return text;
}

std::set<int> numbersIn (const std::string& text)
{
    std::set<int> numbers;
    auto words = juce::StringArray::fromTokens (juce::String (text), false);

    for (const auto& word : words)
        numbers.insert (word.getIntValue());

    return numbers;
}
} // namespace

// Each case does something to owners of one descriptor and says which of
// the owners still hold it; the descriptor must be open exactly while one
// does, and closed once, whatever opened under its number since.
TEST (OsHandles, OwnershipMovesAndClosesOnce)
{
    struct Case
    {
        const char* name;
        std::function<void (os::FileHandle& a, os::FileHandle& b)> act;
        bool aHolds, bHolds;
    };

    const Case cases[] = {
        {"move construction", [] (auto& a, auto& b) { b = os::FileHandle (std::move (a)); }, false, true},
        {"move assignment", [] (auto& a, auto& b) { b = std::move (a); }, false, true},
        {"self move", [] (auto& a, auto&) { a = std::move (*&a); }, true, false},
        {"reset", [] (auto& a, auto&) { a.reset(); }, false, false},
        {"release", [] (auto& a, auto& b) { b.reset (a.release()); }, false, true},
        {"swap through a third",
         [] (auto& a, auto& b)
         {
             os::FileHandle c (std::move (a));
             a = std::move (b);
             b = std::move (c);
         },
         false, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto number = openNull();
        ASSERT_GE (number, 0);
        int reused = -1;

        {
            os::FileHandle a (number), b;
            c.act (a, b);
            EXPECT_EQ (a.isValid(), c.aHolds);
            EXPECT_EQ (b.isValid(), c.bHolds);
            EXPECT_EQ (isOpen (number), c.aHolds || c.bHolds);

            if (c.aHolds || c.bHolds)
            {
                EXPECT_EQ ((c.aHolds ? a : b).get(), number);
            }
            else
            {
                // The number is free: whatever takes it now is not ours, and
                // the owners going must not close it.
                reused = openNull();
                EXPECT_EQ (reused, number);
            }
        }

        if (reused >= 0)
        {
            EXPECT_TRUE (isOpen (reused)) << "closed twice";
            ::close (reused);
        }
        else
        {
            EXPECT_FALSE (isOpen (number)) << "not closed with its owner";
        }
    }
}

// A handle that owned another one closes the old one when it is given a
// new one.
TEST (OsHandles, AssigningOverAHandleClosesTheOldOne)
{
    const auto first = openNull(), second = openNull();
    os::FileHandle a (first), b (second);
    a = std::move (b);
    EXPECT_FALSE (isOpen (first));
    EXPECT_TRUE (isOpen (second));
    EXPECT_EQ (a.get(), second);
}

// A child gets standard input, output and error, what it was given, and
// what the test runner may have handed down to this process, none of the
// handles the host makes: the listener, a connection on either end, the
// wake-up, pipes and the copies made while placing a handle.
TEST (OsSpawn, AChildGetsOnlyWhatItIsGiven)
{
    const auto expectedBase = inheritableDescriptors();
    auto listener = os::Socket::listenOnLoopback (0);
    ASSERT_TRUE (listener.isValid());
    const auto port = listener.localPort();
    ASSERT_GT (port, 0);
    os::knockOnLoopback (port, 1000);
    bool failed = false;
    auto accepted = listener.acceptNext (failed);
    ASSERT_TRUE (accepted.isValid());
    os::WakeSignal wake;
    ASSERT_TRUE (wake.canBePolled());
    int ends[2] = {-1, -1};
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    os::FileHandle readEnd (ends[0]), writeEnd (ends[1]);

    // Each descriptor is looked at without opening one in the shell.
    const juce::String listOwn = "for n in $(seq 0 1023); do [ -e /proc/$$/fd/$n ] && echo $n; done; true";

    struct Case
    {
        const char* name;
        std::vector<os::SpawnOptions::Inherited> given;
        std::set<int> extra;
    };

    const Case cases[] = {
        {"nothing given", {}, {}},
        {"a pipe end as 3", {{writeEnd.get(), 3}}, {3}},
        // 3 and 4 swapped through copies: placing one must not overwrite
        // the other.
        {"two crossing", {{ends[1], 4}, {ends[0], 3}}, {3, 4}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        os::SpawnOptions options;
        options.inherit = c.given;
        auto expected = expectedBase;
        expected.insert ({0, 1, 2});
        expected.insert (c.extra.begin(), c.extra.end());
        EXPECT_EQ (numbersIn (runShell (listOwn, options)), expected);
    }

    // The crossing case put each end where it was asked: the child's 4 is
    // the write end, so what it writes there arrives at the read end here.
    os::SpawnOptions options;
    options.inherit = {{ends[1], 4}, {ends[0], 3}};
    runShell ("echo crossed >&4", options);
    char got[16] = {};
    writeEnd.reset();
    EXPECT_EQ (::read (readEnd.get(), got, sizeof (got) - 1), 8);
    EXPECT_STREQ (got, "crossed\n");
}

TEST (OsSpawn, DroppedVariablesAreNotSeenAndOthersAre)
{
    ::setenv ("QUORVAL_OS_TEST_DROPPED", "secret", 1);
    ::setenv ("QUORVAL_OS_TEST_DROPPED_NOT", "kept", 1);
    os::SpawnOptions options;
    options.environmentToDrop = {"QUORVAL_OS_TEST_DROPPED"};
    const auto seen =
        runShell ("echo \"${QUORVAL_OS_TEST_DROPPED-unset} ${QUORVAL_OS_TEST_DROPPED_NOT-unset}\"", options);
    ::unsetenv ("QUORVAL_OS_TEST_DROPPED");
    ::unsetenv ("QUORVAL_OS_TEST_DROPPED_NOT");
    EXPECT_EQ (seen, "unset kept\n");
}

TEST (OsSpawn, AProgramThatCannotStartGivesNoProcessAndLeaksNothing)
{
    const auto before = inheritableDescriptors();
    int probe = openNull();
    ::close (probe);

    os::SpawnOptions options;
    options.executable = juce::File ("/nonexistent/quorval-no-such-program");
    options.pipeOutput = true;
    const auto spawned = os::spawn (options);
    EXPECT_FALSE (spawned.process.isValid());
    EXPECT_FALSE (spawned.output.isValid());

    // The lowest free number is the one free before: the pipe is gone.
    const auto after = openNull();
    EXPECT_EQ (after, probe);
    ::close (after);
    EXPECT_EQ (inheritableDescriptors(), before);
}

TEST (OsSpawn, AKilledChildEndsAndIsCollected)
{
    os::SpawnOptions options;
    options.executable = juce::File ("/bin/sleep");
    options.arguments = {"30"};
    auto spawned = os::spawn (options);
    ASSERT_TRUE (spawned.process.isValid());
    EXPECT_FALSE (spawned.process.hasEnded());
    const auto pid = spawned.process.getId();

    spawned.process.kill();

    for (int i = 0; i < 1000 && !spawned.process.hasEnded(); ++i)
        juce::Thread::sleep (5);

    EXPECT_TRUE (spawned.process.hasEnded());
    // Collected: no zombie of ours is left under the id.
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid)).exists() &&
                  juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().contains (") Z "));
}

namespace
{
// A blocking client connected to the listener, and the listener's side of it.
struct SocketPair
{
    os::Socket client, served;
};

SocketPair connectTo (const os::Socket& listener)
{
    SocketPair pair;
    pair.client = os::Socket{::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((std::uint16_t)listener.localPort());
    EXPECT_EQ (::connect (pair.client.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)),
               0);

    os::SocketPoll poll;
    poll.add (listener, os::SocketPoll::Want::read);
    poll.wait (2000);
    bool failed = false;
    pair.served = listener.acceptNext (failed);
    EXPECT_TRUE (pair.served.isValid());
    return pair;
}

struct Readiness
{
    bool ready, readable, writable, hungUp;

    bool operator== (const Readiness& other) const
    {
        return ready == other.ready && readable == other.readable && writable == other.writable &&
               hungUp == other.hungUp;
    }
};

void PrintTo (const Readiness& r, std::ostream* out)
{
    *out << "ready " << r.ready << " readable " << r.readable << " writable " << r.writable << " hungUp "
         << r.hungUp;
}

Readiness pollOnce (const os::Socket& socket, os::SocketPoll::Want want, int timeoutMs)
{
    os::SocketPoll poll;
    const auto entry = poll.add (socket, want);
    poll.wait (timeoutMs);
    return {poll.isReady (entry), poll.isReadable (entry), poll.isWritable (entry), poll.hasHungUp (entry)};
}
} // namespace

// One entry may wait for reading and writing at once, and a hang-up is told
// apart from bytes to read, whatever the entry asked for.
TEST (OsSockets, APollEntryTellsReadableWritableAndHungUp)
{
    using Want = os::SocketPoll::Want;
    const auto listener = os::Socket::listenOnLoopback (0);
    ASSERT_TRUE (listener.isValid());
    auto pair = connectTo (listener);
    ASSERT_TRUE (pair.served.isValid());

    // Nothing sent yet: only writable, and only when asked.
    EXPECT_EQ (pollOnce (pair.served, Want::readAndWrite, 0), (Readiness{true, false, true, false}));
    EXPECT_EQ (pollOnce (pair.served, Want::read, 0), (Readiness{false, false, false, false}));
    EXPECT_EQ (pollOnce (pair.served, Want::hangUp, 0), (Readiness{false, false, false, false}));

    ASSERT_EQ (::send (pair.client.get(), "hi", 2, 0), 2);
    EXPECT_EQ (pollOnce (pair.served, Want::readAndWrite, 2000), (Readiness{true, true, true, false}));
    EXPECT_EQ (pollOnce (pair.served, Want::read, 0), (Readiness{true, true, false, false}));
    EXPECT_EQ (pollOnce (pair.served, Want::write, 0), (Readiness{true, false, true, false}));
    // Bytes waiting do not wake an entry that wants neither (no busy loop
    // while a connection may not read).
    EXPECT_EQ (pollOnce (pair.served, Want::hangUp, 0), (Readiness{false, false, false, false}));

    // The peer gone both ways: with bytes still unread it is readable (they
    // come first); once those are taken it has hung up.
    pair.served.shutdownSending();
    pair.client.reset();
    EXPECT_TRUE (pollOnce (pair.served, Want::read, 2000).readable);
    EXPECT_FALSE (pollOnce (pair.served, Want::read, 0).hungUp);
    EXPECT_EQ (pollOnce (pair.served, Want::hangUp, 2000), (Readiness{true, false, false, true}));
}

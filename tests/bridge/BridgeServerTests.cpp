// The bridge server over real loopback sockets, in process, with a real engine.
#include "BridgeClient.h"
#include "BridgeRequest.h"
#include "HostProcess.h"
#include "NativeBridgeServer.h"
#include "PluginHostEngine.h"
#include "TcpTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace
{
// Upper and lower case are mixed on purpose: AuthorizationOverTheWire sends the token lower-cased
// and expects 401, which a token without capitals could not show.
const juce::String token = "Tok-3n_for+Tests";

// Each test gets its own engine and a started server, and sends real HTTP text to the port the
// server reports. Tests that stop the server themselves must put a new one in place and refresh
// port before they use the fixture again.
class BridgeServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The token is in the environment before the server is constructed, so it is there at
        // whatever point the server looks it up.
        setenv ("QUORVAL_NATIVE_HOST_TOKEN", token.toRawUTF8(), 1);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide;
        // getBoundPort then tells which one it was.
        server = std::make_unique<NativeBridgeServer> (engine, 0);
        ASSERT_TRUE (server->start());
        port = server->getBoundPort();
        ASSERT_GT (port, 0);
    }

    void TearDown() override
    {
        // The server goes first, while the token is still set and the engine it was given still
        // exists.
        server.reset();
        unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
    }

    HttpReply request (const std::string& raw)
    {
        // The text passes through a juce::String, so raw has to be valid UTF-8. Tests that cut a
        // request at chosen bytes send blocks made by bytes() instead.
        return sendRaw (port, juce::String::fromUTF8 (raw.data(), (int)raw.size()));
    }

    // Content-Length is the body's size in bytes, not characters. extraHeaders is inserted as it
    // stands, so each header in it must bring its own \r\n.
    static std::string withToken (const std::string& body, const std::string& extraHeaders = {})
    {
        return "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() + "\r\n" +
               extraHeaders + "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
    }

    // Declared before server, so it is destroyed after it: the server is constructed on this
    // engine.
    PluginHostEngine engine;
    std::unique_ptr<NativeBridgeServer> server;
    int port = 0;
};

juce::MemoryBlock bytes (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

// This process's TCP sockets bound to the port: the bridge's listener and the
// connections it accepted (a client's own end is bound to another port).
// Everything is read from /proc, never through the descriptors themselves:
// the bridge thread may be accepting one at this moment.
struct BridgeSockets
{
    int listening = 0, accepted = 0, kept = 0; // kept: not closed on exec
};

// Joins two views of the same sockets: the TCP table gives the inode of each socket on the port,
// and the links in /proc/self/fd show which of those inodes this process holds. The result is a
// snapshot, so a caller expecting a new connection has to poll.
BridgeSockets findBridgeSockets (int port)
{
    // inode -> listening, for sockets whose local port is the bridge's.
    std::map<std::string, bool> bridgeInodes;

    // The key is spelled just like the link target of a socket descriptor, for example
    // socket:[12345], so the lookup below is a plain string match.
    for (const auto& row : readTcpTable())
        if (row.localPort == port)
            bridgeInodes["socket:[" + row.inode + "]"] = row.listening;

    BridgeSockets found;
    auto* folder = ::opendir ("/proc/self/fd");

    // All counts stay zero here, which the caller's expectation of one listener turns into a
    // failure.
    if (folder == nullptr)
        return found;

    while (auto* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        // readlink does not terminate what it writes. The zeroed buffer and the size less one
        // guarantee a terminator, and a longer target is merely cut, which cannot make it equal a
        // socket key.
        char target[128] = {};

        // A descriptor closed since readdir listed it makes readlink fail and is skipped.
        if (name == "." || name == ".." ||
            ::readlink (("/proc/self/fd/" + name).c_str(), target, sizeof (target) - 1) <= 0)
            continue;

        const auto bridge = bridgeInodes.find (target);

        if (bridge == bridgeInodes.end())
            continue;

        // The map's value is the listening flag, so each socket found adds to exactly one of the
        // two counts. kept is counted separately, across both.
        ++(bridge->second ? found.listening : found.accepted);

        // "flags:" in octal; O_CLOEXEC is 02000000.
        std::ifstream info ("/proc/self/fdinfo/" + name);
        std::string field, flags;

        // Reads word by word until the label, then takes the word after it as the value.
        while (info >> field)
            if (field == "flags:" && info >> flags)
                break;

        // For example 02000002 is read-write plus close-on-exec, so it is not counted. Flags that
        // could not be read become "0", since stoul throws on an empty string; the socket then
        // counts as kept and the test fails instead of passing unnoticed.
        if ((std::stoul (flags.empty() ? "0" : flags, nullptr, 8) & O_CLOEXEC) == 0)
            ++found.kept;
    }

    ::closedir (folder);
    return found;
}
} // namespace

TEST_F (BridgeServerTest, RouteFailuresNeedNoToken)
{
    // A wrong method, a longer path, a query string and a lower-case method: the route has to
    // match exactly. None carries a token, so 404 instead of 401 shows that the route is judged
    // before the authorization.
    const char* requests[] = {
        "GET /v1/command HTTP/1.1\r\n\r\n",
        "POST /v1/command/extra HTTP/1.1\r\n\r\n",
        "POST /v1/command?x=1 HTTP/1.1\r\n\r\n",
        "post /v1/command HTTP/1.1\r\n\r\n",
    };

    for (auto* r : requests)
    {
        const auto reply = request (r);
        EXPECT_EQ (reply.status, 404) << r;
        EXPECT_EQ (reply.error(), "Use POST /v1/command.");
    }
}

TEST_F (BridgeServerTest, ExactStatusLineAndHeaders)
{
    const auto reply = request ("GET / HTTP/1.1\r\n\r\n");
    // The body is indented JSON with \r\n line ends, which count towards the length: 3 + 16 + 36 +
    // 1 = 56 bytes.
    const auto body = juce::String ("{\r\n  \"ok\": false,\r\n  \"error\": \"Use POST /v1/command.\"\r\n}");
    // Comparing the whole block fixes the order and spelling of the headers as well as their
    // values. headerBlock leaves out the blank line that ends it.
    EXPECT_EQ (reply.headerBlock, "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; "
                                  "charset=utf-8\r\nCache-Control: no-store\r\n"
                                  "Content-Length: " +
                                      juce::String ((int)body.getNumBytesAsUTF8()) + "\r\nConnection: close");
    EXPECT_EQ (reply.body, body);
}

TEST_F (BridgeServerTest, AuthorizationOverTheWire)
{
    const std::string body = R"({"command":"transport.sync"})";
    // Ends the header block too, so it must come after the case's own headers. The body is a valid
    // command, which leaves the authorization as the only reason for a refusal.
    const auto len = "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n";
    const struct
    {
        std::string headers;
        int status;
    } cases[] = {
        {"", 401},
        {"Authorization: Bearer wrong\r\n", 401},
        {"Authorization: Bearer " + token.toLowerCase().toStdString() + "\r\n", 401},
        {"Authorization: Bearer  " + token.toStdString() + "\r\n", 401},
        {"authorization: bearer " + token.toStdString() + "\r\n", 200},
    };

    for (const auto& c : cases)
    {
        const auto reply = request ("POST /v1/command HTTP/1.1\r\n" + c.headers + len + body);
        EXPECT_EQ (reply.status, c.status) << c.headers;
        if (c.status == 401)
        {
            EXPECT_EQ (reply.error(), "Quorval native-host authorization failed.");
        }
    }

    // The right header text, but placed after the blank line: only the header block may authorize
    // a request.
    const std::string tokenInBody = "Authorization: Bearer " + token.toStdString();
    EXPECT_EQ (request ("POST /v1/command HTTP/1.1\r\nContent-Length: " +
                        std::to_string (tokenInBody.size()) + "\r\n\r\n" + tokenInBody)
                   .status,
               401);
}

TEST_F (BridgeServerTest, BodiesAndDispatch)
{
    // The first two are valid JSON but neither object nor array; the others are empty and cut
    // short. All four get the same 400.
    for (const char* b : {"42", "\"s\"", "", "{\"command\":"})
    {
        const auto reply = request (withToken (b));
        EXPECT_EQ (reply.status, 400) << b;
        EXPECT_EQ (reply.error(), "Invalid JSON request.");
    }

    // An array passes the body check but has no "command", so dispatch sees an empty name. A
    // command that fails is reported by "ok": false in the body, with status 200.
    const auto array = request (withToken ("[]"));
    EXPECT_EQ (array.status, 200);
    EXPECT_EQ (juce::JSON::toString (array.json, true),
               "{\"ok\": false, \"error\": \"Unsupported native-host command: \"}");

    // An array as payload does no harm to a command that does not need one.
    const auto sync = request (withToken (R"({"command":"transport.sync","payload":[1,2]})"));
    EXPECT_EQ (juce::JSON::toString (sync.json, true), "{\"ok\": true, \"synchronized\": true}");

    // Command names are matched in their exact case, and the error repeats the name as it was
    // sent.
    const auto upper = request (withToken (R"({"command":"HOST.HELLO"})"));
    EXPECT_EQ (upper.error(), "Unsupported native-host command: HOST.HELLO");

    // Trailing bytes after the object are ignored; they arrive with the body
    // even beyond the declared length.
    const std::string hello = R"({"command":"host.hello"})";
    // The declared length is 24 and 8 more bytes follow it.
    const auto trailing =
        request ("POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() +
                 "\r\nContent-Length: " + std::to_string (hello.size()) + "\r\n\r\n" + hello + " garbage");
    EXPECT_EQ (trailing.status, 200);
    EXPECT_TRUE (trailing.ok());
    EXPECT_EQ (trailing.json["mode"].toString(), "native");
}

TEST_F (BridgeServerTest, HostHelloWithoutDevice)
{
    const auto reply = postCommand (port, token, "host.hello");
    ASSERT_EQ (reply.status, 200);
    // Joining the names checks their order as well as their presence.
    EXPECT_EQ (propertyNames (reply.json).joinIntoString (","),
               "ok,sampleRate,blockSize,pluginCount,device,connected,mode,version");
    // With no audio device open the engine still reports a usable rate and block size, and
    // "connected" is true although "device" is "none".
    EXPECT_EQ ((double)reply.json["sampleRate"], 44100.0);
    EXPECT_EQ ((int)reply.json["blockSize"], 512);
    EXPECT_EQ ((int)reply.json["pluginCount"], 0);
    EXPECT_EQ (reply.json["device"].toString(), "none");
    EXPECT_TRUE ((bool)reply.json["connected"]);
    EXPECT_EQ (reply.json["version"].toString(), "0.3.0");
}

TEST_F (BridgeServerTest, FramingAcrossWritesAndHeaderCase)
{
    const std::string body = R"({"command":"transport.sync"})";
    const std::string request = "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString() +
                                "\r\ncontent-length: " + std::to_string (body.size()) + "\r\n\r\n" + body;

    // Split inside the request line, the header terminator and the body.
    std::vector<juce::MemoryBlock> pieces;
    // The request line takes 27 bytes, so 7 falls after "POST /v" and 40 between "Authorization"
    // and its colon. The next cut lies between the two \r\n pairs that end the headers, and the
    // last one 5 bytes before the end of the body.
    const size_t cuts[] = {0, 7, 40, request.size() - body.size() - 2, request.size() - 5, request.size()};

    // Six cuts bound five pieces, hence the stop one short of the end.
    for (size_t i = 0; i + 1 < std::size (cuts); ++i)
        pieces.push_back (bytes (request.substr (cuts[i], cuts[i + 1] - cuts[i])));

    // The pause of 150 ms makes the pieces likely to arrive as separate reads, yet stays far below
    // the wait that NegativeDeclaredLengths measures before the server gives up on more bytes.
    const auto reply = sendRaw (port, pieces, 150);
    EXPECT_EQ (reply.status, 200);
    EXPECT_TRUE ((bool)reply.json["synchronized"]);
}

TEST_F (BridgeServerTest, NegativeDeclaredLengths)
{
    const std::string body = R"({"command":"transport.sync"})";
    const auto head = "POST /v1/command HTTP/1.1\r\nAuthorization: Bearer " + token.toStdString();

    // Small negative: complete with the header block; the body that came with
    // it still counts.
    const auto small = sendRaw (port, {bytes (head + "\r\nContent-Length: -2\r\n\r\n" + body)});
    EXPECT_EQ (small.status, 200);
    EXPECT_TRUE ((bool)small.json["synchronized"]);

    // Large negative: the length stays unknown, so the server reads on until
    // the client goes quiet, then judges what it has.
    const auto started = juce::Time::getMillisecondCounter();
    const auto large = sendRaw (port, {bytes (head + "\r\nContent-Length: -100000\r\n\r\n" + body)});
    // Both readings are unsigned 32-bit, so the difference stays right even if the counter wraps
    // in between.
    const auto elapsed = juce::Time::getMillisecondCounter() - started;
    EXPECT_EQ (large.status, 200);
    EXPECT_TRUE ((bool)large.json["synchronized"]);
    EXPECT_GE (elapsed, 1900u) << "the server should have waited for more bytes";
}

TEST_F (BridgeServerTest, Utf8InAndOut)
{
    // The command is 6 characters but 9 bytes in UTF-8 (é takes 2, the tick 3). A server that
    // counted characters would disagree with the declared length.
    const std::string body = "{\"command\":\"caf\xc3\xa9 \xe2\x9c\x93\"}";
    const auto reply = request (withToken (body));
    ASSERT_EQ (reply.status, 200);
    EXPECT_EQ (reply.error(),
               juce::String::fromUTF8 ("Unsupported native-host command: caf\xc3\xa9 \xe2\x9c\x93"));

    const auto declared = reply.headerBlock.fromFirstOccurrenceOf ("Content-Length: ", false, false)
                              .upToFirstOccurrenceOf ("\r\n", false, false)
                              .getIntValue();
    // The declared length must be the body's bytes; a client relying on it would otherwise cut the
    // reply or wait for more.
    EXPECT_EQ ((size_t)declared, reply.body.getNumBytesAsUTF8());
}

TEST_F (BridgeServerTest, OneRequestPerConnection)
{
    const auto one = withToken (R"({"command":"transport.sync"})");
    // Both requests go out together, so the second is there to be answered if the server were to
    // look for it.
    const auto reply = request (one + one);
    EXPECT_EQ (reply.status, 200);
    const auto raw =
        juce::String::fromUTF8 (static_cast<const char*> (reply.raw.getData()), (int)reply.raw.getSize());
    EXPECT_EQ (raw.indexOf ("HTTP/1.1"), 0);
    // The search starts at 1 to step over the status line found at 0.
    EXPECT_EQ (raw.indexOf (1, "HTTP/1.1"), -1) << "only one reply per connection";
}

TEST_F (BridgeServerTest, ClientsAreAnsweredInTheOrderTheirRequestsComplete)
{
    const auto full = withToken (R"({"command":"transport.sync"})");
    // The two threads write these variables and the test reads them only after both joins, so they
    // need no lock.
    juce::uint32 fastDone = 0;
    HttpReply slowReply, fastReply;
    std::vector<juce::MemoryBlock> pieces;
    // The request is 117 bytes, so the step is 117 / 4 + 1 = 30 and gives four pieces: 30, 30, 30
    // and 27 bytes. With three pauses of 300 ms the slow request cannot be complete before 900 ms.
    for (size_t i = 0; i < full.size(); i += full.size() / 4 + 1)
        pieces.push_back (bytes (full.substr (i, full.size() / 4 + 1)));
    const auto pauseMs = 300;
    const auto slowStart = juce::Time::getMillisecondCounter();

    // The first client sends its request in pieces.
    std::thread slow ([&] { slowReply = sendRaw (port, pieces, pauseMs); });

    // Gives the slow client time to connect first; otherwise the fast one could be answered early
    // just by being ahead.
    juce::Thread::sleep (100);
    std::thread fast (
        [&]
        {
            fastReply = request (full);
            fastDone = juce::Time::getMillisecondCounter();
        });

    slow.join();
    fast.join();
    EXPECT_EQ (slowReply.status, 200);
    EXPECT_EQ (fastReply.status, 200);
    // The slow request is complete only after its last pause; the second
    // client's, complete at once, is answered before then.
    const auto slowRequestTime = (juce::uint32) (pauseMs * ((int)pieces.size() - 1));
    // The fast client starts about 100 ms in, which leaves it some 800 ms before the limit of 900.
    // Both times are measured from slowStart.
    EXPECT_LT (fastDone - slowStart, slowRequestTime) << "the second client waited for the first";
}

TEST_F (BridgeServerTest, OversizedRequestIsCutAndRefused)
{
    // The 3 MiB string alone is over the 2 MiB limit for ordinary requests. The reply is the one
    // for malformed JSON, whereas an oversized audio.processTracks gets an error of its own.
    std::string huge =
        "{\"command\":\"transport.sync\",\"payload\":\"" + std::string (3 * 1024 * 1024, 'x') + "\"}";
    const auto reply = request (withToken (huge));
    EXPECT_EQ (reply.status, 400);
    EXPECT_EQ (reply.error(), "Invalid JSON request.");
}

// The largest batch fits (256 stereo tracks of 4096 frames, here without
// inserts, so each comes back as sent); one past the batch limit is refused
// with its own error, and audio.process keeps its 2 MiB.
TEST_F (BridgeServerTest, AudioProcessTracksTakesTheLargestBatch)
{
    const auto frames = 4096;
    // Frames times 2 channels times 4 bytes a sample: 32768 bytes for each track.
    juce::MemoryBlock pcm ((size_t)frames * 2 * 4, true);

    // The pattern repeats only every 251 bytes, which does not line up with samples or frames, so
    // shifted or swapped data would not compare equal.
    for (size_t i = 0; i < pcm.getSize(); ++i)
        pcm[i] = (char)(i * 37 % 251);

    const auto audio = juce::Base64::toBase64 (pcm.getData(), pcm.getSize());
    std::string body =
        R"({"command":"audio.processTracks","payload":{"sampleRate":48000,"samples":4096,"tracks":[)";

    for (int t = 0; t < 256; ++t)
        body += (t > 0 ? "," : "") + std::string (R"({"trackId":"track )") + std::to_string (t) +
                R"(","channels":2,"audio":")" + audio.toStdString() + "\"}";

    body += "]}}";
    // The 200 bytes leave room for the request line and headers that withToken adds, about 95
    // bytes here.
    ASSERT_LE (body.size() + 200, bridge::maxBatchRequestBytes);
    // Keeps the test honest about size: each track is 43692 characters of Base64, so 256 of them
    // come to over 11 million bytes.
    ASSERT_GT (body.size(), 8u * 1024 * 1024);

    const auto reply = request (withToken (body));
    // Only the start of the reply is printed on failure, as the whole of it runs to megabytes.
    ASSERT_EQ (reply.status, 200) << reply.body.substring (0, 200);
    ASSERT_TRUE ((bool)reply.json["ok"]) << reply.body.substring (0, 200);
    ASSERT_EQ (reply.json["tracks"].size(), 256);
    // The last track shows that neither the request nor the reply lost its tail.
    EXPECT_EQ (reply.json["tracks"][255]["samples"].toString(), "4096");
    EXPECT_EQ (reply.json["tracks"][255]["audio"].toString(), audio);

    // The audio alone fills the limit, so the JSON around it takes the request past it.
    const std::string tooBig = R"({"command":"audio.processTracks","payload":{"tracks":[{"audio":")" +
                               std::string (bridge::maxBatchRequestBytes, 'A') + "\"}]}}";
    const auto refused = request (withToken (tooBig));
    EXPECT_EQ (refused.status, 400);
    EXPECT_EQ (refused.error(), bridge::batchTooLargeText());

    const std::string single = R"({"command":"audio.process","payload":{"audio":")" +
                               std::string (bridge::maxRequestBytes, 'A') + "\"}}";
    EXPECT_EQ (request (withToken (single)).error(), "Invalid JSON request.");
}

TEST (BridgeServer, SecondServerOnABusyPortFailsToStart)
{
    PluginHostEngine engine;
    NativeBridgeServer first (engine, 0);
    ASSERT_TRUE (first.start());
    // The first server is still running and holds the port. A failed start is reported by false
    // and leaves the port at -1.
    NativeBridgeServer second (engine, first.getBoundPort());
    EXPECT_FALSE (second.start());
    EXPECT_EQ (second.getBoundPort(), -1);
}

TEST (BridgeServer, NoTokenConfiguredRefusesEverything)
{
    unsetenv ("QUORVAL_NATIVE_HOST_TOKEN");
    // Points at a folder not expected to exist, so that nothing stored under a real one can supply
    // a token.
    setenv ("LOCALAPPDATA", "/nonexistent-quorval", 1);
    PluginHostEngine engine;
    NativeBridgeServer server (engine, 0);
    ASSERT_TRUE (server.start());
    const auto reply = postCommand (server.getBoundPort(), "", "host.hello");
    EXPECT_EQ (reply.status, 401);
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    unsetenv ("LOCALAPPDATA");
}

// A request still arriving when the server stops must not be answered as if
// its missing bytes were the request: the client gets a closed connection.
TEST_F (BridgeServerTest, RequestCutShortByShutdownIsNotJudged)
{
    const auto full = withToken (R"({"command":"transport.sync"})");

    // Three stages of arrival: nothing at all, 10 bytes into the request line, and a complete
    // header block whose body lacks 3 bytes.
    for (const size_t sent : {(size_t)0, (size_t)10, full.size() - 3})
    {
        juce::StreamingSocket client;
        ASSERT_TRUE (client.connect ("127.0.0.1", port, 2000));

        if (sent > 0)
        {
            ASSERT_EQ (client.write (full.data(), (int)sent), (int)sent);
        }

        juce::Thread::sleep (100); // the server is now waiting for the rest
        // Stopping runs on its own thread so that this one can read from the connection in the
        // meantime and see what the client sees.
        std::thread stopper ([this] { server.reset(); });

        std::string received;
        char chunk[512];

        for (;;)
        {
            if (client.waitUntilReady (true, 5000) != 1)
                break;

            // With false the read returns what has arrived instead of waiting for a full chunk; 0
            // or less means that the connection has ended.
            const auto n = client.read (chunk, (int)sizeof (chunk), false);
            if (n <= 0)
                break;

            received.append (chunk, (size_t)n);
        }

        // The thread resets server, so it must have finished before server is assigned again
        // below.
        stopper.join();
        EXPECT_EQ (received, "") << "after " << sent << " bytes";

        // The next round and TearDown need a server again. Its port is chosen anew, so port has to
        // follow.
        server = std::make_unique<NativeBridgeServer> (engine, 0);
        ASSERT_TRUE (server->start());
        port = server->getBoundPort();
    }
}

// The scanner and insert workers are started by fork and exec. Had they kept
// the bridge's sockets, a connection the bridge closed would stay open in
// them (its client waiting for the end of a reply) and the port would stay
// taken after the host quit.
TEST_F (BridgeServerTest, SocketsAreClosedInProgramsTheHostStarts)
{
    juce::StreamingSocket client; // silent, so the bridge holds it while reading
    ASSERT_TRUE (client.connect ("127.0.0.1", port, 3000));

    auto sockets = findBridgeSockets (port);

    // connect can succeed as soon as the system has completed the handshake, before the bridge
    // accepts the connection. Up to 100 tries of 10 ms give it about a second.
    for (int i = 0; i < 100 && sockets.accepted == 0; ++i)
    {
        juce::Thread::sleep (10);
        sockets = findBridgeSockets (port);
    }

    // Both sockets must have been found, or kept being 0 would prove nothing.
    EXPECT_EQ (sockets.listening, 1);
    EXPECT_EQ (sockets.accepted, 1);
    EXPECT_EQ (sockets.kept, 0) << "of " << sockets.listening + sockets.accepted;
}

// A body of 150,000 keys (1.8 MB), in the order that makes a one-at-a-time sorted
// insertion of names move every name before it, must not keep the bridge
// from another client: a host.hello sent after it is answered too.
TEST_F (BridgeServerTest, ABodyOfManyKeysHoldsNoOtherClient)
{
    std::string body = R"({"command":"host.hello","payload":{)";

    for (int i = 150000; --i >= 0;)
    {
        char key[24];
        std::snprintf (key, sizeof (key), "\"k%06d\":0,", i);
        body += key;
    }

    body.back() = '}';
    body += "}";

    HttpReply manyKeys, hello;
    std::thread first ([&] { manyKeys = request (withToken (body)); });
    juce::Thread::sleep (200); // the large body is on its way or being read
    std::thread second ([&] { hello = postCommand (port, token, "host.hello", juce::var(), 10000); });
    second.join();
    first.join();

    EXPECT_EQ (hello.status, 200) << "the other client was not answered";
    EXPECT_TRUE (hello.ok()) << hello.body;
    EXPECT_EQ (manyKeys.status, 200);
    EXPECT_TRUE (manyKeys.ok()) << manyKeys.body.substring (0, 200);
}

// A client that asks "Expect: 100-continue" is told to go on before it sends
// its body, when nothing in its header makes the answer a refusal.
TEST_F (BridgeServerTest, ExpectContinueIsAnsweredBeforeTheBody)
{
    const std::string body = R"({"command":"transport.sync"})";
    const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
    const struct
    {
        const char* name;
        std::string header;
        bool toldToContinue;
        int status;
    } cases[] = {
        {"asks", "Authorization: Bearer " + token.toStdString() + "\r\nExpect: 100-continue\r\n", true, 200},
        {"asks in other letter case",
         "authorization: Bearer " + token.toStdString() + "\r\nexpect:  100-Continue \r\n", true, 200},
        {"does not ask", "Authorization: Bearer " + token.toStdString() + "\r\n", false, 200},
        {"asks without the token", "Authorization: Bearer wrong-token-0123456\r\nExpect: 100-continue\r\n",
         false, 401},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StreamingSocket client;
        ASSERT_TRUE (client.connect ("127.0.0.1", port, 3000));
        const auto header = "POST /v1/command HTTP/1.1\r\n" + c.header +
                            "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n";
        ASSERT_EQ (client.write (header.data(), (int)header.size()), (int)header.size());

        // Only the header is sent; the interim answer comes now or never.
        std::string early;
        char chunk[256];

        while (early.size() < continueLine.size() &&
               client.waitUntilReady (true, c.toldToContinue ? 5000 : 300) == 1)
        {
            const auto n = client.read (
                chunk, (int)juce::jmin (sizeof (chunk), continueLine.size() - early.size()), false);

            if (n <= 0)
                break;

            early.append (chunk, (size_t)n);
        }

        EXPECT_EQ (early == continueLine, c.toldToContinue) << early;

        ASSERT_EQ (client.write (body.data(), (int)body.size()), (int)body.size());
        const auto rest = readUntilClosed (client, 5000);
        juce::MemoryBlock reply (early.data(), early.size());
        reply.append (rest.getData(), rest.getSize());

        if (c.toldToContinue)
            reply.removeSection (0, continueLine.size());

        const auto final = parseReply (reply);
        EXPECT_EQ (final.status, c.status) << final.body;
    }
}

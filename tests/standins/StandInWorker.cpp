// A stand-in for the insert worker that misbehaves on purpose, so the host's
// handling of a worker's output can be tested: the engine under test is
// pointed at this program instead of quorval-insert-worker. What it does is
// chosen by QUORVAL_STANDIN_WORKER in its environment:
//   deep-reply      answers "load" with five million '['
//   shutting-down   loads, then answers every other request "shutting down"
//   bad-state       loads, then answers "getState" with text that is no base64
//   endless-text    loads; each audio block ends in an exception whose text
//                   fills the shared block's message field, and a thread keeps
//                   overwriting its last byte
// Otherwise it answers every request with {"ok": true}.
#include "WorkerProtocol.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int controlSocket = 3;

bool readExactly (int fd, char* data, size_t size, int* descriptors, int& descriptorCount)
{
    size_t done = 0;

    while (done < size)
    {
        iovec part{data + done, size - done};
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * 3)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof (control);
        const auto got = ::recvmsg (fd, &message, 0);

        if (got <= 0)
            return false;

        for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            {
                const auto count = (int)((c->cmsg_len - CMSG_LEN (0)) / sizeof (int));
                std::memcpy (descriptors + descriptorCount, CMSG_DATA (c), sizeof (int) * (size_t)count);
                descriptorCount += count;
            }

        done += (size_t)got;
    }

    return true;
}

bool send (const std::string& bytes)
{
    const auto length = (std::uint32_t)bytes.size();
    std::string framed (4, '\0');
    std::memcpy (framed.data(), &length, 4);
    framed += bytes;

    for (size_t done = 0; done < framed.size();)
    {
        const auto sent = ::write (controlSocket, framed.data() + done, framed.size() - done);

        if (sent <= 0)
            return false;

        done += (size_t)sent;
    }

    return true;
}

void serveAudio (int memory, int wakeWorker, int wakeHost)
{
    auto* block = static_cast<workerprotocol::AudioBlock*> (
        ::mmap (nullptr, sizeof (workerprotocol::AudioBlock), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));

    if (block == MAP_FAILED)
        return;

    std::thread (
        [block]
        {
            for (;;)
                __atomic_store_n (&block->message[sizeof (block->message) - 1], 'x', __ATOMIC_RELAXED);
        })
        .detach();

    for (;;)
    {
        // The wake event is non-blocking: wait for it first.
        pollfd wake{wakeWorker, POLLIN, 0};

        if (::poll (&wake, 1, -1) < 0 && errno != EINTR)
            return;

        std::uint64_t count = 0;

        if (::read (wakeWorker, &count, sizeof (count)) != (ssize_t)sizeof (count))
            continue;

        // Byte by byte and atomic, as the other thread writes: the race with
        // it is the point, and the sanitizers need not report it.
        for (auto& c : block->message)
            __atomic_store_n (&c, 'x', __ATOMIC_RELAXED);

        block->outcome = workerprotocol::threwStdException;

        if (workerprotocol::finishBlock (*block))
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeHost, &one, sizeof (one));
        }
    }
}
} // namespace

int main()
{
    const auto* chosen = std::getenv ("QUORVAL_STANDIN_WORKER");
    const std::string mode = chosen != nullptr ? chosen : "";

    for (;;)
    {
        int descriptors[8] = {};
        int descriptorCount = 0;
        std::uint32_t length = 0;

        if (!readExactly (controlSocket, reinterpret_cast<char*> (&length), 4, descriptors, descriptorCount))
            return 0;

        std::string bytes (length, '\0');

        if (!readExactly (controlSocket, bytes.data(), length, descriptors, descriptorCount))
            return 0;

        const auto request = workerprotocol::decode (bytes);
        const auto op = request.has_value() ? (*request)["op"].toString() : juce::String();
        std::string reply = "{\"ok\": true}";

        if (op == "load")
        {
            if (mode == "deep-reply")
                reply = std::string (5000000, '[');
            else if (mode == "endless-text" && descriptorCount >= 3)
                std::thread (serveAudio, descriptors[0], descriptors[1], descriptors[2]).detach();
        }
        else if (op == "info")
            reply = "{\"ok\": true, \"latency\": 0, \"tail\": \"0\"}";
        else if (mode == "shutting-down")
            reply = "{\"ok\": false, \"shuttingDown\": true}";
        else if (op == "getState")
            reply = mode == "bad-state" ? "{\"ok\": true, \"state\": \"%%% not base64 %%%\"}"
                                        : "{\"ok\": true, \"state\": \"\"}";

        if (!send (reply))
            return 0;
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

/*  Move-only owners of the system's handles: the handle is closed once, when
    its owner goes or is reset, and never by a copy (there are none). A
    function that makes several handles and fails half-way loses none: those
    made so far close with their owners.

    The native types stay plain here so that this header brings in no system
    header: on Windows a file is a HANDLE (void*) and a socket a SOCKET (an
    unsigned integer of pointer size); elsewhere both are descriptors.
*/
namespace os
{
#if JUCE_WINDOWS
using NativeFile = void*;
using NativeSocket = std::uintptr_t;
#else
using NativeFile = int;
using NativeSocket = int;
#endif

template <typename Traits> class UniqueHandle
{
public:
    using Native = typename Traits::Native;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle (Native h) noexcept : handle (h) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle (UniqueHandle&& other) noexcept : handle (other.release()) {}

    UniqueHandle& operator= (UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset (other.release());

        return *this;
    }

    UniqueHandle (const UniqueHandle&) = delete;
    UniqueHandle& operator= (const UniqueHandle&) = delete;

    bool isValid() const noexcept { return Traits::isValid (handle); }
    explicit operator bool() const noexcept { return isValid(); }

    // The handle for a system call; it stays owned here.
    Native get() const noexcept { return handle; }

    // Gives the handle up without closing it.
    Native release() noexcept { return std::exchange (handle, Traits::none()); }

    // Closes the handle held (if any) and holds the given one.
    void reset (Native replacement = Traits::none()) noexcept
    {
        const auto old = std::exchange (handle, replacement);

        if (Traits::isValid (old))
            Traits::close (old);
    }

private:
    Native handle = Traits::none();
};

struct FileTraits
{
    using Native = NativeFile;
#if JUCE_WINDOWS
    static Native none() noexcept
    {
        return nullptr;
    }
    // Some calls give null for none, others INVALID_HANDLE_VALUE.
    static bool isValid (Native h) noexcept
    {
        return h != nullptr && h != reinterpret_cast<Native> (-1);
    }
#else
    static constexpr Native none() noexcept
    {
        return -1;
    }
    static bool isValid (Native h) noexcept
    {
        return h >= 0;
    }
#endif
    static void close (Native h) noexcept;
};

struct SocketTraits
{
    using Native = NativeSocket;
#if JUCE_WINDOWS
    static constexpr Native none() noexcept
    {
        return ~Native{0};
    } // INVALID_SOCKET
    static bool isValid (Native h) noexcept
    {
        return h != none();
    }
#else
    static constexpr Native none() noexcept
    {
        return -1;
    }
    static bool isValid (Native h) noexcept
    {
        return h >= 0;
    }
#endif
    static void close (Native h) noexcept;
};

// A file, pipe end, event or shared-memory object.
using FileHandle = UniqueHandle<FileTraits>;
} // namespace os

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// SHA-1 (FIPS 180-4). Only the WebSocket handshake uses it, where the
// protocol fixes the hash; it protects nothing here.
namespace stream
{
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1 (const void* data, std::size_t size) noexcept;
} // namespace stream

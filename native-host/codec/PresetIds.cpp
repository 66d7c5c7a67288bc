/*
 * Turns preset ids into a kind plus an index or a path, and builds ids from those parts. parse
 * picks the form by its prefix; for files it relies on isSafeRelativePath, which looks only at the
 * text and does not touch the disk. programId and fileId join prefix and value without checks, so
 * a bad value shows up only when parse refuses the id.
 */
#include "PresetIds.h"

#include <climits>

namespace presetids
{
namespace
{
constexpr std::string_view programPrefix = "program:";
constexpr std::string_view filePrefix = "file:";
constexpr std::string_view presetExtension = ".vstpreset";

bool endsWith (std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr (text.size() - tail.size()) == tail;
}
} // namespace

bool isSafeRelativePath (std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;

    // "C:" and friends name a drive on Windows.
    if (path.size() >= 2 && path[1] == ':')
        return false;

    for (const auto c : path)
        if ((unsigned char)c < 0x20 || c == 0x7f || c == '\\')
            return false;

    std::size_t start = 0;

    // The bound is <= so that a trailing slash is caught: for "a/" start becomes 2, the size, and
    // the empty component found there is refused.
    while (start <= path.size())
    {
        const auto end = path.find ('/', start);
        const auto component =
            path.substr (start, end == std::string_view::npos ? path.size() - start : end - start);

        if (component.empty() || component == "." || component == "..")
            return false;

        if (end == std::string_view::npos)
            break;

        start = end + 1;
    }

    return true;
}

std::optional<PresetId> parse (std::string_view id)
{
    if (id.substr (0, programPrefix.size()) == programPrefix)
    {
        const auto digits = id.substr (programPrefix.size());

        // Ten digits are enough to write INT_MAX, and 9999999999 fits a long long, so the sum
        // below cannot overflow before the range test.
        if (digits.empty() || digits.size() > 10)
            return std::nullopt;

        long long index = 0;

        for (const auto c : digits)
        {
            if (c < '0' || c > '9')
                return std::nullopt;

            index = index * 10 + (c - '0');
        }

        if (index > INT_MAX)
            return std::nullopt;

        return PresetId{PresetId::Kind::program, (int)index, {}};
    }

    if (id.substr (0, filePrefix.size()) == filePrefix)
    {
        const auto path = id.substr (filePrefix.size());

        if (!isSafeRelativePath (path) || !endsWith (path, presetExtension))
            return std::nullopt;

        return PresetId{PresetId::Kind::file, 0, std::string (path)};
    }

    return std::nullopt;
}

std::string programId (int index)
{
    return std::string (programPrefix) + std::to_string (index);
}

std::string fileId (std::string_view relativePath)
{
    return std::string (filePrefix) + std::string (relativePath);
}
} // namespace presetids

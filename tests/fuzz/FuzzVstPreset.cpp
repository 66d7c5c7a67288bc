// .vstpreset files and preset ids: any bytes are refused with a sentence or
// read without touching memory outside them, and what is read writes back
// to a file that reads the same.
#include "FuzzCheck.h"
#include "PresetIds.h"
#include "VstPresetFile.h"

#include <string_view>

namespace fuzz
{
int vstPreset (const std::uint8_t* data, std::size_t size)
{
    const auto read = vstpreset::read (data, size);
    FUZZ_CHECK (read.preset.has_value() != !read.error.empty(), "a file is read or refused with a reason");

    if (read.preset.has_value())
    {
        FUZZ_CHECK (read.preset->component.size() <= size, "a chunk fits in the file");
        const auto written = vstpreset::write (*read.preset);
        const auto again = vstpreset::read (written.data(), written.size());
        FUZZ_CHECK (again.preset.has_value(), "a written file reads");
        FUZZ_CHECK (again.preset->classId == read.preset->classId &&
                        again.preset->component == read.preset->component &&
                        again.preset->controller == read.preset->controller,
                    "a written file reads the same");
    }

    // The same bytes as a preset id: a file id never names a path that can
    // leave its folder.
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    if (const auto id = presetids::parse (text);
        id.has_value() && id->kind == presetids::PresetId::Kind::file)
    {
        const auto& path = id->path;
        FUZZ_CHECK (!path.empty() && path.front() != '/' && path.find ('\\') == std::string::npos &&
                        path.find (':') != 1,
                    "relative, without backslash or drive");

        // Read independently of the parser: every component is a plain name.
        std::string component;

        for (std::size_t i = 0; i <= path.size(); ++i)
        {
            if (i < path.size() && path[i] != '/')
            {
                FUZZ_CHECK ((unsigned char)path[i] >= 0x20, "no control character");
                component += path[i];
                continue;
            }

            FUZZ_CHECK (!component.empty() && component != "." && component != "..", "plain component");
            component.clear();
        }
    }

    return 0;
}
} // namespace fuzz

QUORVAL_FUZZ_ENTRY (fuzz::vstPreset)

#pragma once

#include <optional>
#include <string>
#include <string_view>

/*  Preset ids as insert.preset.list gives them and insert.preset.load takes
    them: "program:<index>" for one of the plug-in's own programs, and
    "file:<path>" for a .vstpreset file, the path relative to the preset
    folder it was found in, with "/" between folders.

    A client can send any text, so a file id is taken only when its path
    cannot leave that folder: no absolute path, no drive, no "." or ".."
    component, no empty component, no backslash, no control character. Links
    are the caller's to check against the real folder.
*/
namespace presetids
{
struct PresetId
{
    enum class Kind
    {
        program,
        file
    };

    Kind kind = Kind::program;
    int program = 0;
    std::string path;
};

// nullopt for a text that is neither form, an index out of int range, or a
// path that could leave its folder or is not a .vstpreset file.
std::optional<PresetId> parse (std::string_view id);

std::string programId (int index);
std::string fileId (std::string_view relativePath);

// Whether a relative path passes the rules above.
bool isSafeRelativePath (std::string_view path);
} // namespace presetids

// The pure parts of presets: the .vstpreset reader and writer, preset ids,
// and the preset folders' safe lookup (on a folder of the test's own, links
// included).
#include "PresetFolders.h"
#include "PresetIds.h"
#include "Vst3PresetState.h"
#include "VstPresetFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
using vstpreset::Bytes;

// Thirty-two hex digits, the full width of the header's class id field, so it can be copied in
// without padding or a length.
const std::string classId = "0123456789ABCDEF0123456789ABCDEF";

Bytes bytesOf (const char* text)
{
    return Bytes (text, text + std::strlen (text));
}

// Overwrites `count` bytes in place, lowest byte first, and never grows the file, so callers
// resize before they call it. Value 1 with count 4 gives 01 00 00 00 on any host, since the value
// is shifted rather than copied from memory.
void putLittle (Bytes& file, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        file[at + (std::size_t)i] = (std::uint8_t) (value >> (8 * i));
}

// A file as another program would write it: an 'Info' chunk first, then the
// controller before the component.
Bytes foreignFile()
{
    // Bytes 0 to 3 of the 48-byte header hold the magic, 4 to 7 the version, 8 to 39 the class id
    // and 40 to 47 the offset of the chunk list, which can only be filled in once the chunks are
    // in place.
    Bytes file = bytesOf ("VST3");
    file.resize (48);
    putLittle (file, 4, 1, 4);
    std::memcpy (file.data() + 8, classId.data(), 32);
    const auto info = bytesOf ("<MetaInfo/>"), cont = bytesOf ("CT"), comp = bytesOf ("COMPONENT");
    std::vector<std::pair<const char*, std::pair<std::size_t, std::size_t>>> entries;

    for (const auto& [id, chunk] :
         {std::pair{"Info", info}, std::pair{"Cont", cont}, std::pair{"Comp", comp}})
    {
        // The offset is the file's size before this chunk is appended, so this has to come ahead
        // of the insert. Info starts at 48 with 11 bytes, Cont at 59 with 2, Comp at 61 with 9.
        entries.push_back ({id, {file.size(), chunk.size()}});
        file.insert (file.end(), chunk.begin(), chunk.end());
    }

    // The list begins where the chunks end, here 48 + 11 + 2 + 9 = 70. This must run before the
    // List tag is appended.
    putLittle (file, 40, file.size(), 8);
    const auto list = bytesOf ("List");
    file.insert (file.end(), list.begin(), list.end());
    file.resize (file.size() + 4);
    putLittle (file, file.size() - 4, entries.size(), 4);

    // Each entry takes 20 bytes: a 4-character id, an 8-byte offset and an 8-byte size. With three
    // of them the file ends at 70 + 8 + 60 = 138.
    for (const auto& entry : entries)
    {
        file.insert (file.end(), entry.first, entry.first + 4);
        file.resize (file.size() + 16);
        putLittle (file, file.size() - 16, entry.second.first, 8);
        putLittle (file, file.size() - 8, entry.second.second, 8);
    }

    return file;
}

vstpreset::ReadResult readBytes (const Bytes& file)
{
    return vstpreset::read (file.data(), file.size());
}
} // namespace

// Checks the writer against the reader first, then the raw bytes, then a file the writer did not
// make. A round trip alone would pass if both sides had the same wrong layout.
TEST (VstPresetFile, WritesWhatItReadsAndReadsOtherWritersFiles)
{
    const vstpreset::Preset withController{classId, bytesOf ("component state"), bytesOf ("controller")};
    const vstpreset::Preset componentOnly{classId, bytesOf ("x"), std::nullopt};
    // An empty controller is not the same as none: the optional here holds zero bytes, while
    // componentOnly's holds nothing, and comparing optionals tells the two apart after the round
    // trip.
    const vstpreset::Preset emptyComponent{classId, {}, Bytes{}};

    for (const auto& preset : {withController, componentOnly, emptyComponent})
    {
        const auto file = vstpreset::write (preset);
        const auto read = readBytes (file);
        ASSERT_TRUE (read.preset.has_value()) << read.error;
        EXPECT_EQ (read.preset->classId, preset.classId);
        EXPECT_EQ (read.preset->component, preset.component);
        EXPECT_EQ (read.preset->controller, preset.controller);
        EXPECT_EQ (vstpreset::readClassId (file.data(), file.size()), preset.classId);
    }

    // The layout is the format's: header, chunks, list at the offset the
    // header gives.
    const auto file = vstpreset::write (withController);
    EXPECT_EQ (std::string (file.begin(), file.begin() + 4), "VST3");
    EXPECT_EQ (file[4], 1);
    EXPECT_EQ (std::string (file.begin() + 48, file.begin() + 48 + 15), "component state");
    // Two of the offset's eight bytes are enough for a file this small: 48 + 15 + 10 gives 73,
    // well below 65536.
    const auto listAt = (std::size_t)file[40] | ((std::size_t)file[41] << 8);
    EXPECT_EQ (std::string (file.begin() + (long)listAt, file.begin() + (long)listAt + 4), "List");
    EXPECT_EQ (file.size(), listAt + 8 + 2 * 20);

    const auto foreign = readBytes (foreignFile());
    ASSERT_TRUE (foreign.preset.has_value()) << foreign.error;
    // The controller lies before the component here and an Info chunk before both, so this holds
    // only if the reader goes by the list's ids and offsets, not by chunk order.
    EXPECT_EQ (foreign.preset->component, bytesOf ("COMPONENT"));
    EXPECT_EQ (foreign.preset->controller, bytesOf ("CT"));
}

// Each table case damages one thing in a fresh copy of a valid file, and the expected sentence
// tells which check refused it, so a refusal for some other reason does not pass.
TEST (VstPresetFile, RefusesDamagedFilesWithASentence)
{
    const auto good = foreignFile();
    // Counted back from the end: 138 - 8 - 60 = 70. From here the count is at +4 and the first
    // entry, Info's, at +8, with its offset at +12 and its size at +20.
    const auto listAt = good.size() - 8 - 3 * 20;

    struct Case
    {
        const char* what;
        std::function<void (Bytes&)> damage;
        const char* error;
    };

    // The damaged chunk offsets and sizes belong to Info, which none of these tests asks for, so
    // chunks nobody uses must be in bounds too. A size of ~0 added to offset 48 wraps round to 47,
    // which a plain check of the sum would accept. The component case turns the third entry's id
    // into "Xomp".
    const Case cases[] = {
        {"empty", [] (Bytes& f) { f.clear(); }, "The preset is not a .vstpreset file."},
        {"short header", [] (Bytes& f) { f.resize (47); }, "The preset is not a .vstpreset file."},
        {"other magic", [] (Bytes& f) { f[0] = 'X'; }, "The preset is not a .vstpreset file."},
        {"class id not hex", [] (Bytes& f) { f[10] = 'g'; }, "The preset's class id is not valid."},
        {"version 2", [] (Bytes& f) { f[4] = 2; }, "The preset's format version is not supported."},
        {"list offset past the end", [] (Bytes& f) { putLittle (f, 40, f.size() + 1, 8); },
         "The preset's chunk list is missing or damaged."},
        {"list offset huge", [] (Bytes& f) { putLittle (f, 40, ~0ull, 8); },
         "The preset's chunk list is missing or damaged."},
        {"list offset inside the header", [] (Bytes& f) { putLittle (f, 40, 8, 8); },
         "The preset's chunk list is missing or damaged."},
        {"no List tag", [&] (Bytes& f) { f[listAt] = 'l'; },
         "The preset's chunk list is missing or damaged."},
        {"list cut off", [] (Bytes& f) { f.resize (f.size() - 1); },
         "The preset's chunk list is missing or damaged."},
        {"entry count huge", [&] (Bytes& f) { putLittle (f, listAt + 4, 0x7fffffff, 4); },
         "The preset's chunk list is missing or damaged."},
        {"chunk size past the list", [&] (Bytes& f) { putLittle (f, listAt + 8 + 12, 1000, 8); },
         "A chunk of the preset lies outside the file."},
        {"chunk size wraps", [&] (Bytes& f) { putLittle (f, listAt + 8 + 12, ~0ull, 8); },
         "A chunk of the preset lies outside the file."},
        {"chunk inside the header", [&] (Bytes& f) { putLittle (f, listAt + 8 + 4, 4, 8); },
         "A chunk of the preset lies outside the file."},
        {"no component chunk", [&] (Bytes& f) { f[listAt + 8 + 40] = 'X'; },
         "The preset holds no component state."},
    };

    for (const auto& c : cases)
    {
        auto file = good;
        c.damage (file);
        const auto read = readBytes (file);
        EXPECT_FALSE (read.preset.has_value()) << c.what;
        EXPECT_EQ (read.error, c.error) << c.what;
    }

    // A null pointer is refused even when it comes with a size.
    EXPECT_FALSE (vstpreset::read (nullptr, 100).preset.has_value());
}

TEST (PresetIds, TakesProgramsAndPathsThatStayInTheirFolder)
{
    struct Case
    {
        const char* id;
        bool taken;
        presetids::PresetId::Kind kind;
        int program;
        const char* path;
    };

    using Kind = presetids::PresetId::Kind;
    // 2147483647 is the largest int, so the next number has to be refused rather than wrap to a
    // negative program. Dots are judged per path part: "a..b.vstpreset" is a plain name, while a
    // part that is just "." or ".." is refused. Backslashes and drive letters are refused on every
    // platform, as the table is the same for all.
    const Case cases[] = {
        {"program:0", true, Kind::program, 0, ""},
        {"program:12", true, Kind::program, 12, ""},
        {"program:2147483647", true, Kind::program, 2147483647, ""},
        {"program:2147483648", false, {}, 0, ""},
        {"program:99999999999", false, {}, 0, ""},
        {"program:", false, {}, 0, ""},
        {"program:-1", false, {}, 0, ""},
        {"program:+1", false, {}, 0, ""},
        {"program:1a", false, {}, 0, ""},
        {"program: 1", false, {}, 0, ""},
        {"Program:1", false, {}, 0, ""},
        {"1", false, {}, 0, ""},
        {"", false, {}, 0, ""},
        {"file:Fat.vstpreset", true, Kind::file, 0, "Fat.vstpreset"},
        {"file:Bass/Deep/Fat Bass.vstpreset", true, Kind::file, 0, "Bass/Deep/Fat Bass.vstpreset"},
        {"file:a..b.vstpreset", true, Kind::file, 0, "a..b.vstpreset"},
        {"file:", false, {}, 0, ""},
        {"file:Fat.txt", false, {}, 0, ""},
        {"file:Fat", false, {}, 0, ""},
        {"file:../Fat.vstpreset", false, {}, 0, ""},
        {"file:Bass/../../Fat.vstpreset", false, {}, 0, ""},
        {"file:Bass/..", false, {}, 0, ""},
        {"file:./Fat.vstpreset", false, {}, 0, ""},
        {"file:Bass//Fat.vstpreset", false, {}, 0, ""},
        {"file:/etc/Fat.vstpreset", false, {}, 0, ""},
        {"file:C:/Fat.vstpreset", false, {}, 0, ""},
        {"file:C:Fat.vstpreset", false, {}, 0, ""},
        {"file:..\\Fat.vstpreset", false, {}, 0, ""},
        {"file:Bass\\Fat.vstpreset", false, {}, 0, ""},
        {"file:Bass/\nFat.vstpreset", false, {}, 0, ""},
    };

    for (const auto& c : cases)
    {
        const auto id = presetids::parse (c.id);
        ASSERT_EQ (id.has_value(), c.taken) << c.id;

        if (!c.taken)
            continue;

        EXPECT_EQ (id->kind, c.kind) << c.id;
        EXPECT_EQ (id->program, c.program) << c.id;
        EXPECT_EQ (id->path, c.path) << c.id;
        // Ids made from what was read give the same text back.
        EXPECT_EQ (c.kind == Kind::program ? presetids::programId (id->program)
                                           : presetids::fileId (id->path),
                   c.id);
    }

    // A NUL inside the text is no way past the checks either.
    EXPECT_FALSE (presetids::parse (std::string_view ("file:a\0/../b.vstpreset", 22)).has_value());
}

TEST (PresetFolders, ListsAndOpensOnlyFilesInsideThePluginsFolder)
{
    const auto base = juce::File::createTempFile ("presets");
    ASSERT_TRUE (base.createDirectory());
    const auto user = base.getChildFile ("user"), system = base.getChildFile ("system");
    const auto plugin = user.getChildFile ("Maker/Synth");

    for (const auto* path : {"Lead.vstpreset", "Bass/Deep.vstpreset", "notes.txt"})
        ASSERT_TRUE (plugin.getChildFile (path).create());

    // Lead exists in both roots and Pad only in this one, so the first shows which root wins and
    // the second that later roots are searched too.
    ASSERT_TRUE (system.getChildFile ("Maker/Synth/Lead.vstpreset").create());
    ASSERT_TRUE (system.getChildFile ("Maker/Synth/Pad.vstpreset").create());
    // Outside the plug-in's folder: another plug-in's file, and a secret.
    ASSERT_TRUE (user.getChildFile ("Maker/Other/Theirs.vstpreset").create());
    const auto secret = base.getChildFile ("secret.vstpreset");
    ASSERT_TRUE (secret.replaceWithText ("secret"));

    namespace fs = std::filesystem;
    const fs::path pluginPath (plugin.getFullPathName().toStdString());
    // Takes failures instead of an exception, so where links cannot be made the test goes on;
    // Escape and Elsewhere are then simply missing and resolve to nothing just the same.
    std::error_code error;
    fs::create_symlink (secret.getFullPathName().toStdString(), pluginPath / "Escape.vstpreset", error);
    fs::create_directory_symlink (user.getChildFile ("Maker/Other").getFullPathName().toStdString(),
                                  pluginPath / "Elsewhere", error);
    // This link stays inside the plug-in's folder, so it is listed: what counts is where a link
    // ends, not that it is one.
    fs::create_symlink ((pluginPath / "Lead.vstpreset").string(), pluginPath / "Alias.vstpreset", error);
    const bool links = !error;

    const juce::Array<juce::File> roots{user, system};
    const auto found = preset_folders::list (roots, "Maker", "Synth");
    juce::StringArray paths, names, categories;

    for (const auto& file : found)
    {
        paths.add (file.relativePath);
        names.add (file.name);
        categories.add (file.category);
    }

    if (links)
    {
        // Sorted by path across both roots, with Lead once although both hold it. Escape,
        // Elsewhere's file and notes.txt are absent.
        EXPECT_EQ (paths.joinIntoString ("|"),
                   "Alias.vstpreset|Bass/Deep.vstpreset|Lead.vstpreset|Pad.vstpreset");
        EXPECT_EQ (names.joinIntoString ("|"), "Alias|Deep|Lead|Pad");
        // Files at the top have an empty category, so the four entries "", "Bass", "" and "" join
        // to "|Bass||".
        EXPECT_EQ (categories.joinIntoString ("|"), "|Bass||");
    }

    struct Case
    {
        const char* path;
        juce::File expected;
    };

    const Case cases[] = {
        {"Lead.vstpreset", plugin.getChildFile ("Lead.vstpreset")}, // the user's wins
        {"Pad.vstpreset", system.getChildFile ("Maker/Synth/Pad.vstpreset")},
        {"Bass/Deep.vstpreset", plugin.getChildFile ("Bass/Deep.vstpreset")},
        {"Missing.vstpreset", {}},
        {"../Other/Theirs.vstpreset", {}},
        {"../../../secret.vstpreset", {}},
        {"Escape.vstpreset", {}},
        {"Elsewhere/Theirs.vstpreset", {}},
        {"Bass", {}},
    };

    for (const auto& c : cases)
    {
        const auto resolved = preset_folders::resolve (roots, "Maker", "Synth", c.path);
        EXPECT_EQ (resolved.value_or (juce::File()), c.expected) << c.path;
    }

    // Names of vendors and plug-ins are never paths.
    EXPECT_TRUE (preset_folders::list (roots, "..", "Maker").empty());
    EXPECT_FALSE (preset_folders::resolve (roots, "Maker/Synth", "..", "Lead.vstpreset").has_value());

    base.deleteRecursively();
}

TEST (Vst3PresetState, CarriesBothPartsOfJucesStateAndBack)
{
    const vstpreset::Preset preset{classId, bytesOf ("component"), bytesOf ("controller")};
    const auto state = vst3_preset_state::toState (preset);
    const auto back = vst3_preset_state::toPreset (state, classId);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->component, preset.component);
    EXPECT_EQ (back->controller, preset.controller);

    // The same state JUCE's VST3 hosting writes and reads.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VST3PluginState"));
    juce::MemoryBlock component;
    // MemoryBlock's own base64 form, with the byte count in front, is not the standard one that
    // juce::Base64 reads, so the two cannot be swapped.
    ASSERT_TRUE (component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()));
    EXPECT_EQ (component.toString(), "component");

    const auto noController = vst3_preset_state::toPreset (
        vst3_preset_state::toState ({classId, bytesOf ("c"), std::nullopt}), classId);
    // No controller has to come back as none, not as an empty one, or the round trip would add a
    // part the preset never had.
    ASSERT_TRUE (noController.has_value());
    EXPECT_FALSE (noController->controller.has_value());

    // Not JUCE's VST3 state (an LV2's, or garbage): no preset.
    juce::MemoryBlock other;
    // Well-formed XML in JUCE's binary wrapping, so only the tag name can give it away; the junk
    // below fails before that, as it holds no XML.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Lv2State"), other);
    EXPECT_FALSE (vst3_preset_state::toPreset (other, classId).has_value());
    EXPECT_FALSE (vst3_preset_state::toPreset (juce::MemoryBlock ("junk", 4), classId).has_value());
}

// Global and folder configuration files (reading, layout, quiet failures) and font settings records.
#include "notebook/settings.h"

#include "notebook/paths.h"
#include "notebook/recent.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::read_all;
using tessary::testing::TempHome;
using tessary::testing::write_all;

namespace {

// HOME points at a fresh temporary folder for each test.
class SettingsTest : public ::testing::Test
{
protected:
    fs::path config_file() const { return _home / ".quillstack_config.json"; }

    // Declared before _home because members are initialised in declaration order and _home takes
    // its path from it.
    TempHome _temp_home{"tessary_settings"};
    fs::path _home = _temp_home.path();
};

TEST_F(SettingsTest, GlobalConfigLivesInHome)
{
    EXPECT_EQ(global_config_path(), _home / ".quillstack_config.json");
}

TEST_F(SettingsTest, UnusableFilesReadAsEmptyObject)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> bytes; // nullopt: no file
    } const cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"not JSON", "language=pt_BR"},
        {"truncated", R"({"language": "en_US")"},
        {"a list", R"(["language", "en_US"])"},
        {"a text", R"("en_US")"},
        {"a number", "3"},
        {"null", "null"},
        {"bad UTF-8", "{\"last_file\": \"/home/S\xe3o Paulo\"}"},
    };
    // Each text goes into both the global and the folder file, and both readers must answer with
    // an empty object instead of throwing. In the last case the byte 0xE3 opens a three-byte UTF-8
    // sequence but is followed by a plain "o", so the text is not valid UTF-8 although its JSON
    // structure is complete.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go first, so the case without bytes finds none wherever it stands in the
        // list.
        fs::remove(config_file());
        fs::remove(_home / LOCAL_CONFIG_NAME);
        if (c.bytes) {
            write_all(config_file(), *c.bytes);
            write_all(_home / LOCAL_CONFIG_NAME, *c.bytes);
        }
        EXPECT_EQ(load_global_config(), Json::object());
        EXPECT_EQ(load_local_config(_home / "n.tessary"), Json::object());
    }
    // The last case left a regular file under this name, and a directory cannot be created over
    // it.
    fs::remove(config_file());
    fs::create_directory(config_file()); // a folder where the file should be
    EXPECT_EQ(load_global_config(), Json::object());
}

TEST_F(SettingsTest, DeeplyNestedFileReadsWithoutExhaustingTheStack)
{
    // A reader that called itself once per bracket would need 200000 nested calls here. The same
    // holds for freeing the value, which happens when cfg goes out of scope at the end of the
    // test. The member before the nesting must still come out intact.
    const std::size_t depth = 200000;
    write_all(config_file(),
              "{\"language\": \"en_US\", \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
    Json cfg = load_global_config();
    EXPECT_EQ(text_or(cfg, "language"), "en_US");
}

TEST_F(SettingsTest, ReadingAcceptsRawAndEscapedUtf8)
{
    write_all(config_file(), "{\"b\": \"S\xc3\xa3o\", \"a\": \"S\\u00e3o \\ud83d\\ude00\"}");
    const Json cfg = load_global_config();
    EXPECT_EQ(cfg.at("b"), "S\xc3\xa3o");
    EXPECT_EQ(cfg.at("a"), "S\xc3\xa3o \xf0\x9f\x98\x80");
    // The file names "b" before "a" on purpose: an object that sorted its keys would begin with
    // "a".
    EXPECT_EQ(cfg.begin().key(), "b"); // member order as in the file
}

TEST_F(SettingsTest, WrittenLayoutIsAsciiIndentedWithoutFinalLineFeed)
{
    const std::string path = "/home/S\xc3\xa3o Paulo/notas.tessary";
    Json cfg = Json::object();
    cfg["language"] = "en_US";
    cfg["last_file"] = path;
    cfg["emoji"] = "\xf0\x9f\x98\x80";
    cfg["editor_font"] = DEFAULT_EDITOR_FONT();
    cfg["empty"] = Json::array();
    save_global_config(cfg);

    // Members come out in the order they were set, two spaces per level, with an empty array kept
    // on one line. Characters outside ASCII are written as UTF-16 escapes, so the emoji takes two
    // of them.
    const std::string expected = "{\n"
                                 "  \"language\": \"en_US\",\n"
                                 "  \"last_file\": \"/home/S\\u00e3o Paulo/notas.tessary\",\n"
                                 "  \"emoji\": \"\\ud83d\\ude00\",\n"
                                 "  \"editor_font\": {\n"
                                 "    \"family\": \"Segoe UI Emoji\",\n"
                                 "    \"style\": \"normal\",\n"
                                 "    \"size\": 11,\n"
                                 "    \"color\": \"#000000\"\n"
                                 "  },\n"
                                 "  \"empty\": []\n"
                                 "}";
    EXPECT_EQ(read_all(config_file()), expected);
    const Json back = load_global_config();
    // The escapes exist in the file only: after reading, the object equals the one saved and the
    // path is UTF-8 text again.
    EXPECT_EQ(back, cfg);
    EXPECT_EQ(back.at("last_file").get<std::string>(), path);
}

TEST_F(SettingsTest, UpdateKeepsMembersItDoesNotKnow)
{
    write_all(config_file(), R"({"future": {"x": [1, 2]}, "language": "pt_BR", "passwords": {"/a": "pw"}})");
    update_global_config("language", "en_US");
    update_global_config("geometry", "1050x700+10+20");
    const Json cfg = load_global_config();
    std::vector<std::string> keys;
    for (const auto &[key, value] : cfg.items())
        keys.push_back(key);
    // Updating an existing member keeps its place, so "language" stays second, while a new one
    // such as "geometry" goes to the end. The members the calls did not name keep both value and
    // position.
    EXPECT_EQ(keys, (std::vector<std::string>{"future", "language", "passwords", "geometry"}));
    EXPECT_EQ(cfg.at("language"), "en_US");
    EXPECT_EQ(cfg.at("future").at("x"), Json::parse("[1, 2]"));
    EXPECT_EQ(cfg.at("passwords").at("/a"), "pw");

    // A broken file is replaced by a fresh object holding the one member.
    write_all(config_file(), "[1, 2]");
    update_global_config("last_file", "");
    EXPECT_EQ(read_all(config_file()), "{\n  \"last_file\": \"\"\n}");
}

// Opening or saving the notebook already named there changes nothing, so the file is left exactly as it is (here
// in a layout the writer would not produce); a real change is written.
TEST_F(SettingsTest, UnchangedMembersAreNotWrittenAgain)
{
    // The same name is spelled once with an escape and once with the raw letter, so an unchanged
    // value is recognised only if decoded texts are compared, not bytes. The writer would indent
    // the file and escape every such letter, so any write at all shows up as different bytes.
    const std::string hand_written =
        R"({"last_file": "/n/Caf\u00e9.tessary", "recent_files": ["/n/Café.tessary", "/o"]})";
    struct Case
    {
        const char *name;
        void (*change)();
        bool writes;
    };
    // The list holds Café first and /o second. Remembering Café again leaves that order alone,
    // while remembering /o moves it to the front and so has to be written. Forgetting /p finds
    // nothing to remove; forgetting /o shortens the list.
    const Case cases[] = {
        {"same last_file", [] { update_global_config("last_file", "/n/Café.tessary"); }, false},
        {"newest recent notebook again", [] { remember_recent_notebook("/n/Café.tessary"); }, false},
        {"forgetting one not listed", [] { forget_recent_notebook("/p"); }, false},
        {"other last_file", [] { update_global_config("last_file", "/o"); }, true},
        {"older recent notebook to the front", [] { remember_recent_notebook("/o"); }, true},
        {"forgetting one listed", [] { forget_recent_notebook("/o"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same bytes, so a write made by one case cannot hide or cause
        // a difference in the next.
        write_all(config_file(), hand_written);
        c.change();
        if (c.writes)
            EXPECT_NE(read_all(config_file()), hand_written);
        else
            EXPECT_EQ(read_all(config_file()), hand_written);
    }
}

TEST_F(SettingsTest, FailedWritesAreIgnored)
{
    ::setenv("HOME", (_home / "no such folder").c_str(), 1);
    // Neither call may throw, nor create the missing folder to make room for the file. The later
    // load then finds no file and falls back to the empty object.
    save_global_config(Json{{"language", "en_US"}});
    update_global_config("language", "en_US");
    EXPECT_FALSE(fs::exists(_home / "no such folder"));
    EXPECT_EQ(load_global_config(), Json::object());

    // The folder file lies beside the notebook, so a notebook path in a missing folder leaves no
    // place to write it.
    save_local_config(_home / "missing" / "n.tessary", Json{{"tree_state", Json::object()}});
    EXPECT_FALSE(fs::exists(_home / "missing"));
}

TEST_F(SettingsTest, FolderConfigIsSharedAndWrittenWhole)
{
    const fs::path folder = _home / "Caf\xc3\xa9";
    fs::create_directories(folder);
    write_all(folder / LOCAL_CONFIG_NAME, R"({"tree_state": {}, "other": 1})");

    const Json first{{"tree_state", {{"expanded", Json::array({Json::array({"A"})})}, {"selected", {"A"}}}}};
    // Unlike update_global_config, which keeps members it was not given, this replaces the whole
    // object: what the caller leaves out is lost, even if another notebook's save put it there.
    save_local_config(folder / "one.tessary", first);
    EXPECT_EQ(load_local_config(folder / "one.tessary"), first); // "other" is gone

    const Json second{{"tree_state", {{"expanded", Json::array()}, {"selected", Json::array()}}}};
    // Saved through one notebook and read through the other: the file belongs to the folder, so
    // the last save wins for every notebook in it.
    save_local_config(folder / "two.tessary", second);
    EXPECT_EQ(load_local_config(folder / "one.tessary"), second);
    EXPECT_EQ(read_all(folder / LOCAL_CONFIG_NAME),
              "{\n  \"tree_state\": {\n    \"expanded\": [],\n    \"selected\": []\n  }\n}");

    // The same object again leaves the file as it is (here in a layout of its own); another member is dropped.
    const std::string hand_written = R"({"tree_state": {"expanded": [], "selected": []}})";
    write_all(folder / LOCAL_CONFIG_NAME, hand_written);
    save_local_config(folder / "two.tessary", second);
    EXPECT_EQ(read_all(folder / LOCAL_CONFIG_NAME), hand_written);
    write_all(folder / LOCAL_CONFIG_NAME, R"({"tree_state": {"expanded": [], "selected": []}, "other": 1})");
    save_local_config(folder / "two.tessary", second);
    EXPECT_EQ(load_local_config(folder / "two.tessary"), second);
}

TEST(FontSettings, MergingOverDefaults)
{
    // A saved member replaces the default in the default's place, and a member the defaults lack
    // goes to the end. With a saved weight and colour for the tree, the colour stays fourth and
    // "weight" comes fifth. The "whole records" case lists its members in another order and still
    // comes out as family, style, size, color.
    struct Case
    {
        const char *name;
        const char *cfg;
        const char *editor; // expected editor record
        const char *tree;   // expected tree record
    } const cases[] = {
        {"nothing saved", "{}", R"({"family": "Segoe UI Emoji", "style": "normal", "size": 11, "color": "#000000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#000000"})"},
        {"only a size", R"({"editor_font": {"size": 14}})",
         R"({"family": "Segoe UI Emoji", "style": "normal", "size": 14, "color": "#000000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#000000"})"},
        {"unknown members carried", R"({"tree_font": {"weight": 600, "color": "#112233"}})",
         R"({"family": "Segoe UI Emoji", "style": "normal", "size": 11, "color": "#000000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#112233", "weight": 600})"},
        {"not objects count as absent", R"({"editor_font": "Arial", "tree_font": [1]})",
         R"({"family": "Segoe UI Emoji", "style": "normal", "size": 11, "color": "#000000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#000000"})"},
        {"whole records", R"({"editor_font": {"color": "#ff0000", "family": "Mono", "size": 9, "style": "bold"}})",
         R"({"family": "Mono", "style": "bold", "size": 9, "color": "#ff0000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#000000"})"},
        {"configuration not an object", "[]",
         R"({"family": "Segoe UI Emoji", "style": "normal", "size": 11, "color": "#000000"})",
         R"({"family": "Segoe UI", "style": "normal", "size": 10, "color": "#000000"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json cfg = Json::parse(c.cfg);
        const Json editor = get_editor_font_cfg(cfg);
        const Json tree = get_tree_font_cfg(cfg);
        // Member order matters for what gets written back, so compare the text too.
        EXPECT_EQ(editor.dump(), Json::parse(c.editor).dump());
        // Parsing and dumping the expected text removes its spacing, so the comparison sees just
        // members, values and order.
        EXPECT_EQ(tree.dump(), Json::parse(c.tree).dump());
    }
}

TEST(FontSettings, MergedRecordIsFresh)
{
    Json cfg = Json::parse(R"({"editor_font": {"size": 14}})");
    Json merged = get_editor_font_cfg(cfg);
    // Changes to the merged record must reach neither the configuration it came from nor the
    // shared defaults. If they did, the later calls would return 30 or "X" instead of 14 and the
    // default family.
    merged["size"] = 30;
    merged["family"] = "X";
    EXPECT_EQ(cfg.at("editor_font").dump(), R"({"size":14})");
    EXPECT_EQ(DEFAULT_EDITOR_FONT().at("family"), "Segoe UI Emoji");
    EXPECT_EQ(get_editor_font_cfg(cfg).at("size"), 14);
}

TEST(FontSettings, FontTuple)
{
    // Style words must match exactly: "Bold" and "bold italic" set neither flag. A size that is
    // not a number, true included, gives 0; a fraction is cut, so 12.9 becomes 12; a number too
    // large for a 32-bit int stops at 2147483647. A family that is not text becomes empty.
    struct Case
    {
        const char *record;
        // Fields in order: family, size, bold, italic.
        FontTuple expected;
    } const cases[] = {
        {R"({"family": "Segoe UI", "style": "normal", "size": 10})", {"Segoe UI", 10, false, false}},
        {R"({"family": "A", "style": "bold", "size": 12})", {"A", 12, true, false}},
        {R"({"family": "A", "style": "italic", "size": 12})", {"A", 12, false, true}},
        {R"({"family": "A", "style": "bolditalic", "size": 12})", {"A", 12, true, true}},
        {R"({"family": "A", "style": "Bold", "size": 12})", {"A", 12, false, false}},
        {R"({"family": "A", "style": "bold italic", "size": 12})", {"A", 12, false, false}},
        {R"({"family": "A", "style": 1, "size": 12})", {"A", 12, false, false}},
        {R"({"family": "A", "size": 12})", {"A", 12, false, false}},
        {R"({"family": "A", "style": "normal", "size": "12"})", {"A", 0, false, false}},
        {R"({"family": "A", "style": "normal", "size": true})", {"A", 0, false, false}},
        {R"({"family": "A", "style": "normal", "size": 12.9})", {"A", 12, false, false}},
        {R"({"family": "A", "style": "normal", "size": 99999999999})", {"A", 2147483647, false, false}},
        {R"({"family": 7, "style": "normal", "size": 12})", {"", 12, false, false}},
        {R"({})", {"", 0, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        const FontTuple ft = font_tuple(Json::parse(c.record));
        EXPECT_EQ(ft.family, c.expected.family);
        EXPECT_EQ(ft.size, c.expected.size);
        EXPECT_EQ(ft.bold, c.expected.bold);
        EXPECT_EQ(ft.italic, c.expected.italic);
    }
}

TEST(FontSettings, TextOr)
{
    // The fallback is used for a missing member and also for one that is not text, null included.
    // It is an empty text when the caller gives none.
    const Json obj = Json::parse(R"({"a": "x", "n": 1, "z": null})");
    EXPECT_EQ(text_or(obj, "a"), "x");
    EXPECT_EQ(text_or(obj, "n", "fb"), "fb");
    EXPECT_EQ(text_or(obj, "z", "fb"), "fb");
    EXPECT_EQ(text_or(obj, "missing", "fb"), "fb");
    // An array that contains "a" has no member "a", and neither does a bare text "a". Both must
    // take the fallback rather than fail, so callers need not check for an object first.
    EXPECT_EQ(text_or(Json::array({"a"}), "a", "fb"), "fb");
    EXPECT_EQ(text_or(Json("a"), "a"), "");
}

} // namespace

// Spelling members: absent means on with the interface language's dictionary; anything but false keeps it on.
TEST(SpellingSettings, MembersAndDefaults)
{
    struct Case
    {
        const char *name;
        const char *cfg;
        bool on;
        const char *language;
    };
    // The dictionary is "spell_language" if that is text, otherwise "language", otherwise pt_BR.
    // With "spell_language" 3 and "language" en_US the number is passed over and en_US is used. Of
    // the checks, false alone switches spelling off; the text "no" does not.
    const Case cases[] = {
        {"empty record", "{}", true, "pt_BR"},
        {"not an object", "[1]", true, "pt_BR"},
        {"interface language only", R"({"language": "en_US"})", true, "en_US"},
        {"off", R"({"spell_check": false, "language": "en_US"})", false, "en_US"},
        {"on", R"({"spell_check": true})", true, "pt_BR"},
        {"a check that is not true or false", R"({"spell_check": "no"})", true, "pt_BR"},
        {"own dictionary", R"({"language": "pt_BR", "spell_language": "en_US"})", true, "en_US"},
        {"dictionary that is not text", R"({"language": "en_US", "spell_language": 3})", true, "en_US"},
        {"off keeps the chosen dictionary", R"({"spell_check": false, "spell_language": "en_US"})", false, "en_US"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json cfg = Json::parse(c.cfg);
        // The two answers are independent: with the check off, the language is still worked out by
        // the same rules and is not blanked.
        EXPECT_EQ(spelling_on(cfg), c.on);
        EXPECT_EQ(spelling_language(cfg), c.language);
    }
}

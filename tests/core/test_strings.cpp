// String tables, language files, `t` formatting and the resource folder lookup.
#include "notebook/strings.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// Runs first in the program (and alone under ctest): the Portuguese table answers before any init_locale call.
TEST(StringsAtLoad, PortugueseIsInForceBeforeInit)
{
    EXPECT_EQ(t("dlg_cancel"), "Cancelar");
    EXPECT_EQ(t("status_saved", {{"path", "/x"}}), "Salvo: /x");
}

std::set<std::string> placeholders(const std::string &text)
{
    std::set<std::string> names;
    // Matches a brace pair with no brace inside and captures what lies between, so "Aberto:
    // {path}{enc}" gives enc and path. It is static to be compiled once, as this runs for each
    // text of both tables.
    static const std::regex field(R"(\{([^{}]*)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    // A set drops order and repeats, so a translation may move a field or use it twice and still
    // compare equal.
    return names;
}

TEST(BuiltinTables, SameKeysAndPlaceholdersInBothLanguages)
{
    const StringTable &pt = BUILTIN_PT_BR();
    const StringTable &en = BUILTIN_EN_US();
    // The 180 keys of the interface plus the texts of features added since, listed per feature.
    const std::vector<std::string> added{
        // recovery copies and the recent notebooks menu
        "dlg_recover_title",
        "dlg_recover_msg",
        "dlg_recover_untitled_msg",
        "status_recovered",
        "err_recover_read",
        "file_recent",
        "file_recent_empty",
        // the notebook file changed on disk, a second window, conflict copies
        "dlg_disk_changed_title",
        "dlg_disk_changed_msg",
        "btn_overwrite",
        "btn_reload",
        "btn_save_as",
        "status_reloaded",
        "status_disk_changed",
        "dlg_open_elsewhere_title",
        "dlg_open_elsewhere_msg",
        "status_conflict_copies",
        // an event handler that failed without ending the program
        "err_unexpected",
        // encrypted notebooks: plain copies asked first, a password the store did not keep
        "dlg_plain_copy_title",
        "dlg_plain_copy_msg",
        "dlg_enc_active_unsaved_msg",
        // the .qsk export: characters the legacy format cannot hold
        "warn_qsk_loss",
        "btn_export_anyway",
        // a notebook whose file went, an encrypted notebook changed on disk, open errors in the interface language
        "dlg_file_gone_title",
        "dlg_file_gone_msg",
        "status_file_gone",
        "dlg_pwd_reload_msg",
        "status_reload_declined",
        "err_open_not_found",
        "err_open_no_access",
        "err_open_not_file",
        "err_open_empty",
        "err_open_not_notebook",
        "err_open_damaged",
        "err_open_changing",
        "err_open_failed",
        // recovery copies kept, offered and reported
        "file_recover",
        "dlg_recover_changed_msg",
        "dlg_recover_kept_title",
        "dlg_recover_kept_msg",
        "dlg_recover_kept_none",
        "recover_kept_untitled",
        "status_recovery_kept",
        "status_recovery_failed",
        // undo in the tree, the Edit menu, objects placed more than once in a note
        "menu_edit",
        "edit_undo",
        "edit_redo",
        "status_img_placement_removed",
        "status_doc_placement_removed",
        // Markdown folders and CherryTree notebooks
        "file_export_md",
        "file_import_md",
        "file_import_cherrytree",
        "dlg_export_md",
        "dlg_import_md",
        "dlg_import_cherrytree",
        "status_md",
        "exp_md_title",
        "exp_md_msg",
        "imp_done_title",
        "imp_md_msg",
        "imp_ct_msg",
        // merging two versions of a notebook, pictures arriving after it
        "merge_conflict_title",
        "btn_merge",
        "dlg_disk_changed_merge_msg",
        "status_merged",
        "status_merged_conflicts",
        "dlg_merge_conflicts_title",
        "dlg_merge_conflicts_msg",
        "status_copies_merged",
        "dlg_copies_merged_msg",
        "err_merge_copy",
        "status_attachments_missing",
        "obj_missing",
        // find and replace in the note and in all notes
        "edit_find_replace",
        "edit_find_next",
        "edit_find_previous",
        "edit_replace_in_notes",
        "lbl_find",
        "lbl_replace_with",
        "lbl_match_case",
        "lbl_whole_word",
        "lbl_find_count",
        "lbl_find_total",
        "lbl_find_none",
        "btn_find_previous",
        "btn_find_next",
        "btn_replace",
        "btn_replace_all",
        "btn_replace_in_notes",
        "btn_close_find",
        "status_replaced",
        "dlg_replace_notes_title",
        "dlg_replace_notes_msg",
        "dlg_replace_notes_row",
        "dlg_replace_notes_more",
        "dlg_replace_notes_none",
        "status_replaced_notes",
        "status_texts_undone",
        "status_texts_redone",
        "status_texts_undone_kept",
        "status_texts_redone_kept",
        // names for screen readers, tooltips, the About box's versions, the face Settings shows as drawn
        "a11y_search_field",
        "a11y_search_clear",
        "a11y_results",
        "a11y_results_none",
        "a11y_results_one",
        "a11y_results_many",
        "a11y_tree",
        "a11y_sort",
        "a11y_add_note",
        "a11y_add_child",
        "a11y_move_up",
        "a11y_move_down",
        "a11y_move_left",
        "a11y_move_right",
        "a11y_insert_image",
        "a11y_insert_doc",
        "a11y_rename",
        "a11y_delete",
        "a11y_with_key",
        "a11y_editor",
        "a11y_img_preview",
        "about_version",
        "about_qt",
        "settings_face_drawn",
        "settings_face_drawn_tip",
        // the keyboard: the Edit and View menus, closing the notebook, the editor's menu
        "edit_cut",
        "edit_copy",
        "edit_paste",
        "edit_select_all",
        "edit_search",
        "menu_view",
        "view_zoom_in",
        "view_zoom_out",
        "view_zoom_reset",
        "view_tree_zoom_in",
        "view_tree_zoom_out",
        "view_tree_zoom_reset",
        "view_next_pane",
        "file_close",
        "status_closed",
        "ctx_undo_edit",
        "ctx_redo",
        "ctx_select_all",
        // spelling as you type: the editor's context menu and the Settings choice
        "ctx_spell_add",
        "ctx_spell_ignore",
        "ctx_spell_none",
        "settings_spelling",
        "settings_spelling_interface",
        "settings_spelling_off",
        "status_spell_not_saved",
        // links between notes and going to a note
        "note_goto",
        "dlg_goto_title",
        "dlg_goto_placeholder",
        "dlg_link_missing_title",
        "dlg_link_missing_msg",
        "dlg_link_choose_title",
        "dlg_link_choose_msg",
        "dlg_links_update_title",
        "dlg_links_update_msg",
        "status_links_updated",
    };
    for (const std::string &key : added) {
        EXPECT_TRUE(pt.contains(key)) << key;
        EXPECT_TRUE(en.contains(key)) << key;
    }
    EXPECT_EQ(pt.size(), 180u + added.size());
    EXPECT_EQ(en.size(), 180u + added.size());
    for (const auto &[key, text] : pt) {
        SCOPED_TRACE(key);
        const auto other = en.find(key);
        ASSERT_NE(other, en.end());
        EXPECT_EQ(placeholders(text), placeholders(other->second));
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(other->second.empty());
    }
}

TEST(BuiltinTables, EveryTextFillsWithItsOwnPlaceholders)
{
    // A built-in text that fails to format (a stray brace, a typo in a field) would show its raw braces.
    for (const StringTable *table : {&BUILTIN_EN_US(), &BUILTIN_PT_BR()}) {
        // t takes no table, so the language has to be switched to reach each one. The choice
        // compares addresses and so relies on BUILTIN_PT_BR() returning the same object on each
        // call.
        init_locale(table == &BUILTIN_PT_BR() ? "pt_BR" : "en_US");
        for (const auto &[key, text] : *table) {
            SCOPED_TRACE(key);
            // With an empty argument list t returns the text without formatting it. This extra
            // value makes texts that have no fields go through the formatter too, where a stray
            // brace would be noticed.
            std::vector<std::pair<std::string, std::string>> args{{"unused_value", "?"}};
            for (const std::string &name : placeholders(text))
                args.emplace_back(name, "<" + name + ">");
            // The inserted values contain no braces: "Salvo: {path}" becomes "Salvo: <path>". A
            // brace found in the result therefore comes from the text itself.
            const std::string filled = t(key, args);
            EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << filled;
        }
    }
    // The language in force is shared by the whole process, so it goes back to the one the program
    // starts with.
    init_locale("pt_BR");
}

TEST(BuiltinTables, SampleTextsAndLanguages)
{
    EXPECT_EQ(BUILTIN_EN_US().at("settings_choose_color"), "Choose color…");
    EXPECT_EQ(BUILTIN_PT_BR().at("dlg_no"), "Não");
    EXPECT_EQ(BUILTIN_EN_US().at("about_desc"), "Note manager with images,\ndocuments and encryption.");
    EXPECT_EQ(BUILTIN_PT_BR().at("status_opened"), "Aberto: {path}{enc}");
    // Comparing vectors also checks the order, with Portuguese first.
    const std::vector<std::pair<std::string, std::string>> expected{{"pt_BR", "Português (Brasil)"},
                                                                    {"en_US", "English (US)"}};
    EXPECT_EQ(AVAILABLE_LANGUAGES(), expected);
}

// A private resource folder with an empty locales/; language files are written per test.
class LocaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the lookup pointed at an empty folder, the language files of the build tree cannot
        // change the results; until a test writes a file, the built-in tables answer alone.
        fs::create_directories(_dir / "locales");
        set_resource_dir_for_testing(_dir);
    }
    void TearDown() override
    {
        // The override is cleared before the language is loaded again; the other way round, pt_BR
        // would pick up a file the test left in its own folder.
        set_resource_dir_for_testing({});
        init_locale("pt_BR");
    }
    void write_lng(const std::string &code, const std::string &bytes)
    {
        write_all(_dir / "locales" / (code + ".lng"), bytes);
    }
    // Declared before _dir, which is initialized from its path.
    TempDir _temp{"tessary_strings"};
    fs::path _dir = _temp.path();
};

TEST_F(LocaleTest, LanguageCodeChoosesTable)
{
    // Just the exact code pt_BR selects Portuguese. Another case, the short form, a trailing space
    // and an empty code all end at English.
    struct Case
    {
        const char *code;
        bool portuguese;
    } const cases[] = {{"pt_BR", true},  {"en_US", false}, {"fr_FR", false}, {"", false},
                       {"pt_br", false}, {"pt", false},    {"pt_BR ", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("code '") + c.code + "'");
        EXPECT_EQ(_load_locale(c.code), c.portuguese ? BUILTIN_PT_BR() : BUILTIN_EN_US());
    }
}

TEST_F(LocaleTest, TextLookupAndFormatting)
{
    // The built-in texts are well formed, so the odd brace cases come from a language file. Its
    // keys are new ones, which leaves texts such as status_saved as built in for the other rows.
    write_lng("en_US", R"({"lone_open": "a { b {path}", "lone_close": "a } b {path}", "doubled": "{{x}} {path} }}",
        "positional": "{0} {path}", "empty_field": "{} {path}", "spec_field": "{path:>3}", "repeat": "{path}/{path}",
        "unclosed": "{path"})");
    init_locale("en_US");
    // Formatting is all or nothing: one field without a value, or one malformed brace, returns the
    // whole text untouched, so status_opened with just a path gives "Opened: {path}{enc}". Doubled
    // braces shrink to single ones when values are given, so "{{x}} {path} }}" becomes "{x} p }",
    // but stay doubled without values. Inserted values are not scanned again, which lets a path
    // contain braces.
    struct Case
    {
        const char *name;
        const char *key;
        std::vector<std::pair<std::string, std::string>> args;
        const char *expected;
    } const cases[] = {
        {"missing key", "no_such_key", {}, "no_such_key"},
        {"missing key with values", "no_such_key", {{"path", "p"}}, "no_such_key"},
        {"no values keeps placeholders", "status_saved", {}, "Saved: {path}"},
        {"value filled", "status_saved", {{"path", "C:/n.tessary"}}, "Saved: C:/n.tessary"},
        {"only another value", "status_saved", {{"other", "x"}}, "Saved: {path}"},
        {"unused value ignored", "dlg_cancel", {{"x", "1"}}, "Cancel"},
        {"two fields", "status_opened", {{"path", "/a"}, {"enc", " 🔒"}}, "Opened: /a 🔒"},
        {"one of two fields missing", "status_opened", {{"path", "/a"}}, "Opened: {path}{enc}"},
        {"value with braces is not reformatted", "status_saved", {{"path", "{enc}}"}}, "Saved: {enc}}"},
        {"lone open brace", "lone_open", {{"path", "p"}}, "a { b {path}"},
        {"lone close brace", "lone_close", {{"path", "p"}}, "a } b {path}"},
        {"doubled braces", "doubled", {{"path", "p"}}, "{x} p }"},
        {"doubled braces without values", "doubled", {}, "{{x}} {path} }}"},
        {"positional field", "positional", {{"path", "p"}}, "{0} {path}"},
        {"empty field", "empty_field", {{"path", "p"}}, "{} {path}"},
        {"format spec is not supported", "spec_field", {{"path", "p"}}, "{path:>3}"},
        {"repeated field", "repeat", {{"path", "p"}}, "p/p"},
        {"unclosed field", "unclosed", {{"path", "p"}}, "{path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t(c.key, c.args), c.expected);
    }
    // The initializer-list form answers the same.
    EXPECT_EQ(t("status_saved", {{"path", "x"}}), "Saved: x");
    EXPECT_EQ(t("status_saved", {}), "Saved: {path}");
}

TEST_F(LocaleTest, LanguageFileLaidOverBuiltinTable)
{
    // Entries are laid over one at a time: a number or a null is passed over without rejecting the
    // texts beside it.
    write_lng("pt_BR", R"({"menu_file": "Arquivos", "only_here": "extra", "dlg_ok": 5, "dlg_no": null})");
    write_lng("fr_FR", "{\"menu_file\": \"Fichier\", \"menu_help\": \"Aide \xc3\xa0 {x}\"}");
    StringTable pt = _load_locale("pt_BR");
    EXPECT_EQ(pt.at("menu_file"), "Arquivos");
    EXPECT_EQ(pt.at("only_here"), "extra");
    EXPECT_EQ(pt.at("dlg_ok"), "OK"); // not a text: the built-in one stays
    EXPECT_EQ(pt.at("dlg_no"), "Não");
    EXPECT_EQ(pt.at("menu_note"), "Nota");
    EXPECT_EQ(pt.size(), BUILTIN_PT_BR().size() + 1); // the file's one key of its own joins the built-in ones

    StringTable fr = _load_locale("fr_FR"); // an unknown code starts from English
    EXPECT_EQ(fr.at("menu_file"), "Fichier");
    EXPECT_EQ(fr.at("menu_help"), "Aide à {x}");
    EXPECT_EQ(fr.at("menu_note"), "Note");

    // Puts the merged table in force for t, where a text from the file is formatted like a
    // built-in one. The next init_locale call replaces it, so nothing of the French file remains.
    init_locale("fr_FR");
    EXPECT_EQ(t("menu_help", {{"x", "1"}}), "Aide à 1");
    init_locale("pt_BR");
    EXPECT_EQ(t("menu_file"), "Arquivos");
}

TEST_F(LocaleTest, BrokenLanguageFileGivesBuiltinTable)
{
    // A file that cannot be read as a JSON object is dropped whole, even where a usable menu_file
    // comes before the damage. \xff occurs nowhere in UTF-8, and \xc3 needs a continuation byte
    // but meets the closing quote.
    struct Case
    {
        const char *name;
        std::string bytes;
    } const cases[] = {
        {"JSON list", R"(["menu_file", "X"])"},
        {"JSON text", R"("menu_file")"},
        {"bad JSON", R"({"menu_file": "X",)"},
        {"bad UTF-8 in a text", "{\"menu_file\": \"X\xff\"}"},
        {"truncated UTF-8 sequence", "{\"menu_file\": \"\xc3\"}"},
        {"empty file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_lng("en_US", c.bytes);
        EXPECT_EQ(_load_locale("en_US"), BUILTIN_EN_US());
    }
    // The last row's file has to go before a folder can take its name.
    fs::remove(_dir / "locales" / "en_US.lng");
    fs::create_directory(_dir / "locales" / "en_US.lng"); // unreadable as a file
    EXPECT_EQ(_load_locale("en_US"), BUILTIN_EN_US());
}

// Saves and restores one environment variable around a test.
class ScopedEnv
{
public:
    explicit ScopedEnv(const char *name) : _name(name)
    {
        // The value is copied because the pointer from getenv may stop being valid once the
        // variable is set again. A variable that was not set leaves _old empty, which the
        // destructor tells apart from one set to an empty text.
        if (const char *v = std::getenv(name))
            _old = v;
    }
    ~ScopedEnv()
    {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object, as a string literal does.
    const char *_name;
    std::optional<std::string> _old;
};

TEST(ResourceDir, LookupOrder)
{
    // Created before the first change, so its destructor puts the variable back however the test
    // ends.
    ScopedEnv env("TESSARY_RESOURCE_DIR");
    ::unsetenv("TESSARY_RESOURCE_DIR");
    set_resource_dir_for_testing({});
    // The build tree copies resources/ beside the binaries; this test binary lives one level below.
    std::error_code ec;
    // Compares which folder the paths lead to, not how they are spelled. With the error code
    // passed in, a missing folder gives false and a failed check instead of an exception.
    EXPECT_TRUE(fs::equivalent(resource_dir(), fs::path(TESSARY_BINARY_DIR) / "resources", ec)) << resource_dir();
    EXPECT_TRUE(fs::is_directory(resource_dir() / "locales"));

    ::setenv("TESSARY_RESOURCE_DIR", "/tmp/tessary-env-resources", 1);
    // The folder named by the variable need not exist; its path is returned as given.
    EXPECT_EQ(resource_dir(), fs::path("/tmp/tessary-env-resources"));
    ::setenv("TESSARY_RESOURCE_DIR", "", 1); // empty counts as unset
    EXPECT_TRUE(fs::equivalent(resource_dir(), fs::path(TESSARY_BINARY_DIR) / "resources", ec));

    ::setenv("TESSARY_RESOURCE_DIR", "/tmp/tessary-env-resources", 1);
    set_resource_dir_for_testing("/tmp/tessary-test-resources");
    // Both sources are set here, and the testing override wins over the environment.
    EXPECT_EQ(resource_dir(), fs::path("/tmp/tessary-test-resources"));
    // ScopedEnv covers just the variable, so the override has to be cleared by hand for later
    // tests.
    set_resource_dir_for_testing({});
}

TEST(ResourceDir, ExecutablePathIsThisProgram)
{
    const fs::path exe = executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute()) << exe;
    // Tied to the name of the test binary; renaming that target means changing this text too.
    EXPECT_EQ(exe.filename(), fs::path("test_strings")) << exe;
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(exe, ec)) << exe;
}

} // namespace

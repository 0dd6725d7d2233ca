// File > Recent notebooks: filled from the global configuration, newest first; a pick opens as Open does.
#include "tests/gui/support/window_fixture.h"

#include "notebook/paths.h"
#include "notebook/recent.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"

#include <QMenu>
#include <QtTest>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *ONE_NOTE = R"({"notes": [{"title": "A", "content": "alpha"}], "last_note": 1})";

// Refills the menu directly, so no menu has to be shown, and marks disabled items with " (off)".
// One list comparison then checks text, order and enabled state together, as with the disabled
// "(none)" line of an empty list.
QStringList entries(QuillstackApp &w)
{
    w._fill_recent_menu();
    QStringList out;
    for (QAction *a : w._menu_recent->actions())
        out << a->text() + (a->isEnabled() ? "" : " (off)");
    return out;
}

// Compares against the action's own text, in which a literal "&" is doubled, so a path holding "&"
// has to be passed with "&&". Gives nullptr when nothing matches.
QAction *entry(QuillstackApp &w, const QString &text)
{
    w._fill_recent_menu();
    for (QAction *a : w._menu_recent->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestRecentNotebooks : public QObject
{
    Q_OBJECT

private slots:
    void opened_and_saved_notebooks_listed_newest_first();
    void picking_asks_like_open_and_drops_missing_files();
};

void TestRecentNotebooks::opened_and_saved_notebooks_listed_newest_first()
{
    WindowFixture f;
    fs::path a = f.path("r/a.tessary"), b = f.path("r/b & c.tessary"), n = f.path("r/new.tessary");
    f.write_notebook(a, ONE_NOTE);
    f.write_notebook(b, ONE_NOTE);
    f.write_global_config(Json{{"language", "en_US"}, {"mine", "kept"}});
    QuillstackApp &w = f.open();
    QCOMPARE(entries(w), QStringList{"(none) (off)"});
    QVERIFY(w._load_file(path_to_utf8(a)));
    QVERIFY(w._load_file(path_to_utf8(b)));
    // The second load of a has to move it to the front, not list it twice: after a, b, a the order
    // is a, b, and the new file then goes ahead of both.
    QVERIFY(w._load_file(path_to_utf8(a)));
    f.prompts().answer_save(WindowFixture::q(n));
    w._new_file();
    // "&" is shown as itself, not as a keyboard mnemonic.
    QString b_text = WindowFixture::q(b);
    b_text.replace("&", "&&");
    QCOMPARE(entries(w), (QStringList{WindowFixture::q(n), WindowFixture::q(a), b_text}));
    // Saving n, which already heads the list, must leave it there.
    QVERIFY(w._save_file());
    Json cfg = f.global_config();
    QCOMPARE(recent_notebooks(cfg).front(), path_to_utf8(n));
    QCOMPARE(cfg["mine"].get<std::string>(), std::string("kept")); // other members survive
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
}

void TestRecentNotebooks::picking_asks_like_open_and_drops_missing_files()
{
    WindowFixture f;
    fs::path a = f.path("p/a.tessary"), gone = f.path("p/gone.tessary");
    f.write_notebook(a, ONE_NOTE);
    // The path added last counts as newest, so a comes before gone. No file is ever written for
    // gone.
    Json cfg = with_recent_notebook(Json::object(), path_to_utf8(gone));
    cfg = with_recent_notebook(cfg, path_to_utf8(a));
    f.write_global_config(cfg);
    QuillstackApp &w = f.open();

    // Unsaved changes: the question Open asks; No keeps everything.
    w._modified = true;
    f.prompts().answer_yes_no(false, QStringLiteral("Descartar alterações?"));
    entry(w, WindowFixture::q(a))->trigger();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    // Still no path, so the refused pick did not load a.
    QVERIFY(!w._filepath);
    // Cleared by hand so that the next pick goes through without a question, as no answer is
    // queued for one.
    w._modified = false;

    entry(w, WindowFixture::q(a))->trigger();
    QCOMPARE(*w._filepath, path_to_utf8(a));
    QCOMPARE(w._data.notes.size(), std::size_t(1));

    // A file that is gone: the usual message, and it leaves the list; the open notebook stays.
    f.prompts().expect_error(QStringLiteral("Não foi possível abrir"));
    entry(w, WindowFixture::q(gone))->trigger();
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(*w._filepath, path_to_utf8(a));
    // The list was two entries long, so this shows that the failed pick removed gone and nothing
    // else.
    QCOMPARE(entries(w), QStringList{WindowFixture::q(a)});
}

QTEST_MAIN(TestRecentNotebooks)
#include "test_recent_notebooks.moc"

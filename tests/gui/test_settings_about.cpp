// The Settings and About commands of the window: what a Cancel or a Save leaves behind, and the About box.
#include "tests/gui/support/window_fixture.h"

#include "app/about.h"
#include "app/menu_keys.h"
#include "app/settings_dialog.h"
#include "app/text_faces.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <fstream>
#include <functional>
#include <sstream>

using namespace tessary;
using namespace tessary::testing;

namespace {

// Returns the first visible top-level widget of the given type, or null when none is up. The
// visibility test passes over a dialog that is closed but not yet deleted.
template <typename Dialog> Dialog *shown_dialog()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<Dialog *>(top); d && d->isVisible())
            return d;
    return nullptr;
}

// Runs `act` on the settings dialog once its modal loop runs, so the command under test never blocks.
void when_settings_open(std::function<void(SettingsDialog &)> act)
{
    // Must be set up before the command that opens the dialog: that command returns only once the
    // dialog is done, and its modal event loop is what fires this timer. The timer has no parent,
    // so the callback disposes of it.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        SettingsDialog *dlg = shown_dialog<SettingsDialog>();
        if (!dlg)
            return;
        // Stopped before `act` runs, so that a tick in an event loop started by `act` cannot run
        // it twice. Deletion is deferred because this lambda, which holds `act`, belongs to the
        // timer's own connection.
        poll->stop();
        poll->deleteLater();
        act(*dlg);
    });
    poll->start();
}

// Every field of the dialog changed, nothing saved.
void change_everything(SettingsDialog &dlg)
{
    // Entry 1 is en_US and entry 0 pt_BR, so with STORED_FONTS in force this is a real change.
    dlg.language_box()->setCurrentIndex(1);
    for (const char *tag : {"editor", "tree"}) {
        const SettingsDialog::FontTab &tab = dlg.font_tab(tag);
        tab.family->setCurrentText(QStringLiteral("Courier"));
        tab.style->setCurrentIndex(3);
        tab.size->set_text_value(QStringLiteral("40"));
    }
}

// The two fonts differ in every member, so a mix-up of editor and tree shows in the comparisons.
const char *const STORED_FONTS = R"({"language": "pt_BR",
  "editor_font": {"family": "Segoe UI Emoji", "size": 15, "style": "bold", "color": "#112233"},
  "tree_font": {"family": "DejaVu Sans", "size": 13, "style": "italic", "color": "#445566"}})";

// The texts Qt itself gives a question box's standard buttons and the file dialog's name label.
QStringList qt_own_texts()
{
    // The box is never shown; its buttons already have their texts once it is built.
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    QStringList texts;
    // A fixed order, which the expected lists in qt_texts_follow_the_language repeat, with the
    // name label last. The ampersands marking keyboard shortcuts are stripped.
    for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
        texts << box.button(b)->text().remove(QLatin1Char('&'));
    QFileDialog dialog;
    // A native dialog would have no Qt label to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Found by the object name Qt gives it internally. If that lookup fails, an empty string goes
    // into the list, so the comparison fails instead of a null pointer being read.
    auto *name_label = dialog.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    texts << (name_label ? name_label->text().remove(QLatin1Char('&')) : QString());
    return texts;
}

} // namespace

class TestSettingsAbout : public QObject
{
    Q_OBJECT

private slots:
    void cancel_or_close_writes_and_applies_nothing_data();
    void cancel_or_close_writes_and_applies_nothing();
    void save_applies_the_record_read_at_opening();
    void english_applies_to_later_boxes_only();
    void qt_texts_follow_the_language();
    void about_box();
};

void TestSettingsAbout::cancel_or_close_writes_and_applies_nothing_data()
{
    QTest::addColumn<bool>("by_close_button");
    QTest::newRow("Cancel") << false;
    QTest::newRow("window's close button") << true;
}

void TestSettingsAbout::cancel_or_close_writes_and_applies_nothing()
{
    QFETCH(bool, by_close_button);
    WindowFixture f;
    f.write_global_config(Json::parse(STORED_FONTS));
    QuillstackApp &w = f.open();
    // Taken after the window has opened, so anything start-up itself writes is already part of the
    // baseline.
    const std::string before = read_all(global_config_path());
    const Json cfg_before = w._global_cfg;
    const QFont editor_font = w.editor->font();
    const QFont tree_font = w.tree->font();

    when_settings_open([by_close_button](SettingsDialog &dlg) {
        change_everything(dlg);
        if (by_close_button)
            dlg.close();
        else
            dlg.cancel_button()->click();
    });
    w._open_settings();

    // Compares raw bytes, so even a rewrite of the same settings in another layout would fail.
    QCOMPARE(read_all(global_config_path()), before);
    QVERIFY(w._global_cfg == cfg_before);
    QCOMPARE(w.editor->font(), editor_font);
    QCOMPARE(w.tree->font(), tree_font);
    // The dialog had en_US selected when it was dismissed; a Portuguese title shows that the
    // choice never reached the texts.
    QCOMPARE(to_qstring(t("err_title")), QStringLiteral("Erro"));
}

void TestSettingsAbout::save_applies_the_record_read_at_opening()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    // Written after the window started: the window's own copy has none of it.
    Json stored = Json::parse(STORED_FONTS);
    // A member that the dialog callback never touches: it can reach the saved file only if the
    // save starts from the record on disk.
    stored["last_file"] = "/algum/caderno.tessary";
    f.write_global_config(stored);

    // Saves without changing a field, so the values checked below must come from the file as it
    // stood when the dialog opened.
    when_settings_open([](SettingsDialog &dlg) { dlg.save_button()->click(); });
    w._open_settings();

    const Json written = f.global_config();
    QCOMPARE(text_or(written, "last_file"), std::string("/algum/caderno.tessary"));
    QCOMPARE(text_or(written, "language"), std::string("pt_BR"));
    QVERIFY(written["editor_font"] == Json::parse(R"({"family": "Segoe UI Emoji", "style": "bold", "size": 15,
                                                      "color": "#112233"})"));
    QVERIFY(written["tree_font"] == Json::parse(R"({"family": "DejaVu Sans", "style": "italic", "size": 13,
                                                    "color": "#445566"})"));
    // The window's copy, stale until now, must match the file after the save.
    QVERIFY(w._global_cfg == written);

    // The editor takes the family as stored (no emoji-font replacement after start-up).
    QCOMPARE(w.editor->font().family(), text_face(QStringLiteral("Segoe UI Emoji")));
    QCOMPARE(w.editor->font().pointSize(), 15);
    QVERIFY(w.editor->font().bold());
    QCOMPARE(w.editor->palette().color(QPalette::Text), QColor(QStringLiteral("#112233")));
    QCOMPARE(w.tree->font().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(w.tree->font().pointSize(), 13);
    QVERIFY(w.tree->font().italic());
    QCOMPARE(w.tree->palette().color(QPalette::Text), QColor(QStringLiteral("#445566")));
}

void TestSettingsAbout::english_applies_to_later_boxes_only()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    // Kept from before the language change, to compare with the same title at the end.
    const QString file_menu = menu_shown(w._menu_file->title());
    QCOMPARE(file_menu, to_qstring(t("menu_file")));

    when_settings_open([](SettingsDialog &dlg) {
        dlg.language_box()->setCurrentIndex(1); // en_US
        dlg.save_button()->click();
    });
    w._open_settings();
    QCOMPARE(text_or(f.global_config(), "language"), std::string("en_US"));

    // Registered before the error is raised, so that the box is answered by the fixture.
    f.prompts().expect_error();
    w._show_error("err_title", "err_save", other_error("disco cheio"));
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().asked.back().title, QStringLiteral("Error"));
    QVERIFY(f.prompts().asked.back().text.startsWith(QStringLiteral("Error saving")));
    // The menu keeps the Portuguese title it was built with, while the error box above is already
    // in English.
    QCOMPARE(menu_shown(w._menu_file->title()), file_menu);
    // The language is shared by the whole process, so it is put back for the tests that follow.
    init_locale("pt_BR");
}

void TestSettingsAbout::qt_texts_follow_the_language()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    const QStringList portuguese{QStringLiteral("Sim"), QStringLiteral("Não"), QStringLiteral("Cancelar"),
                                 QStringLiteral("OK"), QStringLiteral("Nome do arquivo:")};
    const QStringList english{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel"),
                              QStringLiteral("OK"), QStringLiteral("File name:")};
    // The starting language is checked first, so the English result below is a proven change. "OK"
    // is the same in both lists; the other four texts tell them apart.
    QCOMPARE(qt_own_texts(), portuguese);

    auto choose = [&w](int index) {
        when_settings_open([index](SettingsDialog &dlg) {
            dlg.language_box()->setCurrentIndex(index);
            dlg.save_button()->click();
        });
        w._open_settings();
    };
    choose(1); // en_US
    QCOMPARE(qt_own_texts(), english);
    // Shows that the switch works in both directions, and leaves Portuguese in force for the About
    // box title checked in the next test.
    choose(0); // back to pt_BR
    QCOMPARE(qt_own_texts(), portuguese);
}

void TestSettingsAbout::about_box()
{
    WindowFixture f;
    f.write_global_config(Json{{"about_url", "https://notes.example/tessary"}});
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    // Two positions, so a box placed at a fixed point or at its earlier place would fail the
    // second round.
    for (const QPoint at : {QPoint(40, 30), QPoint(260, 150)}) {
        w.move(at);
        // Moving a window can take effect later, so this waits until the position is reported.
        QTRY_COMPARE(w.pos(), at);
        w._about(); // returns at once, the box stays open
        // QPointer turns null when the box is destroyed, which the end of the round relies on.
        QPointer<AboutDialog> box = shown_dialog<AboutDialog>();
        QVERIFY(box);
        QCOMPARE(box->size(), QSize(400, 300));
        const QPoint origin = w.mapToGlobal(QPoint(0, 0));
        // Centred on the window: 200 and 150 are half of the 400 by 300 box. With an origin of
        // (40, 30) and a window of 1000 by 700, the box belongs at (340, 230).
        QCOMPARE(box->pos(), QPoint(origin.x() + w.width() / 2 - 200, origin.y() + w.height() / 2 - 150));
        QCOMPARE(box->windowTitle(), QStringLiteral("Sobre o Tessary Editor"));

        // The link opens the About address through the window's opener; the box stays.
        f.opened_urls.clear();
        QTest::mouseClick(box->link_label(), Qt::LeftButton);
        // Exactly one address is expected, which is why the list is emptied in each round before
        // the click.
        QVERIFY(f.opened_urls == std::vector<QUrl>{QUrl(QStringLiteral("https://notes.example/tessary"))});
        QVERIFY(box->isVisible());

        box->close_button()->click();
        // Closing must also delete the box. The wait lets the event loop carry out a deferred
        // deletion.
        QTRY_VERIFY(box.isNull());
    }
}

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(TestSettingsAbout)
#include "test_settings_about.moc"

// The standalone dialogs, offscreen: settings, About, image options and print. No real modal box opens here.
#include "app/about.h"
#include "app/image_insert_dialog.h"
#include "app/print_dialog.h"
#include "app/prompts.h"
#include "app/qt_translations.h"
#include "app/settings_dialog.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tessary;

namespace {

// A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file; the data is flushed and closed when f goes out of scope, so a dialog
// opened afterwards reads all of it. A failed QVERIFY leaves only this helper: the test is marked
// as failed but its next lines still run.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Asked for anew at each use and never kept, because init() points HOME at another folder before
// every test.
QString config_file()
{
    return path_to_qstring(global_config_path());
}

// A stand-in main window at an odd size, so the centring's rounding down shows.
std::unique_ptr<QWidget> make_main_window(const QRect &geometry)
{
    auto w = std::make_unique<QWidget>();
    w->setGeometry(geometry);
    w->show();
    return w;
}

// Where a dialog of size own must stand to be centred over a window. Each half is rounded down by
// itself before the subtraction: a width of 1051 gives 525, a dialog of 400 gives 200, so the
// dialog starts 325 px to the right of the window's left edge.
QPoint centred(const QWidget *over, const QSize &own)
{
    const QPoint origin = over->mapToGlobal(QPoint(0, 0));
    return {origin.x() + over->width() / 2 - own.width() / 2, origin.y() + over->height() / 2 - own.height() / 2};
}

// Looks the text up in the language set at the moment of the call, so an expected value follows
// init_locale() just as the dialogs' own texts do.
QString tq(const char *key)
{
    return to_qstring(t(key));
}

} // namespace

// Drives each dialog through its accessors as a user would and then looks at what it leaves
// behind: the settings file, result(), or the calls it made. The colour chooser, the error box and
// the opener of addresses are passed in as functions, so tests can record them and answer for
// them. Every test starts with an empty home folder and Portuguese texts. Where a call blocks in
// its own event loop, a timer set beforehand plays the user.
class TestDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;

    // Makes a one-colour picture of the wanted size in the test's home and returns its path.
    // save() picks the format from the name's suffix. A failed save returns an empty path, which
    // then shows up as a missing preview or size in the test that asked for it.
    QString _image(const QString &name, int w, int h)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(30, 120, 200));
        const QString path = _home->filePath(name);
        if (!img.save(path))
            return {};
        return path;
    }

private slots:
    // Runs before every test function and every data row, so no row sees a settings file written
    // by an earlier one.
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        // Both variables are set because Windows keeps the home folder in USERPROFILE and other
        // systems in HOME; with one left alone, a test could write into the real settings of
        // whoever runs it.
        qputenv("HOME", _home->path().toUtf8());
        qputenv("USERPROFILE", _home->path().toUtf8());
        // Some tests switch the language, so it is set again here and not just once for the
        // program.
        init_locale("pt_BR");
    }

    // Destroying the QTemporaryDir removes the folder with everything the test wrote into it.
    void cleanup() { _home.reset(); }

    // ---- SettingsDialog

    void settings_cancel_or_close_writes_nothing_data()
    {
        QTest::addColumn<bool>("by_cancel");
        QTest::newRow("Cancel button") << true;
        QTest::newRow("window close") << false;
    }

    void settings_cancel_or_close_writes_nothing()
    {
        QFETCH(bool, by_cancel);
        // The uneven spacing is deliberate input: rewriting the file with the very same values
        // would still change its bytes, so the final comparison catches any write at all.
        const QByteArray before = "{ \"language\":\"pt_BR\",   \"last_file\": \"a.tessary\" }";
        write_bytes(config_file(), before);
        SettingsDialog dlg(nullptr, load_global_config(),
                           [](QWidget *, const QColor &) { return QColor(QStringLiteral("#ff0000")); });
        dlg.show();
        dlg.language_box()->setCurrentIndex(1);
        // Every field of both font tabs is changed, so that leaving the dialog has something to
        // discard in each of them.
        for (const char *tag : {"editor", "tree"}) {
            const auto &tab = dlg.font_tab(tag);
            tab.family->setEditText(QStringLiteral("Other Family"));
            tab.style->setCurrentIndex(3);
            tab.size->set_text_value(QStringLiteral("20"));
            tab.color_button->click();
            QCOMPARE(tab.color_text->text(), QStringLiteral("#ff0000"));
        }
        if (by_cancel)
            dlg.cancel_button()->click();
        else
            dlg.close();
        QVERIFY(!dlg.isVisible());
        // changed() tells whether Save went through, not whether fields were edited: it is still
        // false here although all of them were.
        QVERIFY(!dlg.changed());
        QCOMPARE(read_bytes(config_file()), before);
    }

    void settings_save_unchanged_keeps_other_members()
    {
        // The settings handed over and the file written below disagree on purpose. The language
        // and the tree's size exist in the dialog's copy, last_file and geometry only in the file,
        // so the result shows which side each member comes from.
        Json handed = Json::parse("{\"language\":\"en_US\",\"tree_font\":{\"size\":12}}");
        SettingsDialog dlg(nullptr, handed);
        dlg.show();
        // Written by another part of the program while the dialog is open.
        write_bytes(config_file(),
                    "{\"last_file\":\"/notes/a.tessary\",\"geometry\":\"900x600+10+20\",\"language\":\"pt_BR\"}");
        // Save has to start from the file as it is now. Writing back the object handed over at the
        // start would lose last_file and geometry, which appeared after the dialog was built.
        dlg.save_button()->click();
        QVERIFY(dlg.changed());
        QVERIFY(!dlg.isVisible());

        const Json written = load_global_config();
        // Comparing the dumped text checks the order of members too: those already in the file
        // keep their places, the language changes in place from pt_BR to en_US, and the two fonts
        // follow at the end. Font members that were never given are filled with defaults, while
        // the tree's size stays 12.
        QCOMPARE(
            to_qstring(written.dump()),
            QStringLiteral(
                "{\"last_file\":\"/notes/a.tessary\",\"geometry\":\"900x600+10+20\",\"language\":\"en_US\","
                "\"editor_font\":{\"family\":\"Segoe UI "
                "Emoji\",\"style\":\"normal\",\"size\":11,\"color\":\"#000000\"},"
                "\"tree_font\":{\"family\":\"Segoe UI\",\"style\":\"normal\",\"size\":12,\"color\":\"#000000\"}}"));
        QCOMPARE(to_qstring(dlg.cfg().dump()), to_qstring(written.dump()));
    }

    void settings_language_entries()
    {
        SettingsDialog dlg(nullptr, Json::object());
        QComboBox *box = dlg.language_box();
        // Other tests choose languages by index, 1 for English, so the number and order of the
        // entries matter beyond this test.
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("pt_BR  —  Português (Brasil)"));
        QCOMPARE(box->itemText(1), QStringLiteral("en_US  —  English (US)"));
        QVERIFY(!box->isEditable());
    }

    void settings_preselection_data()
    {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<int>("language_index");
        QTest::addColumn<int>("style_index");
        QTest::addColumn<QString>("saved_language");
        QTest::addColumn<QString>("saved_style");
        QTest::newRow("nothing stored") << "{}" << 0 << 0 << "pt_BR"
                                        << "normal";
        // A language the box does not offer, or one that is not text as in the next row, selects
        // the first entry; Save then writes pt_BR over the stored value.
        QTest::newRow("language not offered") << "{\"language\":\"xx_XX\"}" << 0 << 0 << "pt_BR"
                                              << "normal";
        QTest::newRow("language not text") << "{\"language\":7}" << 0 << 0 << "pt_BR"
                                           << "normal";
        QTest::newRow("English") << "{\"language\":\"en_US\"}" << 1 << 0 << "en_US"
                                 << "normal";
        // An unknown style falls back in the same way: index 0 is shown and "normal" replaces
        // "heavy" on Save.
        QTest::newRow("style unknown") << "{\"editor_font\":{\"style\":\"heavy\"}}" << 0 << 0 << "pt_BR"
                                       << "normal";
        QTest::newRow("style italic") << "{\"editor_font\":{\"style\":\"italic\"}}" << 0 << 2 << "pt_BR"
                                      << "italic";
        QTest::newRow("style bolditalic") << "{\"editor_font\":{\"style\":\"bolditalic\"}}" << 0 << 3 << "pt_BR"
                                          << "bolditalic";
    }

    void settings_preselection()
    {
        QFETCH(QString, cfg);
        QFETCH(int, language_index);
        QFETCH(int, style_index);
        QFETCH(QString, saved_language);
        QFETCH(QString, saved_style);
        SettingsDialog dlg(nullptr, Json::parse(to_utf8(cfg)));
        QCOMPARE(dlg.language_box()->currentIndex(), language_index);
        QComboBox *style = dlg.font_tab("editor").style;
        QCOMPARE(style->currentIndex(), style_index);
        QCOMPARE(style->count(), 4);
        QCOMPARE(style->itemText(0), tq("settings_style_normal"));
        dlg.show();
        // Nothing was edited, yet Save writes the selection shown. This is how a fallback becomes
        // the stored value.
        dlg.save_button()->click();
        const Json written = load_global_config();
        QCOMPARE(to_qstring(written.value("language", "")), saved_language);
        QCOMPARE(to_qstring(written["editor_font"].value("style", "")), saved_style);
    }

    // Covers what counts as a size. Point and comma both mark decimals and the fraction is cut
    // off, not rounded: "12,9" is stored as 12 and ".5" as 0. For refused texts the stored column
    // is a filler that is not compared.
    void settings_size_field_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("stored");
        QTest::newRow("not a number") << "abc" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("fraction") << "12.5" << true << 12;
        QTest::newRow("fraction with a comma") << "12,9" << true << 12;
        QTest::newRow("fraction only") << ".5" << true << 0;
        QTest::newRow("point alone") << "." << false << 0;
        QTest::newRow("two points") << "1.2.3" << false << 0;
        QTest::newRow("number and text") << "12pt" << false << 0;
        QTest::newRow("in range") << "14" << true << 14;
        // The arrows stop at 7 and 48, but that range does not bind typed sizes: 60 here and 3 in
        // the next row are saved as they are.
        QTest::newRow("above the arrows' range") << "60" << true << 60;
        QTest::newRow("below the arrows' range") << "3" << true << 3;
    }

    void settings_size_field()
    {
        QFETCH(QString, typed);
        QFETCH(bool, saved);
        QFETCH(int, stored);
        SettingsDialog dlg(nullptr, Json::object());
        dlg.show();
        dlg.font_tab("tree").size->set_text_value(typed);
        dlg.save_button()->click();
        QCOMPARE(dlg.changed(), saved);
        QCOMPARE(dlg.isVisible(), !saved); // a refused Save keeps the dialog open, without a message
        // The home folder starts out empty, so the file exists only if Save wrote it.
        QCOMPARE(QFile::exists(config_file()), saved);
        if (saved)
            QCOMPARE(load_global_config()["tree_font"]["size"].get<int>(), stored);
    }

    void settings_preview_refresh_rules()
    {
        // Collects the colour each chooser call opens on, and its length also tells the calls
        // apart: the first one picks a colour, later ones return an invalid QColor, which stands
        // for cancel.
        QStringList seen;
        SettingsDialog dlg(nullptr,
                           Json::parse("{\"editor_font\":{\"family\":\"Serif\",\"size\":12,\"color\":\"#102030\"}}"),
                           [&seen](QWidget *, const QColor &initial) {
                               seen << initial.name();
                               return seen.size() == 1 ? QColor(QStringLiteral("#12ab34")) : QColor();
                           });
        dlg.show();
        const auto &tab = dlg.font_tab("editor");
        QCOMPARE(tab.preview->text(), tq("settings_preview_text"));
        QCOMPARE(tab.preview->font().family(), QStringLiteral("Serif"));
        QCOMPARE(tab.preview->font().pointSize(), 12);
        QCOMPARE(tab.preview->palette().color(QPalette::WindowText), QColor(QStringLiteral("#102030")));

        // Typing alone does not refresh; an arrow does, and steps within 7..48.
        tab.family->setEditText(QStringLiteral("Typed Family"));
        tab.size->set_text_value(QStringLiteral("48"));
        QCOMPARE(tab.preview->font().family(), QStringLiteral("Serif"));
        // Already at the upper limit, so the number stays 48, yet the step still refreshes the
        // preview: the family typed earlier appears only now.
        tab.size->stepBy(1);
        QCOMPARE(tab.size->text_value(), QStringLiteral("48"));
        QCOMPARE(tab.preview->font().family(), QStringLiteral("Typed Family"));
        QCOMPARE(tab.preview->font().pointSize(), 48);
        tab.size->set_text_value(QStringLiteral("7"));
        tab.size->stepBy(-1);
        QCOMPARE(tab.size->text_value(), QStringLiteral("7"));

        // Picking a style refreshes, except while the size holds no number.
        tab.style->setCurrentIndex(3);
        // Changing the index from code does not emit activated(), which a combo box sends only for
        // a choice made by the user, so the signal is sent by hand.
        emit tab.style->activated(3);
        QVERIFY(tab.preview->font().bold() && tab.preview->font().italic());
        tab.size->set_text_value(QStringLiteral("x"));
        tab.style->setCurrentIndex(0);
        emit tab.style->activated(0);
        // The style box now says normal, but "x" is no size, so the preview keeps the bold face it
        // had before.
        QVERIFY(tab.preview->font().bold());

        // The chooser opens on the current colour; a pick sets text, button and preview; a cancel changes nothing.
        tab.size->set_text_value(QStringLiteral("10"));
        tab.color_button->click();
        QCOMPARE(seen.value(0), QStringLiteral("#102030"));
        QCOMPARE(tab.color_text->text(), QStringLiteral("#12ab34"));
        QVERIFY(tab.color_button->styleSheet().contains(QStringLiteral("#12ab34")));
        QCOMPARE(tab.preview->palette().color(QPalette::WindowText), QColor(QStringLiteral("#12ab34")));
        // The colour pick refreshed the whole preview. With 10 in the size field again, the normal
        // style chosen while the size was unusable finally takes effect.
        QVERIFY(!tab.preview->font().bold());
        tab.color_button->click();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(tab.color_text->text(), QStringLiteral("#12ab34"));
        QCOMPARE(tab.color_button->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(tab.color_button->toolTip().isEmpty()); // settings_choose_color is shown by no screen
    }

    void settings_font_families()
    {
        const QStringList families = SettingsDialog::sorted_families();
        // The names are compared by Unicode code point. QString's own comparison goes by UTF-16
        // units, which puts characters above U+FFFF before some below it, so it could disagree
        // with the order wanted here.
        for (qsizetype i = 1; i < families.size(); ++i)
            QVERIFY2(families[i - 1].toUcs4() <= families[i].toUcs4(), qPrintable(families[i]));
        SettingsDialog dlg(nullptr, Json::parse("{\"tree_font\":{\"family\":\"No Such Family\"}}"));
        QComboBox *family = dlg.font_tab("tree").family;
        QVERIFY(family->isEditable());
        // The unknown family is shown as the field's text but is not added to the list, so the
        // count stays that of the installed families.
        QCOMPARE(family->count(), families.size());
        QCOMPARE(family->currentText(), QStringLiteral("No Such Family"));
        dlg.show();
        dlg.save_button()->click();
        QCOMPARE(load_global_config()["tree_font"]["family"].get<std::string>(), std::string("No Such Family"));
    }

    // Saving a new language does not switch the program by itself. The caller reads it from cfg()
    // and applies it, and texts looked up before that are still in the old language. No restoring
    // is needed at the end, as init() sets Portuguese for the next test.
    void settings_english_applies_to_later_texts()
    {
        SettingsDialog dlg(nullptr, load_global_config());
        dlg.show();
        dlg.language_box()->setCurrentIndex(1);
        dlg.save_button()->click();
        QVERIFY(dlg.changed());
        QCOMPARE(tq("err_title"), QStringLiteral("Erro")); // nothing switches before the caller applies it
        init_locale(text_or(dlg.cfg(), "language", "pt_BR"));
        QCOMPARE(tq("err_title"), QStringLiteral("Error"));
        QCOMPARE(tq("dlg_cancel"), QStringLiteral("Cancel"));
    }

    void settings_centred_and_modal()
    {
        auto main = make_main_window(QRect(101, 57, 1051, 701));
        SettingsDialog dlg(main.get(), Json::object());
        // The position is already right before show(), which is possible only if the size is final
        // by then; the comparison with laid_out below confirms that showing does not change it.
        QCOMPARE(dlg.pos(), centred(main.get(), dlg.size()));
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        QCOMPARE(dlg.windowTitle(), tq("settings_title"));
        const QSize laid_out = dlg.size();
        dlg.show();
        QCOMPARE(dlg.size(), laid_out);
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize()); // not resizable
    }

    // Beside a stored family that is not installed (or a colour emoji family, whose text the editor draws in the
    // desktop's face), the face actually drawn; the stored family stays as it is, in the field and when saved.
    void settings_face_drawn_data()
    {
        // The expected texts need DejaVu Sans, DejaVu Serif and Noto Color Emoji installed, and
        // the family called missing absent. In the editor the note names a text face and an emoji
        // face, in the tree a text face alone.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("shown"); // empty: the family is drawn as it is
        QTest::newRow("editor, emoji family") << "editor"
                                              << "Segoe UI Emoji"
                                              << "→ DejaVu Sans + Noto Color Emoji";
        QTest::newRow("editor, missing family") << "editor"
                                                << "Segoe UI"
                                                << "→ DejaVu Sans + Noto Color Emoji";
        QTest::newRow("editor, installed family") << "editor"
                                                  << "DejaVu Sans"
                                                  << "";
        QTest::newRow("tree, missing family") << "tree"
                                              << "Segoe UI"
                                              << "→ DejaVu Sans";
        QTest::newRow("tree, installed family") << "tree"
                                                << "DejaVu Serif"
                                                << "";
    }

    void settings_face_drawn()
    {
        QFETCH(QString, tag);
        QFETCH(QString, family);
        QFETCH(QString, shown);
        Json font{{"family", to_utf8(family)}, {"size", 11}};
        SettingsDialog dlg(nullptr, Json{{tag == u"editor" ? "editor_font" : "tree_font", font}});
        const SettingsDialog::FontTab &tab = dlg.font_tab(to_utf8(tag));
        dlg.show();
        // Page 1 holds the editor's font and page 2 the tree's. The page must be the current one,
        // since a label on a hidden page is not visible and the check below would fail.
        dlg.findChild<QTabWidget *>()->setCurrentIndex(tag == u"editor" ? 1 : 2);
        QCOMPARE(tab.family->currentText(), family);
        QCOMPARE(tab.face->text(), shown);
        QVERIFY(tab.face->isVisible());
        if (!shown.isEmpty()) {
            // Drops the arrow and the space after it: "→ DejaVu Sans" becomes "DejaVu Sans", the
            // form used in the tooltip.
            const QString face = shown.mid(2);
            QCOMPARE(tab.face->toolTip(), QStringLiteral("Fonte desenhada: ") + face);
            // The accessible description repeats the tooltip, so a screen reader also tells which
            // face is really drawn.
            QCOMPARE(tab.family->accessibleDescription(), tab.face->toolTip());
            // The label sits next to the field (under it), never over it, inside the dialog, with its whole text.
            QCoreApplication::sendPostedEvents(); // the layout has its say
            QVERIFY(!tab.face->geometry().intersects(tab.family->geometry()));
            QVERIFY(dlg.rect().contains(QRect(tab.face->mapTo(&dlg, QPoint(0, 0)), tab.face->size())));
            QVERIFY(tab.face->width() >= tab.face->fontMetrics().horizontalAdvance(tab.face->text()));
        }
        // Picking an installed family takes the note away; the stored family goes back as it was. The dialog
        // keeps its width meanwhile.
        const int width = dlg.width();
        tab.family->setCurrentIndex(tab.family->findText(QStringLiteral("DejaVu Sans")));
        QCOMPARE(tab.face->text(), QString());
        QCoreApplication::sendPostedEvents(); // the layout has its say
        QCOMPARE(dlg.width(), width);
        tab.family->setEditText(family);
        QCOMPARE(tab.face->text(), shown);
        QCoreApplication::sendPostedEvents(); // the layout has its say
        QCOMPARE(dlg.width(), width);
        // What gets saved is the family named in the field, not the substitute drawn for it, so
        // the settings still name the wanted font on a computer that has it.
        dlg.save_button()->click();
        QCOMPARE(to_qstring(
                     load_global_config()[tag == u"editor" ? "editor_font" : "tree_font"]["family"].get<std::string>()),
                 family);
    }

    // The preview takes a size as it is typed; a field without a number leaves it as it was.
    void settings_preview_follows_typed_size()
    {
        SettingsDialog dlg(nullptr, Json::object());
        dlg.show();
        for (const char *tag : {"editor", "tree"}) {
            const SettingsDialog::FontTab &tab = dlg.font_tab(tag);
            tab.size->setFocus();
            tab.size->set_text_value(QString());
            // The keys arrive one by one, so the preview passes through 2 before it reaches 20.
            QTest::keyClicks(tab.size, QStringLiteral("20"));
            QCOMPARE(tab.preview->font().pointSize(), 20);
            QTest::keyClick(tab.size, Qt::Key_Backspace);
            // After the backspace the field holds "2". The preview takes it although it lies under
            // the arrows' lower limit of 7.
            QCOMPARE(tab.preview->font().pointSize(), 2);
            QTest::keyClicks(tab.size, QStringLiteral("4x"));
            QCOMPARE(tab.size->text_value(), QStringLiteral("24x"));
            QCOMPARE(tab.preview->font().pointSize(), 24); // "24x" is no number: the preview keeps 24
            // Neither typing nor a refreshed preview counts as a change; that comes only with
            // Save.
            QVERIFY(!dlg.changed());
        }
        QVERIFY(!QFile::exists(config_file())); // nothing written before Save
    }

    // Every field is spoken by its label, not by its value.
    void settings_fields_named_by_their_labels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names"); // language, then family, style, size, colour of each font tab
        QTest::newRow("pt_BR") << "pt_BR" << QStringList{"Idioma", "Fonte", "Estilo", "Tamanho", "Cor do texto"};
        QTest::newRow("en_US") << "en_US" << QStringList{"Language", "Font", "Style", "Size", "Text color"};
    }

    void settings_fields_named_by_their_labels()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        init_locale(to_utf8(language));
        // A failing QCOMPARE returns from the function at once. The guard puts the language back
        // on that way out too.
        const auto back = qScopeGuard([] { init_locale("pt_BR"); });
        SettingsDialog dlg(nullptr, Json{{"tree_font", {{"color", "#336699"}}}});
        QCOMPARE(dlg.language_box()->accessibleName(), names[0]);
        for (const char *tag : {"editor", "tree"}) {
            const SettingsDialog::FontTab &tab = dlg.font_tab(tag);
            // The outer parentheses are required: the preprocessor does not treat braces as
            // grouping, so the commas inside the list would otherwise split it into several macro
            // arguments.
            QCOMPARE((QStringList{tab.family->accessibleName(), tab.style->accessibleName(), tab.size->accessibleName(),
                                  tab.color_button->accessibleName()}),
                     names.mid(1));
            // The button's name says what it sets and its description gives the current colour, so
            // a screen reader gets both.
            QCOMPARE(tab.color_button->accessibleDescription(), tab.color_text->text());
        }
        QCOMPARE(dlg.font_tab("tree").color_text->text(), QStringLiteral("#336699"));
    }

    // The field has to keep text that is not a number, where an ordinary spin box would reject or
    // correct it. Otherwise a mistyped size would be replaced silently and Save would have nothing
    // to refuse.
    void settings_size_box_keeps_what_is_typed()
    {
        SettingsDialog dlg(nullptr, Json::object());
        dlg.show();
        SizeSpinBox *size = dlg.font_tab("editor").size;
        QLabel *preview = dlg.font_tab("editor").preview;
        QCOMPARE(size->text_value(), QStringLiteral("11"));
        size->setFocus();
        size->set_text_value(QString());
        QTest::keyClicks(size, QStringLiteral("abc"));
        QCOMPARE(size->text_value(), QStringLiteral("abc"));
        dlg.font_tab("editor").family->setFocus(); // leaving the field keeps the text
        QCOMPARE(size->text_value(), QStringLiteral("abc"));
        // "abc" gives no number to step from, so the first step lands on the lower limit, 7; the
        // second goes on from there to 8.
        QTest::keyClick(size, Qt::Key_Up); // an arrow key steps like the arrow buttons
        QCOMPARE(size->text_value(), QStringLiteral("7"));
        QCOMPARE(preview->font().pointSize(), 7);
        QTest::keyClick(size, Qt::Key_Up);
        QCOMPARE(size->text_value(), QStringLiteral("8"));
        QCOMPARE(preview->font().pointSize(), 8);
    }

    // ---- About

    void about_address_setting_data()
    {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<QString>("address");
        QTest::newRow("absent") << "{}"
                                << "";
        QTest::newRow("not text") << "{\"about_url\":5}"
                                  << "";
        QTest::newRow("text") << "{\"about_url\":\"https://intranet.example/help\"}"
                              << "https://intranet.example/help";
    }

    // A missing address and one that is not text both come out as an empty string, so the box has
    // a single case to handle for "no address".
    void about_address_setting()
    {
        QFETCH(QString, cfg);
        QFETCH(QString, address);
        QCOMPARE(about_address(Json::parse(to_utf8(cfg))), address);
    }

    void about_box()
    {
        // The address goes through the settings file because open_about() is not handed any
        // settings; the file must exist before the call.
        write_bytes(config_file(), "{\"about_url\":\"https://intranet.example/help\"}");
        auto main = make_main_window(QRect(37, 51, 1051, 701));
        QList<QUrl> opened;
        // A QPointer turns null when its object is deleted. The box deletes itself after closing,
        // so a plain pointer would be left dangling and the last check could not be made.
        QPointer<AboutDialog> box = open_about(main.get(), [&opened](const QUrl &url) { opened << url; });
        QVERIFY(box);
        QVERIFY(box->isVisible()); // open_about returns at once with the box shown
        QCOMPARE(box->size(), QSize(400, 300));
        // Half of 1051 is 525 and half of 701 is 350, each rounded down; less half of the 400 by
        // 300 box this gives 37 + 325 = 362 and 51 + 200 = 251.
        QCOMPARE(box->pos(), QPoint(37 + 525 - 200, 51 + 350 - 150));
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), box.data());
        QCOMPARE(box->windowTitle(), tq("about_title"));

        QLabel *link = box->link_label();
        QCOMPARE(link->text(), QStringLiteral("https://intranet.example/help"));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(link, Qt::RightButton);
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        // Comparing the whole list also proves that the click opened the address once and that the
        // right click before it added nothing.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://intranet.example/help"))});
        QVERIFY(box->isVisible());

        // Every text sits inside the box, in the stacking order of the table.
        QList<QLabel *> labels = box->findChildren<QLabel *>();
        // findChildren() returns the labels in the order of the object tree, which need not be the
        // order on screen, so they are sorted by their upper edge first.
        std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
        QCOMPARE(labels.size(), 7);
        QCOMPARE(labels[0]->text(), tq("about_name"));
        QCOMPARE(labels[1]->text(), tq("about_desc"));
        QCOMPARE(labels[2]->text(), tq("about_format"));
        QCOMPARE(labels[3]->text(), QStringLiteral("Versão ") + program_version());
        QCOMPARE(labels[4]->text(), QStringLiteral("Feito com Qt " QT_VERSION_STR));
        QCOMPARE(labels[5], link);
        QVERIFY(!labels[6]->text().isEmpty());
        for (QLabel *l : labels)
            QVERIFY2(box->rect().contains(QRect(l->mapTo(box.data(), QPoint(0, 0)), l->size())), qPrintable(l->text()));
        // The button stands at the foot of the box, 20 px above its edge: no empty band under it.
        QCOMPARE(box->close_button()->geometry().bottom(), 300 - 20 - 1);

        box->close_button()->click();
        // The deletion is only queued by the close, and no event loop runs here to carry it out,
        // so the queued deletions are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(box.isNull());
    }

    // Without an address of its own the box shows no link (and no placeholder address); the version, the build's
    // Qt and the notice still fill it down to the button, in either language.
    void about_box_without_address_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version_line");
        QTest::addColumn<QString>("qt_line");
        QTest::newRow("pt_BR") << "pt_BR" << QStringLiteral("Versão %1") << QStringLiteral("Feito com Qt %1");
        QTest::newRow("en_US") << "en_US" << QStringLiteral("Version %1") << QStringLiteral("Built with Qt %1");
    }

    void about_box_without_address()
    {
        QFETCH(QString, language);
        QFETCH(QString, version_line);
        QFETCH(QString, qt_line);
        init_locale(to_utf8(language));
        const auto back = qScopeGuard([] { init_locale("pt_BR"); });
        QVERIFY(!program_version().isEmpty() && program_version() != QStringLiteral("0"));
        QCOMPARE(built_qt_version(), QStringLiteral(QT_VERSION_STR));
        auto main = make_main_window(QRect(37, 51, 1051, 701));
        // The opener fails the test if it is ever called, as there is no address to open.
        QPointer<AboutDialog> box = open_about(main.get(), [](const QUrl &) { QFAIL("nothing to open"); });
        QVERIFY(box);
        // The link label is absent altogether, not just empty, so code that uses link_label() must
        // check it for null.
        QVERIFY(!box->link_label());
        QStringList texts;
        for (QLabel *l : box->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY(texts.contains(version_line.arg(program_version())));
        QVERIFY(texts.contains(qt_line.arg(QStringLiteral(QT_VERSION_STR))));
        QVERIFY2(!texts.join(u'|').contains(QStringLiteral("example.org")), qPrintable(texts.join(u'|')));
        QCOMPARE(box->close_button()->geometry().bottom(), 300 - 20 - 1);
        // No empty band anywhere: every gap between two items, above the first and under the button, is under 80 px.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.data()));
        QList<QWidget *> items;
        for (QLabel *l : box->findChildren<QLabel *>())
            items << l;
        items << box->close_button();
        std::sort(items.begin(), items.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        // The first free row under the item before. An item at y 20 with a height of 24 has its
        // bottom at 43 and sets this to 44; the next one must then start before 124.
        int above = 0;
        for (QWidget *item : items) {
            QVERIFY2(item->y() - above < 80, qPrintable(QStringLiteral("%1 px above an item").arg(item->y() - above)));
            above = item->geometry().bottom() + 1;
        }
        QVERIFY2(box->height() - above < 80,
                 qPrintable(QStringLiteral("%1 px under the button").arg(box->height() - above)));
        box->close();
    }

    // ---- ImageInsertDialog

    void image_validation_data()
    {
        // Quality must be a whole number from 1 to 95, both included, and the rows test either
        // side of each limit. The width only has to be a whole number: spaces around it are
        // ignored, 0 and negative values pass through unchanged, and a fraction is refused, unlike
        // in the font size field.
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("max_width");
        QTest::newRow("quality 0") << "800"
                                   << "0" << false << 0;
        QTest::newRow("quality 96") << "800"
                                    << "96" << false << 0;
        QTest::newRow("quality 1") << "800"
                                   << "1" << true << 800;
        QTest::newRow("quality 95") << "800"
                                    << "95" << true << 800;
        QTest::newRow("width abc") << "abc"
                                   << "85" << false << 0;
        QTest::newRow("width fraction") << "640.5"
                                        << "85" << false << 0;
        QTest::newRow("quality empty") << "800"
                                       << "" << false << 0;
        QTest::newRow("width with spaces") << " 640 "
                                           << "85" << true << 640;
        QTest::newRow("width 0 passes") << "0"
                                        << "85" << true << 0;
        QTest::newRow("width negative passes") << "-5"
                                               << "85" << true << -5;
    }

    void image_validation()
    {
        QFETCH(QString, width);
        QFETCH(QString, quality);
        QFETCH(bool, accepted);
        QFETCH(int, max_width);
        QStringList boxes;
        // The third argument replaces the error box. It notes title and text joined by "|" and
        // returns at once, so a refused entry does not block the test.
        ImageInsertDialog dlg(nullptr, _image(QStringLiteral("v.png"), 40, 30),
                              [&boxes](QWidget *, const QString &title, const QString &text) {
                                  boxes << title + QLatin1Char('|') + text;
                              });
        dlg.show();
        dlg.max_width_entry()->setText(width);
        dlg.quality_entry()->setText(quality);
        dlg.insert_button()->click();
        // Result and visibility go together: an accepted pair closes the dialog and sets the
        // result, a refused one leaves it open without a result, ready to be corrected.
        QCOMPARE(dlg.result().has_value(), accepted);
        QCOMPARE(dlg.isVisible(), !accepted);
        if (accepted) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(dlg.result()->max_width, max_width);
            QCOMPARE(dlg.result()->quality, quality.toInt());
        } else {
            // The list holds exactly one entry, so a single wrong value brings up one message and
            // not one for each field.
            QCOMPARE(boxes, QStringList{tq("err_title") + QLatin1Char('|') + tq("dlg_img_invalid")});
            QCOMPARE(dlg.max_width_entry()->text(), width); // kept as typed
            QCOMPARE(dlg.quality_entry()->text(), quality);
        }
    }

    void image_preview_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("size_line");
        QTest::newRow("larger, same proportions as the box")
            << 600 << 400 << QSize(300, 200) << QStringLiteral("Tamanho original: 600 × 400 px");
        // The height decides here: 200 / 1000 is 0.2, and 400 × 0.2 gives 80. Fitting by width
        // would make the picture 750 px high, far over the box's 200.
        QTest::newRow("tall") << 400 << 1000 << QSize(80, 200) << QStringLiteral("Tamanho original: 400 × 1.000 px");
        QTest::newRow("small is never enlarged")
            << 100 << 50 << QSize(100, 50) << QStringLiteral("Tamanho original: 100 × 50 px");
        QTest::newRow("exactly the box") << 300 << 200 << QSize(300, 200)
                                         << QStringLiteral("Tamanho original: 300 × 200 px");
    }

    void image_preview()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QSize, shown);
        QFETCH(QString, size_line);
        ImageInsertDialog dlg(nullptr, _image(QStringLiteral("p.png"), w, h));
        QVERIFY(dlg.has_preview());
        // Measures the pixmap itself and not the label, whose size depends on the layout around
        // it.
        QCOMPARE(dlg.preview_label()->pixmap().size(), shown);
        QCOMPARE(dlg.size_label()->text(), size_line);
        QCOMPARE(dlg.max_width_entry()->text(), QStringLiteral("800"));
        QCOMPARE(dlg.quality_entry()->text(), QStringLiteral("85"));
        QCOMPARE(dlg.windowTitle(), tq("dlg_img_title"));
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        QCOMPARE(dlg.size_label()->palette().color(QPalette::WindowText), QColor(QStringLiteral("#555555")));
    }

    // The window writes numbers as its language does; the entries are named by their labels, the preview by
    // the picture's file name.
    void image_dialog_in_the_interface_language_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("size_line");
        QTest::addColumn<QStringList>("entry_names");
        QTest::addColumn<QString>("preview_name");
        QTest::newRow("pt_BR") << "pt_BR" << QStringLiteral("Tamanho original: 2.400 × 1.600 px")
                               << QStringList{QStringLiteral("Largura máxima (px)"),
                                              QStringLiteral("Qualidade JPEG (1-95)")}
                               << QStringLiteral("Prévia de foto grande.png");
        QTest::newRow("en_US") << "en_US" << QStringLiteral("Original size: 2,400 × 1,600 px")
                               << QStringList{QStringLiteral("Max width (px)"), QStringLiteral("JPEG quality (1-95)")}
                               << QStringLiteral("Preview of foto grande.png");
    }

    void image_dialog_in_the_interface_language()
    {
        QFETCH(QString, language);
        QFETCH(QString, size_line);
        QFETCH(QStringList, entry_names);
        QFETCH(QString, preview_name);
        init_locale(to_utf8(language));
        install_qt_translations(to_utf8(language));
        // Both settings made above are put back, and the guard does so even when a comparison
        // below fails; init() restores only the language of the program's own texts, not Qt's
        // translations.
        const auto back = qScopeGuard([] {
            init_locale("pt_BR");
            install_qt_translations("pt_BR");
        });
        ImageInsertDialog dlg(nullptr, _image(QStringLiteral("foto grande.png"), 2400, 1600));
        QCOMPARE(dlg.size_label()->text(), size_line);
        QCOMPARE((QStringList{dlg.max_width_entry()->accessibleName(), dlg.quality_entry()->accessibleName()}),
                 entry_names);
        QCOMPARE(dlg.preview_label()->accessibleName(), preview_name);
    }

    void image_without_preview_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A file that exists but cannot be decoded, as opposed to the next row, where the empty
        // bytes mean that no file is written at all.
        QTest::newRow("not a picture") << QByteArray("this is not a picture");
        QTest::newRow("missing file") << QByteArray();
    }

    void image_without_preview()
    {
        QFETCH(QByteArray, bytes);
        const QString path = _home->filePath(QStringLiteral("broken.png"));
        if (!bytes.isEmpty())
            write_bytes(path, bytes);
        // The constructor has to cope with an unreadable picture: the dialog still opens, with a
        // text in place of the preview and an empty size line.
        ImageInsertDialog dlg(nullptr, path);
        QVERIFY(!dlg.has_preview());
        QCOMPARE(dlg.preview_label()->text(), tq("dlg_img_no_preview"));
        QVERIFY(dlg.size_label()->text().isEmpty());
        dlg.show();
        dlg.insert_button()->click(); // the values still go through
        QCOMPARE(dlg.result()->max_width, 800);
    }

    // Leaving by the button and by the window's close must look the same to the caller: an empty
    // result, which is how it tells that nothing is to be inserted.
    void image_cancel_and_close_give_no_result()
    {
        const QString path = _image(QStringLiteral("c.png"), 20, 20);
        {
            ImageInsertDialog dlg(nullptr, path);
            dlg.show();
            dlg.cancel_button()->click();
            QVERIFY(!dlg.isVisible());
            QVERIFY(!dlg.result());
        }
        {
            ImageInsertDialog dlg(nullptr, path);
            dlg.show();
            dlg.close();
            QVERIFY(!dlg.result());
        }
    }

    // The real text prompt: a masked entry shows one "*" per character typed, an open one the text itself.
    void text_prompt_masks_with_stars()
    {
        for (const bool masked : {true, false}) {
            QString shown;
            // prompts.text() blocks until its box is closed, so the user's part is queued first;
            // the timer fires inside the box's own event loop, when the box is the active modal
            // window.
            QTimer::singleShot(0, this, [&] {
                auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                auto *entry = dlg ? dlg->findChild<QLineEdit *>() : nullptr;
                if (!entry)
                    return;
                QTest::keyClicks(entry, QStringLiteral("s1"));
                // Inserted directly because keyClicks() is meant for characters a plain key press
                // can produce. With "s1" this makes four characters, so four stars are expected,
                // one for each character and not for each byte.
                entry->insert(QStringLiteral("é●")); // typed with a compose key or pasted
                // displayText() is what the entry draws, mask included, while the value returned
                // by the prompt must be the real text in both cases.
                shown = entry->displayText();
                dlg->accept();
            });
            QtPrompts prompts;
            const auto typed = prompts.text(nullptr, QStringLiteral("Senha"), QStringLiteral("Digite:"), {}, masked);
            QCOMPARE(typed, std::optional<QString>(QStringLiteral("s1é●")));
            QCOMPARE(shown, masked ? QStringLiteral("****") : QStringLiteral("s1é●"));
        }
    }

    // Enter gives the values as typed, Escape gives nothing: "Inserir" is the default button.
    void image_enter_and_escape_data()
    {
        // The key is stored as an int, a type Qt Test already knows, and is turned back into
        // Qt::Key where it is pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("Enter") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }

    void image_enter_and_escape()
    {
        QFETCH(int, key);
        QFETCH(bool, inserted);
        ImageInsertDialog dlg(nullptr, _image(QStringLiteral("e.png"), 20, 20));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Enter in a line edit presses the dialog's default button, so this property is what makes
        // the two Enter rows work.
        QVERIFY(dlg.insert_button()->isDefault());
        dlg.quality_entry()->setFocus();
        // Differs from the preset 85, so the final check shows that the value came from the entry.
        dlg.quality_entry()->setText(QStringLiteral("70"));
        QTest::keyClick(dlg.quality_entry(), Qt::Key(key));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(bool(dlg.result()), inserted);
        if (inserted)
            QCOMPARE(dlg.result()->quality, 70);
    }

    // The widest line, the quality note, keeps a margin from both edges in either language.
    void image_note_has_margins()
    {
        for (const char *lang : {"pt_BR", "en_US"}) {
            init_locale(lang);
            ImageInsertDialog dlg(nullptr, _image(QStringLiteral("m.png"), 20, 20));
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QLabel *note = nullptr;
            // The note has no accessor of its own and is found by its text in the current
            // language, so the lookup has to follow init_locale().
            for (QLabel *l : dlg.findChildren<QLabel *>())
                if (l->text() == to_qstring(t("dlg_img_quality_note")))
                    note = l;
            QVERIFY(note);
            const QRect ink = QRect(note->mapTo(&dlg, note->contentsRect().topLeft()), note->contentsRect().size());
            const int text_w = note->fontMetrics().horizontalAdvance(note->text());
            // The label may be wider than its text, so the place of the text is worked out as
            // centred in it. With contents starting at 10 and 380 wide, a text of 300 starts at 10
            // + 40 = 50 and ends at 350; a dialog 400 wide then leaves 50 px on either side.
            const int left = ink.left() + (ink.width() - text_w) / 2;
            QVERIFY2(left >= 8 && dlg.width() - (left + text_w) >= 8, qPrintable(QStringLiteral("%1: text %2..%3 in %4")
                                                                                     .arg(QString::fromLatin1(lang))
                                                                                     .arg(left)
                                                                                     .arg(left + text_w)
                                                                                     .arg(dlg.width())));
        }
        init_locale("pt_BR");
    }

    // The real password prompt is wide enough for its whole title.
    void password_prompt_fits_its_title()
    {
        const QString title = to_qstring(t("dlg_pwd_encrypted"));
        int width = 0;
        bool masked = false;
        // Queued before the blocking call below. It notes the width and the echo mode while the
        // prompt is open and then rejects it, which makes text() return nothing.
        QTimer::singleShot(0, this, [&] {
            auto *dlg = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            width = dlg->width();
            masked = dlg->textEchoMode() == QLineEdit::Password;
            dlg->reject();
        });
        QtPrompts prompts;
        QVERIFY(!prompts.text(nullptr, title, QStringLiteral("Senha:"), QString(), true));
        QVERIFY(masked);
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The bound is the title's width in bold plus 100 px. The width starts at 0, so a prompt
        // that was never found fails here too.
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 100, qPrintable(QString::number(width)));
    }

    void image_ask_waits_modally()
    {
        auto main = make_main_window(QRect(0, 0, 800, 600));
        bool was_modal = false;
        // ask() returns only after the dialog closes, so this runs inside its event loop, fills in
        // both fields and presses Insert. Being found as the active modal widget is the proof that
        // the wait was modal.
        QTimer::singleShot(0, this, [&] {
            auto *dlg = qobject_cast<ImageInsertDialog *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            was_modal = true;
            dlg->max_width_entry()->setText(QStringLiteral("640"));
            dlg->quality_entry()->setText(QStringLiteral("90"));
            dlg->insert_button()->click();
        });
        const auto options = ImageInsertDialog::ask(main.get(), _image(QStringLiteral("a.png"), 50, 50));
        QVERIFY(was_modal);
        QVERIFY(options);
        QCOMPARE(options->max_width, 640);
        QCOMPARE(options->quality, 90);
    }

    // ---- PrintDialog

    void print_dialog_open()
    {
        auto main = make_main_window(QRect(201, 99, 1051, 701));
        // Owned by the main window, which deletes it, so it needs no cleanup of its own.
        auto *field = new QLineEdit(main.get());
        field->show();
        main->activateWindow();
        // Keyboard focus works only in the active window; without this wait the first key could be
        // lost and the test would fail now and then.
        QVERIFY(QTest::qWaitForWindowActive(main.get()));
        field->setFocus();
        // The key is sent to the native window and not to the field, so it takes the route of real
        // input, on which a modal dialog blocks other windows. The same call is repeated once the
        // dialog is open, and there it must change nothing.
        QTest::keyClick(main->windowHandle(), Qt::Key_A);
        QCOMPARE(field->text(), QStringLiteral("a")); // keys reach the main window before the dialog opens

        int calls = 0;
        QPointer<PrintDialog> dlg =
            PrintDialog::open(main.get(), [&calls](PrintDialog &, std::string_view) { ++calls; });
        QVERIFY(dlg);
        QVERIFY(dlg->isVisible()); // shown without a nested wait
        QCOMPARE(dlg->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), dlg.data());
        QCOMPARE(dlg->pos(), centred(main.get(), dlg->size()));
        QCOMPARE(dlg->windowTitle(), tq("print_title"));
        QTest::keyClick(main->windowHandle(), Qt::Key_B);
        QCOMPARE(field->text(), QStringLiteral("a")); // the main window takes no input meanwhile

        // Labels and values are parallel lists in the order of the scope buttons: entry i of both
        // belongs to scope_button(i).
        const char *labels[] = {"print_current", "print_tree", "print_headings", "print_all"};
        const std::string_view values[] = {print_scope::CURRENT, print_scope::TREE, print_scope::HEADINGS,
                                           print_scope::ALL};
        QVERIFY(dlg->scope_button(0)->isChecked());
        QCOMPARE(dlg->scope(), print_scope::CURRENT);
        // Button 0 comes last because it is checked from the start; clicking it first would pass
        // even if clicks did nothing.
        for (int i : {1, 2, 3, 0}) { // every scope can be chosen, in the normal text colour
            QRadioButton *b = dlg->scope_button(i);
            QCOMPARE(b->text(), tq(labels[i]));
            QVERIFY(b->isEnabled());
            QCOMPARE(b->palette().color(QPalette::Active, QPalette::WindowText), QColor(QStringLiteral("#000000")));
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(dlg->scope(), values[i]);
        }

        dlg->cancel_button()->click();
        // Cancel closes the dialog without calling back, so the caller never hears of a print that
        // was given up.
        QCOMPARE(calls, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dlg.isNull());
    }

    void print_button_calls_back()
    {
        auto main = make_main_window(QRect(0, 0, 900, 700));
        QList<std::string> scopes;
        bool close_it = false;
        // The dialog does not close itself after Print: it hands itself and the scope to the
        // callback, which decides. The flag switches the callback between a failed print, where it
        // just returns, and a finished one, where it closes the dialog.
        PrintDialog dlg(main.get(), [&](PrintDialog &d, std::string_view scope) {
            // Copied into a string because a string_view does not own its characters, and the list
            // is read after the call has ended.
            scopes << std::string(scope);
            if (close_it)
                d.close(); // what the caller does after a PDF was written
        });
        dlg.show();
        dlg.print_button()->click(); // a failed print: the dialog stays with its scope
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.scope(), print_scope::CURRENT);
        close_it = true;
        dlg.print_button()->click();
        QVERIFY(!dlg.isVisible());
        // The second press reports the same scope as the first, so a failed print does not lose
        // the choice.
        QCOMPARE(scopes, (QList<std::string>{"current", "current"}));
    }
};

int main(int argc, char **argv)
{
    // A hand-written main, as the platform has to be chosen before QApplication is built. A value
    // already in the environment wins, which lets someone run the tests on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDialogs tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_dialogs.moc"

// The questions that give something away: the real Yes/No box, in both languages, under Enter, Escape and the
// buttons' own keys; and the window's destructive questions (discard unsaved changes, delete a note, remove the
// password, remove a picture), each answered by Enter and by Escape, which keep what the user has.
#include "tests/gui/support/attachments_support.h"

#include "app/prompts.h"
#include "app/qt_translations.h"
#include "notebook/notebook_file.h"
#include "notebook/strings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

const char *TWO_NOTES = R"({"notes": [{"title": "A", "content": "a[[IMG:p.png]]b", "images": ["p.png"]},
                                      {"title": "B", "content": "beta"}], "last_note": 2})";

// The key a button's text marks with "&", or none.
std::optional<QChar> mnemonic_of(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] != u'&')
            return text[i + 1].toUpper();
        ++i; // "&&" is a plain "&"
    }
    return std::nullopt;
}

enum class Command
{
    Discard,
    DeleteNote,
    RemovePassword,
    RemovePicture
};

} // namespace

class TestPrompts : public QObject
{
    Q_OBJECT

private slots:
    void box_keys_data();
    void box_keys();
    void destructive_questions_keep_by_key_data();
    void destructive_questions_keep_by_key();
    void escape_cancels_every_question();
};

void TestPrompts::box_keys_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("yes_is_default");
    QTest::addColumn<int>("key"); // Qt::Key, or 0 for the Yes button's own key, -1 for the No button's
    QTest::addColumn<bool>("yes");
    for (const char *lang : {"pt_BR", "en_US"}) {
        const QString l = QString::fromLatin1(lang);
        auto row = [&](const char *name, bool yes_default, int key, bool yes) {
            QTest::newRow(qPrintable(l + QStringLiteral(", ") + QString::fromLatin1(name)))
                << l << yes_default << key << yes;
        };
        row("safe default, Enter", false, Qt::Key_Return, false);
        row("safe default, keypad Enter", false, Qt::Key_Enter, false);
        row("safe default, Escape", false, Qt::Key_Escape, false);
        row("safe default, Yes by its key", false, 0, true);
        row("safe default, No by its key", false, -1, false);
        row("yes default, Enter", true, Qt::Key_Return, true);
        row("yes default, Escape", true, Qt::Key_Escape, false);
    }
}

void TestPrompts::box_keys()
{
    QFETCH(QString, language);
    QFETCH(bool, yes_is_default);
    QFETCH(int, key);
    QFETCH(bool, yes);
    // Qt speaks English without a catalogue.
    QCOMPARE(install_qt_translations(to_utf8(language)), language == u"pt_BR");
    auto box = yes_no_box(nullptr, QStringLiteral("Excluir nota"), QStringLiteral("Excluir 'A'?"), yes_is_default);
    QAbstractButton *yes_button = box->button(QMessageBox::Yes);
    QAbstractButton *no_button = box->button(QMessageBox::No);
    QVERIFY(yes_button && no_button);
    // The toolkit's own buttons, in the interface language.
    QCOMPARE(yes_button->text().remove(u'&'), language == u"pt_BR" ? QStringLiteral("Sim") : QStringLiteral("Yes"));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    if (key > 0) {
        QTest::keyClick(box.get(), static_cast<Qt::Key>(key));
    } else {
        const std::optional<QChar> letter = mnemonic_of((key == 0 ? yes_button : no_button)->text());
        QVERIFY2(letter, "every answer has a key of its own");
        // The box takes a button's key without Alt, as it does with Alt.
        QTest::keyClick(box.get(), static_cast<Qt::Key>(letter->unicode()));
    }
    QTRY_VERIFY(box->clickedButton() != nullptr);
    QCOMPARE(box->clickedButton(), yes ? yes_button : no_button);
}

void TestPrompts::destructive_questions_keep_by_key_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("title");
    const std::pair<Command, const char *> commands[] = {{Command::Discard, "Descartar alterações?"},
                                                         {Command::DeleteNote, "e todas as suas subnotas?"},
                                                         {Command::RemovePassword, "Remover criptografia"},
                                                         {Command::RemovePicture, "Remover imagem"}};
    for (const auto &[command, title] : commands)
        for (Key key : {Key::Enter, Key::Escape})
            QTest::newRow(qPrintable(QString::fromUtf8(title) +
                                     (key == Key::Enter ? QStringLiteral(", Enter") : QStringLiteral(", Escape"))))
                << static_cast<int>(command) << static_cast<int>(key) << QString::fromUtf8(title);
}

void TestPrompts::destructive_questions_keep_by_key()
{
    QFETCH(int, command);
    QFETCH(int, key);
    QFETCH(QString, title);
    const auto c = static_cast<Command>(command);
    WindowFixture f;
    f.open();
    const fs::path nb = f.path("nb/book.tessary");
    const fs::path picture = nb.parent_path() / "images" / "p.png";
    QVERIFY(make_picture(picture, PictureKind::PngAlpha, 20, 20));
    const std::string password = c == Command::RemovePassword ? "segredo" : "";
    f.write_notebook(nb, TWO_NOTES, password);
    if (!password.empty())
        f.credentials->entries[path_to_utf8(nb)] = password;
    QuillstackApp &w = f.w();
    QVERIFY(w._load_file(path_to_utf8(nb)));
    w._select_node(w._data.notes[0].get());
    QVERIFY(w._current_node == w._data.notes[0].get());
    const std::string file_before = read_all(nb);

    f.prompts().press_key(Ask::YesNo, static_cast<Key>(key), title);
    switch (c) {
    case Command::Discard:
        w.editor->textCursor().insertText(QStringLiteral("não salvo "));
        QVERIFY(w._modified);
        w._open_file();
        break;
    case Command::DeleteNote:
        w._delete_note();
        break;
    case Command::RemovePassword:
        w._remove_password();
        break;
    case Command::RemovePicture:
        w._remove_image(QStringLiteral("p.png"));
        break;
    }
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const Asked &q = f.prompts().asked.back();
    QVERIFY(!q.default_yes);
    QVERIFY(!q.escape_yes);

    // Nothing was given away: the file, the notes, the edits, the password and the picture are all still there.
    QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
    QCOMPARE(read_all(nb), file_before);
    QCOMPARE(w._data.notes.size(), std::size_t(2));
    QVERIFY(fs::exists(picture));
    QCOMPARE(w._password.value_or(""), password);
    QCOMPARE(all_objects(w.editor->document()).size(), std::size_t(1));
    if (c == Command::Discard) {
        QVERIFY(w._modified);
        QVERIFY(w.editor->toPlainText().contains(QStringLiteral("não salvo ")));
    } else {
        QVERIFY(!w._modified);
    }
}

// Escape on each of the real questions gives what Cancel or closing gives: no text, no file, Cancel, no choice,
// and the message boxes go away.
void TestPrompts::escape_cancels_every_question()
{
    QtPrompts real;
    Prompts &prompts = real; // the defaults of the arguments are the interface's
    QWidget parent;
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    int pressed = 0;
    // Escape to whatever dialog comes up next, once it is shown.
    auto escape_next = [&pressed] {
        QTimer::singleShot(0, [&pressed] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
            ++pressed;
        });
    };
    struct Case
    {
        const char *name;
        std::function<bool()> cancelled; // runs the question; whether it gave the cancelled answer
    };
    const Case cases[] = {
        {"text", [&] { return !prompts.text(&parent, "t", "label", "typed"); }},
        {"password", [&] { return !prompts.text(&parent, "t", "label", {}, true); }},
        {"yes/no/cancel", [&] { return prompts.yes_no_cancel(&parent, "t", "text") == Answer::Cancel; }},
        {"choice",
         [&] {
             return prompts.choose(&parent, "t", "text", {"one", "two"}) == -1;
         }},
        {"information",
         [&] {
             prompts.information(&parent, "t", "text");
             return true;
         }},
        {"error",
         [&] {
             prompts.error_detail(&parent, "t", "text", "detail");
             return true;
         }},
        {"open",
         [&] {
             return !prompts.open_file(&parent, "t", {{"All", "*"}});
         }},
        {"save",
         [&] {
             return !prompts.save_file(&parent, "t", {{"All", "*"}}, ".tessary", {}, "name");
         }},
    };
    for (const Case &c : cases) {
        const int before = pressed;
        escape_next();
        QVERIFY2(c.cancelled(), c.name);
        QCOMPARE(pressed, before + 1);
        QVERIFY2(!QApplication::activeModalWidget(), c.name);
    }
}

QTEST_MAIN(TestPrompts)
#include "test_prompts.moc"

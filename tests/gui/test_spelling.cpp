// Spelling as you type against Debian's real pt_BR and en_US dictionaries: which tokens are checked, what the
// dictionaries say, the underlines in the editor (display only), the word being typed, long paragraphs checked
// around the edit, the context menu's suggestions, Add to dictionary and Ignore, and the Settings choice.
#include "tests/gui/support/window_fixture.h"

#include "app/settings_dialog.h"
#include "app/spelling.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <fstream>

using namespace tessary;
using namespace tessary::testing;

namespace {

// The words of a text that checkable_words picks, joined by "|".
QString picked(const QString &text)
{
    QStringList out;
    for (const WordSpan &w : checkable_words(text))
        out.append(text.mid(w.start, w.end - w.start));
    return out.join(u'|');
}

// The window showing one note with the given content, shown on screen, every paragraph checked.
QuillstackApp &show(WindowFixture &f, const QString &content)
{
    QuillstackApp &w = f.open();
    w._apply_spelling(); // the fixture leaves it off
    NotebookDocument doc = NotebookDocument::make_new();
    auto node = NoteNode::make_new("N");
    node->set_content(to_utf8(content));
    NoteNode *raw = doc.append_note(std::move(node));
    w._set_data(std::move(doc));
    w._switch_to_notebook();
    (void)f.show();
    w._load_note(raw);
    w._spelling->check_all_now();
    return w;
}

// The words of the editor shown with a red line under them, as painted: every checkable word standing wholly
// inside the viewport whose strip below the text holds red pixels.
QStringList underlined(QuillstackApp &w)
{
    const QImage shot = w.editor->viewport()->grab().toImage();
    const QRect inside = w.editor->viewport()->rect();
    QStringList out;
    for (QTextBlock b = w.editor->document()->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        for (const WordSpan &s : checkable_words(text)) {
            QTextCursor c(w.editor->document());
            c.setPosition(b.position() + s.start);
            const QRect first = w.editor->cursorRect(c);
            c.setPosition(b.position() + s.end);
            const QRect last = w.editor->cursorRect(c);
            if (first.top() != last.top() || !inside.contains(first) || !inside.contains(last))
                continue; // wrapped or not on screen
            bool red = false;
            for (int x = first.left() + 2; x < last.left() - 1 && !red; ++x)
                for (int y = first.bottom() - 5; y <= first.bottom() + 2 && !red; ++y) {
                    const QColor p =
                        shot.pixelColor(x * shot.width() / inside.width(),
                                        std::clamp(y, 0, inside.height() - 1) * shot.height() / inside.height());
                    red = p.red() > 180 && p.green() < 120 && p.blue() < 120;
                }
            if (red)
                out.append(text.mid(s.start, s.end - s.start));
        }
    }
    return out;
}

// The misspelt words the checker holds, paragraph by paragraph.
QStringList marked(const QuillstackApp &w)
{
    QStringList out;
    for (QTextBlock b = w.editor->document()->begin(); b.isValid(); b = b.next())
        for (const WordSpan &s : w._spelling->misspelt(b))
            out.append(b.text().mid(s.start, s.end - s.start));
    return out;
}

void place(QuillstackApp &w, int position)
{
    QTextCursor c = w.editor->textCursor();
    c.setPosition(position);
    w.editor->setTextCursor(c);
}

// A right click over the character at a document position.
void context_menu_at(QuillstackApp &w, int position)
{
    QTextCursor c(w.editor->document());
    c.setPosition(position);
    QRect r = w.editor->cursorRect(c);
    const QPoint pos(r.center().x() + 3, r.center().y());
    QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, w.editor->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(w.editor->viewport(), &ev);
}

} // namespace

class TestSpelling : public QObject
{
    Q_OBJECT

private slots:
    void checked_tokens_data();
    void checked_tokens();
    void dictionaries_data();
    void dictionaries();
    void missing_dictionary();
    void underlines_are_display_only();
    void showing_does_not_wait();
    void word_being_typed_waits();
    void long_paragraph_checked_around_edits();
    void context_menu_entries();
    void add_and_ignore();
    void settings_choice();
};

void TestSpelling::checked_tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("words");
    QTest::newRow("plain words") << "Olá mundo, tudo bem?"
                                 << "Olá|mundo|tudo|bem";
    QTest::newRow("apostrophe and hyphen inside") << "don't guarda-chuva d’água -x"
                                                  << "don't|guarda-chuva|d’água";
    QTest::newRow("words with digits") << "v2 H2O 3x abc123 10º 2027"
                                       << "";
    QTest::newRow("underscore names") << "nome_arquivo __init__"
                                      << "";
    QTest::newRow("web addresses") << "see https://exemplo.org/caminho and www.exemplo.com.br/x here"
                                   << "see|and|here";
    QTest::newRow("address in parentheses") << "(http://a.b/cdefg)"
                                            << "";
    QTest::newRow("e-mail addresses") << "escreva a fulano.silva@exemplo.com.br hoje"
                                      << "escreva|hoje";
    QTest::newRow("markers and links") << "antes [[IMG:foto grande.png]] meio [[Pai/Filho Nota]] depois"
                                       << "antes|meio|depois";
    QTest::newRow("marker without its end stays text") << "[[palavra solta"
                                                       << "palavra|solta";
    QTest::newRow("file names") << "abra relatório.pdf e main.cpp."
                                << "abra";
    QTest::newRow("paths") << "em /usr/share/doc ou C:\\Users\\ana fica"
                           << "em|ou|fica";
    QTest::newRow("sentence end is no file name") << "Fim. Outra frase."
                                                  << "Fim|Outra|frase";
    QTest::newRow("abbreviations in capitals") << "o PDF e a URL"
                                               << "";
    QTest::newRow("single letters") << "a e o"
                                    << "";
    QTest::newRow("objects and emoji separate words") << QString("ab\uFFFCcd ok\U0001F600ei") << "ab|cd|ok|ei";
    QTest::newRow("overlong run") << QString(70, u'a') << "";
}

void TestSpelling::checked_tokens()
{
    QFETCH(QString, text);
    QFETCH(QString, words);
    QCOMPARE(picked(text), words);
}

void TestSpelling::dictionaries_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("correct");
    QTest::newRow("pt: accented word") << "pt_BR"
                                       << "ação" << true;
    QTest::newRow("pt: capitalised at a sentence start") << "pt_BR"
                                                         << "Caderno" << true;
    QTest::newRow("pt: missing accent") << "pt_BR"
                                        << "acao" << false;
    QTest::newRow("pt: typo") << "pt_BR"
                              << "cadreno" << false;
    QTest::newRow("pt: English word") << "pt_BR"
                                      << "thoroughly" << false;
    QTest::newRow("pt: hyphenated") << "pt_BR"
                                    << "guarda-chuva" << true;
    QTest::newRow("en: word") << "en_US"
                              << "notebook" << true;
    QTest::newRow("en: typographic apostrophe") << "en_US"
                                                << "don’t" << true;
    QTest::newRow("en: typo") << "en_US"
                              << "notbeook" << false;
    QTest::newRow("en: Portuguese word") << "en_US"
                                         << "caderno" << false;
}

void TestSpelling::dictionaries()
{
    QFETCH(QString, language);
    QFETCH(QString, word);
    QFETCH(bool, correct);
    QTemporaryDir dir;
    auto d = Dictionary::open(language, qstring_to_path(dir.path()) / "none.txt");
    QVERIFY2(d, "the Debian dictionary is installed by scripts/dev");
    QCOMPARE(d->correct(word), correct);
    if (!correct)
        QVERIFY(!d->suggestions(word).isEmpty());
}

void TestSpelling::missing_dictionary()
{
    QTemporaryDir dir;
    const auto none = qstring_to_path(dir.path()) / "none.txt";
    QVERIFY(!Dictionary::open("xx_XX", none));
    QVERIFY(!Dictionary::open("pt_BR", none, {dir.path()}));
    // A code is a name, never a path.
    QVERIFY(!Dictionary::open("../hunspell/pt_BR", none));

    // The window with a dictionary that is not there: no marks, no message, the note as it was.
    WindowFixture f;
    Json cfg = Json::object();
    cfg["spell_language"] = "xx_XX";
    f.write_global_config(cfg);
    QuillstackApp &w = show(f, "cadreno notbeook");
    QVERIFY(marked(w).isEmpty());
    QVERIFY(underlined(w).isEmpty());
    QVERIFY(f.prompts().done());
}

void TestSpelling::underlines_are_display_only()
{
    WindowFixture f;
    const QString content = "Um cadreno com palavrs erradas.\nlinha boa\nfoto.png e https://exemplo.org/erradoo\n"
                            "outra linah 😀";
    QuillstackApp &w = show(f, content);
    QCOMPARE(marked(w), (QStringList{"cadreno", "palavrs", "linah"}));
    QCOMPARE(underlined(w), (QStringList{"cadreno", "palavrs", "linah"}));
    // The text, the note and the undo history know nothing of them.
    QCOMPARE(w.editor->toPlainText(), content);
    QVERIFY(!w.editor->document()->isUndoAvailable());
    QVERIFY(!w._modified);
    w._save_current_note();
    QCOMPARE(to_qstring(w._data.notes[0]->content()), content);

    // An edit before a mark moves it with its word; the paragraph joined to the next is checked as one.
    QTextCursor c(w.editor->document());
    c.setPosition(0);
    c.insertText(QStringLiteral("Mais "));
    QCOMPARE(underlined(w), (QStringList{"cadreno", "palavrs", "linah"}));
    c.setPosition(w.editor->document()->findBlockByNumber(1).position() - 1);
    c.deleteChar(); // the line break: "... erradas.linha boa"
    QCOMPARE(marked(w), (QStringList{"cadreno", "palavrs", "linah"}));
    QCOMPARE(underlined(w), marked(w));
}

void TestSpelling::showing_does_not_wait()
{
    // A long note: the load checks nothing; the event loop then checks the paragraphs shown, then the rest.
    WindowFixture f;
    QuillstackApp &w = show(f, "um cadreno");
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += i % 2 ? QStringLiteral("linha boa\n") : QStringLiteral("linah errada\n");
    auto node = NoteNode::make_new("long");
    node->set_content(to_utf8(text));
    NoteNode *big = w._data.append_note(std::move(node));
    w._load_note(big);
    QVERIFY(!w._spelling->finished());
    QVERIFY(marked(w).isEmpty());
    QTRY_VERIFY(w._spelling->misspelt(w.editor->document()->begin()).size() == 1); // shown: checked first
    QTRY_VERIFY(w._spelling->finished());
    QCOMPARE(marked(w).size(), 10000);
    QCOMPARE(w._spelling->misspelt(w.editor->document()->lastBlock().previous()).size(), std::size_t(0));
    QCOMPARE(w._spelling->misspelt(w.editor->document()->lastBlock().previous().previous()).size(), std::size_t(1));
    QVERIFY(!w._modified);
}

void TestSpelling::word_being_typed_waits()
{
    WindowFixture f;
    QuillstackApp &w = show(f, "bom dia");
    place(w, 7);
    w.editor->setFocus();
    QTest::keyClicks(w.editor, QStringLiteral(" cadr"));
    QVERIFY(marked(w).isEmpty()); // still typing it
    QTest::keyClicks(w.editor, QStringLiteral("eno"));
    QVERIFY(marked(w).isEmpty());
    QTest::keyClick(w.editor, Qt::Key_Space);
    QCOMPARE(marked(w), QStringList{"cadreno"});
    QCOMPARE(underlined(w), QStringList{"cadreno"});
    // Mending it: the caret back inside, a key, the caret away.
    place(w, 13);                                 // "cadre|no"
    QTest::keyClick(w.editor, Qt::Key_Backspace); // "cadrno", still being mended
    QVERIFY(marked(w).isEmpty());
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    QTest::keyClick(w.editor, Qt::Key_Backspace);      // "ca|no"
    QTest::keyClicks(w.editor, QStringLiteral("der")); // "caderno"
    QTest::keyClick(w.editor, Qt::Key_End);
    QVERIFY(marked(w).isEmpty());
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("bom dia caderno "));
    // A word typed and left by a click elsewhere is checked then.
    QTest::keyClicks(w.editor, QStringLiteral("palavrs"));
    QVERIFY(marked(w).isEmpty());
    place(w, 0);
    QCOMPARE(marked(w), QStringList{"palavrs"});
}

void TestSpelling::long_paragraph_checked_around_edits()
{
    // One paragraph far longer than those checked whole after an edit; after every edit the marks must be what a
    // fresh check of the same text gives.
    QString text;
    for (int i = 0; i < 600; ++i)
        text += i % 7 == 3 ? QStringLiteral("cadreno ") : QStringLiteral("palavra ");
    WindowFixture f;
    QuillstackApp &w = show(f, text);
    QCOMPARE(marked(w).size(), 86);
    struct Edit
    {
        const char *name;
        int at;
        int remove;
        QString insert;
    };
    const Edit edits[] = {
        {"typed before marks", 10, 0, "erradoo "},
        {"a mark's word mended", 8 * 3 + 8 + 3, 1, "er"},
        {"a space splitting a word", 2000, 0, " "},
        {"a word joined to its neighbour", 2400, 1, ""},
        {"a link typed around words", 3000, 0, "[[cadreno xyzzy]] "},
        {"an address typed", 1200, 0, "https://exemplo.org/cadreno "},
        {"replaced across words", 100, 30, "ok"},
    };
    for (const Edit &e : edits) {
        QTextCursor c(w.editor->document());
        c.setPosition(e.at);
        c.setPosition(e.at + e.remove, QTextCursor::KeepAnchor);
        c.insertText(e.insert);
        place(w, 0); // nothing held back for the caret
        const QStringList now = marked(w);
        const QStringList drawn = underlined(w);
        w._spelling->restart();
        w._spelling->check_all_now();
        QVERIFY2(now == marked(w), e.name);
        QVERIFY2(drawn == underlined(w), e.name);
    }
}

void TestSpelling::context_menu_entries()
{
    WindowFixture f;
    QuillstackApp &w = show(f, "um cadreno aqui");
    f.prompts().pick_menu(std::nullopt);
    context_menu_at(w, 4); // inside "cadreno"
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    const QStringList entries = f.prompts().asked.back().text.split(u'|');
    QVERIFY(entries.contains("caderno"));
    const auto add = entries.indexOf("Adicionar ao dicionário");
    QVERIFY(add > 0);
    QCOMPARE(entries.at(add + 1), QStringLiteral("Ignorar"));
    QCOMPARE(entries.at(add + 2), to_qstring(t("ctx_undo_edit"))); // then the editor's own entries as before

    // Over a correct word the menu is the editor's own.
    f.prompts().pick_menu(std::nullopt);
    context_menu_at(w, 1);
    QVERIFY(!f.prompts().asked.back().text.contains("Ignorar"));
    QVERIFY(f.prompts().asked.back().text.startsWith(to_qstring(t("ctx_undo_edit"))));

    // A suggestion replaces the word, as one step of undo.
    f.prompts().pick_menu(QStringLiteral("caderno"));
    context_menu_at(w, 4);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("um caderno aqui"));
    QVERIFY(marked(w).isEmpty());
    QVERIFY(w._modified);
    w.editor->undo();
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("um cadreno aqui"));
    QCOMPARE(marked(w), QStringList{"cadreno"});
}

void TestSpelling::add_and_ignore()
{
    WindowFixture f;
    QuillstackApp &w = show(f, "Tessary xyzzy cadreno\nde novo Tessary");
    QCOMPARE(marked(w), (QStringList{"Tessary", "xyzzy", "cadreno", "Tessary"}));
    const std::filesystem::path file = Dictionary::personal_words_path();
    QVERIFY(file.string().starts_with(f.home().string())); // in the user's own data folder
    f.prompts().pick_menu(QStringLiteral("Adicionar ao dicionário"));
    context_menu_at(w, 2);
    QCOMPARE(marked(w), (QStringList{"xyzzy", "cadreno"})); // every place of the word
    f.prompts().pick_menu(QStringLiteral("Ignorar"));
    context_menu_at(w, 10);
    QCOMPARE(marked(w), QStringList{"cadreno"});
    QCOMPARE(underlined(w), QStringList{"cadreno"});
    QCOMPARE(read_all(file), std::string("Tessary\n")); // ignored words are not kept
    QVERIFY(!w._modified);

    // A dictionary read later takes the list; the ignored word is misspelt there again.
    for (const char *language : {"pt_BR", "en_US"}) {
        auto d = Dictionary::open(language, file);
        QVERIFY(d);
        QVERIFY(d->correct(u"Tessary"));
        QVERIFY(!d->correct(u"xyzzy"));
    }

    // A list that cannot be written: the word is accepted for now and the status line says so.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // a folder where the file should be
    f.prompts().pick_menu(QStringLiteral("Adicionar ao dicionário"));
    context_menu_at(w, 16);
    QVERIFY(marked(w).isEmpty());
    QVERIFY2(w._status_var->text().startsWith(QStringLiteral("A palavra foi aceita só até fechar o editor")),
             qPrintable(w._status_var->text()));
    QVERIFY(f.prompts().done());
}

void TestSpelling::settings_choice()
{
    WindowFixture f;
    Json cfg = Json::object();
    cfg["language"] = "en_US";
    f.write_global_config(cfg);
    QuillstackApp &w = show(f, "notbeook cadreno notebook caderno");
    // The interface language's dictionary when none is chosen.
    QCOMPARE(marked(w), (QStringList{"notbeook", "cadreno", "caderno"}));

    struct Case
    {
        const char *name;
        int entry; // 0 the interface's, 1 pt_BR, 2 en_US, 3 off
        QStringList marks;
        const char *members; // spell_check, spell_language as written
    };
    const Case cases[] = {
        {"unchanged writes nothing new", 0, {"notbeook", "cadreno", "caderno"}, "-,-"},
        {"Portuguese", 1, {"notbeook", "cadreno"}, "true,pt_BR"},
        {"off", 3, {}, "false,pt_BR"},
        {"the interface's again", 0, {"notbeook", "cadreno", "caderno"}, "true,-"},
    };
    for (const Case &c : cases) {
        QTimer::singleShot(0, &w, [&] {
            auto *dialog = w.findChild<SettingsDialog *>();
            QVERIFY(dialog);
            QCOMPARE(dialog->spelling_box()->count(), 4);
            dialog->spelling_box()->setCurrentIndex(c.entry);
            dialog->save_button()->click();
        });
        w._open_settings();
        w._spelling->check_all_now();
        QVERIFY2(marked(w) == c.marks, c.name);
        QVERIFY2(underlined(w) == c.marks, c.name);
        const Json saved = f.global_config();
        const QString members = QStringLiteral("%1,%2").arg(
            saved.contains("spell_check") ? (saved["spell_check"].get<bool>() ? "true" : "false") : "-",
            saved.contains("spell_language") ? to_qstring(saved["spell_language"].get<std::string>()) : "-");
        QVERIFY2(members == c.members, qPrintable(QString(c.name) + ": " + members));
    }
}

QTEST_MAIN(TestSpelling)
#include "test_spelling.moc"

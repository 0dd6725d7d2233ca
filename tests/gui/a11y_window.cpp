// The window a screen reader is pointed at, for tests/gui/a11y_walk.py: a notebook with a picture and a document in
// its first note, in the language given as the first argument, driven by one command per line on stdin (each
// answered by one line on stdout once the window shows what it asked for):
//   search TEXT    types TEXT into the search field
//   results        moves the focus to the second hit of the results list
//   open WHAT      opens a dialog: settings, image, print or about
//   close          closes the dialog that is open
//   quit
// Questions go through the scripted prompts: "open image" picks the fixture's picture.
#include "app/quillstack_app.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"
#include "tests/gui/support/window_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace tessary;
using namespace tessary::testing;

namespace {

void answer(const std::string &line)
{
    std::cout << line << std::endl; // flushed: the walker waits for it
}

// Calls done once check holds, looking again on the event loop.
void when(std::function<bool()> check, std::function<void()> done)
{
    if (check()) {
        done();
        return;
    }
    QTimer::singleShot(
        20, [check = std::move(check), done = std::move(done)]() mutable { when(std::move(check), std::move(done)); });
}

QDialog *shown_dialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::string language = argc > 1 ? argv[1] : "pt_BR";

    WindowFixture f;
    const fs::path nb = f.path("caderno/notas.tessary");
    fs::create_directories(nb.parent_path() / "images");
    fs::create_directories(nb.parent_path() / "docs");
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(WindowFixture::q(nb.parent_path() / "images" / "laranja.png"));
    QFile doc(WindowFixture::q(nb.parent_path() / "docs" / path_from_utf8("relatório.pdf")));
    if (!doc.open(QIODevice::WriteOnly) || doc.write("%PDF-1.4\n%%EOF\n") < 0)
        return 2;
    doc.close();
    const fs::path new_picture = f.path("fotos/praia.png");
    picture.save(WindowFixture::q(new_picture));
    f.write_notebook(nb, R"({"notes": [
        {"title": "Fotos", "content": "Laranjas e limões\n[[IMG:laranja.png]]\n[[DOC:relatório.pdf]] fim",
         "images": ["laranja.png"], "docs": ["relatório.pdf"],
         "children": [{"title": "Receitas", "content": "bolo de laranja"}]},
        {"title": "Viagens", "content": "praia"}], "last_note": 3})");
    f.write_global_config(Json{{"language", language}, {"last_file", path_to_utf8(nb)}});
    // Every question the commands lead to, in order; a question out of order is answered by nothing.
    f.prompts().answer_open(WindowFixture::q(new_picture));

    QuillstackApp &w = f.open();
    if (!f.show())
        return 3;
    w._select_node(w._data.notes[0].get());

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            input.setEnabled(false);
            w._closing = true; // nothing asked on the way out
            QTimer::singleShot(0, &app, [] { QApplication::exit(0); });
            return;
        }
        if (line.starts_with("search ")) {
            w._search_entry->setFocus();
            w._search_entry->clear();
            QTest::keyClicks(w._search_entry, to_qstring(line.substr(7)));
            answer("ready");
        } else if (line == "results") {
            w._results_list->setFocus();
            w._results_list->setCurrentIndex(w._results_list->model()->index(2, 0));
            answer("ready");
        } else if (line.starts_with("open ")) {
            const std::string what = line.substr(5);
            // Modal dialogs run their own loop: each is opened from the event loop and reported once shown.
            QTimer::singleShot(0, &w, [&w, what] {
                if (what == "settings")
                    w._open_settings();
                else if (what == "image")
                    w._insert_image();
                else if (what == "print")
                    w._print_dialog();
                else if (what == "about")
                    w._about();
            });
            when([] { return shown_dialog() != nullptr; }, [] { answer("ready"); });
        } else if (line == "close") {
            if (QDialog *d = shown_dialog())
                d->reject();
            when([] { return shown_dialog() == nullptr; }, [] { answer("ready"); });
        } else {
            answer("unknown " + line);
        }
    });
    answer("ready");
    return QApplication::exec();
}

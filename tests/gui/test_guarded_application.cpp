// The editor's application object: an exception thrown by an event handler is reported in an error box through
// the window's prompts, and the window, its notebook and its unsaved edits stay as they were.
#include "tests/gui/support/window_fixture.h"

#include "app/guarded_application.h"
#include "notebook/strings.h"

#include <QTimer>
#include <QtTest>

#include <new>
#include <stdexcept>

using namespace tessary;
using namespace tessary::testing;

namespace {

// A zero-delay timer throws inside the event loop while a note holds an unsaved edit, once for
// each kind of thrown value. The test waits for a second timer, then checks that the script saw
// one error box with the expected text and that the edit is still in the editor and can be saved.
// main builds GuardedApplication itself, because the exception has to pass through that object.
enum class Thrown
{
    BadAlloc,
    RuntimeError,
    NotAnException
};

} // namespace

Q_DECLARE_METATYPE(Thrown)

class TestGuardedApplication : public QObject
{
    Q_OBJECT

private slots:
    void handler_exception_keeps_the_window_data();
    void handler_exception_keeps_the_window();
};

void TestGuardedApplication::handler_exception_keeps_the_window_data()
{
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("what");
    QTest::newRow("failed allocation") << Thrown::BadAlloc << QStringLiteral("out of memory");
    QTest::newRow("standard exception") << Thrown::RuntimeError << QStringLiteral("disk on fire");
    QTest::newRow("anything else") << Thrown::NotAnException << QStringLiteral("unknown error");
}

void TestGuardedApplication::handler_exception_keeps_the_window()
{
    QFETCH(Thrown, thrown);
    QFETCH(QString, what);
    WindowFixture f;
    const auto nb = f.path("nb.tessary");
    f.write_notebook(nb, R"({"notes": [{"title": "A", "content": "alpha"}], "last_note": 1})");
    QuillstackApp &w = f.open();
    QVERIFY(w._load_file(nb.string()));
    QVERIFY(f.show());
    w._load_note(w._data.notes[0].get());
    w.editor->setPlainText(QStringLiteral("edited, not saved"));
    QVERIFY(w._modified);

    const QString expected = QString::fromStdString(t("err_unexpected", {{"ex", what.toStdString()}}));
    f.prompts().expect_error(expected);
    bool later_event_ran = false;
    // Nothing is thrown at this point: the event loop runs the lambda later, so the exception
    // unwinds through Qt's event delivery and not through this test function.
    QTimer::singleShot(0, &w, [thrown] {
        switch (thrown) {
        case Thrown::BadAlloc:
            throw std::bad_alloc();
        case Thrown::RuntimeError:
            throw std::runtime_error("disk on fire");
        case Thrown::NotAnException:
            throw 42;
        }
    });
    // Due after the throwing timer, so the flag turns true only if the loop outlived the
    // exception; QTRY_VERIFY runs the loop while it waits.
    QTimer::singleShot(20, &w, [&later_event_ran] { later_event_ran = true; });
    QTRY_VERIFY(later_event_ran);

    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QCOMPARE(f.prompts().asked.size(), std::size_t(1));
    QCOMPARE(f.prompts().asked[0].text, expected);
    QVERIFY(w.isVisible());
    QVERIFY(w._modified);
    QCOMPARE(w.editor->toPlainText(), QStringLiteral("edited, not saved"));
    // The window still works: its edits save.
    QVERIFY(w._save_file());
    QVERIFY(f.read_notebook(nb).dump().find("edited, not saved") != std::string::npos);
}

int main(int argc, char **argv)
{
    // Must come before the application object, whose constructor picks the Qt platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedApplication app(argc, argv);
    TestGuardedApplication tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_guarded_application.moc"

// Start-up, menus, keys, geometry and quitting of the main window.
#include "tests/gui/support/window_fixture.h"

#include "notebook/qt_text.h"
#include "notebook/settings.h"

#include <QLabel>
#include <QMenuBar>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void first_start_defaults();
};

void TestWindow::first_start_defaults()
{
    WindowFixture f;
    f.prompts().answer_open(std::nullopt, QStringLiteral("Abrir caderno"));
    QuillstackApp &w = f.open(true);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tessary Editor v2"));
    QCOMPARE(w._status_var->text(), QStringLiteral("Pronto"));
    QCOMPARE(w.size(), QSize(1050, 700));
    QCOMPARE(f.prompts().count(Ask::OpenFile), 0);
    QTRY_COMPARE(f.prompts().count(Ask::OpenFile), 1);
    QVERIFY2(f.prompts().done(), qPrintable(f.prompts().report()));
    QVERIFY(!w._filepath);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"

// The window's place and size across starts under a real window manager (openbox on a virtual X server), where
// the window has a frame: what one start saves, the next gives back, and the window stays on the screen whole.
#include "tests/gui/support/window_fixture.h"

#include "platform/qt_text.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QtTest>

using namespace tessary;
using namespace tessary::testing;

// Runs the application four times per data row against one shared global config and compares the
// geometry text left by each quit. The window manager process is started once before the rows and
// must already be managing the screen, since each start waits for a frame around the window. Each
// row has its own fixture, so starts within a row share saved state through it.
class TestWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void given_back_across_starts_data();
    void given_back_across_starts();

private:
    QProcess _manager;
};

void TestWindowFrame::initTestCase()
{
    // openbox manages X11 windows only, so on another platform the wait for a frame would time
    // out.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    _manager.start(QStringLiteral("openbox"), {});
    QVERIFY2(_manager.waitForStarted(5000), "openbox (scripts/dev installs it)");
    // Managing the screen once it names itself on the root window.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            // The macro evaluates the lambda again on each try, so each try runs a new xprop and
            // sees the root window as it is then.
            QProcess probe;
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return probe.waitForFinished(5000) && probe.readAllStandardOutput().contains("window id");
        }(),
        10000);
}

void TestWindowFrame::cleanupTestCase()
{
    _manager.terminate();
    _manager.waitForFinished(5000);
}

void TestWindowFrame::given_back_across_starts_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("fits"); // fits the screen as saved
    QTest::newRow("inside the screen") << "760x430+120+90" << true;
    QTest::newRow("at the screen's corner") << "740x400+0+0" << true;
    // At y = -300 a height of 400 ends near y = 100, so the lower part shows but the title bar
    // can't be reached.
    QTest::newRow("title bar above the screen") << "740x400+60+-300" << false;
    QTest::newRow("larger than the screen") << "2100x1400+0+0" << false;
    QTest::newRow("nothing saved") << "" << false;
}

void TestWindowFrame::given_back_across_starts()
{
    QFETCH(QString, saved);
    QFETCH(bool, fits);
    WindowFixture f;
    Json cfg = Json::object();
    // The empty row leaves the key out altogether, instead of saving an empty text.
    if (!saved.isEmpty())
        cfg["geometry"] = to_utf8(saved);
    f.write_global_config(cfg);
    QStringList given;
    // Repeated starts expose drift: an error of one title bar's height per start would make the
    // saved texts differ.
    for (int start = 0; start < 4; ++start) {
        QuillstackApp &w = f.open();
        QVERIFY(f.show());
        // Framed by the window manager, and restored.
        QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry().top() < w.geometry().top(), 10000);
        // Measure only once the geometry timer has stopped and a first frame is painted.
        QTRY_VERIFY(!w._geometry_timer.isActive());
        QTRY_VERIFY(w._first_frame_painted);
        const QRect available = w.screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(available.contains(w.frameGeometry()),
                                  qPrintable(QStringLiteral("start %1: frame %2,%3 %4x%5")
                                                 .arg(start)
                                                 .arg(w.frameGeometry().x())
                                                 .arg(w.frameGeometry().y())
                                                 .arg(w.frameGeometry().width())
                                                 .arg(w.frameGeometry().height())),
                                  10000);
        w._quit();
        // Read after the quit and before the next start, which opens from this same config.
        given << to_qstring(f.global_config()["geometry"].get<std::string>());
        f.close_window();
    }
    // On a narrower screen, say 700 wide, even the 740 and 760 rows can't come back unchanged.
    if (fits && QGuiApplication::primaryScreen()->availableGeometry().width() >= 1400)
        QCOMPARE(given.first(), saved);
    // Holds for rows that don't fit too: the first start's correction must then stay put.
    for (const QString &g : given)
        QCOMPARE(g, given.first());
}

QTEST_MAIN(TestWindowFrame)
#include "test_window_frame.moc"

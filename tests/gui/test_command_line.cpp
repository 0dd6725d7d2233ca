// The editor's command line: the toolkit's options as the toolkit itself takes them, and usage errors, --help and
// --version answered by the real program without a display.
#include "app/command_line.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace tessary;

namespace {

// The child mode of this program: what the real toolkit leaves of the words after it, one per line.
constexpr const char *TOOLKIT_LEFT = "--toolkit-left";

// Builds a real QApplication on a copy of the command line without the mode's flag and prints the
// words it did not take. The parent test reads them back as lines.
int print_toolkit_left(int argc, char **argv)
{
    // argv[1] is the mode's flag: the toolkit sees the program's name and the words after the flag.
    std::vector<char *> words{argv[0]};
    // main() calls this only when argv[1] exists, so argv + 2 is at most argv + argc; with no
    // words after the flag the range is empty.
    words.insert(words.end(), argv + 2, argv + argc);
    // Counted before the closing null is added. QApplication keeps a reference to this count and
    // edits the array in place, so both must outlive it and the vector must not grow later.
    int count = static_cast<int>(words.size());
    words.push_back(nullptr);
    QApplication app(count, words.data());
    for (const QString &left : QCoreApplication::arguments().mid(1))
        std::printf("%s\n", left.toUtf8().constData());
    return 0;
}

std::vector<std::string> words_of(const QStringList &list)
{
    std::vector<std::string> words;
    for (const QString &w : list)
        words.push_back(w.toStdString());
    return words;
}

QStringList list_of(const std::vector<std::string> &words)
{
    QStringList list;
    for (const std::string &w : words)
        list << QString::fromStdString(w);
    return list;
}

// An environment with no display of any kind and no platform chosen, as on a text console or over plain ssh.
QProcessEnvironment without_display(const QString &home)
{
    // Starts from the real environment, so that everything else the editor needs to run stays, and
    // takes out just the variables that would lead the toolkit to a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

struct Run
{
    // Stays -1 when the editor did not finish, which matches neither the 0 nor the 2 the tests
    // expect, so such a run fails there.
    int exit_code = -1;
    bool crashed = false;
    QString out, err;
};

// Runs the built editor to its end and gathers its exit and both streams. After 60 seconds it is
// killed and waited for, so no process outlives the test.
Run run_editor(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.start(QStringLiteral(TESSARY_EDITOR), arguments);
    Run r;
    if (!editor.waitForFinished(60000)) {
        editor.kill();
        editor.waitForFinished();
        r.err = QStringLiteral("<still running>");
        return r;
    }
    r.crashed = editor.exitStatus() == QProcess::CrashExit;
    r.exit_code = editor.exitCode();
    r.out = QString::fromUtf8(editor.readAllStandardOutput());
    r.err = QString::fromUtf8(editor.readAllStandardError());
    return r;
}

} // namespace

// Checks the command line at two levels: without_toolkit_options() and parse_command_line() called
// directly, and the built editor run as a child process. Each _data slot fills the table for the
// slot of the same name, which Qt Test then runs once per row.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void toolkit_options_are_taken_as_the_toolkit_takes_them_data();
    void toolkit_options_are_taken_as_the_toolkit_takes_them();
    void display_only_options_count_as_taken_data();
    void display_only_options_count_as_taken();
    void usage_errors_need_no_display_data();
    void usage_errors_need_no_display();
    void help_and_version_need_no_display();
};

// Lines whose words the offscreen toolkit takes exactly as the check before it does: the real toolkit, in a child
// process, is the reference.
void TestCommandLine::toolkit_options_are_taken_as_the_toolkit_takes_them_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QStringList>("left");
    using L = QStringList;
    QTest::newRow("plain words") << L{"a", "b"} << L{"a", "b"};
    QTest::newRow("value options") << L{"-platform", "offscreen", "-style", "fusion", "a"} << L{"a"};
    QTest::newRow("double dash spelling") << L{"--platform", "offscreen", "--qwindowtitle", "x", "a"} << L{"a"};
    QTest::newRow("flags") << L{"-reverse", "a", "-widgetcount", "-testability"} << L{"a"};
    QTest::newRow("joined values") << L{"-style=fusion", "--stylesheet=x.qss", "-qmljsdebugger=port:1", "a"} << L{"a"};
    QTest::newRow("joined platform is no option") << L{"-platform=offscreen", "a"} << L{"-platform=offscreen", "a"};
    // A missing value is treated differently by option: -style at the end stays in the line, while
    // -plugin in the next row is taken even without one.
    QTest::newRow("style last keeps it") << L{"a", "-style"} << L{"a", "-style"};
    QTest::newRow("plugin last takes it") << L{"a", "-plugin"} << L{"a"};
    // The separator does not stop the toolkit: -reverse after it is still taken, and the separator
    // itself stays for the editor's own parser.
    QTest::newRow("options after the separator") << L{"--", "-reverse", "a"} << L{"--", "a"};
    QTest::newRow("three dashes") << L{"---reverse", "a"} << L{"---reverse", "a"};
    QTest::newRow("a lone dash") << L{"-", "a"} << L{"-", "a"};
    // The -platform pair goes first, which leaves "-session a"; -session then takes a as its value
    // and nothing remains.
    QTest::newRow("platform first, whatever its place") << L{"-session", "-platform", "offscreen", "a"} << L{};
    // Here -qmljsdebugger takes a first, so -session is left without a value and stays.
    QTest::newRow("debugger before session") << L{"-session", "-qmljsdebugger", "a"} << L{"-session"};
    // An option's value may look like an option: -style swallows -session, and s is then a plain
    // word.
    QTest::newRow("style takes the next option") << L{"-style", "-session", "s", "a"} << L{"s", "a"};
    QTest::newRow("unknown options stay") << L{"--frobnicate", "-x", "a"} << L{"--frobnicate", "-x", "a"};
}

// Holds the same expected list against both sides, first the program's own function and then the
// real toolkit, so a difference between the two fails whichever of them moved.
void TestCommandLine::toolkit_options_are_taken_as_the_toolkit_takes_them()
{
    QFETCH(QStringList, line);
    QFETCH(QStringList, left);
    QCOMPARE(list_of(without_toolkit_options(words_of(line))), left);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Starts this same test program again; the flag must be its first argument, since main() looks
    // only at argv[1].
    child.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(TOOLKIT_LEFT)} + line);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // Skipping empty parts drops the piece after the last newline, and turns no output at all into
    // the empty list some rows expect.
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), left);
}

// Options of the X11 platform are taken whatever the platform: the check before the toolkit must never refuse a
// line that the toolkit of some display accepts (the one after it still refuses what is left).
void TestCommandLine::display_only_options_count_as_taken_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("file");
    using L = QStringList;
    QTest::newRow("display and name") << L{"-display", ":9", "-name", "n", "a"} << "a";
    QTest::newRow("older window options") << L{"-geometry", "1x1", "-title", "t", "-icon", "i", "a"} << "a";
    QTest::newRow("grab flags") << L{"-dograb", "a", "-nograb"} << "a";
    // -name takes n first, leaving "-style a"; -style then takes a, so no file is left and the
    // expected name is empty.
    QTest::newRow("X11 before the rest") << L{"-style", "-name", "n", "a"} << "";
}

void TestCommandLine::display_only_options_count_as_taken()
{
    QFETCH(QStringList, line);
    QFETCH(QString, file);
    const CommandLine parsed = parse_command_line(without_toolkit_options(words_of(line)));
    QVERIFY2(!parsed.usage_error, parsed.error.c_str());
    QCOMPARE(QString::fromStdString(parsed.file.value_or("")), file);
}

void TestCommandLine::usage_errors_need_no_display_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("message");
    using L = QStringList;
    QTest::newRow("two files") << L{"a", "b"} << "only one FILE can be opened: b";
    QTest::newRow("two files around options")
        << L{"-style", "fusion", "a", "--reverse", "b"} << "only one FILE can be opened: b";
    QTest::newRow("unknown option") << L{"--frobnicate"} << "unknown option: --frobnicate";
    QTest::newRow("unknown option after a file") << L{"a.tessary", "-x"} << "unknown option: -x";
    // -style without a value survives the toolkit's pass, and the editor's parser then refuses it
    // as unknown.
    QTest::newRow("value option left at the end") << L{"a", "-style"} << "unknown option: -style";
    // After the separator words with a dash are file names, so -a is the file and -b is one too
    // many.
    QTest::newRow("two files after the separator") << L{"--", "-a", "-b"} << "only one FILE can be opened: -b";
    QTest::newRow("non-ASCII file names")
        << L{"ação.tessary", "nó.tessary"} << "only one FILE can be opened: nó.tessary";
}

void TestCommandLine::usage_errors_need_no_display()
{
    QFETCH(QStringList, line);
    QFETCH(QString, message);
    QTemporaryDir home;
    const Run r = run_editor(line, without_display(home.path()));
    // A QApplication that finds no usable platform aborts the process, so a crash here would mean
    // the toolkit was started before the line was refused.
    QVERIFY2(!r.crashed, qPrintable(r.err));
    QCOMPARE(r.exit_code, 2);
    QCOMPARE(r.out, QString());
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value() gives an empty string past the end, so output that is too short fails the comparison
    // instead of an index check.
    QCOMPARE(lines.value(0), QStringLiteral("tessary-editor: ") + message);
    QCOMPARE(lines.value(1), QStringLiteral("Usage: tessary-editor [OPTION]... [FILE]"));
    QCOMPARE(lines.value(2), QStringLiteral("Try 'tessary-editor --help' for more information."));
    // No settings are read or written for a refused line.
    QVERIFY(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestCommandLine::help_and_version_need_no_display()
{
    QTemporaryDir home;
    // The second case names two files, a usage error by itself, yet -h wins and the exit code is
    // 0. The version case gives only the start of the line, as the number follows it.
    const struct
    {
        QStringList line;
        const char *first_line;
    } cases[] = {
        {{"--help"}, "Usage: tessary-editor [OPTION]... [FILE]"},
        {{"a", "b", "-h"}, "Usage: tessary-editor [OPTION]... [FILE]"},
        {{"--version"}, "tessary-editor (Tessary Editor) "},
    };
    for (const auto &c : cases) {
        const Run r = run_editor(c.line, without_display(home.path()));
        QVERIFY2(!r.crashed, qPrintable(r.err));
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.out.startsWith(QString::fromUtf8(c.first_line)), qPrintable(r.out));
        QCOMPARE(r.err, QString());
    }
}

int main(int argc, char **argv)
{
    // Must come before the QApplication below, which would strip the toolkit's options from argv;
    // the child mode has to hand them untouched to its own instance.
    if (argc > 1 && std::strcmp(argv[1], TOOLKIT_LEFT) == 0)
        return print_toolkit_left(argc, argv);
    QApplication app(argc, argv);
    TestCommandLine tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_command_line.moc"

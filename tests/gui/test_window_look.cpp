// The window's look: every text readable under a dark palette, the minimum size holding what the window shows in
// both languages, and the geometry given back exactly across starts (also at twice the scale).
#include "tests/gui/support/window_fixture.h"

#include "app/about.h"
#include "app/colours.h"
#include "app/print_dialog.h"
#include "app/settings_dialog.h"
#include "notebook/notebook_file.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <optional>

using namespace tessary;
using namespace tessary::testing;

namespace {

QPalette dark_palette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x23, 0x23, 0x23), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x5f, 0xa8)); // the desktop's own pair, readable
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

// The desktop's palette for as long as it lives, then the one before it.
class PaletteInForce
{
public:
    explicit PaletteInForce(const QPalette &p) : _before(QApplication::palette()) { QApplication::setPalette(p); }
    ~PaletteInForce() { QApplication::setPalette(_before); }
    PaletteInForce(const PaletteInForce &) = delete;
    PaletteInForce &operator=(const PaletteInForce &) = delete;

private:
    QPalette _before;
};

QImage drawn(QWidget *top)
{
    QApplication::processEvents();
    return top->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb commonest(const QImage &image, const QRect &r)
{
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

QRect in_pixels(const QImage &image, const QRect &logical)
{
    const qreal dpr = image.devicePixelRatio();
    return QRect(QPoint(int(logical.x() * dpr), int(logical.y() * dpr)),
                 QSize(int(logical.width() * dpr), int(logical.height() * dpr))) &
           image.rect();
}

// How the text inside `area` (in `top`'s coordinates) stands out: the window drawn with the text and without it,
// the background the commonest colour where the text is not, the text the pixel that differs the most from it.
// 0 when no text was drawn there at all.
double text_contrast(QWidget *top, const QRect &area, const std::function<void(bool)> &show_text)
{
    show_text(true);
    const QImage with = drawn(top);
    show_text(false);
    const QImage without = drawn(top);
    show_text(true);
    const QRect r = in_pixels(with, area);
    const QColor background(commonest(without, r));
    double best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                best = std::max(best, contrast_ratio(QColor(with.pixel(x, y)), background));
    return best;
}

// The same for the rows of an item view, which draws its text on a plain background of its own: the commonest
// colour of the row against the pixel of the row farthest from it.
double row_contrast(QWidget *top, QAbstractItemView *view, const QModelIndex &index)
{
    const QImage image = drawn(top);
    const QRect row = view->visualRect(index) & view->viewport()->rect();
    const QRect r = in_pixels(image, QRect(view->viewport()->mapTo(top, row.topLeft()), row.size()));
    const QColor background(commonest(image, r));
    double best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, contrast_ratio(QColor(image.pixel(x, y)), background));
    return best;
}

// The text without its colour emoji (drawn in their own colours, whatever the palette).
QString without_emoji(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (!c.isSurrogate() && c != QChar(0xfe0f) && c != QChar(0x270f))
            out += c;
    return out.trimmed();
}

QRect area_of(QWidget *top, QWidget *w)
{
    return QRect(w->mapTo(top, QPoint(0, 0)), w->size());
}

// Keeps a widget at its size while its text is taken away, and gives it back its limits after.
class SizeHeld
{
public:
    explicit SizeHeld(QWidget *w) : _w(w), _min(w->minimumSize()), _max(w->maximumSize())
    {
        w->setFixedSize(w->size());
    }
    ~SizeHeld()
    {
        _w->setMinimumSize(_min);
        _w->setMaximumSize(_max);
    }
    SizeHeld(const SizeHeld &) = delete;
    SizeHeld &operator=(const SizeHeld &) = delete;

private:
    QWidget *_w;
    QSize _min, _max;
};

struct Reading
{
    QString what;
    double contrast;
};

// Every label, button, entry, drop-down list and tab of `top` shown, measured against what is behind its text.
void read_widgets(QWidget *top, const QString &where, std::vector<Reading> &out)
{
    QApplication::processEvents(); // texts set since the last layout (a tab just shown) take their room first
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top) || w->width() <= 0)
            continue;
        const QString name = where + QStringLiteral(" / ") + QString::fromLatin1(w->metaObject()->className());
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QString text = label->text(), shown = without_emoji(text);
            if (shown.isEmpty())
                continue;
            {
                const SizeHeld held(label);
                out.push_back({name + QStringLiteral(" \"%1\"").arg(shown),
                               text_contrast(top, area_of(top, label),
                                             [&](bool on) { label->setText(on ? shown : QString()); })});
            }
            label->setText(text);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            const QString text = button->text(), shown = without_emoji(text);
            if (shown.isEmpty())
                continue;
            {
                const SizeHeld held(button);
                out.push_back({name + QStringLiteral(" \"%1\"").arg(shown),
                               text_contrast(top, area_of(top, button),
                                             [&](bool on) { button->setText(on ? shown : QString()); })});
            }
            button->setText(text);
        } else if (auto *entry = qobject_cast<QLineEdit *>(w)) {
            if (qobject_cast<QComboBox *>(entry->parentWidget()))
                continue; // read with its list below
            const QString text = entry->text();
            const QString shown = text.isEmpty() ? QStringLiteral("Agape") : text;
            out.push_back(
                {name + QStringLiteral(" \"%1\"").arg(shown),
                 text_contrast(top, area_of(top, entry), [&](bool on) { entry->setText(on ? shown : QString()); })});
            entry->setText(text);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            const int i = combo->currentIndex();
            const QString text = combo->currentText();
            out.push_back(
                {name + QStringLiteral(" \"%1\"").arg(text), text_contrast(top, area_of(top, combo), [&](bool on) {
                     if (i >= 0)
                         combo->setItemText(i, on ? text : QString());
                     if (combo->isEditable())
                         combo->setEditText(on ? text : QString());
                 })});
        } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (i != tabs->currentIndex())
                    continue; // the others are read when they are shown
                const QString text = tabs->tabText(i);
                const QRect r = tabs->tabRect(i);
                out.push_back({name + QStringLiteral(" \"%1\"").arg(text),
                               text_contrast(top, QRect(tabs->mapTo(top, r.topLeft()), r.size()),
                                             [&](bool on) { tabs->setTabText(i, on ? text : QStringLiteral(" ")); })});
            }
        }
    }
}

// (A plain literal: the code generator of the test's class reads "//" in a raw literal as a comment.)
const char *NOTEBOOK =
    "{\"notes\": [{\"title\": \"Ângela\", \"content\": \"Ȧgape e Ângela\\nhttps:\\/\\/exemplo.org/a\", "
    "\"children\": [{\"title\": \"Filha\", \"content\": \"alfa\"}]}, "
    "{\"title\": \"Beta\", \"content\": \"alfa beta\"}], \"last_note\": 1}";

} // namespace

class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void named_colours_on_a_dark_palette_data();
    void named_colours_on_a_dark_palette();
    void dark_palette_texts_readable_data();
    void dark_palette_texts_readable();
    void minimum_size_holds_its_buttons_data();
    void minimum_size_holds_its_buttons();
    void first_start_fits_the_screen();
    void geometry_given_back_across_starts_data();
    void geometry_given_back_across_starts();
};

void TestWindowLook::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void TestWindowLook::named_colours_on_a_dark_palette_data()
{
    QTest::addColumn<QColor>("named");
    QTest::addColumn<QColor>("background");
    QTest::newRow("web address on the note") << QColor("#1a6bbf") << QColor(0x23, 0x23, 0x23);
    QTest::newRow("note grey on a pane") << QColor("#888888") << QColor(0x35, 0x35, 0x35);
    QTest::newRow("label grey on a pane") << QColor("#555555") << QColor(0x35, 0x35, 0x35);
    QTest::newRow("black text on the note") << QColor("#000000") << QColor(0x23, 0x23, 0x23);
    QTest::newRow("dark red chosen for the tree") << QColor("#800000") << QColor(0x23, 0x23, 0x23);
    QTest::newRow("light background of a light desktop") << QColor("#1a6bbf") << QColor(0x60, 0x60, 0x60);
}

// A colour the layout names keeps its hue on a dark palette and becomes readable on it; on a light palette it
// stays exactly as named.
void TestWindowLook::named_colours_on_a_dark_palette()
{
    QFETCH(QColor, named);
    QFETCH(QColor, background);
    const QColor shown = readable(named, background, dark_palette());
    QVERIFY2(contrast_ratio(shown, background) >= READABLE_CONTRAST,
             qPrintable(shown.name() + QStringLiteral(" on ") + background.name()));
    if (named.hslSaturation() > 0)
        QVERIFY(std::abs(shown.hslHue() - named.hslHue()) <= 2);
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
    light.setColor(QPalette::WindowText, Qt::black);
    QCOMPARE(readable(named, background, light), named);
    QCOMPARE(surface(QColor("#e0e0e0"), light), QColor("#e0e0e0"));
    // The greys of panes and bars stay apart from the window's colour and behind readable window text.
    const QPalette dark = dark_palette();
    for (const char *grey : {"#f0f0f0", "#e0e0e0", "#d0d0d0", "#cccccc"})
        QVERIFY2(contrast_ratio(surface(QColor(grey), dark), dark.color(QPalette::WindowText)) >= READABLE_CONTRAST,
                 grey);
    QCOMPARE(surface(Qt::white, dark), dark.color(QPalette::Base));
}

void TestWindowLook::dark_palette_texts_readable_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("pt_BR") << "pt_BR";
    QTest::newRow("en_US") << "en_US";
}

// Under a dark palette every text of the window and of its dialogs is drawn at a contrast of 4.5:1 or more
// against what is behind it: labels, buttons, the menu bar, the entries, the tree's rows, the search results, the
// note's text and its web address.
void TestWindowLook::dark_palette_texts_readable()
{
    QFETCH(QString, language);
    const PaletteInForce dark(dark_palette());
    WindowFixture f;
    Json cfg = Json::object();
    cfg["language"] = to_utf8(language);
    f.write_global_config(cfg);
    const auto file = f.path("look.tessary");
    f.write_notebook(file, NOTEBOOK);
    cfg["last_file"] = path_to_utf8(file);
    f.write_global_config(cfg);
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    QTRY_VERIFY(w._filepath.has_value());
    QVERIFY(w.tree->topLevelItemCount() == 2);
    w.tree->setCurrentItem(w.tree->topLevelItem(0));
    QTRY_VERIFY(w._current_node != nullptr);
    w.tree->expandAll();
    w.tree->setFocus();

    std::vector<Reading> readings;
    read_widgets(&w, QStringLiteral("window"), readings);

    // The menu bar's titles.
    QMenuBar *bar = w.menuBar();
    const QList<QAction *> menus = bar->actions();
    QStringList titles;
    for (QAction *a : menus)
        titles << a->text();
    readings.push_back({QStringLiteral("menu bar"), text_contrast(&w, area_of(&w, bar), [&](bool on) {
                            for (qsizetype i = 0; i < menus.size(); ++i)
                                menus[i]->setText(on ? titles[i] : QStringLiteral(" "));
                        })});

    // The tree's rows, the selected one among them.
    for (QTreeWidgetItemIterator it(w.tree); *it; ++it) {
        const QModelIndex index = w.tree->indexFromItem(*it);
        readings.push_back({QStringLiteral("tree row \"%1\"").arg((*it)->text(0)), row_contrast(&w, w.tree, index)});
    }

    // The note's text and its web address, once highlighted.
    QTRY_VERIFY_WITH_TIMEOUT(!w.editor->document()->findBlockByNumber(1).layout()->formats().isEmpty(), 3000);
    for (int line = 0; line < 2; ++line) {
        const QTextBlock b = w.editor->document()->findBlockByNumber(line);
        QTextCursor c(b);
        const QRect start = w.editor->cursorRect(c);
        c.movePosition(QTextCursor::EndOfBlock);
        const QRect end = w.editor->cursorRect(c);
        const QRect text = QRect(start.topLeft(), QPoint(end.right(), end.bottom()));
        const QString content = b.text();
        readings.push_back(
            {QStringLiteral("note line \"%1\"").arg(content),
             text_contrast(&w, QRect(w.editor->viewport()->mapTo(&w, text.topLeft()), text.size()), [&](bool on) {
                 QTextCursor all(b);
                 all.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                 if (!on) {
                     w.editor->setProperty("look_text", all.selectedText());
                     all.insertText(QString(all.selectedText().size(), QChar(' ')));
                 } else if (w.editor->property("look_text").isValid()) {
                     all.insertText(w.editor->property("look_text").toString());
                     w.editor->setProperty("look_text", QVariant());
                 }
                 w._highlight_urls();
             })});
    }

    // The search results, the picked one among them.
    w._search_entry->setText(QStringLiteral("alfa"));
    QTRY_VERIFY(w._results_frame->isVisible());
    QTRY_VERIFY(w._results_list->model()->rowCount() > 0);
    w._results_list->setCurrentIndex(w._results_list->model()->index(0, 0));
    for (int row = 0; row < w._results_list->model()->rowCount(); ++row)
        readings.push_back({QStringLiteral("result row %1").arg(row),
                            row_contrast(&w, w._results_list, w._results_list->model()->index(row, 0))});
    read_widgets(&w, QStringLiteral("window with results"), readings);

    // The dialogs.
    {
        SettingsDialog settings(&w, load_global_config());
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        auto *pages = settings.findChild<QTabWidget *>();
        QVERIFY(pages);
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            read_widgets(&settings, QStringLiteral("settings tab %1").arg(i), readings);
        }
    }
    {
        PrintDialog print(&w, [](PrintDialog &, std::string_view) {});
        print.show();
        QVERIFY(QTest::qWaitForWindowExposed(&print));
        read_widgets(&print, QStringLiteral("print"), readings);
    }
    {
        AboutDialog about(&w, QStringLiteral("https://exemplo.org"));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        read_widgets(&about, QStringLiteral("about"), readings);
    }

    QVERIFY(readings.size() > 30);
    QStringList unreadable;
    for (const Reading &r : readings)
        if (r.contrast < READABLE_CONTRAST)
            unreadable << QStringLiteral("%1: %2").arg(r.what).arg(r.contrast, 0, 'f', 2);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("\n"))));
}

void TestWindowLook::minimum_size_holds_its_buttons_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("dark");
    QTest::newRow("pt_BR") << "pt_BR" << false;
    QTest::newRow("en_US") << "en_US" << false;
    QTest::newRow("pt_BR, dark palette") << "pt_BR" << true;
}

// Made as narrow and low as it goes, the window still shows every button of the tree's row and of the toolbar
// whole, side by side and inside its pane: "+ Nota" and "+ Sub" apart, "Inserir Documento" not cut.
void TestWindowLook::minimum_size_holds_its_buttons()
{
    QFETCH(QString, language);
    QFETCH(bool, dark);
    std::optional<PaletteInForce> palette;
    if (dark)
        palette.emplace(dark_palette());
    WindowFixture f;
    Json cfg = Json::object();
    cfg["language"] = to_utf8(language);
    f.write_global_config(cfg);
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    w.resize(1, 1); // held at its minimum size
    QTRY_COMPARE(w.size(), w.minimumSizeHint().expandedTo(w.minimumSize()));
    QApplication::processEvents();
    const std::vector<std::vector<QPushButton *>> rows{
        {w._btn_add_note, w._btn_add_child, w._btn_up, w._btn_down, w._btn_left, w._btn_right},
        {w._btn_insert_image, w._btn_insert_doc, w._btn_rename, w._btn_delete}};
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            QPushButton *b = row[i];
            const QString name = b->text();
            const QRect in_window(b->mapTo(&w, QPoint(0, 0)), b->size());
            QVERIFY2(b->isVisible(), qPrintable(name));
            const int margins = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            QVERIFY2(b->fontMetrics().horizontalAdvance(name) + margins <= b->width(),
                     qPrintable(QStringLiteral("%1 cut: %2 px for %3 px of text")
                                    .arg(name)
                                    .arg(b->width())
                                    .arg(b->fontMetrics().horizontalAdvance(name))));
            // Inside its pane, and the pane inside the window.
            QWidget *pane = b->parentWidget()->parentWidget();
            QVERIFY2(QRect(pane->mapTo(&w, QPoint(0, 0)), pane->size()).contains(in_window), qPrintable(name));
            QVERIFY2(w.rect().contains(in_window), qPrintable(name));
            if (i + 1 < row.size())
                QVERIFY2(b->geometry().right() < row[i + 1]->geometry().left(),
                         qPrintable(name + QStringLiteral(" overlaps ") + row[i + 1]->text()));
        }
    }
    QVERIFY(w._title_var->width() > 0);
    QVERIFY(w.editor->viewport()->width() > 0);
}

// With nothing saved the window opens at its usual size where the screen has room for it, and never larger than
// the screen's area for windows (at twice the scale a 1400x900 screen has 700x450 of it).
void TestWindowLook::first_start_fits_the_screen()
{
    WindowFixture f;
    QuillstackApp &w = f.open();
    QVERIFY(f.show());
    QVERIFY(!w._geometry_timer.isActive());
    QTRY_VERIFY(w._first_frame_painted);
    QApplication::processEvents();
    const QRect available = w.screen()->availableGeometry();
    QVERIFY2(available.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                   .arg(w.frameGeometry().width())
                                                                   .arg(w.frameGeometry().height())
                                                                   .arg(available.width())
                                                                   .arg(available.height())));
    if (available.width() >= 1050 && available.height() >= 700)
        QCOMPARE(w.size(), QSize(1050, 700));
    else
        QVERIFY(w.frameGeometry().width() == available.width() || w.frameGeometry().height() == available.height());
}

void TestWindowLook::geometry_given_back_across_starts_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("fits"); // given back as saved from the first start on
    QTest::newRow("inside the screen") << "760x430+37+12" << true;
    QTest::newRow("at the screen's corner") << "740x400+0+0" << true;
    QTest::newRow("wide as a small screen") << "1300x800+40+30" << true;
    QTest::newRow("larger than the screen") << "2100x1400+0+0" << false;
    QTest::newRow("title bar above the screen") << "740x400+-30+-400" << false;
    QTest::newRow("counted from the right and bottom") << "740x400-0-0" << false;
}

// Started again and again, the window stands where it stood and keeps its size: each quit saves what the next
// start restores, the same text every time. What does not fit the screen is brought onto it at the first start
// and stays there.
void TestWindowLook::geometry_given_back_across_starts()
{
    QFETCH(QString, saved);
    QFETCH(bool, fits);
    WindowFixture f;
    Json cfg = Json::object();
    cfg["geometry"] = to_utf8(saved);
    f.write_global_config(cfg);
    QStringList given;
    for (int start = 0; start < 4; ++start) {
        QuillstackApp &w = f.open();
        QVERIFY(f.show());
        QTRY_VERIFY(!w._geometry_timer.isActive());
        QApplication::processEvents();
        const QRect available = w.screen()->availableGeometry();
        QVERIFY2(available.contains(w.frameGeometry()), qPrintable(saved));
        w._quit();
        given << to_qstring(f.global_config()["geometry"].get<std::string>());
        f.close_window();
    }
    // At twice the scale the screen has room for none of the sizes saved at the usual one.
    if (fits && QGuiApplication::primaryScreen()->availableGeometry().width() >= 1400)
        QCOMPARE(given.first(), saved);
    for (const QString &g : given)
        QCOMPARE(g, given.first());
}

QTEST_MAIN(TestWindowLook)
#include "test_window_look.moc"

// AboutDialog: fixed 400 x 300 box centred on the main window, with the version and the build's Qt; the link (when
// an address is set) opens through an injectable opener.
#include "app/about.h"
#include "app/colours.h"
#include "app/ui_text.h"

#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

#ifndef TESSARY_VERSION
#define TESSARY_VERSION "0"
#endif

namespace tessary {

namespace {

// Builds the About box once, in the constructor: a zero-spacing column of labels, a thin rule, a
// link and a button, where the explicit gaps set the vertical rhythm. The link is a plain label,
// so its clicks arrive through the event filter, which hands the stored address to the opener.
// open_about joins the parts: it reads the configuration, resolves the address, then creates and
// shows the box without waiting for it.
constexpr int WIDTH = 400;
constexpr int HEIGHT = 300;

// The notice line is ours to word; it reads the same in every language.
constexpr const char *NOTICE = "\u00a9 Tessary Editor";

QLabel *centred_label(const QString &text, const QFont &font, const QColor &colour = QColor())
{
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (colour.isValid()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText,
                     readable(colour, surface(QColor(0xf0, 0xf0, 0xf0), desktop_palette()), desktop_palette()));
        label->setPalette(pal);
    }
    return label;
}

} // namespace

QString program_version()
{
    return QStringLiteral(TESSARY_VERSION);
}

QString built_qt_version()
{
    return QStringLiteral(QT_VERSION_STR);
}

QString about_address(const Json &cfg)
{
    return to_qstring(text_or(cfg, "about_url", DEFAULT_ABOUT_URL));
}

AboutDialog::AboutDialog(QWidget *parent, const QString &address, UrlOpener open_url)
    : QDialog(parent), _address(address), _open_url(std::move(open_url))
{
    if (!_open_url)
        _open_url = [](const QUrl &url) { QDesktopServices::openUrl(url); }; // a browser that fails: nothing
    setWindowTitle(to_qstring(t("about_title")));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, surface(QColor(0xf0, 0xf0, 0xf0), desktop_palette()));
    setPalette(pal);
    setAutoFillBackground(true);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(WIDTH, HEIGHT);

    // Each item's space above and below adds up with its neighbour's, as the items are stacked.
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(24);
    box->addWidget(centred_label(to_qstring(t("about_name")), ui_font(16, true)));
    box->addSpacing(4 + 4);
    box->addWidget(centred_label(to_qstring(t("about_desc")), ui_font(10)));
    box->addSpacing(4 + 2);
    box->addWidget(centred_label(to_qstring(t("about_format")), ui_font(9), QColor(0x66, 0x66, 0x66)));
    box->addSpacing(2 + 2);
    box->addWidget(centred_label(to_qstring(t("about_version", {{"version", to_utf8(program_version())}})), ui_font(9),
                                 QColor(0x66, 0x66, 0x66)));
    box->addSpacing(2 + 2);
    box->addWidget(centred_label(to_qstring(t("about_qt", {{"qt", to_utf8(built_qt_version())}})), ui_font(9),
                                 QColor(0x66, 0x66, 0x66)));
    box->addSpacing(2 + 12);
    // What the items leave of the height is shared out above the rule and above the button, which stands at the
    // foot of the box: no empty band in either half.
    box->addStretch(1);

    auto *rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette rule_pal = rule->palette();
    rule_pal.setColor(QPalette::Window, surface(QColor(0xcc, 0xcc, 0xcc), desktop_palette()));
    rule->setPalette(rule_pal);
    auto *rule_row = new QHBoxLayout;
    rule_row->setContentsMargins(24, 0, 24, 0);
    rule_row->addWidget(rule);
    box->addLayout(rule_row);
    box->addSpacing(12);

    if (!_address.isEmpty()) {
        _link = centred_label(_address, ui_font(10), QColor(0x1a, 0x6b, 0xbf));
        _link->setCursor(Qt::PointingHandCursor);
        _link->installEventFilter(this);
        box->addWidget(_link);
        box->addSpacing(8);
    }
    box->addWidget(centred_label(QString::fromUtf8(NOTICE), ui_font(9), QColor(0x66, 0x66, 0x66)));
    box->addSpacing(8 + 4);
    box->addStretch(1);

    _close = new QPushButton(to_qstring(t("dlg_close")));
    _close->setAutoDefault(false);
    _close->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; padding: 4px 16px; }")
            .arg(surface(QColor(0xe0, 0xe0, 0xe0), desktop_palette()).name(),
                 desktop_palette().color(QPalette::ButtonText).name()));
    box->addWidget(_close, 0, Qt::AlignHCenter);
    box->addSpacing(20);
    connect(_close, &QPushButton::clicked, this, &QDialog::close);

    if (parent) {
        const QPoint origin = parent->mapToGlobal(QPoint(0, 0));
        move(origin.x() + parent->width() / 2 - WIDTH / 2, origin.y() + parent->height() / 2 - HEIGHT / 2);
    }
}

bool AboutDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (_link && watched == _link && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        _open_url(QUrl(_address)); // the dialog stays open
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

AboutDialog *open_about(QWidget *parent, UrlOpener open_url)
{
    auto *dialog = new AboutDialog(parent, about_address(load_global_config()), std::move(open_url));
    // The returned pointer dangles once the box has closed, so a caller must not keep it past
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace tessary

// The About box: the program's name, description and format, a link to the About address and a notice line.
#pragma once

#include "notebook/document.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

namespace tessary {

// Opens an address in the desktop's web browser; tests pass a recorder instead.
using UrlOpener = std::function<void(const QUrl &)>;

// The About address is a setting of ours: the global configuration's "about_url" when it is text, otherwise none
// (the program has no web address of its own to show, and a placeholder would lead nowhere).
inline constexpr const char *DEFAULT_ABOUT_URL = "";
QString about_address(const Json &cfg);
// The program's version and the version of Qt it was built with, as the About box shows them.
QString program_version();
QString built_qt_version();

class AboutDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutDialog)

public:
    // 400 x 300, centred on parent, modal for the application. An empty opener uses the desktop's browser; an empty
    // address shows no link.
    AboutDialog(QWidget *parent, const QString &address, UrlOpener open_url = {});

    QLabel *link_label() const { return _link; } // null without an address
    QPushButton *close_button() const { return _close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _address;
    UrlOpener _open_url;
    QLabel *_link = nullptr;
    QPushButton *_close = nullptr;
};

// Shows a new About box over parent (address read afresh from the global configuration)
// and returns at once; the box deletes itself when closed.
AboutDialog *open_about(QWidget *parent, UrlOpener open_url = {});

} // namespace tessary

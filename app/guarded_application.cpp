// GuardedApplication: the last line of defence around every event handler.
#include "app/guarded_application.h"

#include "app/quillstack_app.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QMessageBox>

#include <exception>
#include <new>

namespace tessary {

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    on_exception = [](const std::string &what) {
        const QString title = to_qstring(t("err_title"));
        const QString text = to_qstring(t("err_unexpected", {{"ex", what}}));
        // Through the main window's question seam, like every other box of the window.
        for (QWidget *top : topLevelWidgets())
            if (auto *window = qobject_cast<QuillstackApp *>(top)) {
                window->prompts().error(window, title, text);
                return;
            }
        QMessageBox::critical(activeWindow(), title, text);
    };
}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    std::string what;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc &) {
        what = "out of memory";
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
        what = "unknown error";
    }
    // Reported outside the handler: the box runs its own event loop.
    if (on_exception)
        on_exception(what);
    return true;
}

} // namespace tessary

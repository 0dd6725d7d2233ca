// The editor started as app/main.cpp starts it (same libraries, same window, the last notebook reopened), ended as
// soon as its event loop first waits for input: the time to an idle window with the notebook open.
#include "app/quillstack_app.h"
#include "notebook/strings.h"
#include "platform/desktop.h"

#include "bench/startup/peak_memory.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    tessary::set_windows_app_id();
    QApplication app(argc, argv);
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     &QApplication::quit, Qt::DirectConnection);
    // Tearing down is no part of starting: both programs end at once.
    const int code = app.exec();
    print_peak_memory();
    std::_Exit(code);
}

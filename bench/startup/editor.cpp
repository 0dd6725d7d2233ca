// The editor started as app/main.cpp starts it (same libraries, same window, the last notebook reopened), ended
// once it has painted its first frame and waits for input: the time to an idle window with the notebook open.
#include "app/quillstack_app.h"
#include "notebook/strings.h"
#include "platform/desktop.h"

#include "bench/startup/first_idle.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tessary::set_windows_app_id();
    QApplication app(argc, argv);
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    end_at_first_idle(window);
    return app.exec();
}

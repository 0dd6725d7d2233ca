// The editor started as app/main.cpp starts it (same libraries, same window, the last notebook reopened), ended
// once it has painted its first frame and waits for input: the time to an idle window with the notebook open.
#include "app/process_settings.h"
#include "app/quillstack_app.h"
#include "app/start_load.h"
#include "notebook/strings.h"
#include "platform/desktop.h"

#include "bench/startup/first_idle.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tessary::set_editor_heap();
    auto start_load = tessary::start_loading(std::nullopt);
    tessary::set_windows_app_id();
    QApplication app(argc, argv);
    if (start_load)
        start_load->look_up_password();
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp(nullptr, nullptr, std::nullopt, std::move(start_load));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    end_at_first_idle(window);
    return app.exec();
}

// Starts the editor: the Windows application ID, the Portuguese texts, the main window, the event loop.
#include "app/quillstack_app.h"

#include "notebook/strings.h"
#include "platform/desktop.h"

#include <QApplication>

int main(int argc, char **argv)
{
    tessary::set_windows_app_id();
    QApplication app(argc, argv);
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return app.exec();
}

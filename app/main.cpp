// Starts the editor: the Windows application ID, the Portuguese texts, the main window, the event loop.
#include "app/quillstack_app.h"

#include "notebook/strings.h"

#include <QApplication>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shobjidl.h>
#endif

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Groups the taskbar button under our own ID; a failure changes nothing else.
    (void)SetCurrentProcessExplicitAppUserModelID(L"brenvale.tessary");
#endif
    QApplication app(argc, argv);
    tessary::init_locale("pt_BR");
    auto *window = new tessary::QuillstackApp();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return app.exec();
}

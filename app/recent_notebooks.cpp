// The File menu's recent notebooks: the submenu filled from the global configuration each time it opens.
#include "app/quillstack_app.h"
#include "app/ui_text.h"

#include "notebook/paths.h"
#include "notebook/recent.h"
#include "notebook/settings.h"

#include <QMenu>

#include <filesystem>
#include <system_error>

namespace tessary {

void QuillstackApp::_fill_recent_menu()
{
    _menu_recent->clear();
    const std::vector<std::string> paths = recent_notebooks(load_global_config());
    if (paths.empty()) {
        _menu_recent->addAction(qt("file_recent_empty"))->setEnabled(false);
        return;
    }
    for (const std::string &path : paths) {
        QString text = to_qstring(path);
        text.replace(QLatin1Char('&'), QStringLiteral("&&")); // a path's "&" is no mnemonic
        QAction *a = _menu_recent->addAction(text);
        a->setData(to_qstring(path));
        connect(a, &QAction::triggered, this, [this, path] { _open_recent(path); });
    }
}

void QuillstackApp::_open_recent(const std::string &path)
{
    if (!_confirm_discard())
        return;
    std::error_code ec;
    const bool missing = !std::filesystem::exists(path_from_utf8(path), ec);
    // A missing file gets the usual message from the open itself, then leaves the list.
    if (!_load_file(path) && missing)
        forget_recent_notebook(path);
}

} // namespace tessary

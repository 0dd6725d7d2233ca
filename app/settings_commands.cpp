// The Settings and About menu commands of the main window.
#include "app/quillstack_app.h"

#include "app/about.h"
#include "app/qt_translations.h"
#include "app/settings_dialog.h"
#include "notebook/settings.h"
#include "notebook/strings.h"

namespace tessary {

void QuillstackApp::_open_settings()
{
    // A record read now, not the window's copy: members written since start (last_file) survive the save.
    SettingsDialog dialog(this, load_global_config());
    dialog.exec();
    if (!dialog.changed())
        return;
    const Json &cfg = dialog.cfg();
    // Texts looked up from now on follow the new language; menus and labels already built keep theirs.
    init_locale(configured_language(cfg));
    // Qt's own texts follow at once: every box and file dialog opened from now on is in the new language.
    install_qt_translations(configured_language(cfg));
    _global_cfg = cfg;
    // The editor family is applied as stored: the start-up replacement of the emoji family is not made again.
    _apply_editor_font(false);
    _apply_tree_font();
    _apply_spelling();
}

void QuillstackApp::_about()
{
    open_about(this, _url_opener);
}

} // namespace tessary

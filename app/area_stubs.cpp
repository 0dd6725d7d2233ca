// Stand-ins for window areas implemented elsewhere; each is deleted here once its own file implements it.
#include "app/quillstack_app.h"

#include "notebook/attachments.h"
#include "notebook/qt_text.h"

#include <QTextCursor>

#include <filesystem>
#include <system_error>

namespace tessary {

// ---- embedded images and documents (app/embedded_objects.cpp)

void QuillstackApp::_init_embedded_objects()
{
}

void QuillstackApp::_render_image(const QString &name, bool at_cursor)
{
    if (!_filepath)
        return;
    auto file = resolve_attachment(path_from_utf8(*_filepath), AttachmentKind::Image, to_utf8(name));
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec))
        return;
    QTextCursor cursor = editor->textCursor();
    if (!at_cursor)
        cursor.movePosition(QTextCursor::End);
    _insert_object(cursor, AttachmentKind::Image, name);
    _img_index.insert(name, object_tag(AttachmentKind::Image, name));
}

void QuillstackApp::_render_doc(const QString &name, bool at_cursor)
{
    QTextCursor cursor = editor->textCursor();
    if (!at_cursor)
        cursor.movePosition(QTextCursor::End);
    _insert_object(cursor, AttachmentKind::Doc, name);
}

void QuillstackApp::_insert_image()
{
}

void QuillstackApp::_insert_doc()
{
}

void QuillstackApp::_editor_context(const QPoint &)
{
}

bool QuillstackApp::_on_delete_key(QKeyEvent *)
{
    return false;
}

// ---- object clipboard (app/object_clipboard.cpp)

bool QuillstackApp::_on_copy()
{
    return false;
}

bool QuillstackApp::_on_paste()
{
    return false;
}

} // namespace tessary

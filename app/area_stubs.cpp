// Stand-ins for window areas implemented elsewhere; each is deleted here once its own file implements it.
#include "app/quillstack_app.h"

#include "notebook/attachments.h"
#include "platform/qt_text.h"

#include <QTextCursor>

#include <filesystem>
#include <system_error>

namespace tessary {

} // namespace tessary

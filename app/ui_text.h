// Small helpers the window and its dialogs share: texts of the table in force as QString, fonts, widths.
#pragma once

#include "platform/qt_text.h"
#include "notebook/strings.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <string_view>

namespace tessary {

inline QString qt(std::string_view key)
{
    return to_qstring(t(key));
}

inline QString qt(std::string_view key, TextArgs args)
{
    return to_qstring(t(key, args));
}

// The interface face at a point size ("Segoe UI"; the platform substitutes its own where it is missing).
inline QFont ui_font(int size, bool bold = false)
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}

// A width of `chars` average characters in the widget's font, as widths "in characters" are given.
inline int char_px(const QWidget *w, int chars)
{
    return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

} // namespace tessary

// Small helpers the window and its dialogs share: texts of the table in force as QString, fonts, widths.
#pragma once

#include "app/qt_translations.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <algorithm>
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

// The text with the attachment's or note's name at {name}.
inline QString qt(std::string_view key, const std::string &name)
{
    return to_qstring(t(key, {{"name", name}}));
}

// A font of the family at a size: points when positive, pixels when negative, the family's default when 0.
inline QFont make_font(const QString &family, int size, bool bold = false, bool italic = false)
{
    QFont f(family);
    if (size > 0)
        f.setPointSize(size);
    else if (size < 0)
        f.setPixelSize(-size);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// The interface face at a point size ("Segoe UI"; the platform substitutes its own where it is missing).
inline QFont ui_font(int size, bool bold = false)
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}

// A row label's text as a control's spoken name: without the colon that ends it ("Tamanho:" names "Tamanho").
inline QString spoken_label(QString label)
{
    label = label.trimmed();
    while (label.endsWith(u':'))
        label.chop(1);
    return label.trimmed();
}

// A width of `chars` average characters in the widget's font, as widths "in characters" are given.
inline int char_px(const QWidget *w, int chars)
{
    return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

// A button at least n average characters of its font wide, plus its padding, and never narrower than its text
// and the style's margins around it.
inline void set_char_width(QPushButton *b, int n)
{
    const int margins = 2 * (b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                             b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b));
    b->setMinimumWidth(std::max(b->fontMetrics().averageCharWidth() * n + 12,
                                b->fontMetrics().horizontalAdvance(b->text()) + margins));
}

} // namespace tessary

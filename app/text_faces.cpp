// Text and emoji faces of the editor and its preview.
#include "app/text_faces.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace tessary {

QString colour_emoji_family()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("Apple Color Emoji");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Segoe UI Emoji");
#else
    return QStringLiteral("Noto Color Emoji");
#endif
}

bool is_colour_emoji_family(const QString &family)
{
    static const QStringList families{QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
                                      QStringLiteral("Segoe UI Emoji")};
    return families.contains(family, Qt::CaseInsensitive);
}

QString text_face(const QString &family)
{
    if (!is_colour_emoji_family(family))
        return family;
    // The desktop's own face; where it would resolve to the emoji face too, a sans face Debian always has.
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (!is_colour_emoji_family(QFontInfo(general).family()))
        return general.family();
    return QStringLiteral("DejaVu Sans");
}

QTextCharFormat emoji_run_format()
{
    QTextCharFormat f;
    f.setFontFamilies(QStringList{colour_emoji_family()});
    return f;
}

} // namespace tessary

// UTF-8 std::string <-> QString, for the Qt side (window, printing, images). The core never includes this.
#pragma once

#include "notebook/paths.h"

#include <QString>

#include <filesystem>
#include <string>

namespace tessary {

inline QString to_qstring(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string to_utf8(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QString path_to_qstring(const std::filesystem::path &path)
{
    return to_qstring(path_to_utf8(path));
}

inline std::filesystem::path qstring_to_path(const QString &text)
{
    return path_from_utf8(to_utf8(text));
}

} // namespace tessary

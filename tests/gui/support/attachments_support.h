// Helpers for the attachment tests: real picture files of every kind we read, notebooks with attachment
// folders, and reading back what the editor holds.
#pragma once

#include "tests/gui/support/window_fixture.h"

#include "platform/qt_text.h"
#include "tests/support/file_bytes.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessary::testing {

enum class PictureKind
{
    PngAlpha,
    PalettePng,
    Gif, // palette, written by ImageMagick (Qt reads GIF but cannot write it)
    Jpeg,
    Bmp,
    Webp
};

// A picture with some structure (so encoders have work to do); seed varies the content.
inline QImage test_image(int w, int h, int seed = 0, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alpha ? (x * 255 / std::max(1, w - 1)) : 255;
            line[x] = qRgba((x * 7 + seed * 31) & 255, (y * 5 + seed * 17) & 255, ((x ^ y) + seed) & 255, a);
        }
    }
    return img;
}

// Writes a real file of that kind; returns false when it could not be made.
inline bool make_picture(const std::filesystem::path &file, PictureKind kind, int w, int h, int seed = 0)
{
    std::filesystem::create_directories(file.parent_path());
    const QString path = path_to_qstring(file);
    switch (kind) {
    case PictureKind::PngAlpha:
        return test_image(w, h, seed, true).save(path, "PNG");
    case PictureKind::PalettePng:
        return test_image(w, h, seed).convertToFormat(QImage::Format_Indexed8).save(path, "PNG");
    case PictureKind::Jpeg:
        return test_image(w, h, seed).save(path, "JPEG", 90);
    case PictureKind::Bmp:
        return test_image(w, h, seed).save(path, "BMP");
    case PictureKind::Webp:
        return test_image(w, h, seed).save(path, "WEBP");
    case PictureKind::Gif: {
        const QString tmp = path + QStringLiteral(".src.png");
        if (!test_image(w, h, seed).save(tmp, "PNG"))
            return false;
        const int rc =
            QProcess::execute(QStringLiteral("convert"),
                              {tmp, QStringLiteral("-colors"), QStringLiteral("64"), QStringLiteral("GIF:") + path});
        std::filesystem::remove(qstring_to_path(tmp));
        return rc == 0;
    }
    }
    return false;
}

// The stored picture's format ("png", "jpeg") and size, read back from the file.
struct StoredPicture
{
    QByteArray format;
    QSize size;
    bool alpha = false;
};

inline StoredPicture stored_picture(const std::filesystem::path &file)
{
    QImageReader reader(path_to_qstring(file));
    StoredPicture out;
    out.format = reader.format();
    QImage img = reader.read();
    out.size = img.size();
    out.alpha = img.hasAlphaChannel();
    return out;
}

// Writes the notebook and opens it in the window; returns the notebook's path.
inline std::filesystem::path open_notebook(WindowFixture &f, const std::string &json,
                                           const std::string &relative = "nb/book.tessary")
{
    const std::filesystem::path file = f.path(relative);
    f.write_notebook(file, json);
    if (!f.window)
        f.open();
    f.w()._load_file(path_to_utf8(file));
    return file;
}

// Shows the note and puts the cursor at position (or at the end for -1).
inline void show_note(QuillstackApp &w, NoteNode *node, int position = -1)
{
    w._load_note(node);
    if (position >= 0) {
        QTextCursor c = w.editor->textCursor();
        c.setPosition(position);
        w.editor->setTextCursor(c);
    }
}

// The open note's content as the flush writes it.
inline std::string flushed(QuillstackApp &w)
{
    w._save_current_note();
    return w._current_node ? w._current_node->content() : std::string();
}

inline void select_range(QuillstackApp &w, int start, int end)
{
    QTextCursor c(w.editor->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    w.editor->setTextCursor(c);
}

} // namespace tessary::testing

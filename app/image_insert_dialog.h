// The image options dialog: a preview of the chosen picture, its size, and the maximum width and JPEG quality.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessary {

struct ImageOptions
{
    int max_width = 800; // no bound here: 0 or less passes, and the caller then keeps the picture's own size
    int quality = 85;    // 1 to 95
};

class ImageInsertDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageInsertDialog)

public:
    // Shows the error box for invalid values over the dialog; the default is a real message box.
    using ErrorBox = std::function<void(QWidget *over, const QString &title, const QString &text)>;

    // Application-modal; run with exec(). Closing it any way but through Insert gives no result.
    ImageInsertDialog(QWidget *parent, const QString &source_path, ErrorBox show_error = {});

    // The accepted values, or none when cancelled or closed.
    const std::optional<ImageOptions> &result() const { return _result; }

    // Opens the dialog, waits until it is closed, and hands back its result.
    static std::optional<ImageOptions> ask(QWidget *parent, const QString &source_path, ErrorBox show_error = {});

    // The picture shown, or none when the source could not be read as a picture.
    bool has_preview() const { return _has_preview; }
    QLabel *preview_label() const { return _preview; }
    QLabel *size_label() const { return _size_line; }
    QLineEdit *max_width_entry() const { return _max_width; }
    QLineEdit *quality_entry() const { return _quality; }
    QPushButton *insert_button() const { return _insert_btn; }
    QPushButton *cancel_button() const { return _cancel_btn; }

private:
    void _ok(); // required name: _ok

    ErrorBox _show_error;
    std::optional<ImageOptions> _result;
    bool _has_preview = false;
    QLabel *_preview = nullptr;
    QLabel *_size_line = nullptr;
    QLineEdit *_max_width = nullptr;
    QLineEdit *_quality = nullptr;
    QPushButton *_insert_btn = nullptr;
    QPushButton *_cancel_btn = nullptr;
};

} // namespace tessary

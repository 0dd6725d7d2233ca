// ImageInsertDialog: preview shrunk to 300 x 200, the original size, two entries, and their check in _ok.
#include "app/image_insert_dialog.h"
#include "app/colours.h"
#include "app/ui_text.h"

#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

#include <system_error>

namespace tessary {

namespace {

// Asks how a picture is to be inserted and hands back the values only once they pass the check.
// The constructor reads the picture, builds the grid from top to bottom and wires the buttons.
// Insert runs _ok, which parses both entries and either reports an error and leaves the dialog
// open, or stores the result and accepts. Each other way out leaves the result empty, and that is
// how ask tells its caller that nothing was chosen.
constexpr int PREVIEW_W = 300;
constexpr int PREVIEW_H = 200;

QColor grey(int level)
{
    return QColor(level, level, level);
}

void set_text_colour(QWidget *w, const QColor &colour)
{
    // Changed on a copy and set back, since the widget's own palette is read-only; WindowText is
    // the role a QLabel draws its text with.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, readable(colour, pal.color(QPalette::Window), desktop_palette()));
    w->setPalette(pal);
}

// A whole number as typed: optional sign and digits, surrounding white space allowed.
bool whole_number(const QString &text, int &out)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return false;
    // Digits alone do not make an int: 99999999999 matches the pattern but overflows, so toInt
    // fails. Then, as with "85.0" or an empty entry, out keeps its old value.
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (ok)
        out = value;
    return ok;
}

} // namespace

ImageInsertDialog::ImageInsertDialog(QWidget *parent, const QString &source_path, ErrorBox show_error)
    : QDialog(parent), _show_error(std::move(show_error))
{
    // Filled in here so that _ok can call it unchecked; calling an empty std::function throws.
    if (!_show_error)
        _show_error = [](QWidget *over, const QString &title, const QString &text) {
            QMessageBox::critical(over, title, text);
        };
    setWindowTitle(qt("dlg_img_title"));
    setWindowModality(Qt::ApplicationModal);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setSizeConstraint(QLayout::SetFixedSize); // neither direction resizable

    // Rows 0 and 1: the preview and the original size, or the no-preview text and an empty row.
    QImageReader reader(source_path);
    reader.setAutoTransform(false); // the size line tells the stored pixel size
    const QImage source = reader.read();
    // Made without a parent: adding a widget to the dialog's grid makes the dialog its owner.
    _preview = new QLabel;
    _preview->setAlignment(Qt::AlignCenter);
    _preview->setContentsMargins(12, 10, 12, 10);
    _size_line = new QLabel;
    set_text_colour(_size_line, grey(0x55));
    _size_line->setAlignment(Qt::AlignCenter);
    if (!source.isNull()) {
        // The tighter side sets the scale: 1200 x 600 becomes 300 x 150, and 100 x 400 becomes 50
        // x 200. The size line below still uses source, so it tells the unshrunk size.
        QImage shown = source;
        // Shrunk to fit the box with its proportions kept; never enlarged.
        if (source.width() > PREVIEW_W || source.height() > PREVIEW_H)
            shown = source.scaled(PREVIEW_W, PREVIEW_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        _preview->setPixmap(QPixmap::fromImage(shown));
        _preview->setAccessibleName(qt("a11y_img_preview", to_utf8(QFileInfo(source_path).fileName())));
        _has_preview = true;
        _size_line->setText(
            to_qstring(t("dlg_img_size", {{"w", local_number(source.width())}, {"h", local_number(source.height())}})));
    } else {
        _preview->setText(qt("dlg_img_no_preview"));
    }
    grid->addWidget(_preview, 0, 0, 1, 2, Qt::AlignCenter);
    grid->addWidget(_size_line, 1, 0, 1, 2, Qt::AlignCenter);

    // Rows 2 and 3: the entries.
    auto add_entry = [&](int row, const char *label_key, int pad_y, const QString &initial) {
        auto *label = new QLabel(qt(label_key));
        label->setContentsMargins(8, pad_y, 8, pad_y);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        auto *entry = new QLineEdit(initial);
        entry->setAccessibleName(spoken_label(label->text()));
        label->setBuddy(entry);
        entry->setFixedWidth(char_px(entry, 8) + 8);
        grid->addWidget(entry, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        return entry;
    };
    // The starting texts repeat the defaults of ImageOptions by hand; a change to one needs the
    // same change in the other.
    _max_width = add_entry(2, "dlg_img_max_width", 6, QStringLiteral("800"));
    _quality = add_entry(3, "dlg_img_quality", 4, QStringLiteral("85"));

    // Row 4: the quality note.
    auto *note = new QLabel(qt("dlg_img_quality_note"));
    QFont note_font(QStringLiteral("Segoe UI"));
    note_font.setPointSize(8);
    note->setFont(note_font);
    set_text_colour(note, grey(0x88));
    note->setContentsMargins(12, 0, 12, 0); // the dialog's widest line keeps clear of its edges
    grid->addWidget(note, 4, 0, 1, 2, Qt::AlignCenter);

    // Row 5: the buttons.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(0);
    _insert_btn = new QPushButton(qt("dlg_img_insert"));
    _cancel_btn = new QPushButton(qt("dlg_cancel"));
    for (QPushButton *b : {_insert_btn, _cancel_btn}) {
        // An auto-default button takes over Enter when it has the focus; with this off, Enter
        // stays with Insert even while Cancel is focused.
        b->setAutoDefault(false);
        b->setMinimumWidth(char_px(b, 10));
    }
    _insert_btn->setDefault(true); // Enter inserts; Escape cancels (QDialog's own)
    row->addSpacing(6);
    row->addWidget(_insert_btn);
    row->addSpacing(6);
    row->addWidget(_cancel_btn);
    grid->addLayout(row, 5, 0, 1, 2, Qt::AlignCenter);

    connect(_insert_btn, &QPushButton::clicked, this, [this] { _ok(); });
    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<ImageOptions> ImageInsertDialog::ask(QWidget *parent, const QString &source_path, ErrorBox show_error)
{
    ImageInsertDialog dialog(parent, source_path, std::move(show_error));
    // The exec code is not needed, as only _ok fills the result. The return below copies it out
    // before the dialog is destroyed.
    dialog.exec();
    return dialog.result();
}

void ImageInsertDialog::_ok()
{
    // Parsed into a local, so a refused entry leaves _result empty. Both entries must be whole
    // numbers, but only the quality has a range: 95 passes and 96 does not, while a width of 0 or
    // -5 is accepted.
    ImageOptions options;
    const bool width_ok = whole_number(_max_width->text(), options.max_width);
    const bool quality_ok = whole_number(_quality->text(), options.quality);
    if (!width_ok || !quality_ok || options.quality < 1 || options.quality > 95) {
        _show_error(this, qt("err_title"), qt("dlg_img_invalid")); // the dialog stays with the values as typed
        return;
    }
    // Set before accept, which ends the exec that ask is waiting on.
    _result = options;
    accept();
}

} // namespace tessary

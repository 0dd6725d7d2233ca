// The settings dialog: interface language and the editor and notes-tree fonts, written into the global configuration.
#pragma once

#include "notebook/document.h"

#include <QAbstractSpinBox>
#include <QColor>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace tessary {

// A spin box over free text: the arrows step whole numbers within [minimum, maximum], while anything typed stays
// as typed (a size out of range is stored as typed; a size that is no number makes Save refuse).
class SizeSpinBox : public QAbstractSpinBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SizeSpinBox)

public:
    SizeSpinBox(int minimum, int maximum, QWidget *parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString &text);
    // The field's number as a whole number (a fraction cut to its whole part, "12.5" and "12,5" giving 12), or
    // false when the field holds no number.
    bool number(int &out) const;

    void stepBy(int steps) override;

signals:
    // Only an arrow (button, key or wheel) emits this; typing does not.
    void stepped();
    // The user typed into the field (not an arrow, not set_text_value).
    void typed();

protected:
    StepEnabled stepEnabled() const override;

private:
    int _minimum;
    int _maximum;
};

class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    // Opens the colour chooser with the current colour; an invalid colour means cancelled.
    using ColorChooser = std::function<QColor(QWidget *parent, const QColor &initial)>;

    // The widgets of one font tab, kept under its tag ("editor" or "tree") for _save.
    struct FontTab
    {
        QComboBox *family = nullptr;
        QComboBox *style = nullptr;
        SizeSpinBox *size = nullptr;
        QPushButton *color_button = nullptr;
        QLabel *color_text = nullptr;
        QLabel *preview = nullptr;
        QLabel *face = nullptr; // the face drawn, beside the family when it is another
        std::vector<std::string> style_values;
    };

    // Builds the dialog over cfg (a global configuration record), centred on parent. The caller runs exec() and
    // afterwards reads changed() and cfg(); nothing is written unless the user saves.
    SettingsDialog(QWidget *parent, Json cfg, ColorChooser choose_color = {});

    // required name: _changed — true once Save has written the configuration
    bool changed() const { return _changed; }
    // required name: _cfg — after Save, the record that was written
    const Json &cfg() const { return _cfg; }

    QComboBox *language_box() const { return _language; }
    // Spelling: the interface language's dictionary, one entry per language offered, then off.
    QComboBox *spelling_box() const { return _spelling; }
    const FontTab &font_tab(const std::string &tag) const;
    QPushButton *save_button() const { return _save_btn; }
    QPushButton *cancel_button() const { return _cancel_btn; }

    // The family list offered by the font tabs: the system's families sorted by code point.
    static QStringList sorted_families();
    // The face a family is drawn in when that is not the family itself ("DejaVu Sans", and for the editor the
    // colour emoji face after it: "DejaVu Sans + Noto Color Emoji"); empty when the family is drawn as it is.
    static QString drawn_face(const QString &family, bool editor);

private:
    void _build();
    void _build_font_tab(QWidget *parent, const Json &fc, const std::string &tag);
    void _update_preview(FontTab &tab);
    void _update_face(FontTab &tab);
    void _pick_color(FontTab &tab); // required name: pick_color
    void _save();
    bool _font_record(const FontTab &tab, Json &out) const;
    void _centre_on_parent();

    Json _cfg;
    bool _changed = false;
    ColorChooser _choose_color;
    QComboBox *_language = nullptr;
    QComboBox *_spelling = nullptr;
    int _spelling_shown = 0; // the entry the record gave; Save writes the spelling members only when it changed
    FontTab _editor_tab;
    FontTab _tree_tab;
    QPushButton *_save_btn = nullptr;
    QPushButton *_cancel_btn = nullptr;
};

} // namespace tessary

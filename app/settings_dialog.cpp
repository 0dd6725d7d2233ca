// SettingsDialog: the language tab, two font tabs with a live preview, and Save into the global configuration.
#include "app/settings_dialog.h"
#include "app/colours.h"
#include "app/text_faces.h"
#include "app/ui_text.h"

#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <system_error>

namespace tessary {

namespace {

// Limits for the arrows of the size field. _font_record does not compare a typed size with them,
// so a typed 60 is saved as 60, while the next press of an arrow brings it to 48.
constexpr int MIN_SIZE = 7;
constexpr int MAX_SIZE = 48;

struct StyleChoice
{
    const char *value;
    const char *label_key;
};
// The order here is the order in the box, and _build_font_tab falls back to the first entry, so
// "normal" has to stay in front to remain the default.
constexpr std::array<StyleChoice, 4> STYLES{{{"normal", "settings_style_normal"},
                                             {"bold", "settings_style_bold"},
                                             {"italic", "settings_style_italic"},
                                             {"bolditalic", "settings_style_bolditalic"}}};

// A child widget shows its parent's background unless auto-fill is on, so setting the palette
// alone would change nothing for the pages and the preview label.
void set_background(QWidget *w, const QColor &colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, surface(colour, desktop_palette()));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// A note's grey on the dialog's background.
QColor note_grey(const QColor &named)
{
    return readable(named, surface(QColor(0xf0, 0xf0, 0xf0), desktop_palette()), desktop_palette());
}

// A font description as the toolkit takes it; a negative size counts in pixels, zero keeps the default size.
QFont to_qfont(const FontTuple &ft)
{
    QFont f(to_qstring(ft.family));
    if (ft.size > 0)
        f.setPointSize(ft.size);
    else if (ft.size < 0)
        f.setPixelSize(-ft.size);
    f.setBold(ft.bold);
    f.setItalic(ft.italic);
    return f;
}

// The button carries no text that would give it a height, so the style sheet sets one line of its
// font as the minimum. The colour goes in through name(), so "red" and "#ff0000" produce the same
// sheet.
void set_colour_button(QPushButton *button, const QString &colour_text)
{
    const QColor colour(colour_text);
    // A colour the toolkit cannot read leaves the button in its plain look.
    const QString background =
        colour.isValid() ? QStringLiteral("background-color: %1;").arg(colour.name()) : QString();
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: 2px groove #a0a0a0; min-height: %2px; }")
                              .arg(background)
                              .arg(button->fontMetrics().height()));
}

// Gives the text for the size field. 12 and 12.7 both become "12"; a stored string is shown
// unchanged, so "12pt" appears as such and number() rejects it. A missing size, or one of another
// type such as null, gives the default editor size, on the notes tab as well.
QString size_text(const Json &fc)
{
    const auto it = fc.find("size");
    if (it != fc.end()) {
        if (it->is_number_integer())
            return QString::number(it->get<long long>());
        if (it->is_number_float())
            return QString::number(static_cast<long long>(it->get<double>()));
        if (it->is_string())
            return to_qstring(it->get<std::string>());
    }
    return QString::number(DEFAULT_EDITOR_FONT().value("size", 11));
}

QLabel *row_label(const char *key, int pad_y)
{
    auto *label = new QLabel(qt(key));
    label->setFont(ui_font(10));
    label->setContentsMargins(0, pad_y, 8, pad_y);
    return label;
}

} // namespace

// ---- SizeSpinBox

SizeSpinBox::SizeSpinBox(int minimum, int maximum, QWidget *parent)
    : QAbstractSpinBox(parent), _minimum(minimum), _maximum(maximum)
{
    // QLineEdit emits textEdited for edits by the user and not for setText, so neither stepBy nor
    // set_text_value sets off typed.
    connect(lineEdit(), &QLineEdit::textEdited, this, &SizeSpinBox::typed);
}

QString SizeSpinBox::text_value() const
{
    return lineEdit()->text();
}

void SizeSpinBox::set_text_value(const QString &text)
{
    lineEdit()->setText(text);
}

bool SizeSpinBox::number(int &out) const
{
    // An optional sign and digits, then an optional point or comma with more digits. Both parts
    // may be empty, so "", "+" and "." match as well, and the digit test below has to turn them
    // away.
    static const QRegularExpression decimal(QStringLiteral("^([+-]?[0-9]*)(?:[.,]([0-9]*))?$"));
    const QString text = lineEdit()->text().trimmed();
    const QRegularExpressionMatch m = decimal.match(text);
    if (!m.hasMatch())
        return false;
    QString whole = m.captured(1);
    const bool has_digits = whole.contains(QRegularExpression(QStringLiteral("[0-9]"))) || !m.captured(2).isEmpty();
    if (!has_digits)
        return false;
    if (whole.isEmpty() || whole == u"+" || whole == u"-")
        whole += u'0'; // ".5" is a number too
    // toInt fails when the number does not fit an int, such as 99999999999. out is then left as it
    // was, so callers must go by the return value.
    bool ok = false;
    const int value = whole.toInt(&ok);
    if (ok)
        out = value;
    return ok;
}

// Steps from the whole part of what is in the field: with limits 7 and 48, "12.5" goes up to 13
// and 47 with a step of 10 stops at 48. Text without a number becomes the minimum for either
// arrow. stepped is emitted even when the value stays at a limit.
void SizeSpinBox::stepBy(int steps)
{
    int value = 0;
    if (number(value))
        value = std::clamp(value + steps, _minimum, _maximum);
    else
        value = _minimum;
    lineEdit()->setText(QString::number(value));
    emit stepped();
}

QAbstractSpinBox::StepEnabled SizeSpinBox::stepEnabled() const
{
    // Both arrows stay on at the limits too, because the text can be anything: from a typed 60
    // even the up arrow has work to do, bringing the value to 48.
    return StepUpEnabled | StepDownEnabled;
}

// ---- SettingsDialog

SettingsDialog::SettingsDialog(QWidget *parent, Json cfg, ColorChooser choose_color)
    : QDialog(parent), _cfg(std::move(cfg)), _choose_color(std::move(choose_color))
{
    if (!_choose_color)
        _choose_color = [](QWidget *over, const QColor &initial) { return QColorDialog::getColor(initial, over); };
    if (!_cfg.is_object())
        _cfg = Json::object();

    setWindowTitle(qt("settings_title"));
    set_background(this, QColor(0xf0, 0xf0, 0xf0));
    // Modal for the whole application while it runs: the main window takes no input.
    setWindowModality(Qt::ApplicationModal);

    // The order matters: _centre_on_parent works from width() and height(), which are right only
    // after the widgets exist and adjustSize() has taken their size.
    _build();
    adjustSize();
    _centre_on_parent();
}

const SettingsDialog::FontTab &SettingsDialog::font_tab(const std::string &tag) const
{
    return tag == "editor" ? _editor_tab : _tree_tab;
}

// How this differs from QString's order: U+FF21 comes before U+1F600 here, whereas by UTF-16 unit
// the surrogate D83D that begins U+1F600 would sort before FF21.
QStringList SettingsDialog::sorted_families()
{
    QStringList families = QFontDatabase::families();
    // By code point, so capitals come before lower-case letters (QString's own order is by UTF-16 unit).
    std::sort(families.begin(), families.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return families;
}

// Widgets are made without a parent; adding them to a layout that ends up on the dialog or a page
// gives them one. Qt then deletes them with the dialog, so the plain pointers kept in members need
// no delete.
void SettingsDialog::_build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize); // neither direction resizable

    auto *tabs_box = new QVBoxLayout;
    tabs_box->setContentsMargins(10, 10, 10, 10);
    auto *tabs = new QTabWidget;
    tabs_box->addWidget(tabs);
    outer->addLayout(tabs_box);

    auto make_page = [&](const char *title_key) {
        auto *page = new QWidget;
        set_background(page, QColor(0xf0, 0xf0, 0xf0));
        tabs->addTab(page, qt(title_key));
        return page;
    };

    // Language tab.
    {
        QWidget *page = make_page("settings_tab_language");
        auto *grid = new QGridLayout(page);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(0);
        QLabel *language_label = row_label("settings_language", 6);
        grid->addWidget(language_label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);

        _language = new QComboBox;
        _language->setEditable(false);
        _language->setMinimumContentsLength(18);
        _language->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // A stored language that is not offered leaves selected at 0, so the first language is
        // shown and a Save writes it.
        const std::string wanted = text_or(_cfg, "language", "pt_BR");
        int selected = 0;
        const auto &languages = AVAILABLE_LANGUAGES();
        for (std::size_t i = 0; i < languages.size(); ++i) {
            // The entry number is also the index into AVAILABLE_LANGUAGES(), which is how _save
            // finds the code; sorting or filtering the entries here alone would break that.
            _language->addItem(to_qstring(languages[i].first + "  \u2014  " + languages[i].second));
            if (languages[i].first == wanted)
                selected = static_cast<int>(i);
        }
        _language->setCurrentIndex(selected);
        // Not by its value: Qt on Linux reads a combo box's value as its name and its label from the relation.
        _language->setAccessibleName(spoken_label(qt("settings_language")));
        language_label->setBuddy(_language);
        grid->addWidget(_language, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

        auto *note = new QLabel(qt("settings_restart_note"));
        note->setFont(ui_font(8));
        QPalette pal = note->palette();
        pal.setColor(QPalette::WindowText, note_grey(QColor(0x88, 0x88, 0x88)));
        note->setPalette(pal);
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        note->setContentsMargins(0, 12, 0, 0);
        grid->addWidget(note, 1, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);

        QLabel *spelling_label = row_label("settings_spelling", 6);
        // Replaces the margins from row_label: the top is its 6 plus the 12 that spelling_row puts
        // above the box, so label and box stay level.
        spelling_label->setContentsMargins(0, 18, 8, 6);
        grid->addWidget(spelling_label, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
        _spelling = new QComboBox;
        _spelling->setEditable(false);
        _spelling->setMinimumContentsLength(18);
        _spelling->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Entry 0 follows the interface language, then comes one entry per language, and off is
        // last. With three languages that is 0, 1 to 3, and 4; _save decodes the index by the same
        // layout.
        _spelling->addItem(qt("settings_spelling_interface"));
        for (const auto &[code, name] : languages)
            _spelling->addItem(to_qstring(code + "  \u2014  " + name));
        _spelling->addItem(qt("settings_spelling_off"));
        _spelling_shown = 0;
        // Off goes before a stored language. Entry 0 stays when the record has no spell_language
        // or names one that is not offered; as _save compares with _spelling_shown, such a name
        // survives a Save that leaves the box alone.
        if (!spelling_on(_cfg)) {
            _spelling_shown = _spelling->count() - 1;
        } else if (_cfg.is_object() && _cfg.contains("spell_language")) {
            const std::string chosen = spelling_language(_cfg);
            for (std::size_t i = 0; i < languages.size(); ++i)
                if (languages[i].first == chosen)
                    _spelling_shown = static_cast<int>(i) + 1;
        }
        _spelling->setCurrentIndex(_spelling_shown);
        _spelling->setAccessibleName(spoken_label(qt("settings_spelling")));
        spelling_label->setBuddy(_spelling);
        auto *spelling_row = new QVBoxLayout;
        spelling_row->setContentsMargins(0, 12, 0, 0);
        spelling_row->addWidget(_spelling);
        grid->addLayout(spelling_row, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->setRowStretch(3, 1);
        grid->setColumnStretch(2, 1);
    }

    _build_font_tab(make_page("settings_tab_editor"), get_editor_font_cfg(_cfg), "editor");
    _build_font_tab(make_page("settings_tab_notes"), get_tree_font_cfg(_cfg), "tree");

    // Button row, packed from the right: Save, then Cancel to its left.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 4, 14, 14);
    row->setSpacing(8);
    row->addStretch(1);
    _cancel_btn = new QPushButton(qt("dlg_cancel"));
    _cancel_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; padding: 4px; }")
            .arg(surface(QColor(0xe0, 0xe0, 0xe0), desktop_palette()).name(),
                 desktop_palette().color(QPalette::ButtonText).name()));
    _save_btn = new QPushButton(qt("dlg_save"));
    _save_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none; padding: 4px; }")
            .arg(behind(QColor(0x4a, 0x7a, 0xbc), Qt::white, desktop_palette()).name()));
    for (QPushButton *b : {_cancel_btn, _save_btn}) {
        b->setAutoDefault(false); // Enter anywhere saves (the default button), not the button with the focus
        b->setDefault(b == _save_btn);
        b->setMinimumWidth(char_px(b, 10));
        row->addWidget(b);
    }
    outer->addLayout(row);

    // Cancel ends the dialog with _changed still false, which tells the caller to leave things as
    // they are. Save goes to _save and not to accept, because _save may keep the dialog open.
    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save_btn, &QPushButton::clicked, this, [this] { _save(); });
}

void SettingsDialog::_build_font_tab(QWidget *parent, const Json &fc, const std::string &tag)
{
    FontTab &tab = tag == "editor" ? _editor_tab : _tree_tab;
    auto *grid = new QGridLayout(parent);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    // Row 0: family, editable; a typed name is kept as typed, so no completion rewrites it.
    QLabel *family_label = row_label("settings_font", 5);
    grid->addWidget(family_label, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    tab.family = new QComboBox;
    tab.family->setEditable(true);
    tab.family->setInsertPolicy(QComboBox::NoInsert);
    tab.family->setCompleter(nullptr);
    tab.family->setMinimumContentsLength(24);
    tab.family->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tab.family->addItems(sorted_families());
    const QString family = to_qstring(text_or(fc, "family"));
    const int found = tab.family->findText(family, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // found is -1 for a family that is not in the list, and selecting -1 empties the edit field.
    // The stored name is therefore put in afterwards, so it is shown and saved even when the font
    // is not installed.
    tab.family->setCurrentIndex(found);
    tab.family->setEditText(family);
    tab.family->setAccessibleName(spoken_label(qt("settings_font")));
    family_label->setBuddy(tab.family);
    // Beside the family: the face text is actually drawn in, where that is another (a family not installed, a
    // colour emoji family).
    // Under the family rather than beside it, so that a long family name never pushes it out of the dialog.
    tab.face = new QLabel;
    tab.face->setFont(ui_font(9));
    tab.face->setContentsMargins(2, 0, 0, 0);
    tab.face->setTextFormat(Qt::PlainText);
    tab.face->setWordWrap(true);
    auto *family_cell = new QVBoxLayout;
    family_cell->setContentsMargins(0, 0, 0, 0);
    family_cell->setSpacing(1);
    family_cell->addWidget(tab.family, 0, Qt::AlignLeft);
    family_cell->addWidget(tab.face);
    grid->addLayout(family_cell, 0, 1, 1, 2, Qt::AlignVCenter);

    // Row 1: style; a stored style outside the four selects the first.
    QLabel *style_label = row_label("settings_style", 5);
    grid->addWidget(style_label, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    tab.style = new QComboBox;
    tab.style->setEditable(false);
    tab.style->setMinimumContentsLength(14);
    tab.style->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    const std::string style = text_or(fc, "style");
    int style_index = 0;
    // style_values runs parallel to the entries of the box: its item i is the stored text for
    // entry i, which is how _update_preview and _font_record turn the current index back into a
    // style.
    tab.style_values.clear();
    for (std::size_t i = 0; i < STYLES.size(); ++i) {
        tab.style->addItem(qt(STYLES[i].label_key));
        tab.style_values.emplace_back(STYLES[i].value);
        if (style == STYLES[i].value)
            style_index = static_cast<int>(i);
    }
    tab.style->setCurrentIndex(style_index);
    tab.style->setAccessibleName(spoken_label(qt("settings_style")));
    style_label->setBuddy(tab.style);
    grid->addWidget(tab.style, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);

    // Row 2: size.
    QLabel *size_label = row_label("settings_size", 5);
    grid->addWidget(size_label, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    tab.size = new SizeSpinBox(MIN_SIZE, MAX_SIZE);
    tab.size->set_text_value(size_text(fc));
    tab.size->setFixedWidth(char_px(tab.size, 6) + 30); // the digits plus the arrows
    tab.size->setAccessibleName(spoken_label(qt("settings_size")));
    size_label->setBuddy(tab.size);
    grid->addWidget(tab.size, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);

    // Row 3: colour button and colour text.
    QLabel *color_label = row_label("settings_color", 5);
    grid->addWidget(color_label, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
    const QString colour = to_qstring(text_or(fc, "color", "#000000"));
    tab.color_button = new QPushButton;
    // Push buttons in a dialog are auto-default otherwise, and Enter with the focus here would
    // open the colour chooser instead of saving.
    tab.color_button->setAutoDefault(false);
    tab.color_button->setCursor(Qt::PointingHandCursor);
    tab.color_button->setFixedWidth(char_px(tab.color_button, 4) + 8);
    set_colour_button(tab.color_button, colour);
    tab.color_button->setAccessibleName(spoken_label(qt("settings_color")));
    color_label->setBuddy(tab.color_button);
    tab.color_button->setAccessibleDescription(colour);
    grid->addWidget(tab.color_button, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // This label also holds the chosen colour: the preview, the chooser's start value and
    // _font_record read its text.
    tab.color_text = new QLabel(colour);
    tab.color_text->setFont(ui_font(9));
    QPalette grey = tab.color_text->palette();
    grey.setColor(QPalette::WindowText, note_grey(QColor(0x55, 0x55, 0x55)));
    tab.color_text->setPalette(grey);
    tab.color_text->setContentsMargins(4, 0, 0, 0);
    grid->addWidget(tab.color_text, 3, 2, Qt::AlignLeft | Qt::AlignVCenter);

    // Rows 4 and 5: the preview.
    auto *heading = new QLabel(qt("settings_preview"));
    heading->setFont(ui_font(9, true));
    heading->setContentsMargins(0, 12, 0, 2);
    grid->addWidget(heading, 4, 0, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    tab.preview = new QLabel(qt("settings_preview_text"));
    tab.preview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    tab.preview->setContentsMargins(8, 6, 8, 6);
    tab.preview->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_background(tab.preview, Qt::white);
    tab.preview->setMinimumWidth(char_px(tab.preview, 32));
    grid->addWidget(tab.preview, 5, 0, 1, 3);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(2, 1);

    // Both read the widgets of the tab, so they come after the last one is made. The connections
    // follow later still, so filling the fields above does not set off a refresh.
    _update_preview(tab);
    _update_face(tab);

    // Picking from a list, an arrow of the spin box, a size as it is typed and a new colour refresh; typing a
    // family alone does not (the face drawn beside it follows it, though).
    FontTab *tp = &tab;
    connect(tab.family, &QComboBox::activated, this, [this, tp](int) { _update_preview(*tp); });
    connect(tab.family, &QComboBox::currentTextChanged, this, [this, tp] { _update_face(*tp); });
    connect(tab.style, &QComboBox::activated, this, [this, tp](int) { _update_preview(*tp); });
    connect(tab.size, &SizeSpinBox::stepped, this, [this, tp] { _update_preview(*tp); });
    connect(tab.size, &SizeSpinBox::typed, this, [this, tp] { _update_preview(*tp); });
    connect(tab.color_button, &QPushButton::clicked, this, [this, tp] { _pick_color(*tp); });
}

// Puts the current fields into a record of the shape _font_record saves, minus the colour, and
// lets font_tuple read it. The colour is set through the palette instead.
void SettingsDialog::_update_preview(FontTab &tab)
{
    int size = 0;
    if (!tab.size->number(size))
        return; // a size field without a number leaves the preview as it was
    const int index = tab.style->currentIndex();
    const std::string style =
        index >= 0 && static_cast<std::size_t>(index) < tab.style_values.size() ? tab.style_values[index] : "normal";
    Json fc = Json::object();
    fc["family"] = to_utf8(tab.family->currentText());
    fc["size"] = size;
    fc["style"] = style;
    QFont shown = to_qfont(font_tuple(fc));
    // The editor's preview shows the face the editor draws text in.
    if (&tab == &font_tab("editor"))
        shown.setFamily(text_face(shown.family()));
    tab.preview->setFont(shown);
    // A colour text that Qt cannot read is previewed in black. readable() gets the label's own
    // background, and its answer goes into the palette alone: color_text keeps the text that Save
    // stores.
    const QColor colour(tab.color_text->text());
    QPalette pal = tab.preview->palette();
    pal.setColor(QPalette::WindowText, readable(colour.isValid() ? colour : QColor(Qt::black),
                                                pal.color(QPalette::Window), desktop_palette()));
    tab.preview->setPalette(pal);
}

QString SettingsDialog::drawn_face(const QString &family, bool editor)
{
    if (family.trimmed().isEmpty())
        return {};
    // Being installed is asked separately, since a name absent from the list is reported even if
    // the matched font bears the same name. Case does not count in either test: "dejavu sans"
    // passes as "DejaVu Sans".
    const bool installed = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    // The editor draws text in the text face of its family and emoji in the colour emoji face.
    const QString text = editor ? text_face(family) : family;
    const QString face = QFontInfo(QFont(text)).family();
    if (installed && face.compare(family, Qt::CaseInsensitive) == 0)
        return {};
    if (!editor)
        return face;
    return face + QStringLiteral(" + ") + colour_emoji_family();
}

// Runs for each change of the family text, typed letters included. An empty face clears the label,
// its tip and the spoken description together, so no remark about an earlier family is left.
void SettingsDialog::_update_face(FontTab &tab)
{
    const QString face = drawn_face(tab.family->currentText(), &tab == &_editor_tab);
    tab.face->setText(face.isEmpty() ? QString() : qt("settings_face_drawn", {{"face", to_utf8(face)}}));
    const QString tip = face.isEmpty() ? QString() : qt("settings_face_drawn_tip", {{"face", to_utf8(face)}});
    tab.face->setToolTip(tip);
    tab.family->setAccessibleDescription(tip);
}

// color_text is renewed before the preview, because _update_preview reads the colour from there.
// HexRgb gives the form #rrggbb, so a transparency picked in the chooser is dropped.
void SettingsDialog::_pick_color(FontTab &tab)
{
    const QColor chosen = _choose_color(this, QColor(tab.color_text->text()));
    if (!chosen.isValid())
        return; // cancelled
    const QString hex = chosen.name(QColor::HexRgb);
    tab.color_text->setText(hex);
    set_colour_button(tab.color_button, hex);
    tab.color_button->setAccessibleDescription(hex);
    _update_preview(tab);
}

// Reads one tab into the form stored in the configuration. Without a number in the size field it
// returns false before touching out. Family and colour are taken as their text stands, the size as
// its whole part, so "12,5" is stored as 12.
bool SettingsDialog::_font_record(const FontTab &tab, Json &out) const
{
    int size = 0;
    if (!tab.size->number(size))
        return false;
    const int index = tab.style->currentIndex();
    out = Json::object();
    out["family"] = to_utf8(tab.family->currentText());
    out["style"] =
        index >= 0 && static_cast<std::size_t>(index) < tab.style_values.size() ? tab.style_values[index] : "normal";
    out["size"] = size;
    out["color"] = to_utf8(tab.color_text->text());
    return true;
}

// required name: _save
void SettingsDialog::_save()
{
    // Both records are made before anything is loaded or written, so a bad size on one tab does
    // not save half of the dialog.
    Json editor_font;
    Json tree_font;
    // A size field without a number: nothing is written and the dialog stays, without a message.
    if (!_font_record(_editor_tab, editor_font) || !_font_record(_tree_tab, tree_font))
        return;
    const auto &languages = AVAILABLE_LANGUAGES();
    const int index = std::max(0, _language->currentIndex());
    // Read afresh so that members written elsewhere since the dialog opened (last_file, geometry) survive.
    Json fresh = load_global_config();
    if (!fresh.is_object())
        fresh = Json::object();
    if (static_cast<std::size_t>(index) < languages.size())
        fresh["language"] = languages[index].first;
    // Spelling: written only when the choice changed, so a configuration that never chose keeps its members.
    if (const int spelling = _spelling->currentIndex(); spelling != _spelling_shown && spelling >= 0) {
        // With three languages, entry 2 stores languages[1], entry 4 sets spell_check to false and
        // leaves spell_language alone, and entry 0 removes spell_language.
        const int off = _spelling->count() - 1;
        fresh["spell_check"] = spelling != off;
        if (spelling > 0 && spelling < off && static_cast<std::size_t>(spelling - 1) < languages.size())
            fresh["spell_language"] = languages[spelling - 1].first;
        else if (spelling == 0)
            fresh.erase("spell_language");
    }
    // The font members are replaced as wholes: members of the old records other than family,
    // style, size and color are not carried over.
    fresh["editor_font"] = std::move(editor_font);
    fresh["tree_font"] = std::move(tree_font);
    // Written before _cfg takes the record, since the move takes the contents out of fresh.
    // _changed is set once the write has returned, and accept() then ends exec().
    save_global_config(fresh);
    _cfg = std::move(fresh);
    _changed = true;
    accept();
}

// Works in screen coordinates: with the parent's left edge at 100, a width of 800 and a dialog 400
// wide, x is 100 + 400 - 200 = 300. Without a parent the dialog is not moved.
void SettingsDialog::_centre_on_parent()
{
    QWidget *over = parentWidget();
    if (!over)
        return;
    const QPoint origin = over->mapToGlobal(QPoint(0, 0));
    move(origin.x() + over->width() / 2 - width() / 2, origin.y() + over->height() / 2 - height() / 2);
}

} // namespace tessary

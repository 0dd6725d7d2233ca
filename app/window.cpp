// Start-up of the main window: widgets, menus, key bindings, icon, fonts, geometry, status line and quitting.
#include "app/background_job.h"
#include "app/colours.h"
#include "app/editor_accessible.h"
#include "app/menu_keys.h"
#include "app/picture_batch.h"
#include "app/qt_translations.h"
#include "app/quillstack_app.h"
#include "app/results_list.h"
#include "app/text_faces.h"
#include "app/ui_text.h"

#include "notebook/secrets.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <array>
#include <tuple>

namespace tessary {

namespace {

// Runs the main window from start-up to quitting. The constructor loads the configuration and
// language, builds the widgets and menus from them, then opens or recovers a notebook, while a
// saved geometry is applied a little later from a timer. Buttons, menu entries and shortcuts lead
// to the same member methods, and eventFilter hands raw key, mouse, drag and paint events of the
// editor and the tree to their handlers. Replacing the notebook and destroying the window both
// clear the tree's rows while the notes behind them still exist. Quitting goes through _quit,
// whose _closing flag is what closeEvent answers by.
constexpr int DEFAULT_WIDTH = 1050;
constexpr int DEFAULT_HEIGHT = 700;

// A frame filled with a background named for a light palette (worked out for the palette in _apply_colours).
QFrame *plain_frame(QWidget *parent, const char *background, std::vector<std::pair<QWidget *, QColor>> &surfaces)
{
    auto *f = new QFrame(parent);
    f->setAutoFillBackground(true);
    surfaces.emplace_back(f, QColor(background));
    return f;
}

void fill(QWidget *w, const QColor &background)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    w->setPalette(p);
}

// Constructing the layout with its owner installs it there, so the owner must not have a layout
// yet. Spacing is zero, so the gaps between widgets are just those the caller adds with
// addSpacing.
QHBoxLayout *row(QWidget *owner, int left, int top, int right, int bottom)
{
    auto *l = new QHBoxLayout(owner);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    return l;
}

} // namespace

QuillstackApp::QuillstackApp(std::unique_ptr<Prompts> prompts, QWidget *parent, std::optional<std::string> start_file,
                             std::unique_ptr<StartLoad> start_load)
    : QMainWindow(parent), _session(std::make_unique<NotebookSession>(std::move(start_load))),
      _data(_session->document), _filepath(_session->path), _modified(_session->modified),
      _password(_session->password), _prompts(prompts ? std::move(prompts) : std::make_unique<QtPrompts>())
{
    setWindowTitle(QStringLiteral("Tessary Editor v2[*]"));
    _modified.on_change([this](bool modified) { setWindowModified(modified); });
    _resize_fitted(QSize(DEFAULT_WIDTH, DEFAULT_HEIGHT));
    _surfaces.emplace_back(this, QColor("#f0f0f0"));

    _url_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    _global_cfg = load_global_config();
    // Everything built below speaks the configured language.
    init_locale(configured_language(_global_cfg));
    install_qt_translations(configured_language(_global_cfg));
    _editor_zoom = zoom_steps(_global_cfg, EDITOR_ZOOM);
    _tree_zoom = zoom_steps(_global_cfg, TREE_ZOOM);

    // The menu bar's style reads a picture, and the first picture read loads every image format's plug-in (a dozen
    // libraries): they are loaded on a thread of their own while the widgets are built (at once, without a thread).
    BackgroundJob<void> image_formats([] { QImageReader::supportedImageFormats(); });
    _build_ui();
    image_formats.take();
    _build_menu();

    QString icon_path = path_to_qstring(resource_dir() / "qs32.ico");
    if (QFile::exists(icon_path)) {
        QIcon icon(icon_path);
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            setWindowIcon(icon);
            QApplication::setWindowIcon(icon); // for every window opened from here
        }
    }

    _geometry_timer.setSingleShot(true);
    connect(&_geometry_timer, &QTimer::timeout, this, [this] { _restore_geometry(_pending_geometry); });
    _frame_watch.setInterval(50);
    connect(&_frame_watch, &QTimer::timeout, this, [this] {
        _fit_once_framed();
        if (!_fit_when_framed || --_frame_watch_left <= 0)
            _frame_watch.stop();
    });
    QString geom = to_qstring(text_or(_global_cfg, "geometry"));
    if (!geom.isEmpty()) {
        // Also before the window is shown, so that the window manager maps it where it was and as large: placed
        // only later, it is first placed by the window manager's own rule, which may keep to it.
        _restore_geometry(geom);
        _pending_geometry = geom;
        _geometry_timer.start(10);
    } else {
        _resize_fitted(QSize(DEFAULT_WIDTH, DEFAULT_HEIGHT));
    }

    _start_open_timer.setSingleShot(true);
    connect(&_start_open_timer, &QTimer::timeout, this, [this] { _open_file(); });
    _connect_session();
    _init_recovery();
    if (start_file)
        _open_start_file(*start_file);
    else if (!_recover_untitled())
        _auto_open_last();
    _session->drop_start_load(); // not taken (another notebook was opened, or none): what it read is dropped
    // The search's preparation of the notes can wait until the window is on screen.
    if (_search_prepare_timer.isActive()) {
        _search_prepare_timer.stop();
        _prepare_search_when_shown = true;
    }
}

// Draws the whole window at its current size into an image that is dropped on return, so layout
// and text work of a first painting is done early. The tree's viewport is not visible during this,
// which is how eventFilter tells it from a real frame.
void QuillstackApp::_warm_first_paint()
{
    QImage scratch(size(), QImage::Format_ARGB32_Premultiplied);
    render(&scratch);
}

void QuillstackApp::_on_first_frame()
{
    _first_frame_painted = true;
    if (!_geometry_timer.isActive())
        _keep_on_screen();
    if (_fit_when_framed) {
        _frame_watch_left = 100; // 5 s; where no frame is ever known (no window manager) it then gives up
        _frame_watch.start();
    }
    if (std::exchange(_prepare_search_when_shown, false))
        _search_prepare_timer.start();
}

QuillstackApp::~QuillstackApp()
{
    // Hidden while our members still live: hiding moves the focus out of the editor, whose layout then asks the
    // object handlers (which read the shown pictures) for sizes.
    hide();
    _modified.on_change(nullptr); // the session outlives the window's widgets
    // The editor's document outlives nothing of ours, but its handlers are children of this window.
    _current_node = nullptr;
    _clear_tree(); // level by level, before the view would free its rows recursively
}

QString QuillstackApp::_search_var() const
{
    return _search_entry->text();
}

void QuillstackApp::_set_data(NotebookDocument doc)
{
    _session->set_document(std::move(doc)); // the tree lets go of the old notes first (document_replacing)
    ++_data_generation;
    // Files that edits unlisted in the notebook replaced are left as they are: nothing is deleted without a save.
    _dropped_by_edit.clear();
    _unlisted_since_save.clear();
    // The last search described the notebook replaced: its field, results and highlight go.
    if (_search_entry)
        _search_entry->clear();
    // The new notes are made ready for the first key stroke while the window is idle.
    _search_index.clear();
    _search_prepare_timer.start();
}

void QuillstackApp::_build_ui()
{
    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *split_holder = new QWidget(central);
    auto *split_layout = new QVBoxLayout(split_holder);
    split_layout->setContentsMargins(4, 4, 4, 4);
    _split = new QSplitter(Qt::Horizontal, split_holder);
    _split->setHandleWidth(5);
    _split->setChildrenCollapsible(false);
    split_layout->addWidget(_split);
    outer->addWidget(split_holder, 1);

    // ---- left pane
    QFrame *left = plain_frame(_split, "#f0f0f0", _surfaces);
    auto *left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);

    QFrame *search_row = plain_frame(left, "#f0f0f0", _surfaces);
    QHBoxLayout *sr = row(search_row, 4, 6, 4, 2);
    auto *search_icon = new QLabel(QStringLiteral("🔍"), search_row);
    search_icon->setAccessibleName(qt("a11y_search_field"));
    sr->addWidget(search_icon);
    _search_entry = new QLineEdit(search_row);
    _search_entry->setAccessibleName(qt("a11y_search_field"));
    search_icon->setBuddy(_search_entry);
    _search_entry->setFrame(false);
    sr->addSpacing(4);
    sr->addWidget(_search_entry, 1);
    sr->addSpacing(4);
    _search_clear = new QPushButton(QStringLiteral("✕"), search_row);
    _search_clear->setFlat(true);
    _search_clear->setAccessibleName(qt("a11y_search_clear"));
    _search_clear->setToolTip(qt("a11y_search_clear"));
    _search_clear->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 2px; }"));
    _search_clear->setFixedWidth(_search_clear->fontMetrics().horizontalAdvance(QStringLiteral("✕")) + 10);
    sr->addWidget(_search_clear);
    left_layout->addWidget(search_row);
    connect(_search_entry, &QLineEdit::textChanged, this, [this] { _on_search(); });
    connect(_search_clear, &QPushButton::clicked, this, [this] { _search_entry->clear(); });

    QFrame *header = plain_frame(left, "#f0f0f0", _surfaces);
    QHBoxLayout *hr = row(header, 4, 4, 4, 0);
    _tree_label = new QLabel(qt("lbl_notes_tree"), header);
    _tree_label->setFont(make_font(QStringLiteral("Segoe UI"), 10, true));
    hr->addWidget(_tree_label);
    hr->addStretch(1);
    _sort_btn = new QPushButton(QStringLiteral("A-Z"), header);
    _sort_btn->setFlat(true);
    _sort_btn->setCheckable(true); // checked shows the sunken relief of the sorted view
    _sort_btn->setAccessibleName(qt("a11y_sort"));
    _sort_btn->setToolTip(qt("a11y_sort"));
    _sort_btn->setFont(make_font(QStringLiteral("Segoe UI"), 8));
    _sort_btn->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 6px; }"));
    hr->addWidget(_sort_btn);
    left_layout->addWidget(header);
    connect(_sort_btn, &QPushButton::clicked, this, [this] { _toggle_sort(); });

    _results_frame = plain_frame(left, "#f0f0f0", _surfaces);
    auto *rl = new QVBoxLayout(_results_frame);
    rl->setContentsMargins(4, 2, 4, 2);
    _results_list = new ResultsList(_results_frame); // one accessible item per hit
    _results_list->setAccessibleName(qt("a11y_results"));
    _results_list->setFrameShape(QFrame::NoFrame);
    _results_list->setFont(make_font(QStringLiteral("Segoe UI"), 9));
    rl->addWidget(_results_list);
    _results_frame->hide();
    left_layout->addWidget(_results_frame);
    _init_search_panel();

    auto *tree_frame = new QWidget(left);
    auto *tl = new QVBoxLayout(tree_frame);
    tl->setContentsMargins(4, 2, 4, 2);
    tree = new QTreeWidget(tree_frame);
    tree->setHeaderHidden(true);
    // The hidden header is still read out with the list: it names the column instead of numbering it.
    tree->setHeaderLabel(qt("lbl_notes_tree"));
    tree->setAccessibleName(qt("a11y_tree"));
    tree->setColumnCount(1);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setUniformRowHeights(true);
    tl->addWidget(tree);
    left_layout->addWidget(tree_frame, 1);
    // Queued: the note opens after the running operation has returned, from the selection of that moment.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &QuillstackApp::_on_tree_select, Qt::QueuedConnection);
    connect(tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &p) { _tree_context(p); });
    connect(tree, &QTreeWidget::itemExpanded, this, &QuillstackApp::_on_tree_expanded);
    tree->installEventFilter(this);
    _init_tree_drag();

    QFrame *buttons = plain_frame(left, "#f0f0f0", _surfaces);
    QHBoxLayout *br = row(buttons, 4, 4, 4, 4);
    _btn_add_note = new QPushButton(qt("btn_add_note"), buttons);
    _btn_add_child = new QPushButton(qt("btn_add_child"), buttons);
    set_char_width(_btn_add_note, 9);
    set_char_width(_btn_add_child, 6);
    _btn_add_note->setAccessibleName(qt("a11y_add_note"));
    _btn_add_note->setToolTip(qt("a11y_add_note"));
    _btn_add_child->setAccessibleName(qt("a11y_add_child"));
    _btn_add_child->setToolTip(qt("a11y_add_child"));
    br->addSpacing(2);
    br->addWidget(_btn_add_note);
    br->addSpacing(4);
    br->addWidget(_btn_add_child);
    br->addSpacing(2);
    _btn_up = new QPushButton(QStringLiteral("↑"), buttons);
    _btn_down = new QPushButton(QStringLiteral("↓"), buttons);
    _btn_left = new QPushButton(QStringLiteral("←"), buttons);
    _btn_right = new QPushButton(QStringLiteral("→"), buttons);
    // Named by what they do, with their keys in the tooltip.
    using Move = std::tuple<QPushButton *, const char *, const char *>;
    for (auto [b, key, keys] :
         {Move{_btn_up, "a11y_move_up", "Alt+↑"}, Move{_btn_down, "a11y_move_down", "Alt+↓"},
          Move{_btn_left, "a11y_move_left", "Alt+←"}, Move{_btn_right, "a11y_move_right", "Alt+→"}}) {
        b->setAccessibleName(qt(key));
        b->setToolTip(qt("a11y_with_key", {{"name", t(key)}, {"key", keys}}));
    }
    for (QPushButton *b : {_btn_up, _btn_down, _btn_left, _btn_right}) {
        b->setFixedWidth(b->fontMetrics().averageCharWidth() * 3 + 12);
        br->addSpacing(1);
        br->addWidget(b);
        br->addSpacing(1);
    }
    br->addStretch(1);
    left_layout->addWidget(buttons);
    connect(_btn_add_note, &QPushButton::clicked, this, [this] { _add_note(); });
    connect(_btn_add_child, &QPushButton::clicked, this, [this] { _add_child(); });
    connect(_btn_up, &QPushButton::clicked, this, [this] { _move_node(MoveDirection::Up); });
    connect(_btn_down, &QPushButton::clicked, this, [this] { _move_node(MoveDirection::Down); });
    connect(_btn_left, &QPushButton::clicked, this, [this] { _move_node(MoveDirection::Left); });
    connect(_btn_right, &QPushButton::clicked, this, [this] { _move_node(MoveDirection::Right); });

    // ---- right pane
    QFrame *right = plain_frame(_split, "#f0f0f0", _surfaces);
    auto *right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);

    QFrame *toolbar = plain_frame(right, "#e0e0e0", _surfaces);
    _toolbar = toolbar;
    QHBoxLayout *tb = row(toolbar, 0, 3, 0, 3);
    _btn_insert_image = new QPushButton(qt("btn_insert_image"), toolbar);
    _btn_insert_doc = new QPushButton(qt("btn_insert_doc"), toolbar);
    _btn_rename = new QPushButton(qt("btn_rename"), toolbar);
    _btn_delete = new QPushButton(qt("btn_delete"), toolbar);
    // Spoken without their pictures; the keys that do the same go into the tooltips.
    _btn_insert_image->setAccessibleName(qt("a11y_insert_image"));
    _btn_insert_image->setToolTip(qt("a11y_insert_image"));
    _btn_insert_doc->setAccessibleName(qt("a11y_insert_doc"));
    _btn_insert_doc->setToolTip(qt("a11y_insert_doc"));
    _btn_rename->setAccessibleName(qt("a11y_rename"));
    _btn_rename->setToolTip(qt("a11y_with_key", {{"name", t("a11y_rename")}, {"key", "F2"}}));
    _btn_delete->setAccessibleName(qt("a11y_delete"));
    _btn_delete->setToolTip(qt("a11y_with_key", {{"name", t("a11y_delete")}, {"key", "Del"}}));
    for (QPushButton *b : {_btn_insert_image, _btn_insert_doc, _btn_rename, _btn_delete}) {
        b->setFlat(true);
        tb->addSpacing(4);
        tb->addWidget(b);
        tb->addSpacing(4);
    }
    tb->addStretch(1);
    right_layout->addWidget(toolbar);
    connect(_btn_insert_image, &QPushButton::clicked, this, [this] { _insert_image(); });
    connect(_btn_insert_doc, &QPushButton::clicked, this, [this] { _insert_doc(); });
    connect(_btn_rename, &QPushButton::clicked, this, [this] { _rename_note(); });
    connect(_btn_delete, &QPushButton::clicked, this, [this] { _delete_note(); });

    auto *title_holder = new QWidget(right);
    auto *th = new QVBoxLayout(title_holder);
    th->setContentsMargins(0, 6, 0, 2);
    _title_var = new QLabel(qt("lbl_select_note"), title_holder);
    _title_var->setFont(make_font(QStringLiteral("Segoe UI"), 13, true));
    _title_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _title_var->setContentsMargins(8, 0, 8, 0);
    _title_var->setTextFormat(Qt::PlainText);
    th->addWidget(_title_var);
    right_layout->addWidget(title_holder);

    auto *editor_frame = new QWidget(right);
    auto *el = new QVBoxLayout(editor_frame);
    el->setContentsMargins(6, 0, 6, 6);
    editor = new NoteTextEdit(editor_frame);
    editor->setAccessibleName(qt("a11y_editor"));
    name_editor_objects(editor); // pictures and document buttons by their file names
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setUndoRedoEnabled(true);
    editor->document()->setDocumentMargin(10);
    editor->setReadOnly(true);
    el->addWidget(editor);
    right_layout->addWidget(editor_frame, 1);
    _init_find_bar(right_layout, editor_frame);
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
    editor->viewport()->setMouseTracking(true);
    // Files dropped from a file manager are pasted where they fall.
    editor->takes_files = [this](const QMimeData &mime) { return _takes_dropped_files(mime); };

    _split->addWidget(left);
    _split->addWidget(right);
    _split->setStretchFactor(0, 0);
    _split->setStretchFactor(1, 1);
    _split->setSizes({280, DEFAULT_WIDTH - 280 - 13});

    // ---- status line
    _status_var = new QLabel(qt("status_ready"), central);
    _status_var->setFrameShape(QFrame::Panel);
    _status_var->setFrameShadow(QFrame::Sunken);
    _status_var->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _status_var->setContentsMargins(6, 0, 6, 0);
    _status_var->setTextFormat(Qt::PlainText);
    _status_var->setAutoFillBackground(true);
    _surfaces.emplace_back(_status_var, QColor("#d0d0d0"));
    outer->addWidget(_status_var);

    setCentralWidget(central);

    _apply_colours();
    // The panes' least widths, or more where what a pane holds in this language needs more (its buttons side by
    // side, none of them cut), with the buttons' looks in place.
    left->setMinimumWidth(std::max(200, left_layout->minimumSize().width()));
    right->setMinimumWidth(std::max(400, right_layout->minimumSize().width()));
    _build_editor_handlers();
    _init_note_links();
    _apply_editor_font(true);
    _apply_tree_font();
    _init_embedded_objects();
    _watch_editor_for_search();
    _object_tracker = new ObjectTracker(
        editor->document(), [this](const std::vector<ObjectTracker::Key> &gone,
                                   const std::vector<ObjectTracker::Key> &back) { _on_objects_changed(gone, back); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { _on_system_clipboard_changed(); });
}

namespace {

// The keys of a standard action of the desktop, the given one first (the one the menu shows), then the desktop's
// other keys for it.
QList<QKeySequence> standard_keys(QKeySequence shown, QKeySequence::StandardKey standard)
{
    QList<QKeySequence> keys{shown};
    for (const QKeySequence &k : QKeySequence::keyBindings(standard))
        if (!keys.contains(k))
            keys << k;
    return keys;
}

// The font steps points (or pixels, for a font sized in pixels) larger; never below one.
QFont zoomed(QFont font, int steps)
{
    if (steps == 0)
        return font;
    if (font.pointSize() > 0)
        font.setPointSize(std::max(1, font.pointSize() + steps));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, font.pixelSize() + steps));
    return font;
}

} // namespace

void QuillstackApp::_build_menu()
{
    QMenuBar *bar = menuBar();
    using Keys = QList<QKeySequence>;
    // Keys are the actions' own: they work whichever widget of the window has the focus, unless that widget takes
    // the key itself first (the editor and the search field keep their typing, undo and clipboard keys), and the
    // menus show them. A dialog that is open takes the keys itself.
    auto add = [this](QMenu *menu, const char *key, const Keys &keys, auto fn) {
        QAction *a = menu->addAction(qt(key));
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    // Lower-case letters only: Qt counts Shift, so Ctrl+Shift+N does not match Ctrl+N.
    const Keys new_keys = standard_keys(Qt::CTRL | Qt::Key_N, QKeySequence::New);
    const Keys open_keys = standard_keys(Qt::CTRL | Qt::Key_O, QKeySequence::Open);
    const Keys save_keys = standard_keys(Qt::CTRL | Qt::Key_S, QKeySequence::Save);
    const Keys save_as_keys = standard_keys(Qt::CTRL | Qt::SHIFT | Qt::Key_S, QKeySequence::SaveAs);
    const Keys print_keys = standard_keys(Qt::CTRL | Qt::Key_P, QKeySequence::Print);
    const Keys close_keys = standard_keys(Qt::CTRL | Qt::Key_W, QKeySequence::Close);
    const Keys quit_keys = standard_keys(Qt::CTRL | Qt::Key_Q, QKeySequence::Quit);
    _menu_file = bar->addMenu(qt("menu_file"));
    add(_menu_file, "file_new", new_keys, [this] { _new_file(); });
    add(_menu_file, "file_open", open_keys, [this] { _open_file(); });
    _menu_recent = _menu_file->addMenu(qt("file_recent"));
    connect(_menu_recent, &QMenu::aboutToShow, this, [this] { _fill_recent_menu(); });
    _fill_recent_menu();
    add(_menu_file, "file_recover", {}, [this] { _recover_kept(); });
    add(_menu_file, "file_save", save_keys, [this] { _save_in_background(); });
    add(_menu_file, "file_save_as", save_as_keys, [this] { _save_as(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_set_password", {}, [this] { _set_password(); });
    add(_menu_file, "file_remove_password", {}, [this] { _remove_password(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_import_qsk", {}, [this] { _import_qsk(); });
    add(_menu_file, "file_export_qsk", {}, [this] { _export_qsk(); });
    add(_menu_file, "file_export_html5", {}, [this] { _export_html5(); });
    add(_menu_file, "file_export_md", {}, [this] { _export_markdown(); });
    add(_menu_file, "file_import_md", {}, [this] { _import_markdown(); });
    add(_menu_file, "file_import_cherrytree", {}, [this] { _import_cherrytree(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_print", print_keys, [this] { _print_dialog(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_close", close_keys, [this] { _close_notebook(); });
    add(_menu_file, "file_quit", quit_keys, [this] { _quit(); });

    // The entries act on the tree, the editor or the search field, whichever has the focus (app/tree_undo.cpp).
    // Undo and redo are the window's keys also for the tree (after one of its buttons took the focus); the
    // clipboard keys and Select all stay the focused widget's own (the editor's object copy and paste, the
    // tree's and the results list's copy of a row), so their entries only show them.
    Keys redo_keys = standard_keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, QKeySequence::Redo);
    if (!redo_keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)))
        redo_keys << QKeySequence(Qt::CTRL | Qt::Key_Y);
    const Keys undo_keys = standard_keys(Qt::CTRL | Qt::Key_Z, QKeySequence::Undo);
    const Keys cut_keys = standard_keys(Qt::CTRL | Qt::Key_X, QKeySequence::Cut);
    const Keys copy_keys = standard_keys(Qt::CTRL | Qt::Key_C, QKeySequence::Copy);
    const Keys paste_keys = standard_keys(Qt::CTRL | Qt::Key_V, QKeySequence::Paste);
    const Keys select_all_keys = standard_keys(Qt::CTRL | Qt::Key_A, QKeySequence::SelectAll);
    const Keys find_keys = standard_keys(Qt::CTRL | Qt::Key_F, QKeySequence::Find);
    _menu_edit = bar->addMenu(qt("menu_edit"));
    _action_undo = add(_menu_edit, "edit_undo", undo_keys, [this] { _edit_undo(); });
    _action_redo = add(_menu_edit, "edit_redo", redo_keys, [this] { _edit_redo(); });
    _menu_edit->addSeparator();
    _action_cut = add(_menu_edit, "edit_cut", cut_keys, [this] { _edit_cut(); });
    _action_copy = add(_menu_edit, "edit_copy", copy_keys, [this] { _edit_copy(); });
    _action_paste = add(_menu_edit, "edit_paste", paste_keys, [this] { _edit_paste(); });
    _menu_edit->addSeparator();
    _action_select_all = add(_menu_edit, "edit_select_all", select_all_keys, [this] { _edit_select_all(); });
    for (QAction *a : {_action_cut, _action_copy, _action_paste, _action_select_all})
        a->setShortcutContext(Qt::WidgetShortcut); // a key only inside the open menu
    add(_menu_edit, "edit_search", find_keys, [this] {
        _search_entry->setFocus(Qt::ShortcutFocusReason);
        _search_entry->selectAll();
    });
    // Find and replace in the open note; Ctrl+F stays the notebook's search, whatever has the focus.
    _menu_edit->addSeparator();
    add(_menu_edit, "edit_find_replace", Keys{QKeySequence(Qt::CTRL | Qt::Key_H)}, [this] { _open_find_bar(); });
    add(_menu_edit, "edit_find_next", standard_keys(Qt::Key_F3, QKeySequence::FindNext), [this] { _find_next(); });
    add(_menu_edit, "edit_find_previous", standard_keys(Qt::SHIFT | Qt::Key_F3, QKeySequence::FindPrevious),
        [this] { _find_previous(); });
    add(_menu_edit, "edit_replace_in_notes", {}, [this] { _replace_in_all_notes(); });
    connect(_menu_edit, &QMenu::aboutToShow, this, [this] { _update_edit_menu(); });
    // Closed again, every entry takes its keys: each one checks its target itself when it runs.
    connect(_menu_edit, &QMenu::aboutToHide, this, [this] {
        for (QAction *a : _menu_edit->actions())
            a->setEnabled(true);
    });

    // Ctrl+= too: the "+" of the main keys is a shifted "=" on many layouts.
    Keys zoom_in_keys = standard_keys(Qt::CTRL | Qt::Key_Plus, QKeySequence::ZoomIn);
    if (!zoom_in_keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Equal)))
        zoom_in_keys << QKeySequence(Qt::CTRL | Qt::Key_Equal);
    const Keys zoom_out_keys = standard_keys(Qt::CTRL | Qt::Key_Minus, QKeySequence::ZoomOut);
    const Keys zoom_reset_keys{QKeySequence(Qt::CTRL | Qt::Key_0)};
    _menu_view = bar->addMenu(qt("menu_view"));
    add(_menu_view, "view_zoom_in", zoom_in_keys, [this] { _zoom_editor(1); });
    add(_menu_view, "view_zoom_out", zoom_out_keys, [this] { _zoom_editor(-1); });
    add(_menu_view, "view_zoom_reset", zoom_reset_keys, [this] { _zoom_editor(0); });
    _menu_view->addSeparator();
    // F6 walks the panes as the desktop's windows do (Shift+F6 back): the search field, the tree, the note.
    const Keys pane_keys{QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)};
    add(_menu_view, "view_next_pane", pane_keys,
        [this] { _focus_next_pane(!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)); });
    _menu_view->addSeparator();
    add(_menu_view, "view_tree_zoom_in", {}, [this] { _zoom_tree(1); });
    add(_menu_view, "view_tree_zoom_out", {}, [this] { _zoom_tree(-1); });
    add(_menu_view, "view_tree_zoom_reset", {}, [this] { _zoom_tree(0); });

    _menu_note = bar->addMenu(qt("menu_note"));
    add(_menu_note, "note_new_root", {}, [this] { _add_note(); });
    add(_menu_note, "note_new_child", {}, [this] { _add_child(); });
    add(_menu_note, "note_rename", Keys{QKeySequence(Qt::Key_F2)}, [this] { _rename_note(); });
    // Delete is the tree's key only (elsewhere it deletes text): the entry shows it, the tree has it.
    QAction *remove = add(_menu_note, "note_delete", Keys{QKeySequence::Delete}, [this] { _delete_note(); });
    remove->setShortcutContext(Qt::WidgetShortcut);
    tree->addAction(remove);
    _menu_note->addSeparator();
    add(_menu_note, "note_goto", Keys{QKeySequence(Qt::CTRL | Qt::Key_K)}, [this] { _goto_note(); });

    _menu_settings = bar->addMenu(qt("menu_settings"));
    add(_menu_settings, "settings_title", {}, [this] { _open_settings(); });
    _menu_help = bar->addMenu(qt("menu_help"));
    const Keys help_keys = standard_keys(Qt::Key_F1, QKeySequence::HelpContents);
    add(_menu_help, "help_about", help_keys, [this] { _about(); });

    // Shift+F10, the desktop's other key for the menu of the focused place: the editor's at the text cursor, the
    // tree's at its current row.
    auto *context_menu = new QAction(this);
    context_menu->setShortcut(Qt::SHIFT | Qt::Key_F10);
    context_menu->setShortcutContext(Qt::WindowShortcut);
    connect(context_menu, &QAction::triggered, this, [this] { _open_context_menu(); });
    addAction(context_menu);

    // F10 opens the first menu; from there the arrows walk the bar.
    auto *first_menu = new QAction(this);
    first_menu->setShortcut(Qt::Key_F10);
    first_menu->setShortcutContext(Qt::WindowShortcut);
    connect(first_menu, &QAction::triggered, this, [this] { _open_first_menu(); });
    addAction(first_menu);

    give_mnemonics(bar);
    for (QAction *top : bar->actions())
        if (QMenu *menu = top->menu()) {
            give_mnemonics(menu);
            // Entries other areas add later get theirs when the menu opens.
            connect(menu, &QMenu::aboutToShow, menu, [menu] { give_mnemonics(menu); });
        }
}

void QuillstackApp::_open_first_menu()
{
    menuBar()->setActiveAction(_menu_file->menuAction());
}

void QuillstackApp::_open_context_menu()
{
    const QWidget *focus = QApplication::focusWidget();
    if (focus == editor) {
        _editor_context(editor->cursorRect().center());
    } else if (focus == tree) {
        QTreeWidgetItem *item = tree->currentItem();
        _tree_context(item ? tree->visualItemRect(item).center() : QPoint(0, 0));
    }
}

void QuillstackApp::_focus_next_pane(bool forward)
{
    const std::array<QWidget *, 4> panes{_search_entry, _results_list, tree, editor}; // the results when shown
    const QWidget *focus = QApplication::focusWidget();
    std::size_t at = panes.size() - 1; // from outside the panes: the first one forward, the last one back
    if (!forward)
        at = 0;
    for (std::size_t k = 0; k < panes.size(); ++k)
        if (focus && (focus == panes[k] || panes[k]->isAncestorOf(focus)))
            at = k;
    for (std::size_t step = 1; step <= panes.size(); ++step) {
        QWidget *next = panes[(at + (forward ? step : panes.size() * 2 - step)) % panes.size()];
        if (next->isVisible() && next->isEnabled()) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void QuillstackApp::_zoom_editor(int step)
{
    _editor_zoom = step == 0 ? 0 : std::clamp(_editor_zoom + step, MIN_ZOOM, MAX_ZOOM);
    save_zoom_steps(EDITOR_ZOOM, _editor_zoom);
    editor->setFont(zoomed(_editor_base_font, _editor_zoom)); // the face as it is: only the size changes
    editor->document()->setDefaultFont(editor->font());
}

void QuillstackApp::_zoom_tree(int step)
{
    _tree_zoom = step == 0 ? 0 : std::clamp(_tree_zoom + step, MIN_ZOOM, MAX_ZOOM);
    save_zoom_steps(TREE_ZOOM, _tree_zoom);
    tree->setFont(zoomed(_tree_base_font, _tree_zoom));
}

void QuillstackApp::_apply_editor_font(bool at_build)
{
    Json fc = get_editor_font_cfg(_global_cfg);
    FontTuple ft = font_tuple(fc);
    QString family = to_qstring(ft.family);
    if (at_build && family == QStringLiteral("Segoe UI Emoji")) {
#if defined(Q_OS_MACOS)
        family = QStringLiteral("Apple Color Emoji");
#elif defined(Q_OS_LINUX)
        family = QStringLiteral("Noto Color Emoji");
#endif
    }
    // A colour emoji family would also draw spaces, digits and letters (wide, tiny, monospaced): text takes the
    // desktop's text face and the highlighter gives emoji runs the colour face.
    _editor_base_font = make_font(text_face(family), ft.size, ft.bold, ft.italic);
    editor->setFont(zoomed(_editor_base_font, _editor_zoom));
    editor->document()->setDefaultFont(editor->font());
    QColor color(to_qstring(text_or(fc, "color", "#000000")));
    if (color.isValid()) {
        QPalette p = editor->palette();
        p.setColor(QPalette::Text, readable(color, p.color(QPalette::Base), desktop_palette()));
        editor->setPalette(p);
    }
}

void QuillstackApp::_apply_tree_font()
{
    Json fc = get_tree_font_cfg(_global_cfg);
    FontTuple ft = font_tuple(fc);
    _tree_base_font = make_font(to_qstring(ft.family), ft.size, ft.bold, ft.italic);
    tree->setFont(zoomed(_tree_base_font, _tree_zoom));
    QColor color(to_qstring(text_or(fc, "color", "#000000")));
    if (color.isValid()) {
        QPalette p = tree->palette();
        p.setColor(QPalette::Text, readable(color, p.color(QPalette::Base), desktop_palette()));
        tree->setPalette(p);
    }
}

void QuillstackApp::_apply_colours()
{
    const QPalette desktop = desktop_palette();
    for (const auto &[widget, named] : _surfaces)
        fill(widget, surface(named, desktop));
    const QColor base = surface(Qt::white, desktop);
    const QColor text = desktop.color(QPalette::Text);
    _split->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(surface(QColor("#cccccc"), desktop).name()));
    _search_entry->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; }"
                                                "QLineEdit:focus { border: 1px solid %4; }")
                                     .arg(base.name(), text.name(), surface(QColor("#cccccc"), desktop).name(),
                                          readable(Qt::black, base, desktop).name()));
    _results_list->setStyleSheet(
        QStringLiteral("QListView { background: %1; color: %2; outline: none; }"
                       "QListView::item:selected { background: %3; color: white; }")
            .arg(base.name(), text.name(), behind(QColor(0x4a, 0x7a, 0xbc), Qt::white, desktop).name()));
    const QColor bar = surface(QColor("#e0e0e0"), desktop);
    for (QPushButton *b : {_btn_insert_image, _btn_insert_doc, _btn_rename, _btn_delete})
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 2px 8px; }")
                             .arg(bar.name(), desktop.color(QPalette::ButtonText).name()));
    QPalette ep = editor->palette();
    ep.setColor(QPalette::Base, base);
    editor->setPalette(ep);
}

void QuillstackApp::changeEvent(QEvent *event)
{
    // The desktop's palette changed (a dark theme chosen while the editor runs): the colours follow.
    if (event->type() == QEvent::ApplicationPaletteChange && editor) {
        _apply_colours();
        _apply_editor_font(false);
        _apply_tree_font();
        _apply_url_colour();
    }
    QMainWindow::changeEvent(event);
}

namespace {

// The screen's area for windows at a point (the window's own screen when no screen is there).
QRect available_at(const QWidget *w, QPoint p)
{
    QScreen *s = QGuiApplication::screenAt(p);
    if (!s)
        s = w->screen();
    return s ? s->availableGeometry() : QRect();
}

// The size, made no larger than fits on the available area with the window's frame around it. On a screen
// smaller than what the window holds needs (a small screen at a large scale) the screen wins: the window's least
// size gives way to it.
QSize fitted(QSize size, QWidget *w, const QRect &available)
{
    if (available.isEmpty())
        return size;
    const QMargins frame = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize needed = w->minimumSizeHint();
    if (needed.isValid() && (needed.width() > room.width() || needed.height() > room.height()))
        w->setMinimumSize(needed.boundedTo(room));
    return size.boundedTo(room);
}

} // namespace

void QuillstackApp::_resize_fitted(QSize size)
{
    resize(fitted(size, this, available_at(this, frameGeometry().topLeft())));
}

void QuillstackApp::_restore_geometry(const QString &geom)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)(?:([+-])(-?\\d+)([+-])(-?\\d+))?$"));
    QRegularExpressionMatch m = pattern.match(geom.trimmed());
    bool ok_w = false, ok_h = false;
    int w = m.hasMatch() ? m.captured(1).toInt(&ok_w) : 0;
    int h = m.hasMatch() ? m.captured(2).toInt(&ok_h) : 0;
    if (!ok_w || !ok_h || w <= 0 || h <= 0 || w > 100000 || h > 100000) {
        _resize_fitted(QSize(DEFAULT_WIDTH, DEFAULT_HEIGHT));
        return;
    }
    if (m.capturedLength(3) == 0) {
        _resize_fitted(QSize(w, h));
        return;
    }
    int x = m.captured(4).toInt();
    int y = m.captured(6).toInt();
    // "-X" / "-Y" count from the right / bottom edge of the screen.
    QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, w, h);
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (m.captured(3) == QStringLiteral("-"))
        x = screen.right() + 1 - (w + frame.left() + frame.right()) - x;
    if (m.captured(5) == QStringLiteral("-"))
        y = screen.bottom() + 1 - (h + frame.top() + frame.bottom()) - y;
    // The saved place is the frame's, and so is the one restored (a client placed at the frame's place would
    // stand lower by the title bar at every start).
    _place_on_screen(QPoint(x, y), QSize(w, h));
}

void QuillstackApp::_place_on_screen(QPoint frame_place, QSize size)
{
    // A place off every screen, or a size larger than the screen's area, is brought onto it whole.
    const QRect available = available_at(this, frame_place);
    resize(fitted(size, this, available));
    if (!available.isEmpty()) {
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QSize outer = this->size().grownBy(frame);
        frame_place.setX(std::clamp(frame_place.x(), available.left(),
                                    std::max(available.left(), available.right() + 1 - outer.width())));
        frame_place.setY(std::clamp(frame_place.y(), available.top(),
                                    std::max(available.top(), available.bottom() + 1 - outer.height())));
    }
    QWindow *handle = windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    if (handle && !frame.isNull())
        // The frame known, the window itself is placed inside it: how a window manager takes a frame's place
        // (by the window's gravity) varies, a window's own place it keeps.
        handle->setPosition(frame_place + QPoint(frame.left(), frame.top()));
    else if (handle)
        handle->setFramePosition(frame_place);
    else
        move(frame_place); // before the window exists Qt takes this as the frame's place as well
}

void QuillstackApp::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // The window manager frames the window a while after it is shown (and after the place is restored): the
    // frame known, the window is fitted once more.
    _fit_once_framed();
}

void QuillstackApp::_fit_once_framed()
{
    if (_fit_when_framed && !_geometry_timer.isActive() && windowHandle() && !windowHandle()->frameMargins().isNull()) {
        _fit_when_framed = false;
        _keep_on_screen();
    }
}

void QuillstackApp::_keep_on_screen()
{
    // Once shown the frame's size is known: a window that does not fit with it is brought onto the screen.
    const QRect frame = frameGeometry();
    const QRect available = available_at(this, frame.topLeft());
    if (!available.isEmpty() && !available.contains(frame))
        _place_on_screen(frame.topLeft(), size());
}

// Counterpart of _restore_geometry: width and height leave out the frame, as resize does, and x
// and y include it, as move does. The plus signs are fixed, so a window at x = -8 is written as
// "+-8", which the pattern there accepts.
QString QuillstackApp::_geometry_text() const
{
    return QStringLiteral("%1x%2+%3+%4").arg(width()).arg(height()).arg(x()).arg(y());
}

void QuillstackApp::_status(const QString &msg)
{
    _status_var->setText(msg);
}

// Both keys are looked up in the text table, and the error's message is put in at {ex} as it is.
void QuillstackApp::_show_error(const char *title_key, const char *text_key, const Error &error)
{
    _prompts->error(this, qt(title_key), to_qstring(t(text_key, {{"ex", error.message}})));
}

void QuillstackApp::_quit()
{
    // A running save's outcome decides whether anything is unsaved.
    if (_session->has_unsaved_work()) {
        Answer a = _prompts->yes_no_cancel(this, qt("dlg_quit_title"), qt("dlg_quit_msg"));
        if (a == Answer::Cancel)
            return;
        // Asked to save and nothing was written (a failed write, a cancelled Save As): stay, keep the work.
        if (a == Answer::Yes && !_save_file())
            return;
        if (a == Answer::No)
            _session->discard_copies();
    }
    Json cfg = load_global_config();
    // With no notebook open the last one stays remembered: a start whose password was cancelled must not
    // forget it.
    if (_filepath)
        cfg["last_file"] = *_filepath;
    cfg["geometry"] = to_utf8(_geometry_text());
    save_global_config(cfg);
    if (_filepath) {
        Json local = Json::object();
        local["tree_state"] = _tree_state_record();
        save_local_config(path_from_utf8(*_filepath), local);
    }
    _closing = true;
    if (!_in_close_event)
        close();
}

void QuillstackApp::closeEvent(QCloseEvent *event)
{
    if (!_closing) {
        // The close button: _quit decides; a nested close() would be ignored by Qt here, so answer the event.
        _in_close_event = true;
        _quit();
        _in_close_event = false;
    }
    // If _quit was cancelled, _closing is still false, so the event is refused and the window
    // stays.
    event->setAccepted(_closing);
}

void QuillstackApp::keyPressEvent(QKeyEvent *event)
{
    // Undo and redo are disabled while the Edit menu shows that its target has nothing to take back, and a
    // disabled entry does not take its key: the key that reaches the window then still runs the entry's command,
    // which looks at the target as it is now.
    const QKeySequence key(event->keyCombination());
    for (QAction *a : {_action_undo, _action_redo})
        if (!a->isEnabled() && a->shortcuts().contains(key)) {
            a == _action_undo ? _edit_undo() : _edit_redo();
            return;
        }
    QMainWindow::keyPressEvent(event);
}

bool QuillstackApp::eventFilter(QObject *watched, QEvent *event)
{
    // The menu key: the editor's own menu at the text cursor, not the toolkit's standard one.
    if (watched == editor && event->type() == QEvent::ContextMenu) {
        _editor_context(editor->cursorRect().center());
        return true;
    }
    if (watched == editor && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        Qt::KeyboardModifiers mods = ke->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (mods == Qt::ControlModifier && ke->key() == Qt::Key_C)
            return _on_copy();
        if (mods == Qt::ControlModifier && ke->key() == Qt::Key_V)
            return _on_paste();
        if (_on_link_key(ke))
            return true;
        if ((ke->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && ke->key() == Qt::Key_K) {
            _goto_note(); // the window's key also here, where the editor would delete to the end of the line
            return true;
        }
        if (ke->key() == Qt::Key_Delete || ke->key() == Qt::Key_Backspace)
            return _on_delete_key(ke);
        return false;
    }
    if (watched == editor && event->type() == QEvent::FocusOut && _link_popup)
        _link_popup->hide();
    if (editor && watched == editor->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            return _on_doc_button_mouse(static_cast<QMouseEvent *>(event)) ||
                   _on_link_click(static_cast<QMouseEvent *>(event));
        case QEvent::MouseButtonRelease:
            return _on_doc_button_mouse(static_cast<QMouseEvent *>(event));
        case QEvent::MouseMove:
            return _on_doc_button_mouse(static_cast<QMouseEvent *>(event)) ||
                   _on_mouse_move(static_cast<QMouseEvent *>(event)) || _link_hover(static_cast<QMouseEvent *>(event));
        case QEvent::MouseButtonDblClick:
            return _on_doc_button_mouse(static_cast<QMouseEvent *>(event)) ||
                   _on_double_click(static_cast<QMouseEvent *>(event));
        case QEvent::ContextMenu:
            _editor_context(static_cast<QContextMenuEvent *>(event)->pos());
            return true;
        case QEvent::Drop:
            return _on_editor_drop(static_cast<QDropEvent *>(event));
        default:
            return false;
        }
    }
    // On screen: the off-screen drawing of _warm_first_paint does not count.
    if (!_first_frame_painted && tree && watched == tree->viewport() && event->type() == QEvent::Paint &&
        tree->viewport()->isVisible())
        _on_first_frame();
    if (tree && watched == tree->viewport() &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop))
        return _on_tree_drag_event(event);
    if (watched == tree && event->type() == QEvent::KeyPress)
        return _on_tree_key(static_cast<QKeyEvent *>(event));
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tessary

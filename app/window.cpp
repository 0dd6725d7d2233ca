// Start-up of the main window: widgets, menus, key bindings, icon, fonts, geometry, status line and quitting.
#include "app/background_job.h"
#include "app/picture_batch.h"
#include "app/qt_translations.h"
#include "app/quillstack_app.h"
#include "app/text_faces.h"
#include "app/ui_text.h"

#include "notebook/secrets.h"
#include "notebook/settings.h"
#include "notebook/strings.h"
#include "platform/qt_text.h"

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
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessary {

namespace {

constexpr int DEFAULT_WIDTH = 1050;
constexpr int DEFAULT_HEIGHT = 700;

QFrame *plain_frame(QWidget *parent, const char *background)
{
    auto *f = new QFrame(parent);
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, QColor(background));
    f->setPalette(p);
    return f;
}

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
    setWindowTitle(QStringLiteral("Tessary Editor v2"));
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor("#f0f0f0"));
    setPalette(pal);

    _url_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    _global_cfg = load_global_config();
    // Everything built below speaks the configured language.
    init_locale(configured_language(_global_cfg));
    install_qt_translations(configured_language(_global_cfg));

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
    QString geom = to_qstring(text_or(_global_cfg, "geometry"));
    if (!geom.isEmpty()) {
        _pending_geometry = geom;
        _geometry_timer.start(10);
    } else {
        resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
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

void QuillstackApp::_warm_first_paint()
{
    QImage scratch(size(), QImage::Format_ARGB32_Premultiplied);
    render(&scratch);
}

void QuillstackApp::_on_first_frame()
{
    _first_frame_painted = true;
    if (std::exchange(_prepare_search_when_shown, false))
        _search_prepare_timer.start();
}

QuillstackApp::~QuillstackApp()
{
    // Hidden while our members still live: hiding moves the focus out of the editor, whose layout then asks the
    // object handlers (which read the shown pictures) for sizes.
    hide();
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
    _split->setStyleSheet(QStringLiteral("QSplitter::handle { background: #cccccc; }"));
    split_layout->addWidget(_split);
    outer->addWidget(split_holder, 1);

    // ---- left pane
    QFrame *left = plain_frame(_split, "#f0f0f0");
    left->setMinimumWidth(200);
    auto *left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);

    QFrame *search_row = plain_frame(left, "#f0f0f0");
    QHBoxLayout *sr = row(search_row, 4, 6, 4, 2);
    sr->addWidget(new QLabel(QStringLiteral("🔍"), search_row));
    _search_entry = new QLineEdit(search_row);
    _search_entry->setFrame(false);
    _search_entry->setStyleSheet(QStringLiteral("QLineEdit { background: white; border: 1px solid #ccc; }"
                                                "QLineEdit:focus { border: 1px solid #000000; }"));
    sr->addSpacing(4);
    sr->addWidget(_search_entry, 1);
    sr->addSpacing(4);
    _search_clear = new QPushButton(QStringLiteral("✕"), search_row);
    _search_clear->setFlat(true);
    _search_clear->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 2px; }"));
    _search_clear->setFixedWidth(_search_clear->fontMetrics().horizontalAdvance(QStringLiteral("✕")) + 10);
    sr->addWidget(_search_clear);
    left_layout->addWidget(search_row);
    connect(_search_entry, &QLineEdit::textChanged, this, [this] { _on_search(); });
    connect(_search_clear, &QPushButton::clicked, this, [this] { _search_entry->clear(); });

    QFrame *header = plain_frame(left, "#f0f0f0");
    QHBoxLayout *hr = row(header, 4, 4, 4, 0);
    _tree_label = new QLabel(qt("lbl_notes_tree"), header);
    _tree_label->setFont(make_font(QStringLiteral("Segoe UI"), 10, true));
    hr->addWidget(_tree_label);
    hr->addStretch(1);
    _sort_btn = new QPushButton(QStringLiteral("A-Z"), header);
    _sort_btn->setFlat(true);
    _sort_btn->setCheckable(true); // checked shows the sunken relief of the sorted view
    _sort_btn->setFont(make_font(QStringLiteral("Segoe UI"), 8));
    _sort_btn->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 6px; }"));
    hr->addWidget(_sort_btn);
    left_layout->addWidget(header);
    connect(_sort_btn, &QPushButton::clicked, this, [this] { _toggle_sort(); });

    _results_frame = plain_frame(left, "#f0f0f0");
    auto *rl = new QVBoxLayout(_results_frame);
    rl->setContentsMargins(4, 2, 4, 2);
    _results_list = new QListView(_results_frame);
    _results_list->setFrameShape(QFrame::NoFrame);
    _results_list->setFont(make_font(QStringLiteral("Segoe UI"), 9));
    _results_list->setStyleSheet(QStringLiteral("QListView { background: white; outline: none; }"
                                                "QListView::item:selected { background: #4a7abc; color: white; }"));
    rl->addWidget(_results_list);
    _results_frame->hide();
    left_layout->addWidget(_results_frame);
    _init_search_panel();

    auto *tree_frame = new QWidget(left);
    auto *tl = new QVBoxLayout(tree_frame);
    tl->setContentsMargins(4, 2, 4, 2);
    tree = new QTreeWidget(tree_frame);
    tree->setHeaderHidden(true);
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

    QFrame *buttons = plain_frame(left, "#f0f0f0");
    QHBoxLayout *br = row(buttons, 4, 4, 4, 4);
    _btn_add_note = new QPushButton(qt("btn_add_note"), buttons);
    _btn_add_child = new QPushButton(qt("btn_add_child"), buttons);
    set_char_width(_btn_add_note, 9);
    set_char_width(_btn_add_child, 6);
    br->addSpacing(2);
    br->addWidget(_btn_add_note);
    br->addSpacing(4);
    br->addWidget(_btn_add_child);
    br->addSpacing(2);
    _btn_up = new QPushButton(QStringLiteral("↑"), buttons);
    _btn_down = new QPushButton(QStringLiteral("↓"), buttons);
    _btn_left = new QPushButton(QStringLiteral("←"), buttons);
    _btn_right = new QPushButton(QStringLiteral("→"), buttons);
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
    QFrame *right = plain_frame(_split, "#f0f0f0");
    right->setMinimumWidth(400);
    auto *right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);

    QFrame *toolbar = plain_frame(right, "#e0e0e0");
    QHBoxLayout *tb = row(toolbar, 0, 3, 0, 3);
    _btn_insert_image = new QPushButton(qt("btn_insert_image"), toolbar);
    _btn_insert_doc = new QPushButton(qt("btn_insert_doc"), toolbar);
    _btn_rename = new QPushButton(qt("btn_rename"), toolbar);
    _btn_delete = new QPushButton(qt("btn_delete"), toolbar);
    for (QPushButton *b : {_btn_insert_image, _btn_insert_doc, _btn_rename, _btn_delete}) {
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { background: #e0e0e0; border: none; padding: 2px 8px; }"));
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
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setUndoRedoEnabled(true);
    editor->document()->setDocumentMargin(10);
    QPalette ep = editor->palette();
    ep.setColor(QPalette::Base, Qt::white);
    editor->setPalette(ep);
    editor->setReadOnly(true);
    el->addWidget(editor);
    right_layout->addWidget(editor_frame, 1);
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
    QPalette sp = _status_var->palette();
    sp.setColor(QPalette::Window, QColor("#d0d0d0"));
    _status_var->setPalette(sp);
    outer->addWidget(_status_var);

    setCentralWidget(central);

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

void QuillstackApp::_build_menu()
{
    QMenuBar *bar = menuBar();
    auto add = [this](QMenu *menu, const char *key, const char *accel, auto fn) {
        QString text = qt(key);
        if (accel)
            text += QStringLiteral("\t") + QString::fromLatin1(accel); // shown only; the keys are bound below
        QAction *a = menu->addAction(text);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    _menu_file = bar->addMenu(qt("menu_file"));
    add(_menu_file, "file_new", "Ctrl+N", [this] { _new_file(); });
    add(_menu_file, "file_open", "Ctrl+O", [this] { _open_file(); });
    _menu_recent = _menu_file->addMenu(qt("file_recent"));
    connect(_menu_recent, &QMenu::aboutToShow, this, [this] { _fill_recent_menu(); });
    _fill_recent_menu();
    add(_menu_file, "file_recover", nullptr, [this] { _recover_kept(); });
    add(_menu_file, "file_save", "Ctrl+S", [this] { _save_in_background(); });
    add(_menu_file, "file_save_as", "Ctrl+Shift+S", [this] { _save_as(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_set_password", nullptr, [this] { _set_password(); });
    add(_menu_file, "file_remove_password", nullptr, [this] { _remove_password(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_import_qsk", nullptr, [this] { _import_qsk(); });
    add(_menu_file, "file_export_qsk", nullptr, [this] { _export_qsk(); });
    add(_menu_file, "file_export_html5", nullptr, [this] { _export_html5(); });
    add(_menu_file, "file_export_md", nullptr, [this] { _export_markdown(); });
    add(_menu_file, "file_import_md", nullptr, [this] { _import_markdown(); });
    add(_menu_file, "file_import_cherrytree", nullptr, [this] { _import_cherrytree(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_print", "Ctrl+P", [this] { _print_dialog(); });
    _menu_file->addSeparator();
    add(_menu_file, "file_quit", "Ctrl+Q", [this] { _quit(); });

    // Undo and redo act on the tree or the editor, whichever has the focus; the keys are the tree's and the
    // editor's own (app/tree_panel.cpp, the editor's standard ones).
    _menu_edit = bar->addMenu(qt("menu_edit"));
    _action_undo = add(_menu_edit, "edit_undo", "Ctrl+Z", [this] { _edit_undo(); });
    _action_redo = add(_menu_edit, "edit_redo", "Ctrl+Shift+Z", [this] { _edit_redo(); });
    connect(_menu_edit, &QMenu::aboutToShow, this, [this] { _update_edit_menu(); });

    _menu_note = bar->addMenu(qt("menu_note"));
    add(_menu_note, "note_new_root", nullptr, [this] { _add_note(); });
    add(_menu_note, "note_new_child", nullptr, [this] { _add_child(); });
    add(_menu_note, "note_rename", "F2", [this] { _rename_note(); });
    add(_menu_note, "note_delete", "Del", [this] { _delete_note(); });
    _menu_note->addSeparator();
    add(_menu_note, "note_goto", "Ctrl+K", [this] { _goto_note(); });

    _menu_settings = bar->addMenu(qt("menu_settings"));
    add(_menu_settings, "settings_title", nullptr, [this] { _open_settings(); });
    _menu_help = bar->addMenu(qt("menu_help"));
    add(_menu_help, "help_about", nullptr, [this] { _about(); });

    // Lower-case letters only: Qt counts Shift, so Ctrl+Shift+S does not match Ctrl+S.
    auto bind = [this](QKeyCombination keys, auto fn) {
        auto *s = new QShortcut(QKeySequence(keys), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, fn);
    };
    bind(Qt::CTRL | Qt::Key_N, [this] { _new_file(); });
    bind(Qt::CTRL | Qt::Key_O, [this] { _open_file(); });
    bind(Qt::CTRL | Qt::Key_S, [this] { _save_in_background(); });
    // Keys none of the editor's own bindings use; a dialog that is open takes the keys itself.
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_S, [this] { _save_as(); });
    bind(Qt::CTRL | Qt::Key_P, [this] { _print_dialog(); });
    bind(Qt::CTRL | Qt::Key_Q, [this] { _quit(); });
    bind(QKeyCombination(Qt::Key_F2), [this] { _rename_note(); });
    bind(Qt::CTRL | Qt::Key_K, [this] { _goto_note(); });
    // The tree's undo and redo also after one of its buttons took the focus; the editor and the search field
    // take these keys themselves first, and keep their own meaning.
    bind(Qt::CTRL | Qt::Key_Z, [this] { _edit_key(false); });
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, [this] { _edit_key(true); });
    bind(Qt::CTRL | Qt::Key_Y, [this] { _edit_key(true); });
    bind(Qt::CTRL | Qt::Key_F, [this] {
        _search_entry->setFocus(Qt::ShortcutFocusReason);
        _search_entry->selectAll();
    });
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
    editor->setFont(make_font(text_face(family), ft.size, ft.bold, ft.italic));
    editor->document()->setDefaultFont(editor->font());
    QColor color(to_qstring(text_or(fc, "color", "#000000")));
    if (color.isValid()) {
        QPalette p = editor->palette();
        p.setColor(QPalette::Text, color);
        editor->setPalette(p);
    }
}

void QuillstackApp::_apply_tree_font()
{
    Json fc = get_tree_font_cfg(_global_cfg);
    FontTuple ft = font_tuple(fc);
    tree->setFont(make_font(to_qstring(ft.family), ft.size, ft.bold, ft.italic));
    QColor color(to_qstring(text_or(fc, "color", "#000000")));
    if (color.isValid()) {
        QPalette p = tree->palette();
        p.setColor(QPalette::Text, color);
        tree->setPalette(p);
    }
}

void QuillstackApp::_restore_geometry(const QString &geom)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)(?:([+-])(-?\\d+)([+-])(-?\\d+))?$"));
    QRegularExpressionMatch m = pattern.match(geom.trimmed());
    bool ok_w = false, ok_h = false;
    int w = m.hasMatch() ? m.captured(1).toInt(&ok_w) : 0;
    int h = m.hasMatch() ? m.captured(2).toInt(&ok_h) : 0;
    if (!ok_w || !ok_h || w <= 0 || h <= 0 || w > 100000 || h > 100000) {
        resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
        return;
    }
    resize(w, h);
    if (m.capturedLength(3) == 0)
        return;
    int x = m.captured(4).toInt();
    int y = m.captured(6).toInt();
    // "-X" / "-Y" count from the right / bottom edge of the screen.
    QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, w, h);
    if (m.captured(3) == QStringLiteral("-"))
        x = screen.right() + 1 - frameGeometry().width() - x;
    if (m.captured(5) == QStringLiteral("-"))
        y = screen.bottom() + 1 - frameGeometry().height() - y;
    move(x, y);
}

QString QuillstackApp::_geometry_text() const
{
    return QStringLiteral("%1x%2+%3+%4").arg(width()).arg(height()).arg(x()).arg(y());
}

void QuillstackApp::_status(const QString &msg)
{
    _status_var->setText(msg);
}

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
    event->setAccepted(_closing);
}

bool QuillstackApp::eventFilter(QObject *watched, QEvent *event)
{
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
        case QEvent::Paint:
            _keep_painted_glyphs(static_cast<QPaintEvent *>(event)->rect());
            return false;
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

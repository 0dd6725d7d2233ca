// QuillstackApp: the main window, its widgets and the operations on them. The notebook's life cycle is the session's
// (app/notebook_session.h); the window shows its questions and carries out its notices. Each group below names the
// file implementing it.
#pragma once

#include "app/editor_objects.h"
#include "app/note_links.h"
#include "app/notebook_session.h"
#include "app/object_tracker.h"
#include "app/paragraph_layout.h"
#include "app/prompts.h"
#include "app/tree_undo.h"
#include "notebook/document.h"
#include "notebook/error.h"
#include "notebook/note_links.h"
#include "notebook/search.h"
#include "notebook/tree_state.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QAction;
class QBoxLayout;
class QMenu;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QKeyEvent;
class QDropEvent;
class QMimeData;
class QMouseEvent;

namespace tessary {

class ImportAttachments;
class GotoNote;

class FindBar;
class PictureBatch;
class SpellChecker;

// Where a dragged note lands relative to the note under the pointer.
enum class DropPlace
{
    Above,
    Below,
    Onto // as its last sub-note
};

class QuillstackApp : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuillstackApp)

public:
    // ---- start-up, window, menus, geometry, quit: app/window.cpp
    // prompts: the question seam (QtPrompts when null). Construction may already ask (the reopened notebook's
    // password), so tests pass their scripted prompts here. start_file: the notebook named on the command line,
    // opened instead of the last one. start_load: the start's notebook already being read (start_loading), taken
    // when the window opens that very file.
    explicit QuillstackApp(std::unique_ptr<Prompts> prompts = nullptr, QWidget *parent = nullptr,
                           std::optional<std::string> start_file = std::nullopt,
                           std::unique_ptr<StartLoad> start_load = nullptr);
    ~QuillstackApp() override;

    void _build_ui();
    void _build_menu();
    // Applies "WxH+X+Y" (position optional); a text the window cannot take gives "1050x700".
    void _restore_geometry(const QString &geom);
    QString _geometry_text() const;  // the window's geometry as "WxH+X+Y"
    void _resize_fitted(QSize size); // no larger than the screen's area for windows
    // The frame at that place and the window at that size, as far as they fit on the screen there.
    void _place_on_screen(QPoint frame_place, QSize size);
    void _keep_on_screen();       // once shown, with its frame known
    bool _fit_when_framed = true; // until the window manager has framed the window once
    // Looks for the frame a while after the first paint: a busy window manager may frame the window without a
    // move of it that would tell us.
    QTimer _frame_watch;
    int _frame_watch_left = 0;
    void _fit_once_framed();
    void moveEvent(QMoveEvent *event) override;
    void _status(const QString &msg);
    void _quit();
    // The editor font and colour from _global_cfg; the emoji family is replaced only at build.
    void _apply_editor_font(bool at_build);
    void _apply_tree_font();
    // The colours of the panes, bars and entries worked out again from the desktop's palette (app/colours.h).
    void _apply_colours();
    void _apply_url_colour(); // the web addresses' blue for the editor's background (app/note_editor.cpp)
    // Backgrounds named for a light palette, by widget.
    std::vector<std::pair<QWidget *, QColor>> _surfaces;
    QWidget *_toolbar = nullptr;
    // An error box: title from title_key, text from text_key with the failure's message at {ex}.
    void _show_error(const char *title_key, const char *text_key, const Error &error);
    Prompts &prompts() { return *_prompts; }
    // Replaces the notebook document; every replacement goes through here (the A-Z record keys on it).
    void _set_data(NotebookDocument doc);

    // The notebook's life cycle: app/notebook_session.cpp. The four names after it are the session's own.
    const std::unique_ptr<NotebookSession> _session;
    NotebookDocument &_data;
    std::optional<std::string> &_filepath; // UTF-8 path text, as the dialog or last_file gave it
    ModifiedFlag &_modified;               // reads and assigns as a bool
    std::optional<std::string> &_password;
    // window state
    NoteNode *_current_node = nullptr;
    Json _global_cfg = Json::object();
    std::uint64_t _data_generation = 0; // bumped by _set_data

    // shared widgets (owned by the window)
    QSplitter *_split = nullptr;
    QTreeWidget *tree = nullptr;
    NoteTextEdit *editor = nullptr;
    QLineEdit *_search_entry = nullptr; // its text is _search_var
    QPushButton *_search_clear = nullptr;
    QFrame *_results_frame = nullptr;
    QListView *_results_list = nullptr; // a view over the results model (search panel)
    QPushButton *_sort_btn = nullptr;
    QLabel *_tree_label = nullptr;
    QLabel *_title_var = nullptr;  // the title label above the editor
    QLabel *_status_var = nullptr; // the status line
    QPushButton *_btn_add_note = nullptr, *_btn_add_child = nullptr;
    QPushButton *_btn_up = nullptr, *_btn_down = nullptr, *_btn_left = nullptr, *_btn_right = nullptr;
    QPushButton *_btn_insert_image = nullptr, *_btn_insert_doc = nullptr, *_btn_rename = nullptr,
                *_btn_delete = nullptr;
    QMenu *_menu_file = nullptr, *_menu_note = nullptr, *_menu_settings = nullptr, *_menu_help = nullptr;
    QMenu *_menu_edit = nullptr, *_menu_view = nullptr;
    QAction *_action_undo = nullptr, *_action_redo = nullptr;
    QAction *_action_cut = nullptr, *_action_copy = nullptr, *_action_paste = nullptr, *_action_select_all = nullptr;
    // The first menu opened from the keyboard (F10), as the desktop's menu bars do.
    void _open_first_menu();
    // F6 / Shift+F6: the focus to the next / previous pane (the search field, its results when shown, the tree,
    // the note's text).
    void _focus_next_pane(bool forward);
    // Shift+F10: the menu of the editor or the tree, whichever has the focus, as the menu key opens it.
    void _open_context_menu();
    // File > Close: the notebook closed as New would close it (asking about unsaved work); the window stays.
    void _close_notebook();
    // View > zoom: steps of one point added to the note text's / the tree's configured size, kept in the global
    // configuration (app/window.cpp).
    int _editor_zoom = 0, _tree_zoom = 0;
    QFont _editor_base_font, _tree_base_font; // as configured, before the zoom
    void _zoom_editor(int step);              // 0 resets
    void _zoom_tree(int step);                // 0 resets
    QTimer _geometry_timer;                   // 10 ms after construction
    QString _pending_geometry;
    bool _closing = false; // set by _quit just before the window closes
    // Work that can wait until the window has painted its first frame starts there.
    void _on_first_frame();
    // While the start's notebook is still being read: the window drawn once off screen, so that the styles,
    // glyphs and painting threads its first frame needs are ready when it shows.
    void _warm_first_paint();
    bool _first_frame_painted = false;
    bool _prepare_search_when_shown = false;
    bool _in_close_event = false;
    QString _search_var() const;
    void changeEvent(QEvent *event) override;

    // ---- notebook commands: app/notebook_commands.cpp
    bool _confirm_discard();
    void _new_file();
    void _open_file();
    // tree_state: the caller's saved state, or none to read the folder configuration. Returns whether it opened.
    bool _load_file(const std::string &path, const std::optional<TreeState> &tree_state = std::nullopt);
    bool _save_file(); // whether the notebook file was written (a running background save finishes first)
    // Whether the notebook file was written. suggested: the path the dialog offers (the folder it starts in and
    // the name), as for a notebook whose file is gone.
    bool _save_as(const std::optional<std::string> &suggested = std::nullopt);
    // The notebook's file was moved away or deleted while open: says so and offers Save As at the old path.
    bool _save_where_file_was(const std::string &old_path);
    // Ctrl+S and File > Save: the note is flushed and the document frozen here, and the session writes it off the
    // window's thread; its outcome comes back as _save_file's does.
    void _save_in_background();
    // The session's notice that a save wrote _filepath: status line, tree state, last_file, recent list; with
    // unchanged (nothing edited since the document was serialised) also the files the notebook no longer lists.
    void _after_save(bool unchanged);
    void _auto_open_last();
    // The notebook given at start: opened as _auto_open_last opens the last one; on failure the Open dialog follows.
    void _open_start_file(const std::string &path);
    void _set_password();
    void _remove_password();
    void _switch_to_notebook();
    void _update_title();
    // An open that failed, said in the interface language (not found, not a notebook, damaged at line N...),
    // with the reader's own message below it.
    void _show_open_error(const std::string &path, const Error &error);
    static QList<FileFilter> _notebook_filters();
    QTimer _start_open_timer; // 100 ms after start when nothing is reopened

    // ---- the notebook file on disk: the session's questions and notices: app/file_watch.cpp
    void _connect_session(); // called once at construction
    // The writes that ask nothing (pruning, removing an attachment): a file changed on disk is not replaced,
    // and the question comes up at once instead.
    std::expected<void, Error> _write_notebook_quietly();
    // offer_merge: Merge (the default) among the choices; without it the question is the one before merging.
    DiskChoice _ask_disk_change(const std::string &path, bool offer_merge = true);
    // What the user chose for a notebook changed on disk (or Reload, for one without unsaved work).
    void _on_disk_choice(DiskChoice choice);
    // Reads the notebook again in place, keeping the selected note, the open branches, the editor's place and the
    // search. asked: the user chose Reload; else it is the watcher's own reload of a notebook with nothing unsaved,
    // which asks for no password once the user declined to give one for this notebook.
    bool _reload_from_disk(bool asked = true);
    void _note_conflict_copies();
    bool _reloading = false;
    bool _reload_without_asking = false;    // while a reload must not ask for a password
    bool _reload_password_declined = false; // the notebook on disk needs a password the user did not give
    // Merges the notebook as it now is on disk into this window's and saves the result; whether it was written.
    bool _merge_from_disk();
    // Merges the named conflict copies beside the notebook into it, saves, and moves them to the data folder.
    void _merge_conflict_copies(const std::vector<std::string> &names);
    // The merged notebook in place of the shown one, tracked as `disk` (what the next save replaces), kept as
    // unsaved work, with the selected note, the open branches and the editor's place as they were.
    void _show_merged(NotebookDocument merged, const FileIdentity &disk);
    // Listed attachments whose files are missing are kept (not pruned, nothing written) while the notebook
    // shown came from another program's change: its pictures may still be on their way.
    bool _keep_missing_attachments() const { return _reloading || _outside_generation == _data_generation; }
    // The shown note is shown again once a picture it shows as missing is there.
    void _on_attachments_changed();
    std::uint64_t _outside_generation = ~std::uint64_t(0); // _data_generation of a notebook from outside
    std::set<std::string> _missing_shown;                  // pictures of the shown note shown as missing

    // ---- notes tree panel: app/tree_panel.cpp
    void _populate_tree(bool restore_state = false, bool collapse_all = false);
    TitlePath _node_path(const NoteNode *node) const;
    TreeState _get_tree_state() const;
    void _restore_tree_state(const TreeState &state);
    // The folder configuration's tree_state member for the open notebook: title paths, or for an encrypted
    // notebook keyed digests of them; an empty record when the tree is too deep to describe within the bound.
    Json _tree_state_record() const;
    // A read record made ready to restore: a keyed one matched against the open notebook's notes.
    TreeState _resolve_tree_state(TreeState state) const;
    std::unique_ptr<NoteNode> _new_node(const std::string &title);
    void _add_note();
    void _add_child();
    void _rename_note();
    void _delete_note();
    void _select_node(NoteNode *node);
    void _on_tree_select();
    void _tree_context(const QPoint &pos); // pos in the tree's viewport
    std::optional<std::pair<NodeList *, std::size_t>> _find_parent_list(NoteNode *node);
    enum class MoveDirection
    {
        Up,
        Down,
        Left, // out of its parent, after it
        Right // into the sibling before it, as its last child
    };
    void _move_node(MoveDirection direction);
    void _toggle_sort();
    void _sort_recursive(NodeList &list);
    NoteNode *_selected_node() const;                       // the selected item's note, if the item is in _tree_map
    static NoteNode *_note_of(const QTreeWidgetItem *item); // the note of a row of _tree_map, else none
    void _clear_tree();                                     // no rows: before the notes they show go
    QTreeWidgetItem *_item_of(const NoteNode *node);        // its row, made (with its ancestors' rows) if need be
    void _enter_no_note_state();
    bool _on_tree_key(QKeyEvent *e);
    // Every note in tree order with its row. Rows are made only where they can be seen: the sub-notes of a note
    // get theirs when it is first opened (or a row of theirs is asked for); until then the item is none.
    std::vector<std::pair<QTreeWidgetItem *, NoteNode *>> _tree_map;
    struct TreeRow
    {
        std::size_t parent = 0;     // the index in _tree_map of its parent (its own index at the top level)
        std::size_t end = 0;        // the index in _tree_map past this note's sub-notes
        bool open = false;          // the open flag of a row not made yet
        bool children_made = false; // the rows of its sub-notes exist
    };
    std::vector<TreeRow> _tree_rows;           // beside _tree_map
    std::size_t _tree_depth = 0;               // the deepest note's level
    bool _making_rows = false;                 // _make_child_rows runs: the rows it opens are its own work
    bool _row_open(std::size_t i) const;       // the open flag of the note at _tree_map[i], its row made or not
    QTreeWidgetItem *_row_item(std::size_t i); // the row of _tree_map[i], made if need be
    void _make_child_rows(std::size_t i);      // the rows of the sub-notes of a made row, and of those open below
    void _on_tree_expanded(QTreeWidgetItem *item);
    bool _sort_active = false;
    struct OriginalOrder
    {
        std::uint64_t generation; // of _data when recorded
        std::vector<SiblingOrder> lists;
    };
    std::optional<OriginalOrder> _original_order;

    // ---- the tree's undo history and the Edit menu's undo and redo: app/tree_undo.cpp
    TreeUndo _tree_undo{_data_generation}; // add, move (buttons, keys, drag) and delete
    void _tree_step(bool redo);
    void _tree_undo_step();
    void _tree_redo_step();
    // What the Edit menu's entries act on: the widget with the focus.
    enum class EditTarget
    {
        Tree,
        Editor,
        Field, // a line edit (the search field)
        None
    };
    EditTarget _edit_target() const;
    void _edit_undo();
    void _edit_redo();
    void _update_edit_menu(); // the entries enabled as their target can act, each time the menu opens
    void _edit_cut();
    void _edit_copy();
    void _edit_paste();
    void _edit_select_all();

    // ---- dragging notes in the tree: app/tree_drag.cpp
    void _init_tree_drag(); // called once the tree exists
    std::optional<std::pair<NoteNode *, DropPlace>> _drop_target(const QPoint &pos) const; // pos in the viewport
    bool _can_drop(const NoteNode *node, const NoteNode *target) const;
    // Moves node by the rules of the move commands; false (nothing changes) into its own subtree or onto itself.
    bool _drop_node(NoteNode *node, NoteNode *target, DropPlace place);
    bool _on_tree_drag_event(QEvent *event); // drag enter, move and drop on the tree's viewport

    // ---- note editor: app/note_editor.cpp
    void _load_note(NoteNode *node);
    void _save_current_note();
    // The content _save_current_note would store for the open note now; empty without one. Touches nothing.
    std::string _editor_content() const;
    // The editor's raw text (blocks joined by U+2029) and its objects in document order, and the content a
    // flush would store for them.
    void _editor_raw_text(QString &raw, std::vector<EditorObject> &objects) const;
    std::string _content_of(const QString &raw, const std::vector<EditorObject> &objects) const;
    void _on_editor_modified();
    void _highlight_urls();
    bool _on_mouse_move(QMouseEvent *e);
    bool _on_double_click(QMouseEvent *e);
    // Places an object (kind, name) at the cursor with its own format and leaves the cursor's format clean.
    void _insert_object(QTextCursor &cursor, AttachmentKind kind, const QString &name);
    int _char_at(const QPoint &viewport_pos) const; // the character under the pointer, or -1
    void _build_editor_handlers();
    EmbeddedObjectHandler *_image_handler = nullptr;
    EmbeddedObjectHandler *_doc_handler = nullptr;
    UrlHighlighter *_url_highlighter = nullptr;
    ParagraphLayout *_paragraph_layout = nullptr; // the editor document's layout (display only)
    // The loading note's pictures prepared ahead on worker threads (app/picture_batch.cpp); none between loads.
    std::unique_ptr<PictureBatch> _picture_batch;
    QHash<QString, QImage> _tk_images;  // name -> picture shown
    QHash<QString, QString> _img_index; // name -> object tag
    QTimer _url_after;                  // the pending highlighting run
    bool _loading = false;
    bool _note_edited = false; // the open note was changed in the editor since it was shown
    // Opens a web address; tests replace it so no browser starts.
    std::function<void(const QUrl &)> _url_opener;

    // ---- spelling as you type: app/spelling.cpp
    // The dictionary the configuration asks for (none when checking is off).
    void _apply_spelling();
    // The entries over a misspelt word at a document position, at the top of the editor's context menu.
    void _add_spelling_entries(QMenu &menu, int position,
                               std::vector<std::pair<QAction *, std::function<void()>>> &actions);
    SpellChecker *_spelling = nullptr; // owned by the editor
    // ---- links between notes in the editor: app/note_links.cpp
    void _init_note_links(); // called once the editor and its highlighter exist
    std::optional<EditorLink> _link_at(int position) const;
    // Opens the note a target names: a missing one is offered to be made, among several the user chooses.
    void _follow_link(const QString &target);
    void _create_link_target(const std::string &target);
    bool _on_link_click(QMouseEvent *e); // Ctrl+click on a link
    bool _on_link_key(QKeyEvent *e);     // Ctrl+Enter on a link; the completion list's keys while it is up
    bool _link_hover(QMouseEvent *e);    // the pointing hand over a link while Ctrl is held
    void _update_link_completion();      // after every move of the cursor: the list while "[[" is being typed
    void _complete_link(int row);        // the row's target in place of what was typed, closed by "]]"
    // Before a rename or a move: the links naming the note (the open note flushed first).
    std::vector<LinkSite> _links_before_change(NoteNode *node);
    // After it: offers to rewrite those that no longer name it and rewrites them on Yes; the changes made.
    std::vector<TreeUndo::TextChange> _offer_link_updates(NoteNode *node, const std::vector<LinkSite> &sites);
    // The open note shown again when a step changed its title or its content behind the editor.
    void _show_current_again();
    QListWidget *_link_popup = nullptr; // the completion list, over the editor's viewport
    std::unique_ptr<TitleRanking> _link_ranking;
    std::unique_ptr<LinkResolver> _link_resolver;
    std::uint64_t _link_cache_generation = 0; // _data_generation the two above were made for

    // ---- go to note: app/goto_note.cpp (the list), opened from the Note menu and Ctrl+K
    void _goto_note();
    GotoNote *_goto = nullptr;          // made on first use
    std::uint64_t _goto_generation = 0; // _data_generation when the list was opened

    // ---- embedded images and documents: app/embedded_objects.cpp
    void _init_embedded_objects(); // called once the editor exists
    void _render_image(const QString &name, bool at_cursor);
    void _render_doc(const QString &name, bool at_cursor);
    void _insert_image();
    void _insert_doc();
    void _editor_context(const QPoint &pos); // pos in the editor's viewport
    // position: the button's place in the text, when the menu is the one over that very button.
    void _doc_context(const QPoint &global_pos, const QString &name, std::optional<int> position = std::nullopt);
    void _open_doc(const QString &name);
    // Over a document button: a pointing hand, and a left click opens the document without moving the cursor.
    bool _on_doc_button_mouse(QMouseEvent *e);
    // position: the placement to take out (the first one when none is given). While the note shows the object
    // at another place too, only that placement goes: the name stays listed and the file stays.
    void _remove_image(const QString &name, std::optional<int> position = std::nullopt);
    void _remove_doc(const QString &name, std::optional<int> position = std::nullopt);
    bool _on_delete_key(QKeyEvent *e);
    // Objects that left the text by an edit leave the open note's lists; brought back (undo), they return.
    void _on_objects_changed(const std::vector<ObjectTracker::Key> &gone, const std::vector<ObjectTracker::Key> &back);
    // After a save: deletes the files of names that edits took off the lists and that nothing lists any more.
    void _delete_unlisted_files();
    ObjectTracker *_object_tracker = nullptr;
    std::set<std::pair<AttachmentKind, std::string>> _dropped_by_edit;     // from the open note, since it was shown
    std::set<std::pair<AttachmentKind, std::string>> _unlisted_since_save; // candidates for the next save
    std::optional<EditorObject> _pressed_doc; // the document button the left button went down on
    // The image options (maximum width, JPEG quality), or none when cancelled; ImageInsertDialog unless a test
    // replaces it.
    std::function<std::optional<std::pair<int, int>>(const QString &source)> _ask_image_options;

    // ---- object clipboard and system paste: app/object_clipboard.cpp
    bool _on_copy();
    bool _on_paste();
    void _copy_item(AttachmentKind kind, const QString &name);
    // Each reports its own failures; the one handed back (the attachment folder) ends the whole paste.
    std::expected<void, Error> _paste_image_from_file(const QString &path);
    std::expected<void, Error> _paste_doc_from_file(const QString &path);
    // A clipboard picture; every failure is handed back.
    std::expected<void, Error> _paste_image_from_pil(const QImage &picture);
    std::vector<std::pair<AttachmentKind, QString>> _internal_clipboard;
    // Another program's copy takes over from the object clipboard.
    void _on_system_clipboard_changed();
    // A pasted or dropped file list, each local file taken by its extension; false when the list holds no local
    // file or no attachment folder could be had (the text paste or drop follows).
    bool _paste_files(const QList<QUrl> &urls);
    // Whether a drag carries files that a drop here would take as a paste takes them.
    bool _takes_dropped_files(const QMimeData &mime) const;
    // The drop on the editor's viewport: files go through the paste; anything else is the editor's own.
    bool _on_editor_drop(QDropEvent *event);

    // ---- search panel: app/search_panel.cpp
    void _init_search_panel(); // called once the results list exists: its model and selection notice
    void _on_search();
    // The number of hits, given to assistive tools as the search field's description.
    void _announce_result_count();
    void _on_result_click();
    void _highlight_term(const QString &term);
    void _clear_highlight();
    // What the search panel shows, kept over a reload of the notebook in place: the term, and whether the open
    // note's hits were highlighted.
    struct SearchView
    {
        QString term;
        bool highlighted = false;
    };
    SearchView _search_view() const;
    // The same term searched again in the notebook now shown (and its hits highlighted again, when they were).
    void _restore_search_view(const SearchView &view);
    // The last search's (note, rows) in tree order; the results list shows two rows per entry.
    SearchResults _search_results;
    std::uint64_t _search_generation = 0; // _data_generation when _search_results were made
    SearchIndex _search_index;            // lower-cased titles and case-mapping places per note, by text version
    // The open note as the editor shows it, remade only when the editor, the open note or its lists changed.
    ShownNote _shown_note();
    void _watch_editor_for_search(); // called once the editor exists
    QTimer _search_prepare_timer;    // fills _search_index in idle time after a notebook is set
    std::uint64_t _editor_changes = 0;
    struct ShownText
    {
        const NoteNode *node = nullptr;
        std::uint64_t node_version = 0, editor_changes = 0, version = 0;
        std::string content;
    };
    ShownText _shown_text;
    // The editor's raw text and objects, kept up to date edit by edit from the document's change notices, so
    // that the shown text of a big note is not read out of the document again after every key.
    struct EditorMirror
    {
        bool valid = false;
        QString raw;
        std::vector<EditorObject> objects; // by position
    };
    EditorMirror _editor_mirror;
    void _follow_editor_change(int position, int removed, int added);
    class ResultsModel;
    ResultsModel *_results_model = nullptr; // owned by the results list

    // ---- find and replace in the note and in all notes: app/find_bar.cpp
    void _init_find_bar(QBoxLayout *layout, QWidget *before); // the bar goes into layout above before
    void _open_find_bar();                                    // Ctrl+H
    void _find_next();                                        // F3
    void _find_previous();                                    // Shift+F3
    // The term replaced in every note after a preview of the count per note; one step of the tree's history.
    void _replace_in_all_notes();
    // After that step was taken back or put back: the notes it changed shown as they are now.
    void _after_texts_step(const std::vector<NoteNode *> &notes, std::size_t kept, bool redo);
    void _show_note_again(); // the open note's stored content shown anew, the cursor kept where it was
    FindBar *_find_bar = nullptr;

    // ---- interchange commands: app/interchange_commands.cpp
    void _import_qsk();
    // Before a plain copy of an encrypted notebook (export, print): Yes/No, No by default; true for a plain one.
    bool _plain_copy_confirmed(QWidget *over);
    void _export_qsk();
    void _export_html5();
    void _print_dialog();
    // Markdown folders out and in, CherryTree notebooks in (the same file).
    void _export_markdown();
    void _import_markdown();
    void _import_cherrytree();
    // The target of an import of `source` chosen in a save dialog; nothing when cancelled.
    std::optional<std::string> _import_target(const std::filesystem::path &source);
    // Writes an imported notebook to path (asking when someone else changed that file meanwhile) and makes it the
    // open notebook; on failure or cancel the attachments it placed are taken away again. True when written.
    bool _adopt_import(NotebookDocument &doc, ImportAttachments &placed, std::string path,
                       const std::filesystem::path &source);
    // The rest of an import once its source is chosen: the notebook's place, the import under a busy cursor, the
    // window taking it, and the summary the message makes of it.
    template <typename Import, typename Message>
    void _finish_import(const std::filesystem::path &source, Import import, Message message);

    // ---- crash recovery, the window's half (the copies are the session's): app/recovery.cpp
    void _init_recovery();    // called once the editor and the tree exist: edits reach the session's timers
    void _recovery_offer();   // after a notebook was opened: offers the copies of it that hold other notes
    bool _recover_untitled(); // at start: offers an unsaved notebook of an editor that ended; true if taken
    // The recovered notebook in place of the one just opened (same path, password and attachment folders).
    void _show_recovered(NotebookSession::FoundCopy &&found);
    void _recover_kept(); // File > Recover unsaved changes: the declined copies still kept, one opened
    bool _open_kept(const NotebookSession::KeptCopy &kept);
    bool _recovery_offers_held = false; // while a kept copy's notebook is opened for it

    // ---- recent notebooks submenu: app/recent_notebooks.cpp
    void _fill_recent_menu(); // rebuilt from the global configuration each time the submenu opens
    void _open_recent(const std::string &path);
    QMenu *_menu_recent = nullptr;

    // ---- settings and about: app/settings_commands.cpp (the dialogs: app/settings_dialog.cpp, app/about.cpp)
    void _open_settings();
    void _about();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Prompts> _prompts;
};

} // namespace tessary

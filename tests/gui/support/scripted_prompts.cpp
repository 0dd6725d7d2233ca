// Scripted answers for the window's questions.
#include "tests/gui/support/scripted_prompts.h"

#include "app/menu_keys.h"
#include "notebook/strings.h"

#include <QAction>
#include <QGuiApplication>

namespace tessary::testing {

// The switch has no default, which lets a compiler's switch warning point out a new kind that has
// no name here. The names end up in the problem lines and in report().
const char *ask_name(Ask kind)
{
    switch (kind) {
    case Ask::Error:
        return "error";
    case Ask::Warning:
        return "warning";
    case Ask::Information:
        return "information";
    case Ask::YesNo:
        return "yes/no";
    case Ask::YesNoCancel:
        return "yes/no/cancel";
    case Ask::Text:
        return "text";
    case Ask::OpenFile:
        return "open file";
    case Ask::SaveFile:
        return "save file";
    case Ask::Menu:
        return "menu";
    case Ask::Choice:
        return "choice";
    case Ask::OpenFolder:
        return "open folder";
    }
    return "?";
}

namespace {
// Sets the two fields that take() compares for each kind. The helpers below add the one field
// their kind needs; the others keep the defaults of Reply, which amount to No, Cancel or no value.
Reply reply(Ask kind, const QString &fragment)
{
    Reply r;
    r.kind = kind;
    r.fragment = fragment;
    return r;
}
} // namespace

// Only the pointer of title_key is stored, so the string must outlive the script, as a literal
// does. A null title_key turns the title check in take() off.
ScriptedPrompts &ScriptedPrompts::expect_error(const QString &fragment, const char *title_key)
{
    Reply r = reply(Ask::Error, fragment);
    r.title_key = title_key;
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::expect_warning(const QString &fragment, const char *title_key)
{
    Reply r = reply(Ask::Warning, fragment);
    r.title_key = title_key;
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::expect_information(const QString &fragment)
{
    script.push_back(reply(Ask::Information, fragment));
    return *this;
}

// The yes flag counts only while the reply has no key; see yes_of().
ScriptedPrompts &ScriptedPrompts::answer_yes_no(bool yes, const QString &fragment)
{
    Reply r = reply(Ask::YesNo, fragment);
    r.yes = yes;
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::answer_yes_no_cancel(Answer a, const QString &fragment)
{
    Reply r = reply(Ask::YesNoCancel, fragment);
    r.answer = a;
    script.push_back(r);
    return *this;
}

// An empty value is a scripted Cancel. The window receives the same result as from a question
// nobody scripted, but here the reply is used up and no problem is recorded.
ScriptedPrompts &ScriptedPrompts::answer_text(std::optional<QString> value, const QString &fragment)
{
    Reply r = reply(Ask::Text, fragment);
    r.value = std::move(value);
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::answer_open(std::optional<QString> path, const QString &fragment)
{
    Reply r = reply(Ask::OpenFile, fragment);
    r.value = std::move(path);
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::answer_folder(std::optional<QString> path, const QString &fragment)
{
    Reply r = reply(Ask::OpenFolder, fragment);
    r.value = std::move(path);
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::answer_save(std::optional<QString> path, const QString &fragment)
{
    Reply r = reply(Ask::SaveFile, fragment);
    r.value = std::move(path);
    script.push_back(r);
    return *this;
}

// The entry is given as menu_shown() returns it. The fragment is compared with the menu's title
// and its joined entries, so it can also require that some other entry is on offer.
ScriptedPrompts &ScriptedPrompts::pick_menu(std::optional<QString> entry, const QString &fragment)
{
    Reply r = reply(Ask::Menu, fragment);
    r.value = std::move(entry);
    script.push_back(r);
    return *this;
}

ScriptedPrompts &ScriptedPrompts::answer_choice(std::optional<QString> button, const QString &fragment)
{
    Reply r = reply(Ask::Choice, fragment);
    r.value = std::move(button);
    script.push_back(r);
    return *this;
}

// Nothing checks the kind here. The key is read for the two yes/no kinds; a choice scripted this
// way has no value, so choose() returns -1 for Enter and Escape alike.
ScriptedPrompts &ScriptedPrompts::press_key(Ask kind, Key key, const QString &fragment)
{
    Reply r = reply(kind, fragment);
    r.key = key;
    script.push_back(r);
    return *this;
}

// Changes no state, so it can be called at any time, and it is empty exactly when done() is true.
// A leftover answer_yes_no(true, "Delete") reads: unused answer for a yes/no question ("Delete").
QString ScriptedPrompts::report() const
{
    QStringList lines = problems;
    for (const Reply &r : script)
        lines << QStringLiteral("unused answer for a %1 question (\"%2\")").arg(ask_name(r.kind), r.fragment);
    return lines.join(u'\n');
}

// Includes questions that found no matching answer, because take() records each one before looking
// at the script.
int ScriptedPrompts::count(Ask kind) const
{
    int n = 0;
    for (const Asked &a : asked)
        n += a.kind == kind;
    return n;
}

// Every override goes through here. Only the front reply is considered, so the script has to
// follow the order of the questions; on nullopt the caller falls back to its own No, Cancel or
// nothing.
std::optional<Reply> ScriptedPrompts::take(const Asked &q)
{
    asked.push_back(q);
    // A question must never come up under the busy pointer of a file operation.
    if (QGuiApplication::overrideCursor())
        problems << QStringLiteral("%1 asked under the busy pointer: %2").arg(ask_name(q.kind), q.title);
    if (script.empty()) {
        problems << QStringLiteral("unexpected %1: %2 / %3").arg(ask_name(q.kind), q.title, q.text);
        return std::nullopt;
    }
    // A copy, because pop_front() below destroys the element.
    Reply r = script.front();
    // An empty fragment matches any question of the kind; otherwise the title or the text must
    // contain it, case included. On a mismatch the reply stays in front: a later question may
    // still use it, and if none does, report() lists it as unused too.
    if (r.kind != q.kind || (!r.fragment.isEmpty() && !q.title.contains(r.fragment) && !q.text.contains(r.fragment))) {
        problems << QStringLiteral("expected %1 \"%2\", got %3: %4 / %5")
                        .arg(ask_name(r.kind), r.fragment, ask_name(q.kind), q.title, q.text);
        return std::nullopt;
    }
    // The title in the language of the moment the box comes up.
    if (r.title_key && q.title != QString::fromStdString(t(r.title_key))) {
        problems << QStringLiteral("expected %1 titled by %2 (\"%3\"), got the title \"%4\": %5")
                        .arg(ask_name(r.kind), QString::fromLatin1(r.title_key), QString::fromStdString(t(r.title_key)),
                             q.title, q.text);
        // Kind and fragment did match, so the reply is spent and still returned. The window
        // carries on as scripted, while the recorded problem keeps done() false.
        script.pop_front();
        return r;
    }
    script.pop_front();
    return r;
}

void ScriptedPrompts::error(QWidget *, const QString &title, const QString &text)
{
    take({Ask::Error, title, text});
}

void ScriptedPrompts::warning(QWidget *, const QString &title, const QString &text)
{
    take({Ask::Warning, title, text});
}

void ScriptedPrompts::error_detail(QWidget *, const QString &title, const QString &text, const QString &detail)
{
    // The text as the box shows it, the detail below the sentence.
    Asked q{Ask::Error, title, text + QStringLiteral("\n\n") + detail};
    // Kept separately as well, so a test can check the detail alone; a fragment may match in
    // either part, since the text contains both.
    q.detail = detail;
    take(q);
}

void ScriptedPrompts::information(QWidget *, const QString &title, const QString &text)
{
    take({Ask::Information, title, text});
}

namespace {
// A Yes/No answer: the button scripted, or what the key gives on this question.
bool yes_of(const Reply &r, const Asked &q)
{
    // A key overrides the yes flag. With the defaults of Asked, Enter gives true and Escape false;
    // after yes_no_default_no() both give false.
    if (!r.key)
        return r.yes;
    return *r.key == Key::Enter ? q.default_yes : q.escape_yes;
}
} // namespace

// Without a matching reply the answer is No.
bool ScriptedPrompts::yes_no(QWidget *, const QString &title, const QString &text)
{
    const Asked q{Ask::YesNo, title, text};
    auto r = take(q);
    return r && yes_of(*r, q);
}

bool ScriptedPrompts::yes_no_default_no(QWidget *, const QString &title, const QString &text)
{
    Asked q{Ask::YesNo, title, text};
    // Changes only what a scripted Enter gives; an explicit yes or no in the script works as in
    // yes_no().
    q.default_yes = false;
    auto r = take(q);
    return r && yes_of(*r, q);
}

Answer ScriptedPrompts::yes_no_cancel(QWidget *, const QString &title, const QString &text)
{
    auto r = take({Ask::YesNoCancel, title, text});
    if (r && r->key) // as the real box: Enter saves, Escape cancels
        return *r->key == Key::Enter ? Answer::Yes : Answer::Cancel;
    return r ? r->answer : Answer::Cancel;
}

std::optional<QString> ScriptedPrompts::text(QWidget *, const QString &title, const QString &label,
                                             const QString &initial, bool masked)
{
    // Set before take(), so it is updated even when the question was not expected.
    last_initial = initial;
    Asked q{Ask::Text, title, label};
    q.masked = masked;
    auto r = take(q);
    return r ? r->value : std::nullopt;
}

namespace {
// A label "Images" with the pattern "*.png" becomes "Images (*.png)".
QStringList filter_list(const QList<FileFilter> &filters)
{
    QStringList out;
    for (const FileFilter &f : filters)
        out << QStringLiteral("%1 (%2)").arg(f.label, f.pattern);
    return out;
}
} // namespace

std::optional<QString> ScriptedPrompts::open_file(QWidget *, const QString &title, const QList<FileFilter> &filters,
                                                  const QString &dir)
{
    // The text is empty for the file and folder questions, so a fragment can match only their
    // title.
    Asked q{Ask::OpenFile, title, {}};
    q.filters = filter_list(filters);
    q.dir = dir;
    auto r = take(q);
    return r ? r->value : std::nullopt;
}

std::optional<QString> ScriptedPrompts::open_folder(QWidget *, const QString &title, const QString &dir)
{
    Asked q{Ask::OpenFolder, title, {}};
    q.dir = dir;
    auto r = take(q);
    return r ? r->value : std::nullopt;
}

std::optional<QString> ScriptedPrompts::save_file(QWidget *, const QString &title, const QList<FileFilter> &filters,
                                                  const QString &default_extension, const QString &dir,
                                                  const QString &initial_name)
{
    Asked q{Ask::SaveFile, title, {}};
    q.filters = filter_list(filters);
    q.default_extension = default_extension;
    q.dir = dir;
    q.initial_name = initial_name;
    auto r = take(q);
    return r ? r->value : std::nullopt;
}

// Returns the chosen action without triggering it; acting on it is left to the caller. Null stands
// for a dismissed menu, a mismatch or an entry that is not there.
QAction *ScriptedPrompts::popup_menu(QMenu &menu, const QPoint &)
{
    // Entries by their texts as shown (a mnemonic's "&" is not part of what the user reads).
    QStringList entries;
    for (QAction *a : menu.actions())
        if (!a->isSeparator())
            entries << menu_shown(a->text());
    auto r = take({Ask::Menu, menu.title(), entries.join(u'|')});
    if (!r || !r->value)
        return nullptr;
    // Only the menu's own actions are searched, not those of submenus, and the first one with an
    // equal text wins.
    for (QAction *a : menu.actions())
        if (menu_shown(a->text()) == *r->value)
            return a;
    problems << QStringLiteral("menu has no entry \"%1\"").arg(*r->value);
    return nullptr;
}

int ScriptedPrompts::choose(QWidget *, const QString &title, const QString &text, const QStringList &buttons)
{
    Asked q{Ask::Choice, title, text};
    q.buttons = buttons;
    auto r = take(q);
    if (!r || !r->value)
        return -1; // Cancel, which Enter and Escape give too
    // The whole text must be equal. With the buttons "Save" and "Discard", the value "Discard"
    // gives 1; an unknown text gives -1, the same as Cancel, so the problem line tells the two
    // apart.
    const int i = static_cast<int>(buttons.indexOf(*r->value));
    if (i < 0)
        problems << QStringLiteral("no button \"%1\" among %2").arg(*r->value, buttons.join(u'|'));
    return i;
}

} // namespace tessary::testing

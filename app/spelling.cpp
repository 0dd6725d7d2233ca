// Spelling as you type: the words worth checking, the Hunspell dictionary with the personal word list, the
// checker of the note on show, and the window's spelling operations (the dictionary the settings ask for, the
// context menu's entries).
#include "app/spelling.h"

#include "app/editor_objects.h"
#include "app/quillstack_app.h"
#include "app/ui_text.h"
#include "notebook/settings.h"
#include "platform/qt_text.h"

#include <hunspell.hxx>

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tessary {

namespace {

// Lengths in UTF-16 units; words outside these bounds are left unchecked. The upper one also sets
// how much text around the caret contents_changed looks at.
constexpr int SHORTEST_WORD = 2;
constexpr int LONGEST_WORD = 64;
// A paragraph up to this long is checked whole after an edit; a longer one only around the edit.
constexpr int WHOLE_PARAGRAPH = 4096;
// How far around an edit in a long paragraph a run of non-space characters is followed.
constexpr int AROUND_EDIT = 256;
// One slice of the idle walk, in nanoseconds: what a key pressed while the walk goes on may wait for it (with 4 ms
// slices a key in a note of 60,000 short lines took 4.4 ms instead of 0.2 until the walk was done).
constexpr qint64 SLICE_NS = 1'000'000;
// A change touching more paragraphs than this leaves them to the idle walk (visible ones first).
constexpr int CHECKED_AT_ONCE = 64;
// How many looked-up words a dictionary remembers.
constexpr qsizetype KNOWN_WORDS = 200000;

// Text is cut into runs at these characters. check_around uses the same test as checkable_words,
// so the piece it cuts out has its ends where a check of the whole paragraph would have them.
bool is_separator(QChar c)
{
    return c.isSpace() || c == editor_object::OBJECT_CHAR || c == QChar::ParagraphSeparator;
}

// Digits and the underscore count as part of a word so that "file_1" stays in one piece and is
// dropped whole by words_of_chunk, instead of "file" being checked by itself. Marks keep a
// combining accent with its letter.
bool is_word_char(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

bool is_joiner(QChar c)
{
    return c == u'\'' || c == QChar(0x2019) || c == u'-';
}

// A run of non-space characters that is an address, a path or a file name as a whole.
bool address_or_file(QStringView chunk)
{
    if (chunk.contains(u"://") || chunk.contains(u'@') || chunk.contains(u'/') || chunk.contains(u'\\'))
        return true;
    if (chunk.startsWith(u"www.", Qt::CaseInsensitive))
        return true;
    // A dot between two letters or digits marks the whole run: "notes.txt" and "3.14" are left
    // out, while "end." is not, since nothing follows its dot. The loop starts at 1 and stops one
    // short so that both neighbours exist.
    for (qsizetype i = 1; i + 1 < chunk.size(); ++i)
        if (chunk[i] == u'.' && chunk[i - 1].isLetterOrNumber() && chunk[i + 1].isLetterOrNumber())
            return true;
    return false;
}

// Appends the words of one run to out. base is where the run starts in the text, so the spans are
// offsets into that text, with the end exclusive.
void words_of_chunk(QStringView chunk, int base, std::vector<WordSpan> &out)
{
    const auto n = static_cast<int>(chunk.size());
    int i = 0;
    while (i < n) {
        if (!is_word_char(chunk[i])) {
            ++i;
            continue;
        }
        const int start = i;
        // A joiner belongs to the word only with a word character right after it: "don't" is one
        // word, "rock-" gives "rock", and "a--b" falls into two.
        while (i < n && (is_word_char(chunk[i]) ||
                         (is_joiner(chunk[i]) && i + 1 < n && is_word_char(chunk[i + 1]) && i > start)))
            ++i;
        const QStringView word = chunk.mid(start, i - start);
        // A word with a digit, another number sign such as ½, or an underscore is skipped. So is
        // one without a lower-case letter, which leaves out "NASA" and also text in scripts that
        // have no case.
        bool digits = false, lower = false;
        for (QChar c : word) {
            digits = digits || c.isDigit() || c == u'_' || (c.isNumber() && !c.isLetter());
            lower = lower || c.isLower();
        }
        if (digits || !lower || word.size() < SHORTEST_WORD || word.size() > LONGEST_WORD)
            continue;
        out.push_back({base + start, base + i});
    }
}

std::string error_text(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

} // namespace

// Returns the spans worth checking, in text order and without overlap. A closed [[...]] is skipped
// whole: "see [[Page one]] teh" gives {0, 3} and {17, 20}. Callers that pass a part of a paragraph
// must shift the spans themselves.
std::vector<WordSpan> checkable_words(QStringView text)
{
    std::vector<WordSpan> out;
    const auto n = static_cast<int>(text.size());
    auto marker_at = [&](int i) { return i + 1 < n && text[i] == u'[' && text[i + 1] == u'['; };
    int i = 0;
    while (i < n) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        if (marker_at(i)) {
            const auto close = text.indexOf(u"]]", i + 2);
            if (close >= 0) {
                i = static_cast<int>(close) + 2;
                continue;
            }
        }
        const int start = i;
        // A marker inside a run ends it, so that the outer loop can skip the marker. One at the
        // start of the run gets here only when it has no closing brackets; without the test i >
        // start the loop would then not advance and would run forever.
        while (i < n && !is_separator(text[i]) && !(i > start && marker_at(i)))
            ++i;
        const QStringView chunk = text.mid(start, i - start);
        if (!address_or_file(chunk))
            words_of_chunk(chunk, start, out);
    }
    return out;
}

// ---- the dictionary

Dictionary::~Dictionary() = default;

QStringList Dictionary::default_folders()
{
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/local/share/hunspell"),
            QStringLiteral("/usr/share/myspell"), QStringLiteral("/usr/share/myspell/dicts")};
}

// The path is empty when the system names no data folder; open() then reads no personal words and
// accept() reports the failure.
std::filesystem::path Dictionary::personal_words_path()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return {};
    return qstring_to_path(base) / "personal_words.txt";
}

// Returns null for a language code that is not acceptable or when no folder has both files; a
// folder with just one of the two is passed over. The first folder that has both wins.
std::unique_ptr<Dictionary> Dictionary::open(const QString &language, const std::filesystem::path &personal_words,
                                             const QStringList &folders)
{
    // A code names the files: nothing else (no path separators, no dots) may reach the file system.
    if (language.isEmpty() || language.size() > 16 ||
        !std::all_of(language.begin(), language.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; }))
        return nullptr;
    for (const QString &folder : folders) {
        const std::filesystem::path base = qstring_to_path(folder);
        const std::filesystem::path aff = base / (to_utf8(language) + ".aff");
        const std::filesystem::path dic = base / (to_utf8(language) + ".dic");
        // The error_code forms make a folder that cannot be read count as having no files, instead
        // of throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(aff, ec) || !std::filesystem::is_regular_file(dic, ec))
            continue;
        std::unique_ptr<Dictionary> d(new Dictionary);
        d->_language = language;
        d->_personal = personal_words;
        d->_hunspell = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
        if (!personal_words.empty()) {
            // One word per line in UTF-8. A file that does not exist yet gives a failed stream,
            // and the loop then reads nothing. The carriage return is cut so that a file with
            // Windows line ends yields the same words.
            std::ifstream in(personal_words);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    d->_hunspell->add(d->encoded(QString::fromUtf8(line.data(), qsizetype(line.size()))));
            }
        }
        return d;
    }
    return nullptr;
}

// Words go to Hunspell through here from spell, suggest and add alike, so a word that was added is
// looked up in the same form.
std::string Dictionary::encoded(QStringView word) const
{
    QString w = word.toString();
    w.replace(QChar(0x2019), u'\''); // the typographic apostrophe as the dictionaries write it
    const std::string &encoding = _hunspell->get_dict_encoding();
    if (encoding == "UTF-8" || encoding == "utf-8")
        return w.toStdString();
    const QByteArray latin = w.toLatin1();
    return std::string(latin.constData(), std::size_t(latin.size()));
}

// Answers are remembered for right and wrong words alike, under the word as written in the note.
// Ignored words are asked first, so they count as right without asking Hunspell.
bool Dictionary::correct(QStringView word) const
{
    const QString w = word.toString();
    if (auto it = _known.constFind(w); it != _known.constEnd())
        return *it;
    if (_known.size() >= KNOWN_WORDS)
        _known.clear(); // a bound on the memory; the words of the note on show come back at once
    const bool right = _ignored.contains(w) || _hunspell->spell(encoded(word));
    _known.insert(w, right);
    return right;
}

QStringList Dictionary::suggestions(QStringView word, int limit) const
{
    QStringList out;
    for (const std::string &s : _hunspell->suggest(encoded(word))) {
        if (out.size() >= limit)
            break;
        out.append(QString::fromUtf8(s.data(), qsizetype(s.size())));
    }
    return out;
}

// The remembered answers go first, because the word is probably stored there as wrong. An ignored
// word lives in this object alone; an added one also goes to the personal file.
bool Dictionary::accept(const QString &word, bool add_to_personal, std::string *error)
{
    _known.clear();
    if (!add_to_personal) {
        _ignored.insert(word);
        return true;
    }
    // Added before the file is tried: when the write fails the function returns false, yet the
    // word counts as right for as long as this dictionary is loaded.
    _hunspell->add(encoded(word));
    if (_personal.empty()) {
        if (error)
            *error = "no data folder";
        return false;
    }
    std::error_code ec;
    // A failure here is not acted on at once. It makes the opening of the file fail, and ec then
    // supplies the message below.
    std::filesystem::create_directories(_personal.parent_path(), ec);
    std::ofstream out(_personal, std::ios::app | std::ios::binary);
    const std::string line = to_utf8(word) + "\n";
    if (out)
        out.write(line.data(), std::streamsize(line.size()));
    // The stream buffers, so a full disk may show only on the flush; testing before it could
    // report a success that did not happen.
    out.flush();
    if (!out) {
        if (error)
            *error = ec ? ec.message() : error_text(errno ? errno : EIO);
        return false;
    }
    return true;
}

// ---- the checker of the note on show

struct SpellChecker::Marks final : QTextBlockUserData
{
    bool checked = false;
    std::vector<WordSpan> wrong; // sorted
};

SpellChecker::SpellChecker(NoteTextEdit *editor, UrlHighlighter *highlighter)
    : QObject(editor), _editor(editor), _highlighter(highlighter)
{
    _editor->decorate = [this](QPainter &painter, const QRect &area) { paint_marks(painter, area); };
    _highlighter->before_change = [this](int from, int removed, int added) { contents_changed(from, removed, added); };
    connect(editor, &QTextEdit::cursorPositionChanged, this, [this] { on_cursor_moved(); });
    // Paragraphs scrolled to are checked first.
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (_dictionary && !finished_walk())
            _timer.start(0, this);
    });
    // The job finishes on its own thread; the watcher reports it through this object's event loop,
    // so the dictionary is taken over between events and not in the middle of one.
    connect(&_read_watch, &QFutureWatcher<std::shared_ptr<Dictionary>>::finished, this,
            [this] { on_dictionary_read(); });
}

SpellChecker::~SpellChecker()
{
    _editor->decorate = nullptr;
    if (_highlighter)
        _highlighter->before_change = nullptr;
    // Waits for the job so that _reading is not destroyed while the dictionary is still being
    // read.
    if (_reading)
        _reading->future().waitForFinished();
}

// _next is the number of the first paragraph the idle walk has not passed; queue() and restart()
// lower it to have paragraphs visited again.
bool SpellChecker::finished_walk() const
{
    return _next >= _editor->document()->blockCount();
}

Dictionary *SpellChecker::dictionary() const
{
    return _dictionary.get();
}

// An empty language switches checking off. The old marks go at once, even while the new dictionary
// is still to be read. Before the first restart() the language is just noted, and restart() starts
// the reading.
void SpellChecker::use_language(const QString &language)
{
    if (language == _language)
        return;
    _language = language;
    _dictionary.reset();
    _timer.stop();
    clear_marks();
    if (_language.isEmpty())
        return;
    // The entry may be null, from a language whose dictionary could not be opened. restart() then
    // finds no dictionary, and start_reading() returns because the language is already listed, so
    // the files are not tried again.
    if (auto it = _loaded.find(_language); it != _loaded.end()) {
        _dictionary = it->second;
        restart();
        return;
    }
    if (_started)
        start_reading();
}

// One job runs at a time. A language chosen while another is being read is picked up by
// on_dictionary_read when that job ends.
void SpellChecker::start_reading()
{
    if (_reading || _language.isEmpty() || _loaded.contains(_language))
        return;
    _reading_language = _language;
    // The job gets copies, so it does not touch members that this thread may change meanwhile.
    const QString language = _language;
    const std::filesystem::path personal = Dictionary::personal_words_path();
    _reading = std::make_unique<BackgroundJob<std::shared_ptr<Dictionary>>>(
        [language, personal] { return std::shared_ptr<Dictionary>(Dictionary::open(language, personal)); });
    _read_watch.setFuture(_reading->future());
}

void SpellChecker::wait_for_dictionary()
{
    if (_reading) {
        _reading->future().waitForFinished();
        on_dictionary_read();
    }
}

void SpellChecker::on_dictionary_read()
{
    // wait_for_dictionary calls this directly, and the watcher's signal may arrive afterwards for
    // the same job; by then _reading is empty or belongs to a newer job, and this test turns the
    // late call away.
    if (!_reading || !_reading->ready())
        return;
    std::shared_ptr<Dictionary> read;
    try {
        read = _reading->take();
    } catch (...) {
        read.reset(); // a dictionary that cannot be read leaves checking off
    }
    _reading->wait();
    _reading.reset();
    // Kept under the language the job was started for, which need not be the one wanted now. A
    // null result is kept too, as a note that reading it failed.
    _loaded[_reading_language] = read;
    if (_reading_language == _language) {
        _dictionary = read;
        if (_dictionary)
            restart();
    } else {
        start_reading(); // the language changed meanwhile
        if (auto it = _loaded.find(_language); it != _loaded.end() && it->second) {
            _dictionary = it->second;
            restart();
        }
    }
}

// Starts the check of the document over from paragraph 0. Revision and paragraph count are taken
// here because contents_changed compares with them. Without a dictionary it starts reading one,
// and on_dictionary_read calls back here when it has arrived.
void SpellChecker::restart()
{
    _started = true;
    _held_block = -1;
    QTextDocument *doc = _editor->document();
    _revision = doc->revision();
    _blocks = doc->blockCount();
    clear_marks();
    _next = 0;
    if (!_dictionary) {
        start_reading();
        return;
    }
    _timer.start(0, this);
}

void SpellChecker::clear_marks()
{
    QTextDocument *doc = _editor->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        Marks *m = marks_of(b);
        if (!m)
            continue;
        // Read before setUserData(nullptr), which deletes the marks m points to.
        const bool drawn = !m->wrong.empty();
        b.setUserData(nullptr);
        if (drawn)
            redraw(b);
    }
}

SpellChecker::Marks *SpellChecker::marks_of(const QTextBlock &block) const
{
    return dynamic_cast<Marks *>(block.userData());
}

std::vector<WordSpan> SpellChecker::misspelt(const QTextBlock &block) const
{
    if (const Marks *m = marks_of(block))
        return m->wrong;
    return {};
}

// Takes and returns document positions, while the marks are relative to their paragraph. In a
// paragraph starting at 100 with the mark {4, 7}, position 106 gives {104, 107} and position 107
// gives nothing, as the end is exclusive.
std::optional<WordSpan> SpellChecker::misspelt_at(int position) const
{
    if (position < 0)
        return std::nullopt;
    const QTextBlock b = _editor->document()->findBlock(position);
    const Marks *m = marks_of(b);
    if (!m)
        return std::nullopt;
    const int rel = position - b.position();
    for (const WordSpan &w : m->wrong)
        if (w.start <= rel && rel < w.end)
            return WordSpan{b.position() + w.start, b.position() + w.end};
    return std::nullopt;
}

void SpellChecker::redraw(const QTextBlock &block)
{
    if (!block.layout() || block.layout()->lineCount() == 0)
        return; // not laid out yet: painted with its marks when it is
    // The layout's rectangle is in document coordinates; taking off the scroll values gives those
    // of the viewport. The 4 extra pixels cover a wave that hangs below the last line.
    const QRectF r = _editor->document()->documentLayout()->blockBoundingRect(block);
    _editor->viewport()->update(QRectF(r.x() - _editor->horizontalScrollBar()->value(),
                                       r.y() - _editor->verticalScrollBar()->value(), r.width(), r.height())
                                    .toAlignedRect()
                                    .adjusted(0, 0, 0, 4));
}

void SpellChecker::paint_marks(QPainter &painter, const QRect &area) const
{
    if (!_dictionary)
        return;
    const QTextDocument *doc = _editor->document();
    const int dx = _editor->horizontalScrollBar()->value(), dy = _editor->verticalScrollBar()->value();
    const qreal top = area.top() + dy, bottom = area.bottom() + dy;
    // The paragraphs as the paint just placed them (never laying anything out): the first one reaching into the
    // area found by halving, then on while they stand in it.
    auto laid_out = [](const QTextBlock &b) { return b.layout() && b.layout()->lineCount() > 0; };
    auto bottom_of = [](const QTextBlock &b) {
        const QTextLayout *tl = b.layout();
        return tl->position().y() + tl->boundingRect().bottom();
    };
    // Finds the first paragraph whose bottom is not above the area. One that is not laid out
    // counts as reached, which keeps bottom_of from being asked about it; the loop below then
    // stops there.
    int low = 0, high = doc->blockCount() - 1;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const QTextBlock b = doc->findBlockByNumber(mid);
        if (laid_out(b) && bottom_of(b) < top)
            low = mid + 1;
        else
            high = mid;
    }
    painter.translate(-dx, -dy);
    for (QTextBlock b = doc->findBlockByNumber(low); b.isValid() && laid_out(b); b = b.next()) {
        if (b.layout()->position().y() > bottom)
            break;
        paint_marks(painter, b);
    }
    painter.translate(dx, dy);
}

void SpellChecker::paint_marks(QPainter &painter, const QTextBlock &block) const
{
    const Marks *m = marks_of(block);
    if (!m || m->wrong.empty())
        return;
    const QTextLayout *tl = block.layout();
    if (!tl || tl->lineCount() == 0)
        return;
    const QPointF origin = tl->position();
    // length() counts the paragraph separator as well, so the text itself is one shorter.
    const auto length = static_cast<int>(block.length()) - 1;
    // The wave is a part of one strip made once, copied under the word: a copy of an image is the raster engine's
    // fastest drawing, where a textured fill or a stroked path per word cost a fifth of a key press in a note with
    // a mark on every line.
    static const QImage wave = [] {
        QImage image(1024, 3, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QRgb red = QColor(Qt::red).rgba();
        // The row of the red pixel for each of four columns: down, middle, up, middle. The strip's
        // width is a multiple of four, so pieces set end to end continue the wave.
        static constexpr int ROWS[4] = {2, 1, 0, 1};
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, ROWS[x % 4], red);
        return image;
    }();
    for (const WordSpan &w : m->wrong) {
        const int start = std::clamp(w.start, 0, length), end = std::clamp(w.end, 0, length);
        if (start >= end)
            continue;
        // A word wrapped over lines is underlined on each of them.
        for (int i = tl->lineForTextPosition(start).lineNumber(); i >= 0 && i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            if (line.textStart() >= end)
                break;
            const int from = std::max(start, line.textStart());
            const int to = std::min(end, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            qreal x1 = line.cursorToX(from), x2 = line.cursorToX(to);
            if (x2 < x1)
                std::swap(x1, x2); // right to left
            const QPointF at(std::round(origin.x() + x1), std::round(origin.y() + line.y() + line.ascent() + 1.0));
            // A stretch wider than the strip is drawn in pieces: 1500 pixels take one of 1024 and
            // one of 476.
            for (qreal done = 0, width = std::round(x2 - x1); done < width; done += wave.width())
                painter.drawImage(at + QPointF(done, 0), wave,
                                  QRectF(0, 0, std::min<qreal>(wave.width(), width - done), wave.height()));
        }
    }
}

// Touching is enough, not just overlapping: with {5, 9} held, a span starting at 9 counts as held
// too.
bool SpellChecker::held(const QTextBlock &block, const WordSpan &w) const
{
    return block.blockNumber() == _held_block && w.start <= _held.end && _held.start <= w.end;
}

// Checks the whole paragraph and replaces its marks; needs a dictionary. Marks are attached even
// when nothing is wrong, since they tell the idle walk that this paragraph is done. It is drawn
// again only if the list differs.
void SpellChecker::check_block(QTextBlock block)
{
    const QString text = block.text();
    std::vector<WordSpan> wrong;
    for (const WordSpan &w : checkable_words(text))
        if (!held(block, w) && !_dictionary->correct(QStringView(text).mid(w.start, w.end - w.start)))
            wrong.push_back(w);
    Marks *m = marks_of(block);
    const bool changed = m ? m->wrong != wrong : !wrong.empty();
    if (!m) {
        m = new Marks;
        block.setUserData(m);
    }
    m->checked = true;
    m->wrong = std::move(wrong);
    if (changed)
        redraw(block);
}

// Checks the part of a long paragraph around from and to, which are offsets in the paragraph. The
// paragraph must already have marks, as m is used without a test; both callers see to that.
void SpellChecker::check_around(QTextBlock block, int from, int to)
{
    Marks *m = marks_of(block);
    const QString text = block.text();
    const auto n = static_cast<int>(text.size());
    // The runs of non-space characters the edit touched, unless one is longer than any word.
    int s = std::clamp(from, 0, n), e = std::clamp(to, 0, n);
    const int low = std::max(0, s - AROUND_EDIT), high = std::min(n, e + AROUND_EDIT);
    while (s > low && !is_separator(text[s - 1]))
        --s;
    while (e < high && !is_separator(text[e]))
        ++e;
    // The search stopped at its limit and not at the end of the run. Nothing is then checked here,
    // and old marks inside the range are dropped without new ones.
    const bool too_long = (s == low && s > 0 && !is_separator(text[s - 1])) || (e == high && e < n);
    // A link or marker standing around the edit is left out as a whole.
    const auto open = QStringView(text).left(s).lastIndexOf(u"[[");
    // After an edit in "one" of "[[Page one]]" the run starts at "one]]". Moving s back to the
    // opening brackets lets checkable_words see the marker and skip it.
    if (open >= 0 && open >= s - AROUND_EDIT && QStringView(text).mid(open, s - open).indexOf(u"]]") < 0)
        s = static_cast<int>(open);
    std::vector<WordSpan> fresh;
    if (!too_long)
        for (WordSpan w : checkable_words(QStringView(text).mid(s, e - s))) {
            w.start += s;
            w.end += s;
            if (!held(block, w) && !_dictionary->correct(QStringView(text).mid(w.start, w.end - w.start)))
                fresh.push_back(w);
        }
    std::vector<WordSpan> wrong;
    // Marks outside the checked range stay, those reaching into it give way to the fresh ones. The
    // sort below keeps the list in text order.
    for (const WordSpan &w : m->wrong)
        if (w.end <= s || w.start >= e)
            wrong.push_back(w);
    wrong.insert(wrong.end(), fresh.begin(), fresh.end());
    std::sort(wrong.begin(), wrong.end(), [](const WordSpan &a, const WordSpan &b) { return a.start < b.start; });
    const bool changed = wrong != m->wrong;
    m->wrong = std::move(wrong);
    if (changed)
        redraw(block);
}

// Called by the highlighter for a change at document position from, and picks between three ways:
// check now, check around the edit, or leave it to the idle walk.
void SpellChecker::contents_changed(int from, int removed, int added)
{
    if (paused)
        return;
    QTextDocument *doc = _editor->document();
    const int revision = doc->revision();
    if (removed == added && revision == _revision)
        return; // formats only (the highlighters' own drawing, a font)
    _revision = revision;
    const int blocks = doc->blockCount();
    const QTextBlock first = doc->findBlock(from);
    // Still the same number of paragraphs, and the end of the change lies in the one where it
    // began: an edit within a single paragraph.
    const bool single = blocks == _blocks && first.isValid() && first.contains(from + added);
    // Noted before the return below, so that the next comparison is right even if no dictionary
    // was loaded at this change.
    _blocks = blocks;
    if (!_dictionary || !first.isValid())
        return;
    if (single) {
        Marks *m = marks_of(first);
        const int off = from - first.position();
        if (m && m->checked) {
            // The marks after the edit move with the text; those it touched go.
            const int delta = added - removed;
            // With one character typed at offset 5, {0, 3} stays and {10, 14} becomes {11, 15},
            // while {2, 5} touches the edit and is dropped.
            std::vector<WordSpan> kept;
            for (WordSpan w : m->wrong) {
                if (w.end < off) {
                    kept.push_back(w);
                } else if (w.start > off + removed) {
                    w.start += delta;
                    w.end += delta;
                    kept.push_back(w);
                }
            }
            m->wrong = std::move(kept);
        }
        // The word typed into (a key or two at its end or inside it) waits until the caret leaves it.
        _held_block = -1;
        const QTextCursor caret = _editor->textCursor();
        // More than two characters changed, or a caret elsewhere, means a paste, an undo or the
        // like, and the word is checked at once. In "the te" with the caret at 6, the word {4, 6}
        // ends at the caret and is held.
        if (added + removed <= 2 && !caret.hasSelection() && caret.position() == from + added) {
            const QString text = first.text();
            const int at = off + added;
            const int low = std::max(0, at - LONGEST_WORD - 2);
            for (const WordSpan &w : checkable_words(
                     QStringView(text).mid(low, std::min<qsizetype>(text.size() - low, at - low + LONGEST_WORD + 2))))
                if (w.start + low <= at && at <= w.end + low) {
                    _held_block = first.blockNumber();
                    _held = {w.start + low, w.end + low};
                }
        }
        if (m && m->checked && first.length() > WHOLE_PARAGRAPH)
            check_around(first, off, off + added);
        else if (first.length() <= WHOLE_PARAGRAPH)
            check_block(first);
        else
            queue(first);
        return;
    }
    _held_block = -1;
    const QTextBlock last = doc->findBlock(from + added);
    // Counted in advance, so a change is treated alike throughout: 64 paragraphs are checked here,
    // 65 all go to the queue.
    int touched = 0;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        ++touched;
        if (b == last)
            break;
    }
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        if (marks_of(b))
            b.setUserData(nullptr); // drawn again below, or by the highlighter for this very change
        if (touched <= CHECKED_AT_ONCE && b.length() <= WHOLE_PARAGRAPH)
            check_block(b);
        else
            queue(b);
        if (b == last)
            break;
    }
}

// _next is lowered and not raised, so paragraphs waiting further up are not lost. Those already
// checked on the way are passed over quickly.
void SpellChecker::queue(const QTextBlock &block)
{
    _next = std::min(_next, block.blockNumber());
    _timer.start(0, this);
}

void SpellChecker::on_cursor_moved()
{
    if (_held_block < 0 || !_dictionary)
        return;
    const QTextCursor c = _editor->textCursor();
    const QTextBlock b = _editor->document()->findBlockByNumber(_held_block);
    if (!b.isValid()) {
        _held_block = -1;
        return;
    }
    const int rel = c.position() - b.position();
    if (c.block() == b && _held.start <= rel && rel <= _held.end)
        return; // still in the word
    // The held word is released before the check, since held() would otherwise leave it out once
    // more; the copy tells check_around where it stood.
    const WordSpan was = _held;
    _held_block = -1;
    if (b.length() <= WHOLE_PARAGRAPH)
        check_block(b);
    else if (marks_of(b))
        check_around(b, was.start, was.end);
}

bool SpellChecker::check_shown()
{
    if (!_editor->isVisible())
        return false;
    const QRect area = _editor->viewport()->rect();
    const QTextBlock top = _editor->cursorForPosition(area.topLeft()).block();
    const QTextBlock bottom = _editor->cursorForPosition(area.bottomLeft()).block();
    bool any = false;
    for (QTextBlock b = top; b.isValid(); b = b.next()) {
        const Marks *m = marks_of(b);
        if (!m || !m->checked) {
            check_block(b);
            any = true;
        }
        if (b == bottom)
            break;
    }
    return any;
}

// One slice of the idle walk, or the rest of it when whole is true. Paragraphs on show come first
// and use up the same slice of time; the timer keeps firing until the walk has reached the end.
void SpellChecker::step(bool whole)
{
    if (!_dictionary) {
        _timer.stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    check_shown();
    QTextDocument *doc = _editor->document();
    QTextBlock b = doc->findBlockByNumber(_next);
    for (; b.isValid() && (whole || clock.nsecsElapsed() < SLICE_NS); b = b.next(), ++_next) {
        const Marks *m = marks_of(b);
        if (!m || !m->checked)
            check_block(b);
    }
    if (!b.isValid()) {
        _next = doc->blockCount();
        _timer.stop();
    }
}

void SpellChecker::check_all_now()
{
    wait_for_dictionary();
    if (_dictionary)
        step(true);
}

// Also true when there is no dictionary and none is being read, since nothing is left to do then.
bool SpellChecker::finished() const
{
    return !_reading && (!_dictionary || (finished_walk() && !_timer.isActive()));
}

void SpellChecker::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _timer.timerId())
        step(false);
    else
        QObject::timerEvent(event);
}

// The word is given to each loaded dictionary, but written to the personal file through the first
// one alone; otherwise it would be appended once per language.
void SpellChecker::accept(const QString &word, bool add_to_personal, std::string *error)
{
    bool first = true;
    for (auto &[language, d] : _loaded) {
        if (!d)
            continue;
        std::string failure;
        if (!d->accept(word, add_to_personal && first, &failure) && error)
            *error = failure;
        if (add_to_personal)
            first = false;
    }
    if (!_dictionary)
        return;
    // Accepting a word can turn wrong into right but not the reverse, so testing the marked words
    // again is enough.
    for (QTextBlock b = _editor->document()->begin(); b.isValid(); b = b.next()) {
        Marks *m = marks_of(b);
        if (!m || m->wrong.empty())
            continue;
        const QString text = b.text();
        const auto before = m->wrong.size();
        std::erase_if(m->wrong, [&](const WordSpan &w) {
            return _dictionary->correct(QStringView(text).mid(w.start, w.end - w.start));
        });
        if (m->wrong.size() != before)
            redraw(b);
    }
}

// ---- the window's spelling operations

void QuillstackApp::_apply_spelling()
{
    if (!_spelling)
        return;
    _spelling->use_language(spelling_on(_global_cfg) ? to_qstring(spelling_language(_global_cfg)) : QString());
}

// Adds the entries for the misspelt word at the document position, if there is one. What an entry
// does is put into actions beside it, for the caller to run.
void QuillstackApp::_add_spelling_entries(QMenu &menu, int position,
                                          std::vector<std::pair<QAction *, std::function<void()>>> &actions)
{
    if (!_spelling || !_spelling->dictionary() || !_current_node || editor->isReadOnly())
        return;
    const std::optional<WordSpan> word = _spelling->misspelt_at(position);
    if (!word)
        return;
    QTextDocument *doc = editor->document();
    QTextCursor c(doc);
    c.setPosition(word->start);
    c.setPosition(word->end, QTextCursor::KeepAnchor);
    const QString text = c.selectedText();
    const QStringList offered = _spelling->dictionary()->suggestions(text);
    for (const QString &s : offered) {
        QAction *a = menu.addAction(s);
        QFont bold = a->font();
        bold.setBold(true);
        a->setFont(bold);
        // Copied by value, as word is gone by the time an entry is run. The positions may be out
        // of date then, which is why the text is compared again.
        const int start = word->start, end = word->end;
        actions.emplace_back(a, [this, start, end, text, s] {
            QTextCursor r(editor->document());
            r.setPosition(start);
            r.setPosition(end, QTextCursor::KeepAnchor);
            if (r.selectedText() == text) // the word is still there
                r.insertText(s);
        });
    }
    if (offered.isEmpty())
        menu.addAction(qt("ctx_spell_none"))->setEnabled(false);
    menu.addSeparator();
    // An error means the word was not written to the file; it is still accepted for now, so the
    // status line reports just the saving.
    actions.emplace_back(menu.addAction(qt("ctx_spell_add")), [this, text] {
        std::string error;
        _spelling->accept(text, true, &error);
        if (!error.empty())
            _status(qt("status_spell_not_saved", {{"ex", error}}));
    });
    actions.emplace_back(menu.addAction(qt("ctx_spell_ignore")), [this, text] { _spelling->accept(text, false); });
    menu.addSeparator();
}

} // namespace tessary

// Preparing pictures for the editor, alone or a loading note's together on worker threads.
#include "app/picture_batch.h"

#include "app/background_job.h"

#include "images/image_codec.h"
#include "notebook/attachments.h"
#include "notebook/markers.h"
#include "platform/qt_text.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <system_error>

namespace fs = std::filesystem;

namespace tessary {

namespace {

// What a prepared picture was made from; a file changed since then is prepared again.
struct FileStamp
{
    fs::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path &file)
{
    // Two error codes, because a successful second call would clear the error of the first.
    std::error_code ec, sec;
    FileStamp stamp{fs::last_write_time(file, ec), fs::file_size(file, sec)};
    // No stamp means the file could not be read for its time or size. Two missing stamps would
    // compare equal, so take checks for a missing one separately.
    if (ec || sec)
        return std::nullopt;
    return stamp;
}

} // namespace

// Failures come back as a picture without an image and with an error text, standard exceptions
// included. prepare_once relies on that: an exception passing through it would leave the promise
// without a value after the item was claimed.
ShownPicture prepare_picture(const fs::path &file)
{
    try {
        QSize fitted; // from the file's own size, so a scaled decode gives the same picture size
        auto decoded = decode_image_covering(file, [&fitted](QSize size) {
            fitted = fit_in_box_size(size.width(), size.height(), PICTURE_BOX_W, PICTURE_BOX_H);
            return fitted;
        });
        if (!decoded)
            return {{}, to_qstring(decoded.error().message)};
        // Still invalid when the decoder did not ask for a size; the decoded picture's own size
        // then decides.
        if (!fitted.isValid())
            fitted = fit_in_box_size(decoded->width(), decoded->height(), PICTURE_BOX_W, PICTURE_BOX_H);
        QImage shown = fit_for_display(*decoded, fitted.width(), fitted.height());
        if (shown.isNull())
            return {{}, QStringLiteral("cannot display the picture")};
        return {shown, {}};
    } catch (const std::exception &e) {
        return {{}, QString::fromLocal8Bit(e.what())};
    }
}

// Files come in the order of their first marker, each with its number of markers: markers a, b, a
// give a with 2 and b with 1.
std::vector<std::pair<fs::path, int>> shown_picture_files(const NoteNode &node, const fs::path &notebook)
{
    std::vector<std::pair<fs::path, int>> files;
    std::map<std::string, std::optional<std::size_t>> seen; // name -> its entry, none when not shown
    const std::string content = node.content();
    for (const ContentPiece &piece : split_markers(content)) {
        if (piece.kind != ContentPiece::Kind::Image)
            continue;
        std::string name(piece.text);
        if (auto known = seen.find(name); known != seen.end()) {
            if (known->second)
                ++files[*known->second].second;
            continue;
        }
        // The entry stays empty when a check below fails, so further markers of that name are
        // skipped without looking at the disk again.
        std::optional<std::size_t> &entry = seen[name];
        if (!node.lists(AttachmentKind::Image, name))
            continue;
        auto file = resolve_attachment(notebook, AttachmentKind::Image, name);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            continue;
        // An index rather than a pointer, since the vector moves its elements as it grows.
        entry = files.size();
        files.emplace_back(std::move(*file), 1);
    }
    return files;
}

// Held by pointer, because the atomic flag makes an item impossible to move.
struct PictureBatch::Item
{
    fs::path file;
    std::optional<FileStamp> stamp;
    int uses = 0; // markers of the note that show this file; only the editor's thread counts them
    std::atomic<bool> claimed{false};
    std::promise<ShownPicture> promise;
    std::shared_future<ShownPicture> result;

    void prepare_once()
    {
        // The exchange lets exactly one thread through, as a promise takes its value only once.
        // The others return at once, perhaps before the picture is ready, and must wait on the
        // result.
        if (!claimed.exchange(true))
            promise.set_value(prepare_picture(file));
    }
};

struct PictureBatch::Shared
{
    std::vector<std::unique_ptr<Item>> items;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};

    // Prepares the next picture nobody has started; false when none is left.
    bool help_once()
    {
        if (cancelled.load())
            return false;
        // Each caller gets an index of its own, without a lock. An item already claimed by take
        // costs only the failed claim and still returns true, so the caller goes on to the next.
        const std::size_t i = next.fetch_add(1);
        if (i >= items.size())
            return false;
        items[i]->prepare_once();
        return true;
    }
};

PictureBatch::PictureBatch(const NoteNode *node, const std::string &notebook,
                           std::vector<std::pair<fs::path, int>> files)
    : _node(node), _notebook(notebook), _shared(std::make_unique<Shared>())
{
    for (auto &[file, uses] : files) {
        auto item = std::make_unique<Item>();
        item->file = std::move(file);
        item->uses = uses;
        // Stamped before any decoding, so a file changed during or after its preparation no longer
        // matches in take.
        item->stamp = stamp_of(item->file);
        item->result = item->promise.get_future().share();
        _by_file.emplace(item->file, _shared->items.size());
        _shared->items.push_back(std::move(item));
    }
    const int workers = worker_count(_shared->items.size());
    _workers.reserve(static_cast<std::size_t>(workers));
    // Started only once the list is complete, since the workers read it without a lock. They hold
    // a plain pointer to the shared state, which must therefore outlive them.
    for (int i = 0; i < workers; ++i)
        _workers.push_back(std::make_unique<BackgroundJob<void>>([shared = _shared.get()] {
            while (shared->help_once()) {
            }
        }));
}

PictureBatch::~PictureBatch()
{
    // Set before the workers are cleared; otherwise they would go on through all the remaining
    // pictures.
    _shared->cancelled.store(true);
    _workers.clear(); // each ends after the picture in hand
}

int PictureBatch::worker_count(std::size_t pictures)
{
    if (pictures < MIN_PICTURES)
        return 0;
    // One fewer than the processor's threads and than the pictures, as the editor's thread
    // prepares pictures too. On a single core this gives 0, and take does all the work.
    return std::max(0, std::min({MAX_WORKERS, QThread::idealThreadCount() - 1, static_cast<int>(pictures) - 1}));
}

// An empty result means the batch has nothing valid for the file, because it is unknown, used up,
// unstamped or changed since, and the caller has to get the picture another way. A picture that
// failed to decode is a result, with its error text.
std::optional<ShownPicture> PictureBatch::take(const fs::path &file)
{
    auto found = _by_file.find(file);
    if (found == _by_file.end())
        return std::nullopt;
    Item &item = *_shared->items[found->second];
    if (item.uses <= 0 || !item.stamp || stamp_of(file) != item.stamp)
        return std::nullopt;
    // Prepares the picture right here if no worker has claimed it.
    item.prepare_once();
    // While a worker prepares it, help with the pictures that follow rather than wait.
    while (item.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready && _shared->help_once()) {
    }
    // Blocks only when a worker still has this picture in hand and there is nothing left to help
    // with.
    ShownPicture shown = item.result.get();
    // A file with two markers can be taken twice; a third call is turned away by the check on uses
    // before it reaches the emptied result.
    if (--item.uses == 0)
        item.result = {}; // the editor holds the picture now
    return shown;
}

// Counts markers served, not pictures prepared; a batch without pictures is exhausted from the
// start.
bool PictureBatch::exhausted() const
{
    return std::all_of(_shared->items.begin(), _shared->items.end(),
                       [](const std::unique_ptr<Item> &i) { return i->uses <= 0; });
}

} // namespace tessary

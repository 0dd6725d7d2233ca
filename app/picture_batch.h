// Pictures made ready for the editor: one picture on the spot, or a loading note's pictures together on worker
// threads.
#pragma once

#include "notebook/document.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary {

template <typename Result> class BackgroundJob;

// The box a picture in the editor is shrunk into.
inline constexpr int PICTURE_BOX_W = 600;
inline constexpr int PICTURE_BOX_H = 400;

// A picture file made ready for the editor, or the failure's text.
struct ShownPicture
{
    QImage image;
    QString failure;
};

// Decodes the file at a covering scale and shrinks it into the box. Runs on any thread; never throws.
ShownPicture prepare_picture(const std::filesystem::path &file);

// The picture files a note shows, in content order, each with the number of its markers: the markers whose
// name the note lists and whose file exists, as the loader shows them.
std::vector<std::pair<std::filesystem::path, int>> shown_picture_files(const NoteNode &node,
                                                                       const std::filesystem::path &notebook);

// The pictures of a note being loaded, prepared by worker threads ahead of the editor asking for them one by one
// (decoding and shrinking are most of the time a picture-heavy note takes to show). The editor's own thread takes
// any picture no worker has started yet, so it never waits on a queue. Workers still running when the batch goes
// stop after the picture in hand, and the batch waits for them.
class PictureBatch final
{
public:
    // Fewer pictures than this are prepared on the spot: starting workers would cost more than it saves.
    static constexpr std::size_t MIN_PICTURES = 3;
    static constexpr int MAX_WORKERS = 8;

    PictureBatch(const NoteNode *node, const std::string &notebook,
                 std::vector<std::pair<std::filesystem::path, int>> files);
    ~PictureBatch();
    PictureBatch(const PictureBatch &) = delete;
    PictureBatch &operator=(const PictureBatch &) = delete;

    // Helpers beside the editor's own thread for that many pictures; none on a single processor.
    static int worker_count(std::size_t pictures);

    bool serves(const NoteNode *node, const std::string &notebook) const
    {
        return node == _node && notebook == _notebook;
    }

    // The prepared picture of the file, when this batch holds it and the file is still the one prepared.
    std::optional<ShownPicture> take(const std::filesystem::path &file);
    // Whether every picture was taken as often as the note shows it.
    bool exhausted() const;

private:
    struct Item;
    struct Shared;

    const NoteNode *_node;
    std::string _notebook;
    std::unique_ptr<Shared> _shared;
    std::map<std::filesystem::path, std::size_t> _by_file;
    std::vector<std::unique_ptr<BackgroundJob<void>>> _workers; // last: they end before what they work on goes
};

} // namespace tessary

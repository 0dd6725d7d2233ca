// Attachment folders: name resolution, digests, the placing rule, the in-use checks (inside the notebook and
// across the folder's notebooks), deleting unused files and byte copies.
#include "notebook/attachments.h"
#include "notebook/notebook_file.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;
using tessary::testing::write_all;

namespace {

// Test bodies compare stored bytes through this. A failed read marks the test failed but does not
// stop it: the caller gets an empty string and goes on. The error text is streamed only when the
// check fails, so error() is not touched on a successful read.
std::string read_file(const fs::path &path)
{
    auto bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes.value_or(std::string());
}

// Names come back in a set because directory order is unspecified, so two snapshots can be
// compared directly. Hidden entries are included, which is how leftover temporary files show up.
// The folder must exist: the iterator throws otherwise.
std::set<std::string> entries(const fs::path &folder)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(folder))
        out.insert(path_to_utf8(e.path().filename()));
    return out;
}

// Images are encoded anew when stored, so the stored bytes differ from the source's.
StoreWriter reencoding_writer(const fs::path &source)
{
    // The path is captured by value, so the writer stays valid after the caller's path is gone.
    // The source is read when the writer runs, not when it is made. The prefix gives the stored
    // file another digest than its source, so a digest search for the source does not find it.
    return [source](const fs::path &target) -> std::expected<void, Error> {
        write_all(target, "encoded:" + read_file(source));
        return {};
    };
}

// The stored bytes equal the source's, so placing the same content again can be answered with the
// file already there. This is the counterpart of the re-encoding writer above.
StoreWriter copying_writer(const fs::path &source)
{
    return [source](const fs::path &target) { return copy_file_with_times(source, target); };
}

// Each test gets a fresh temporary folder. The notebook is just a path in it until a test writes
// one; the code under test derives the images and docs folders from that path. Sources live in
// their own subfolder, so listing an attachment folder shows only what was stored there.
class AttachmentsTest : public ::testing::Test
{
protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in declaration order.
    TempDir dir;
    fs::path notebook = dir.path() / "nb.tessary";
    fs::path sources = dir.path() / "sources";

    void SetUp() override { fs::create_directory(sources); }

    // Writes a source file and returns its path. Calling it again with the same name replaces the
    // bytes, which lets a sequence offer different content under one name. Names are UTF-8.
    fs::path source(const std::string &name, const std::string &bytes)
    {
        fs::path p = sources / path_from_utf8(name);
        write_all(p, bytes);
        return p;
    }
};

} // namespace

// Images end up as .jpg when the source ends in .jpg or .jpeg in any case, and as .png otherwise;
// documents keep their name untouched. Only the last extension is exchanged, so "a.b.JpG" gives
// "a.b.jpg". A leading dot does not start an extension, so ".hidden" becomes ".hidden.png".
TEST(CandidateName, TargetExtensionByKind)
{
    struct Case
    {
        AttachmentKind kind;
        const char *source;
        const char *expected;
    } cases[] = {
        {AttachmentKind::Image, "Photo.JPEG", "Photo.jpg"},
        {AttachmentKind::Image, "photo.jpg", "photo.jpg"},
        {AttachmentKind::Image, "scan.gif", "scan.png"},
        {AttachmentKind::Image, "pic.webp", "pic.png"},
        {AttachmentKind::Image, "x.bmp", "x.png"},
        {AttachmentKind::Image, "noext", "noext.png"},
        {AttachmentKind::Image, "a.b.JpG", "a.b.jpg"},
        {AttachmentKind::Image, ".hidden", ".hidden.png"},
        {AttachmentKind::Image, "São Paulo.JPEG", "São Paulo.jpg"},
        {AttachmentKind::Doc, "Report.PDF", "Report.PDF"},
        {AttachmentKind::Doc, "README", "README"},
        {AttachmentKind::Doc, ".profile", ".profile"},
        {AttachmentKind::Doc, "archive.tar.gz", "archive.tar.gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(candidate_name(c.kind, c.source), c.expected);
    }
}

// Works on paths alone; /notes need not exist. A name has to be one plain component: separators of
// both kinds are refused on every platform, as are the empty name, "." and "..". Dots that merely
// begin a longer name are fine, as in "..a.png".
TEST(ResolveAttachment, NamesNeverLeaveTheirFolder)
{
    fs::path nb = fs::path("/notes") / "nb.tessary";
    struct Case
    {
        const char *name;
        bool resolves;
    } cases[] = {
        {"a.png", true},      {"São.png", true},    {"..a.png", true},      {"", false},
        {".", false},         {"..", false},        {"../x.png", false},    {"a\\b.png", false},
        {"..\\x.png", false}, {"sub/a.png", false}, {"/etc/passwd", false},
#ifdef _WIN32
        {"C:x.png", false},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_attachment_name(c.name), c.resolves);
        auto resolved = resolve_attachment(nb, AttachmentKind::Image, c.name);
        // The name check and the resolver must give the same verdict for each case, so a caller
        // may use either one to decide whether a name is usable.
        ASSERT_EQ(resolved.has_value(), c.resolves);
        if (resolved) {
            EXPECT_EQ(*resolved, fs::path("/notes/images") / path_from_utf8(c.name));
        }
    }
    EXPECT_EQ(*resolve_attachment(nb, AttachmentKind::Doc, "r.pdf"), fs::path("/notes/docs/r.pdf"));
}

// Computing a folder's path and creating the folder are separate: attachment_folder leaves the
// disk alone, while images_dir and docs_dir create the folder when needed and accept one that is
// already there.
TEST_F(AttachmentsTest, FoldersAreCreatedOneLevelDeep)
{
    EXPECT_EQ(attachment_folder(notebook, AttachmentKind::Image), dir.path() / "images");
    EXPECT_FALSE(fs::exists(dir.path() / "images"));
    auto images = images_dir(notebook);
    ASSERT_TRUE(images.has_value());
    EXPECT_TRUE(fs::is_directory(*images));
    EXPECT_TRUE(images_dir(notebook).has_value()); // already there

    // A regular file with the folder's name makes creation fail, and the message has to name the
    // path so the user can tell what is in the way.
    write_all(dir.path() / "docs", "a file in the way");
    auto docs = docs_dir(notebook);
    ASSERT_FALSE(docs.has_value());
    EXPECT_NE(docs.error().message.find("docs"), std::string::npos);

    // The notebook's own folder is missing here. Just the last level may be created, so a wrong
    // notebook path fails without leaving a new folder tree behind.
    auto deep = images_dir(dir.path() / "missing" / "nb.tessary");
    EXPECT_FALSE(deep.has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(AttachmentsTest, Md5)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *digest;
    } cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"a million a (many chunks)", std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same source name is rewritten for each case, so the digest has to follow the file's
        // current bytes and not its path.
        auto d = file_md5(source("f", c.bytes));
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_EQ(*d, c.digest);
    }
    auto missing = file_md5(sources / "missing.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("missing.bin"), std::string::npos);
    EXPECT_FALSE(file_md5(sources).has_value()); // a folder
}

// The result has two layers: the outer one says whether the search could be done, the inner one
// whether a match was found. A missing folder is a search without a match, while a missing source
// is an error.
TEST_F(AttachmentsTest, FindExistingByMd5)
{
    fs::path src = source("s.bin", "same bytes");
    fs::path folder = dir.path() / "images";
    auto none = find_existing_by_md5(src, folder);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()); // missing folder

    fs::create_directory(folder);
    write_all(folder / "other.bin", "other bytes");
    fs::create_directory(folder / "dir.bin"); // a folder never matches
    // The link's target does not exist, so it cannot be read. It must be passed over without
    // turning the whole search into an error.
    fs::create_symlink(folder / "gone", folder / "dangling.bin");
    auto still_none = find_existing_by_md5(src, folder);
    ASSERT_TRUE(still_none.has_value());
    EXPECT_FALSE(still_none->has_value());

    if (::geteuid() != 0) { // root reads files whatever their mode
        // This file would match if it could be read. Being unreadable, it is skipped, and since it
        // stays in the folder, the search further down must also get past it to reach copy.bin.
        write_all(folder / "locked.bin", "same bytes");
        fs::permissions(folder / "locked.bin", fs::perms::none);
        auto skipped = find_existing_by_md5(src, folder);
        ASSERT_TRUE(skipped.has_value());
        EXPECT_FALSE(skipped->has_value());
    }

    write_all(folder / "copy.bin", "same bytes");
    auto found = find_existing_by_md5(src, folder);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value_or(""), "copy.bin");

    EXPECT_FALSE(find_existing_by_md5(sources / "missing", folder).has_value());
}

TEST_F(AttachmentsTest, PlacingRuleSequence)
{
    struct Step
    {
        const char *what;
        AttachmentKind kind;
        const char *source_name;
        std::string bytes;
        // Frees a number in the middle of a series. With a.png and a_2.png left, the next a.png
        // gets a_1.png: the lowest free suffix is taken, not one past the highest.
        const char *remove_first; // a stored name deleted before this step, or nullptr
        const char *name;
        // Existing means the file under the wanted name already has the source's bytes; Reused
        // means a file under another name has them; Written means a new file was stored.
        PlaceOutcome outcome;
    } steps[] = {
        {"first a.png", AttachmentKind::Image, "a.png", "A", nullptr, "a.png", PlaceOutcome::Written},
        {"another a.png", AttachmentKind::Image, "a.png", "B", nullptr, "a_1.png", PlaceOutcome::Written},
        {"a third a.png", AttachmentKind::Image, "a.png", "C", nullptr, "a_2.png", PlaceOutcome::Written},
        {"a freed a_1 is taken again", AttachmentKind::Image, "a.png", "D", "a_1.png", "a_1.png",
         PlaceOutcome::Written},
        {"same photo twice: stored copy differs", AttachmentKind::Image, "photo.jpg", "P", nullptr, "photo.jpg",
         PlaceOutcome::Written},
        {"same photo again", AttachmentKind::Image, "photo.jpg", "P", nullptr, "photo_1.jpg", PlaceOutcome::Written},
        {"JPEG extension", AttachmentKind::Image, "Photo.JPEG", "J", nullptr, "Photo.jpg", PlaceOutcome::Written},
        {"GIF becomes PNG", AttachmentKind::Image, "scan.gif", "G", nullptr, "scan.png", PlaceOutcome::Written},
        {"document", AttachmentKind::Doc, "Report.PDF", "R", nullptr, "Report.PDF", PlaceOutcome::Written},
        {"same document again", AttachmentKind::Doc, "Report.PDF", "R", nullptr, "Report.PDF", PlaceOutcome::Existing},
        {"identical document, other name", AttachmentKind::Doc, "copy.pdf", "R", nullptr, "Report.PDF",
         PlaceOutcome::Reused},
        {"same name, other content, identical file elsewhere", AttachmentKind::Doc, "Report.PDF", "X", nullptr,
         "Report_1.PDF", PlaceOutcome::Written},
        {"name taken, content found under another name", AttachmentKind::Doc, "Report.PDF", "R", nullptr, "Report.PDF",
         PlaceOutcome::Existing},
        {"no extension", AttachmentKind::Doc, "README", "readme", nullptr, "README", PlaceOutcome::Written},
        {"no extension, next free", AttachmentKind::Doc, "README", "readme 2", nullptr, "README_1",
         PlaceOutcome::Written},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        fs::path folder = attachment_folder(notebook, s.kind);
        if (s.remove_first) {
            ASSERT_TRUE(fs::remove(folder / s.remove_first));
        }
        fs::path src = source(s.source_name, s.bytes);
        // Images go through the writer that changes the bytes, so photo.jpg offered twice is
        // stored twice, as photo.jpg and photo_1.jpg. Documents are copied as they are and can
        // therefore be recognised.
        StoreWriter writer = s.kind == AttachmentKind::Image ? reencoding_writer(src) : copying_writer(src);
        // The first step of each kind runs before its folder exists, and listing a missing folder
        // would throw.
        auto before = fs::exists(folder) ? entries(folder) : std::set<std::string>{};
        auto placed = place_attachment(notebook, s.kind, src, writer);
        ASSERT_TRUE(placed.has_value()) << placed.error().message;
        EXPECT_EQ(placed->name, s.name);
        EXPECT_EQ(placed->outcome, s.outcome);
        auto after = entries(folder);
        if (s.outcome == PlaceOutcome::Written) {
            before.insert(s.name);
            EXPECT_EQ(after, before); // exactly one new entry, no temporary left
            std::string expected = s.kind == AttachmentKind::Image ? "encoded:" + s.bytes : s.bytes;
            EXPECT_EQ(read_file(folder / s.name), expected);
        } else {
            // For Existing and Reused nothing may be added, removed or left over.
            EXPECT_EQ(after, before);
        }
    }
}

// The wanted name r.txt is taken by other bytes, so the search goes on through the folder and
// finds stored.txt. Its name is returned, and no r_1.txt is made.
TEST_F(AttachmentsTest, ReusesAnyIdenticalFileWhenTheCandidateDiffers)
{
    fs::create_directory(dir.path() / "docs");
    write_all(dir.path() / "docs" / "r.txt", "different");
    write_all(dir.path() / "docs" / "stored.txt", "content");
    fs::path src = source("r.txt", "content");
    auto placed = place_attachment(notebook, AttachmentKind::Doc, src, copying_writer(src));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->name, "stored.txt");
    EXPECT_EQ(placed->outcome, PlaceOutcome::Reused);
}

// Anything bearing a name counts as taken, whatever its type. With b.txt a folder and b_1.txt a
// link, the first free name is b_2.txt.
TEST_F(AttachmentsTest, NeverReplacesAnEntry)
{
    fs::path docs = dir.path() / "docs";
    fs::create_directory(docs);
    fs::create_directory(docs / "b.txt"); // a folder bears the candidate name
    // A dangling link is the hard case: an existence test that follows links reports the name as
    // free although an entry is there.
    fs::create_symlink(docs / "nowhere", docs / "b_1.txt");
    fs::path src = source("b.txt", "bee");
    auto placed = place_attachment(notebook, AttachmentKind::Doc, src, copying_writer(src));
    ASSERT_TRUE(placed.has_value());
    EXPECT_EQ(placed->name, "b_2.txt");
    EXPECT_TRUE(fs::is_directory(docs / "b.txt"));
    EXPECT_TRUE(fs::is_symlink(docs / "b_1.txt"));

    // A file that takes the chosen name while the writer runs is kept; the new file goes under the next name.
    fs::path src2 = source("c.txt", "sea");
    // Creating c.txt from inside the writer puts a competing file there after the name was chosen
    // and before the new one is finished. The final step must therefore detect a taken name
    // itself; an earlier check is not enough.
    auto placed2 = place_attachment(notebook, AttachmentKind::Doc, src2, [&](const fs::path &target) {
        write_all(docs / "c.txt", "someone else");
        return copy_file_with_times(src2, target);
    });
    ASSERT_TRUE(placed2.has_value());
    EXPECT_EQ(placed2->name, "c_1.txt");
    EXPECT_EQ(read_file(docs / "c.txt"), "someone else");
    EXPECT_EQ(read_file(docs / "c_1.txt"), "sea");
}

TEST_F(AttachmentsTest, FailuresReachTheCaller)
{
    fs::path src = source("d.txt", "dee");
    // Calling docs_dir first creates the folder, so it can be listed before and after the failed
    // attempt.
    auto before = entries(*docs_dir(notebook));
    // The writer leaves a partial file and then fails. Its error must come back unchanged, and the
    // partial file must be removed.
    auto failed = place_attachment(notebook, AttachmentKind::Doc, src, [](const fs::path &target) {
        write_all(target, "half");
        return std::expected<void, Error>(std::unexpected(other_error("disk full")));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "disk full");
    EXPECT_EQ(entries(*docs_dir(notebook)), before); // nothing half-written left behind

    // The writer given here copies a file that does exist, so it would succeed. The failure has to
    // come from reading the missing source, and the message names that source.
    auto missing = place_attachment(notebook, AttachmentKind::Doc, sources / "gone.txt", copying_writer(src));
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("gone.txt"), std::string::npos);

    auto no_folder =
        place_attachment(dir.path() / "nope" / "nb.tessary", AttachmentKind::Doc, src, copying_writer(src));
    EXPECT_FALSE(no_folder.has_value());
}

// The time is fixed, so all pictures compete for one base name and get suffixes as attachments do.
// The bytes are stored unchanged, hence the third step finds the first picture again. That counts
// as Reused even though its name is the plain candidate name.
TEST_F(AttachmentsTest, ClipboardPictures)
{
    fs::path tmp = dir.path() / "clip.png";
    struct Step
    {
        std::string bytes;
        const char *name;
        PlaceOutcome outcome;
    } steps[] = {
        {"picture one", "clipboard_1700000000.png", PlaceOutcome::Written},
        {"picture two", "clipboard_1700000000_1.png", PlaceOutcome::Written},
        {"picture one", "clipboard_1700000000.png", PlaceOutcome::Reused},
        {"picture three", "clipboard_1700000000_2.png", PlaceOutcome::Written},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // One temporary file is rewritten for each step, so a picture is recognised by its content
        // and not by where it came from.
        write_all(tmp, s.bytes);
        auto placed = place_clipboard_image(notebook, tmp, 1700000000);
        ASSERT_TRUE(placed.has_value()) << placed.error().message;
        EXPECT_EQ(placed->name, s.name);
        EXPECT_EQ(placed->outcome, s.outcome);
        EXPECT_EQ(read_file(dir.path() / "images" / s.name), s.bytes);
    }
}

// The clipboard's picture arrives in an owner-only temporary file; the stored one is a new file like any other,
// whatever the umask.
TEST_F(AttachmentsTest, ClipboardPictureGetsNewFilePermissions)
{
    fs::path tmp = dir.path() / "clip.png";
    // Expected modes are 0666 with the umask's bits removed: for 027 that leaves 0640.
    struct Case
    {
        mode_t umask;
        mode_t expected;
    } cases[] = {{022, 0644}, {027, 0640}, {002, 0664}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.umask);
        // Each case needs its own bytes, otherwise the picture stored by an earlier case would be
        // reused along with its old mode. The NUL and 0xff bytes check that the copy treats the
        // data as binary; the explicit length keeps the NUL from ending the string.
        const std::string bytes = "picture under umask " + std::to_string(c.umask) + std::string("\0\xff", 2);
        write_all(tmp, bytes);
        ASSERT_EQ(::chmod(tmp.c_str(), 0600), 0);
        // The umask belongs to the whole process. It is put back right after the call, before any
        // assertion that could leave the test early.
        const mode_t before = ::umask(c.umask);
        auto placed = place_clipboard_image(notebook, tmp, 1700000000);
        ::umask(before);
        ASSERT_TRUE(placed.has_value()) << placed.error().message;
        ASSERT_EQ(placed->outcome, PlaceOutcome::Written);
        const fs::path stored = dir.path() / "images" / placed->name;
        struct stat st
        {
        };
        ASSERT_EQ(::stat(stored.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(read_file(stored), bytes);
    }
    // Nothing but the stored pictures is left in the folder (no hidden partial copies).
    EXPECT_EQ(entries(dir.path() / "images").size(), std::size(cases));
}

// Every note except the given one is searched, including that note's own children. Names match
// exactly, case included, and images and documents are separate lists, so x.png listed as a
// document does not keep an image of that name.
TEST(InUseCheck, OtherNotesAtEveryDepthCount)
{
    NotebookDocument doc = NotebookDocument::make_new();
    // These pointers stay in use while more notes are added, so the test relies on nodes keeping
    // their address.
    NoteNode *open = doc.append_note(NoteNode::make_new("open"));
    NoteNode *child = open->append_child(NoteNode::make_new("child"));
    NoteNode *other = doc.append_note(NoteNode::make_new("open")); // same title, another note
    NoteNode *deep = other->append_child(NoteNode::make_new("deep"))->append_child(NoteNode::make_new("deeper"));
    open->add_name(AttachmentKind::Image, "own.png");
    open->add_name(AttachmentKind::Image, "shared.png");
    child->add_name(AttachmentKind::Image, "shared.png");
    deep->add_name(AttachmentKind::Doc, "deep.pdf");
    other->add_name(AttachmentKind::Doc, "x.png"); // a document of that name, not an image

    struct Case
    {
        const char *name;
        AttachmentKind kind;
        bool used;
    } cases[] = {
        {"own.png", AttachmentKind::Image, false}, {"shared.png", AttachmentKind::Image, true},
        {"deep.pdf", AttachmentKind::Doc, true},   {"Deep.pdf", AttachmentKind::Doc, false},
        {"x.png", AttachmentKind::Image, false},   {"x.png", AttachmentKind::Doc, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_used_elsewhere(doc, open, c.name, c.kind), c.used);
    }
    // Without a note to leave out the whole notebook counts, so own.png, which only the open note
    // lists, is now in use.
    EXPECT_TRUE(is_used_elsewhere(doc, nullptr, "own.png", AttachmentKind::Image));
}

// Another notebook of the folder, written with a password ("" for plain) and listing one attachment.
void write_other_notebook(const fs::path &path, const std::string &password, AttachmentKind kind,
                          const std::string &name)
{
    // The attachment hangs on a child note, so a search of the top-level notes alone would miss
    // it.
    NotebookDocument doc = NotebookDocument::make_new();
    doc.append_note(NoteNode::make_new("a"))->append_child(NoteNode::make_new("b"))->add_name(kind, name);
    ASSERT_TRUE(save_tessary(path, doc, password));
}

// A notebook that cannot be opened, because no password or a wrong one is remembered, counts as
// not using the file. Which files are notebooks is decided by the extension in any case, so
// Other.TESSARY counts and other.tessary.bak does not.
TEST_F(AttachmentsTest, OtherNotebooksOfTheFolderCount)
{
    struct Case
    {
        const char *name;
        const char *file;       // the other notebook's file name
        const char *password;   // it is written with; "" for plain
        const char *remembered; // what the lookup gives; nullptr for nothing remembered
        AttachmentKind listed_kind;
        bool in_use;
    } cases[] = {
        {"plain", "other.tessary", "", nullptr, AttachmentKind::Image, true},
        {"plain, other kind", "other.tessary", "", nullptr, AttachmentKind::Doc, false},
        {"upper-case extension", "Other.TESSARY", "", nullptr, AttachmentKind::Image, true},
        {"not a notebook", "other.tessary.bak", "", nullptr, AttachmentKind::Image, false},
        {"encrypted, remembered", "other.tessary", "pw", "pw", AttachmentKind::Image, true},
        {"encrypted, nothing remembered", "other.tessary", "pw", nullptr, AttachmentKind::Image, false},
        {"encrypted, wrong one remembered", "other.tessary", "pw", "nope", AttachmentKind::Image, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case keeps notebooks written by earlier cases out of the search.
        TempDir folder;
        const fs::path open = folder.path() / "open.tessary";
        write_other_notebook(open, "", AttachmentKind::Image, "pic.png"); // the open notebook itself never counts
        const fs::path other = folder.path() / c.file;
        write_other_notebook(other, c.password, c.listed_kind, "pic.png");
        std::vector<fs::path> asked;
        // Records which notebooks a password was asked for, so the test can check the requests as
        // well as the answer.
        const RememberedPasswordFn lookup = [&](const fs::path &notebook) -> std::expected<std::string, Error> {
            asked.push_back(notebook);
            if (!c.remembered)
                return std::unexpected(other_error("none remembered"));
            return std::string(c.remembered);
        };
        EXPECT_EQ(listed_by_other_notebook(open, AttachmentKind::Image, "pic.png", lookup), c.in_use);
        // Only an encrypted notebook needs its password.
        EXPECT_EQ(asked, *c.password ? std::vector<fs::path>{other} : std::vector<fs::path>{});
    }
}

// The cases share one folder, each with its own name. InUse and Missing are ordinary results and
// not errors, so the caller has to look at the returned fate to know whether a file went away.
TEST_F(AttachmentsTest, DeleteUnlessUsed)
{
    const RememberedPasswordFn nothing_remembered = [](const fs::path &) -> std::expected<std::string, Error> {
        return std::unexpected(other_error("none remembered"));
    };
    write_other_notebook(notebook, "", AttachmentKind::Image, "mine.png");
    write_other_notebook(dir.path() / "other.tessary", "", AttachmentKind::Image, "shared.png");
    ASSERT_TRUE(images_dir(notebook));
    for (const char *name : {"mine.png", "shared.png", "elsewhere.png"})
        write_all(dir.path() / "images" / name, "x");

    struct Case
    {
        const char *name;
        // The caller's own verdict about the open notebook. It is taken as given: elsewhere.png is
        // kept by this flag alone, as no notebook lists it, while mine.png is deleted although the
        // saved open notebook still does.
        bool used_in_notebook;
        FileFate fate;
        bool file_left;
    } cases[] = {
        {"elsewhere.png", true, FileFate::InUse, true}, // another note of the open notebook
        {"shared.png", false, FileFate::InUse, true},   // another notebook of the folder
        {"missing.png", false, FileFate::Missing, false},
        {"../nb.tessary", false, FileFate::Missing, true}, // a name that cannot be resolved deletes nothing
        {"mine.png", false, FileFate::Deleted, false},     // the open notebook's own listing does not keep it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fate = delete_unless_used(notebook, AttachmentKind::Image, c.name, c.used_in_notebook, nothing_remembered);
        ASSERT_TRUE(fate) << fate.error().message;
        EXPECT_EQ(*fate, c.fate);
        // For "../nb.tessary" this path leads from the images folder back to the notebook itself,
        // which must still be there.
        const fs::path file = dir.path() / "images" / path_from_utf8(c.name);
        EXPECT_EQ(fs::exists(file), c.file_left);
    }
    EXPECT_TRUE(fs::exists(notebook));
}

TEST_F(AttachmentsTest, ByteCopyKeepsTimesAndPermissions)
{
    // The explicit length of 12 keeps the bytes after the embedded NUL, so a copy that stops at a
    // NUL would be noticed.
    fs::path src = source("r.pdf", std::string("%PDF\0binary\xff", 12));
    ::chmod(src.c_str(), 0640);
    // The access time comes first, then the modification time. They are set after the file is
    // written, since writing would move them. The 7 nanoseconds show that the copy keeps more than
    // whole seconds.
    struct timespec times[2] = {{1'000'000'000, 5}, {1'100'000'000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

    fs::path dst = dir.path() / "copy.pdf";
    auto copied = copy_file_with_times(src, dst);
    ASSERT_TRUE(copied.has_value()) << copied.error().message;
    struct stat st
    {
    };
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    EXPECT_EQ(read_file(dst), read_file(src)); // after stat: reading moves the access time

    // An existing target is refused and its bytes stay as they were, so the copy cannot overwrite
    // another file.
    write_all(dst, "kept");
    EXPECT_FALSE(copy_file_with_times(src, dst).has_value());
    EXPECT_EQ(read_file(dst), "kept");
}

// Every write the program makes, under faults: a read-only folder, a missing folder, a full disk. Each must fail
// with the message its caller shows (settings stay quiet) and leave every file already there byte for byte, with
// no temporary file left behind.
#include "images/image_codec.h"
#include "interchange/html_export.h"
#include "interchange/qsk_writer.h"
#include "notebook/attachments.h"
#include "notebook/notebook_file.h"
#include "notebook/settings.h"
#include "print/pdf_print.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tessary::Error;
using tessary::Json;
using tessary::NotebookDocument;
using tessary::NoteNode;

// Bigger than the file-size limit below, so that every new file crosses it.
constexpr std::size_t BIG = std::size_t{256} * 1024;
// 64 KiB, a quarter of BIG, so that the small files laid down by prepare fit under it while the
// new contents do not.
constexpr rlim_t SIZE_LIMIT = rlim_t{64} * 1024;
// Used as both user and group id when the child gives up root.
constexpr uid_t NOBODY = 65534;

using tessary::testing::read_all;
using tessary::testing::TempDir;
using tessary::testing::write_all;

// Noise that neither compresses in a PDF nor repeats in a digest.
std::string noise(std::size_t n, unsigned seed)
{
    // The fixed seed gives the same text on every call, while different seeds keep the notes and
    // source files distinct from each other.
    std::mt19937 gen(seed);
    std::string out(n, ' ');
    for (char &c : out)
        c = static_cast<char>('a' + gen() % 26);
    return out;
}

// Eight notes of 32 KiB of noise each, 256 KiB of text in all, which is four times SIZE_LIMIT.
// Every note also lists and mentions a.png, a file that is not created beside the notebook.
NotebookDocument big_notebook()
{
    NotebookDocument doc = NotebookDocument::make_new();
    for (int i = 0; i < 8; ++i) {
        NoteNode *note = doc.append_note(NoteNode::make_new("Nota " + std::to_string(i)));
        note->set_content(noise(BIG / 8, static_cast<unsigned>(i)) + "\n[[IMG:a.png]]");
        note->add_name(tessary::AttachmentKind::Image, "a.png");
    }
    return doc;
}

// A picture whose PNG and JPEG files are well past the file-size limit.
tessary::Picture noisy_picture()
{
    // 160000 random pixels with three colour bytes each are about 480000 bytes that hardly
    // compress; the alpha byte is forced to opaque. The seed is fixed, so repeated calls give the
    // same picture.
    QImage image(400, 400, QImage::Format_RGB32);
    std::mt19937 gen(5);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, gen() | 0xff000000u);
    return tessary::picture_from_image(image);
}

// 400 paragraphs of 600 characters, 240000 characters of noise, so the PDF also grows past the
// limit.
std::vector<tessary::PrintElement> many_pages()
{
    std::vector<tessary::PrintElement> out;
    for (int i = 0; i < 400; ++i)
        out.push_back({tessary::PrintElement::Kind::Body, noise(600, static_cast<unsigned>(i)), 0.0});
    return out;
}

// Every entry under folder with its bytes (folders as "/"), so a failed write can be shown to change nothing.
std::map<std::string, std::string> snapshot(const fs::path &folder, const fs::path &skip = {})
{
    // A folder that does not exist yields an empty map, which is what lets check() run unchanged
    // for the missing folder.
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return out;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        // The skipped path is the disk filler, which appears between the two snapshots and would
        // otherwise count as a file left behind.
        if (entry.path() == skip)
            continue;
        const std::string rel = fs::relative(entry.path(), folder).string();
        out[rel] = entry.is_directory() ? std::string("/") : read_all(entry.path());
    }
    return out;
}

// The fault to impose on a write; anything but None makes run_restricted fork a child.
enum class Restriction
{
    None,
    Unprivileged,  // as uid/gid 65534 when run by root, who ignores permission bits
    FileSizeLimit, // RLIMIT_FSIZE with SIGXFSZ ignored: writes past it fail with EFBIG
};

// What became of a write, in a form that can cross the pipe from the child: one state and one
// text.
struct Result
{
    enum class State
    {
        Skipped, // the restriction could not be put in place
        Succeeded,
        Failed
    } state;
    // The error text of a failed write, the step that went wrong for some skipped ones, and empty
    // on success.
    std::string message;
};

using WriteOp = std::function<std::expected<void, Error>(const fs::path &folder)>;

// Flattens a returned value or error into a Result, used both in this process and in the child.
Result outcome(const std::expected<void, Error> &r)
{
    return r ? Result{Result::State::Succeeded, ""} : Result{Result::State::Failed, r.error().message};
}

// Runs op in a forked child under the restriction (so the test process keeps its rights and limits) and brings
// back what it returned through a pipe.
Result run_restricted(Restriction restriction, const WriteOp &op, const fs::path &folder,
                      rlim_t size_limit = SIZE_LIMIT)
{
    // Without a restriction the write runs in the test process itself, so whatever it changes
    // there, such as HOME, lasts after the call.
    if (restriction == Restriction::None)
        return outcome(op(folder));
    // fds[0] is the end the parent reads and fds[1] the end the child writes.
    int fds[2];
    if (::pipe(fds) != 0)
        return {Result::State::Skipped, "pipe"};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {Result::State::Skipped, "fork"};
    if (pid == 0) {
        ::close(fds[0]);
        // Stays 'S' when the restriction cannot be applied, so the parent reports Skipped and the
        // write is not run.
        char state = 'S';
        std::string message;
        bool ready = true;
        // The order matters: groups go first and the user id last, because a process that has
        // given up root may no longer change its groups. A process that is not root is already
        // bound by permission bits, so it goes on as it is.
        if (restriction == Restriction::Unprivileged && ::geteuid() == 0)
            ready = ::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                    ::setresuid(NOBODY, NOBODY, NOBODY) == 0;
        if (restriction == Restriction::FileSizeLimit) {
            // By default this signal kills the process; ignored, it lets the write return EFBIG so
            // that the program's own error handling runs.
            std::signal(SIGXFSZ, SIG_IGN);
            // The soft and the hard limit are the same.
            const rlimit limit{size_limit, size_limit};
            ready = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
        if (ready) {
            const Result r = outcome(op(folder));
            state = r.state == Result::State::Succeeded ? 'O' : 'F';
            message = r.message;
        }
        // The first byte is the state and the rest is the message: a failure with the message
        // "disk full" travels as "Fdisk full".
        const std::string reply = state + message;
        // The size limit applies to files and not to pipes, so the reply gets through even under
        // FileSizeLimit.
        [[maybe_unused]] ssize_t n = ::write(fds[1], reply.data(), reply.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string reply;
    char buffer[4096];
    // Reading stops when no write end is open any more, which is why the parent closed its own
    // copy first. Draining the pipe before waitpid also keeps a long reply from blocking the child
    // while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that got as far as its reply sends at least the state byte, so nothing at all means
    // it died earlier. Its message holds no expected error text, so check() does not take a crash
    // for the failure it wanted.
    if (reply.empty())
        return {Result::State::Failed, "the child died with status " + std::to_string(status)};
    const Result::State state = reply[0] == 'O'   ? Result::State::Succeeded
                                : reply[0] == 'F' ? Result::State::Failed
                                                  : Result::State::Skipped;
    // Drops the state byte.
    return {state, reply.substr(1)};
}

// The writes of the program, each with the files a failed write must leave alone.
struct Write
{
    // Shown in the failure trace, to tell which entry of the table went wrong.
    const char *name;
    // Lays down the older files; the tests call it in their own process, before the fault is in
    // place and before the first snapshot.
    std::function<void(const fs::path &folder, const fs::path &sources)> prepare;
    // The write under test. It may run in a forked child, so only its returned value and what it
    // leaves on disk reach the test.
    WriteOp write;
    bool quiet = false; // settings: the failure is swallowed, the old file must still be whole
};

// Builds the table that the tests loop over. The write lambdas outlive this function, so those
// that need `sources` or the local helpers capture them by value; a reference to a helper would
// dangle once the vector is returned.
std::vector<Write> program_writes(const fs::path &sources)
{
    const auto notebook = [](const fs::path &folder) { return folder / "nb.tessary"; };
    // An older notebook of a few bytes, whose survival shows that a failed save did not truncate
    // or replace it.
    const auto old_notebook = [](const fs::path &folder, const fs::path &) {
        write_all(folder / "nb.tessary", "{\n  \"notes\": [],\n  \"last_note\": 7\n}");
    };
    return {
        {"save_tessary over the notebook", old_notebook,
         [=](const fs::path &f) { return tessary::save_tessary(notebook(f), big_notebook(), ""); }},
        {"save_tessary encrypted", old_notebook,
         [=](const fs::path &f) { return tessary::save_tessary(notebook(f), big_notebook(), "senha"); }},
        {"save_tessary to a new file", [](const fs::path &, const fs::path &) {},
         [](const fs::path &f) { return tessary::save_tessary(f / "novo.tessary", big_notebook(), ""); }},
        {"export_qsk",
         [=](const fs::path &f, const fs::path &s) {
             // The notebook is there as well as the old export, so the comparison covers the
             // source of the export and not just its target.
             old_notebook(f, s);
             write_all(f / "nb.qsk", "old legacy file");
         },
         [=](const fs::path &f) -> std::expected<void, Error> {
             // The success value is dropped and the error passed on, so that writes with different
             // result types fit one WriteOp.
             auto r = tessary::export_qsk(big_notebook(), notebook(f));
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"export_html5",
         [=](const fs::path &f, const fs::path &s) {
             old_notebook(f, s);
             write_all(f / "nb.html", "<p>old page</p>");
         },
         [=](const fs::path &f) -> std::expected<void, Error> {
             auto r = tessary::export_html5(big_notebook(), notebook(f));
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"write_print_pdf over an older PDF",
         [](const fs::path &f, const fs::path &) { write_all(f / "nb_print_1.pdf", "%PDF-1.4 old"); },
         [](const fs::path &f) { return tessary::write_print_pdf(many_pages(), f / "nb_print_1.pdf", "nb"); }},
        {"print_pdf", old_notebook,
         [=](const fs::path &f) -> std::expected<void, Error> {
             NotebookDocument doc = big_notebook();
             auto r = tessary::print_pdf(doc, tessary::PrintScope::Tree, nullptr, notebook(f));
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"place_attachment into images/",
         [=](const fs::path &f, const fs::path &s) {
             old_notebook(f, s);
             // images/ already holds a file with the same name as the source, and that older
             // picture must keep its bytes.
             fs::create_directory(f / "images");
             write_all(f / "images" / "foto.png", "an older picture");
         },
         [=](const fs::path &f) -> std::expected<void, Error> {
             const fs::path src = sources / "foto.png";
             // The callback does the actual store at the target path that place_attachment hands
             // it. It captures by reference, which suits a call that ends within this lambda.
             auto r = tessary::place_attachment(
                 notebook(f), tessary::AttachmentKind::Image, src,
                 [&](const fs::path &target) { return tessary::copy_file_with_times(src, target); });
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"place_attachment writing a PNG", old_notebook,
         [=](const fs::path &f) -> std::expected<void, Error> {
             // The source path only gives a name here; the callback encodes a generated picture
             // and does not read that file.
             auto r = tessary::place_attachment(
                 notebook(f), tessary::AttachmentKind::Image, sources / "foto.png",
                 [](const fs::path &target) { return tessary::write_png(noisy_picture(), target, false); });
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"place_attachment writing a JPEG", old_notebook,
         [=](const fs::path &f) -> std::expected<void, Error> {
             auto r = tessary::place_attachment(
                 notebook(f), tessary::AttachmentKind::Image, sources / "foto.jpg",
                 [](const fs::path &target) { return tessary::write_jpeg(noisy_picture(), target, 95); });
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"place_attachment creating docs/", old_notebook,
         [=](const fs::path &f) -> std::expected<void, Error> {
             // No docs/ folder is prepared, so a failed store may leave an empty one, which
             // check() tolerates.
             const fs::path src = sources / "relatorio.pdf";
             auto r =
                 tessary::place_attachment(notebook(f), tessary::AttachmentKind::Doc, src, [&](const fs::path &target) {
                     return tessary::copy_file_with_times(src, target);
                 });
             if (!r)
                 return std::unexpected(r.error());
             return {};
         }},
        {"copy_file_with_times", [](const fs::path &, const fs::path &) {},
         [=](const fs::path &f) { return tessary::copy_file_with_times(sources / "relatorio.pdf", f / "copia.pdf"); }},
        {"save_local_config",
         [](const fs::path &f, const fs::path &) { write_all(f / ".quillstack.json", "{\n  \"old\": 1\n}"); },
         [=](const fs::path &f) -> std::expected<void, Error> {
             // The call gives nothing back to test, so this entry reports success whatever happens
             // and is marked quiet; only the bytes of the old file can show damage.
             tessary::save_local_config(notebook(f), Json{{"tree_state", noise(BIG, 1)}});
             return {};
         },
         true},
        {"save_global_config",
         [](const fs::path &f, const fs::path &) { write_all(f / ".quillstack_config.json", "{\n  \"old\": 2\n}"); },
         [](const fs::path &f) -> std::expected<void, Error> {
             ::setenv("HOME", f.c_str(), 1);
             // HOME has just been pointed at the test folder, where prepare put the old settings
             // file. In a forked child that change dies with the child; under Restriction::None it
             // stays, so the tests put HOME back.
             tessary::save_global_config(Json{{"last_file", noise(BIG, 2)}});
             return {};
         },
         true},
    };
}

// A tmpfs of a few hundred kilobytes, mounted when the test runs as root and mounting works here.
class SmallDisk
{
public:
    // Creates the folder and mounts over it, so files must be prepared after construction to land
    // on the small disk. A failed mount does not throw: the caller has to ask mounted() before
    // relying on the size.
    explicit SmallDisk(const fs::path &at) : _at(at)
    {
        fs::create_directory(at);
        // The effective user is tested first, so mount is tried only as root. The 512 KiB hold the
        // small prepared files, and fill() then uses up the rest.
        _mounted = ::geteuid() == 0 && ::mount("tessary-test", at.c_str(), "tmpfs", 0, "size=512k,mode=0755") == 0;
    }
    ~SmallDisk()
    {
        // A lazy unmount, which detaches the folder at once even if something on it is still open.
        if (_mounted)
            ::umount2(_at.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return _mounted; }
    fs::path filler() const { return _at / "filler"; }
    // Takes every free block, so the next write of any size fails with ENOSPC.
    void fill() const
    {
        std::FILE *f = std::fopen(filler().c_str(), "wb");
        if (!f)
            return;
        // Unbuffered, so that each call reaches the disk and a lack of space shows at once instead
        // of at fclose.
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        // Ends at the first short write, when a whole 4096-byte block no longer fits.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        // Single bytes then use up whatever is left of the last block.
        while (std::fputc('x', f) != EOF) {
        }
        std::fclose(f);
    }

private:
    fs::path _at;
    bool _mounted = false;
};

// Gives each test a temporary folder with source files, and check(), which compares a folder
// before and after one faulty write. The sources lie beside the tested folders and not in them, so
// they stay out of the snapshots.
class FaultInjection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "sources");
        // Traversable by the unprivileged child.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        // All three sources are 256 KiB of noise, so copying one crosses the 64 KiB limit. They
        // are not real pictures or PDFs; only their names and sizes matter.
        write_all(dir / "sources" / "foto.png", noise(BIG, 10));
        write_all(dir / "sources" / "relatorio.pdf", noise(BIG, 11));
        write_all(dir / "sources" / "foto.jpg", noise(BIG, 12));
        home = std::getenv("HOME") ? std::getenv("HOME") : "";
    }
    // Also covers a test that stopped early, before its own reset of HOME.
    void TearDown() override { ::setenv("HOME", home.c_str(), 1); }

    // Prepares the files, runs the write under the fault and checks the outcome.
    void check(const Write &w, const fs::path &folder, Restriction restriction,
               const std::vector<std::string> &error_texts, const std::function<void()> &before_write = {},
               const fs::path &skip = {})
    {
        SCOPED_TRACE(w.name);
        // Taken before before_write runs, so the state compared is that of the prepared files
        // without the filler.
        const auto before = snapshot(folder, skip);
        if (before_write)
            before_write();
        const Result r = run_restricted(restriction, w.write, folder);
        // Leaves check() only; the loop in the calling test goes on with its next write.
        if (r.state == Result::State::Skipped)
            GTEST_SKIP() << "the restriction could not be put in place";
        // A quiet write reports success even under the fault, so for it the comparison of files
        // below is the real test.
        if (w.quiet) {
            EXPECT_EQ(r.state, Result::State::Succeeded) << r.message;
        } else {
            EXPECT_EQ(r.state, Result::State::Failed) << "the write reported success";
            // One matching text is enough, because the same fault can surface as different system
            // errors depending on how the file is written.
            EXPECT_TRUE(std::ranges::any_of(error_texts, [&](const std::string &text) {
                return r.message.contains(text);
            })) << r.message;
            // The message must also name the place of the failure, not just the system error.
            EXPECT_NE(r.message.find(folder.string()), std::string::npos) << r.message;
        }
        auto after = snapshot(folder, skip);
        // An attachment folder may be made before the store fails; empty, it holds nothing to lose.
        for (const char *made : {"images", "docs"})
            if (!before.contains(made) && after.contains(made) && after.at(made) == "/" && fs::is_empty(folder / made))
                after.erase(made);
        // A name that was not there before is a leftover, such as a temporary file.
        for (const auto &[name, bytes] : after)
            EXPECT_TRUE(before.contains(name)) << "left behind: " << name;
        for (const auto &[name, bytes] : before) {
            SCOPED_TRACE(name);
            auto it = after.find(name);
            // Stops here when the file is gone, because the next line dereferences the iterator.
            ASSERT_NE(it, after.end());
            // Compares inside EXPECT_TRUE and prints sizes only, since EXPECT_EQ would dump the
            // whole contents of both files.
            EXPECT_TRUE(it->second == bytes) << "changed: " << it->second.size() << " bytes, was " << bytes.size();
        }
    }

    TempDir tmp{"tessary_faults"};
    // Declared after tmp because members are initialised in order and this one reads it.
    fs::path dir = tmp.path();
    std::string home;
};

TEST_F(FaultInjection, ReadOnlyFolder)
{
    const fs::path sources = dir / "sources";
    int n = 0;
    for (const Write &w : program_writes(sources)) {
        // Each write gets its own folder, as one that has been made read-only cannot be prepared
        // again.
        const fs::path folder = dir / ("ro" + std::to_string(n++));
        fs::create_directory(folder);
        w.prepare(folder, sources);
        // The write bit of a subfolder such as images/ governs what can be created in it, so it
        // must go too. Run by an ordinary user, the child still owns these folders, which is why
        // the owner's bit is the one removed.
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
        check(w, folder, Restriction::Unprivileged, {std::strerror(EACCES)});
    }
}

// Nothing is prepared, so both snapshots should be empty, and one path serves for all the writes
// because none of them may create it.
TEST_F(FaultInjection, MissingFolder)
{
    const fs::path sources = dir / "sources";
    for (const Write &w : program_writes(sources)) {
        const fs::path folder = dir / "gone";
        check(w, folder, Restriction::None, {std::strerror(ENOENT)});
        EXPECT_FALSE(fs::exists(folder)) << w.name;
        // The global settings write ran in this process and left HOME pointing at the missing
        // folder.
        if (w.quiet)
            ::setenv("HOME", home.c_str(), 1);
    }
}

TEST_F(FaultInjection, FileSizeLimit)
{
    const fs::path sources = dir / "sources";
    int n = 0;
    for (const Write &w : program_writes(sources)) {
        const fs::path folder = dir / ("limited" + std::to_string(n++));
        fs::create_directory(folder);
        // Runs in the parent, which has no limit; only the forked child gets one.
        w.prepare(folder, sources);
        // The library's byte copy reports the short write past the limit as an input/output error.
        check(w, folder, Restriction::FileSizeLimit, {std::strerror(EFBIG), std::strerror(EIO)});
    }
}

TEST_F(FaultInjection, FullDisk)
{
    const fs::path sources = dir / "sources";
    int n = 0;
    for (const Write &w : program_writes(sources)) {
        const fs::path folder = dir / ("disk" + std::to_string(n++));
        // Lives for one round of the loop, so each write starts on an empty disk and the mount is
        // gone before the next.
        SmallDisk disk(folder);
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        w.prepare(folder, sources);
        // The disk is filled through before_write, after the first snapshot, and the filler is
        // left out of both. No child is needed, since a full disk stops root as well.
        check(
            w, folder, Restriction::None, {std::strerror(ENOSPC)}, [&] { disk.fill(); }, disk.filler());
        if (w.quiet)
            ::setenv("HOME", home.c_str(), 1);
    }
}

// Encoders write through a buffer: a disk that fills up in its last bytes must still fail the write.
TEST_F(FaultInjection, PictureWritersReportTheFinalFlush)
{
    using Writer = std::function<std::expected<void, Error>(const fs::path &)>;
    // These writers are called directly on a path, without place_attachment around them, so the
    // error seen is their own.
    const struct
    {
        const char *name;
        Writer write;
    } writers[] = {
        {"PNG", [](const fs::path &p) { return tessary::write_png(noisy_picture(), p, false); }},
        {"JPEG", [](const fs::path &p) { return tessary::write_jpeg(noisy_picture(), p, 95); }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        const fs::path whole = dir / "whole.img";
        // A complete write comes first to learn the exact size; the picture is the same on every
        // call, so the restricted run would need just as many bytes.
        ASSERT_TRUE(w.write(whole));
        const auto size = fs::file_size(whole);
        // With a limit one byte under the full size, everything but the last byte fits, so an
        // error at the very end has to be noticed. The 1000-byte case cuts slightly earlier.
        for (rlim_t short_by : {rlim_t(1), rlim_t(1000)}) {
            SCOPED_TRACE(short_by);
            const fs::path folder = dir / ("short" + std::to_string(short_by) + w.name);
            fs::create_directory(folder);
            const Result r = run_restricted(
                Restriction::FileSizeLimit, [&](const fs::path &f) { return w.write(f / "cut.img"); }, folder,
                size - short_by);
            EXPECT_EQ(r.state, Result::State::Failed) << "a truncated picture was reported as written";
            // Only EFBIG is accepted here, unlike in the FileSizeLimit test, which also allows EIO
            // for the byte copy.
            EXPECT_TRUE(r.message.contains(std::strerror(EFBIG))) << r.message;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is built, which picks its platform then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Mounts made by the tests stay inside this process and vanish with it, even when it crashes.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    // Fonts and the PDF writer are set up once here, before any child is forked.
    (void)tessary::write_print_pdf(many_pages(), fs::temp_directory_path() / "tessary_faults_warmup.pdf");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of main.
    fs::remove(fs::temp_directory_path() / "tessary_faults_warmup.pdf", ec);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Every reader takes regular files only: a folder, a named pipe or a device is refused at once with a message
// naming the path, never read as garbage and never waited on.
#include "interchange/qsk_parser.h"
#include "notebook/attachments.h"
#include "notebook/content_digest.h"
#include "notebook/file_buffer.h"
#include "notebook/file_identity.h"
#include "notebook/notebook_file.h"
#include "notebook/output_limit.h"
#include "notebook/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessary;
using tessary::testing::TempDir;

namespace {

class FileKinds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "folder.tessary");
        ASSERT_EQ(::mkfifo((dir / "pipe.tessary").c_str(), 0600), 0);
        // A reader that waited on the pipe would hang the test: end it instead.
        ::alarm(20);
    }
    void TearDown() override { ::alarm(0); }
    TempDir tmp{"tessary_kinds"};
    fs::path dir = tmp.path();
};

} // namespace

TEST_F(FileKinds, EveryReaderRefusesWhatIsNotARegularFile)
{
    using Reader = std::function<std::string(const fs::path &)>; // the failure's message, "" when it read
    const std::pair<const char *, Reader> readers[] = {
        {"read_file_bytes",
         [](const fs::path &p) {
             auto r = read_file_bytes(p);
             return r ? std::string() : r.error().message;
         }},
        {"load_tessary",
         [](const fs::path &p) {
             auto r = load_tessary(p, "");
             return r ? std::string() : r.error().message;
         }},
        {"load_tessary with a password",
         [](const fs::path &p) {
             auto r = load_tessary(p, "senha");
             return r ? std::string() : r.error().message;
         }},
        {"import_qsk",
         [](const fs::path &p) {
             auto r = import_qsk(p);
             return r ? std::string() : r.error().message;
         }},
        {"file_md5",
         [](const fs::path &p) {
             auto r = file_md5(p);
             return r ? std::string() : r.error().message;
         }},
    };
    const struct
    {
        fs::path path;
        const char *expected;
    } kinds[] = {
        {dir / "folder.tessary", "Is a directory"},
        {dir / "pipe.tessary", "not a regular file"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto &[name, read] : readers)
        for (const auto &kind : kinds) {
            SCOPED_TRACE(std::string(name) + " on " + kind.path.string());
            const std::string message = read(kind.path);
            EXPECT_NE(message.find(kind.expected), std::string::npos) << message;
            EXPECT_NE(message.find(path_to_utf8(kind.path)), std::string::npos) << message;
        }
    EXPECT_EQ(not_regular_file(dir / "missing"), "");
    EXPECT_NE(not_regular_file(dir / "pipe.tessary"), "");
}

TEST_F(FileKinds, RegularFilesAndLinksToThemAreRead)
{
    const std::string text(100000, 'x');
    tessary::testing::write_all(dir / "a", text);
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "pipe.tessary").c_str(), (dir / "pipe-link").c_str()), 0);
    for (const char *name : {"a", "link"}) {
        auto read = read_file_bytes(dir / name);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, text);
    }
    EXPECT_FALSE(read_file_bytes(dir / "pipe-link"));
}

// A file whose size the system does not tell (st_size 0, as the files of /proc) is read whole all the same, the
// buffer growing as the bytes come; the identity read with it is the one of the bytes read.
TEST_F(FileKinds, FilesOfUnknownSizeAreReadWhole)
{
    const fs::path symbols = "/proc/kallsyms"; // megabytes, the same from one read to the next
    struct stat st
    {
    };
    if (::stat(symbols.c_str(), &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc/kallsyms of unknown size here";
    const auto whole = read_file_bytes(symbols);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_GT(whole->size(), 64u * 1024);
    FileBuffer buffer;
    FileIdentity id;
    ASSERT_TRUE(read_file_identified(symbols, buffer, id));
    EXPECT_TRUE(buffer.view() == *whole);
    EXPECT_EQ(id.size, whole->size());
    EXPECT_EQ(id.digest, content_digest(*whole));
}

// A big file is read whole (copied in chunks, digested on several threads at once): every byte in its place, and
// the identity of the bytes read.
TEST_F(FileKinds, BigFilesAreReadWhole)
{
    std::string text;
    for (std::size_t i = 0; text.size() < (std::size_t(19) << 20) + 7; ++i)
        text += std::to_string(i) + (i % 7 ? " " : "\n");
    const fs::path file = dir / "big.tessary";
    tessary::testing::write_all(file, text);
    FileBuffer buffer;
    FileIdentity id;
    ASSERT_TRUE(read_file_identified(file, buffer, id));
    EXPECT_TRUE(buffer.view() == text);
    EXPECT_EQ(id.size, text.size());
    EXPECT_EQ(id.digest, content_digest(text));
    // The check before a replace reads it the same way.
    const auto now = current_identity(file);
    ASSERT_TRUE(now && *now);
    EXPECT_TRUE((*now)->same_content(id));
    EXPECT_TRUE((*now)->same_metadata(id));
}

// A file larger than the bound on what any file of ours holds is refused before it is read, with the message the
// writers give at the bound, whichever reader is asked: a sparse file of gigabytes takes no memory. At the bound
// itself it is read.
TEST_F(FileKinds, AFileLargerThanTheBoundIsRefusedUnread)
{
    struct Reader
    {
        const char *name;
        std::function<std::optional<Error>(const fs::path &)> read; // the failure, nothing when it read
    };
    const auto failure = [](const auto &r) { return r ? std::optional<Error>() : std::optional<Error>(r.error()); };
    const Reader readers[] = {
        {"load_tessary", [&](const fs::path &p) { return failure(load_tessary(p, "")); }},
        {"load_tessary with a password", [&](const fs::path &p) { return failure(load_tessary(p, "senha")); }},
        {"read_file_identified",
         [&](const fs::path &p) {
             FileBuffer buffer;
             FileIdentity id;
             return failure(read_file_identified(p, buffer, id));
         }},
    };
    const struct
    {
        const char *name;
        std::size_t limit;
        std::uint64_t size;
        const char *bound; // in the message; null when the file is read
    } cases[] = {
        {"a byte past a gibibyte", DEFAULT_OUTPUT_LIMIT, (std::uint64_t(1) << 30) + 1, "1024 MiB"},
        {"eight gibibytes", DEFAULT_OUTPUT_LIMIT, std::uint64_t(8) << 30, "1024 MiB"},
        {"a byte past a lowered bound", std::size_t(1) << 20, (std::uint64_t(1) << 20) + 1, "1 MiB"},
        {"the lowered bound itself", std::size_t(1) << 20, std::uint64_t(1) << 20, nullptr},
    };
    const fs::path file = dir / "sparse.tessary";
    struct Restore
    {
        ~Restore() { set_output_limit(DEFAULT_OUTPUT_LIMIT); }
    } restore;
    for (const auto &c : cases) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
        ::close(fd);
        set_output_limit(c.limit);
        for (const Reader &r : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            rusage before{};
            ::getrusage(RUSAGE_SELF, &before);
            const std::optional<Error> error = r.read(file);
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            if (!c.bound) {
                // A file of zeros: read, and refused only as no notebook.
                if (error) {
                    EXPECT_EQ(error->message.find("more than any file"), std::string::npos) << error->message;
                }
                continue;
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, ErrorKind::Other);
            EXPECT_EQ(error->message, std::string("the file passes ") + c.bound +
                                          ", more than any file of this program may hold: '" + path_to_utf8(file) +
                                          "'");
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
        }
    }
}

// The digest is the same however the bytes come, whole or in pieces of any size across the ends of its chunks,
// and a byte changed anywhere, or two chunks trading places, changes it.
TEST(ContentDigestTest, SameBytesSameDigestOtherBytesOther)
{
    std::string bytes(2 * DIGEST_CHUNK + 12'345, '\0');
    std::uint32_t x = 12'345;
    for (char &c : bytes)
        c = static_cast<char>((x = x * 1'103'515'245u + 12'345u) >> 24);
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), DIGEST_CHUNK - 1, DIGEST_CHUNK, DIGEST_CHUNK + 1, bytes.size()}) {
        SCOPED_TRACE(size);
        const std::string_view whole = std::string_view(bytes).substr(0, size);
        const Digest digest = content_digest(whole);
        for (const std::size_t piece : {std::size_t(4'093), (std::size_t(1) << 20) + 1, DIGEST_CHUNK + 5}) {
            DigestStream stream;
            for (std::size_t at = 0; at < size; at += piece)
                stream.update(whole.substr(at, piece));
            EXPECT_EQ(stream.result(), digest) << piece;
        }
    }
    const Digest digest = content_digest(bytes);
    for (const std::size_t at : {std::size_t(0), DIGEST_CHUNK - 1, DIGEST_CHUNK, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_NE(content_digest(changed), digest) << at;
    }
    std::string traded = bytes;
    std::swap_ranges(traded.begin(), traded.begin() + DIGEST_CHUNK, traded.begin() + DIGEST_CHUNK);
    EXPECT_NE(content_digest(traded), digest);
}

// What a buffer holds stays through its growth, and giving back the pages before a place keeps every byte after.
TEST(FileBufferTest, GrowthAndReleaseKeepTheBytesInUse)
{
    FileBuffer buffer;
    std::string expected;
    for (const std::size_t size : {std::size_t(100), std::size_t(5'000), std::size_t(3) << 20, std::size_t(9) << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(buffer.reserve(size));
        ASSERT_GE(buffer.capacity(), size);
        for (std::size_t i = expected.size(); i < size; ++i)
            expected.push_back(static_cast<char>('a' + i % 23));
        std::copy(expected.begin() + static_cast<std::ptrdiff_t>(buffer.size()), expected.end(),
                  buffer.data() + buffer.size());
        buffer.set_size(size);
        EXPECT_TRUE(buffer.view() == expected);
    }
    const std::size_t keep_from = (std::size_t(5) << 20) + 123;
    buffer.release(0, keep_from);
    EXPECT_TRUE(buffer.view().substr(keep_from) == std::string_view(expected).substr(keep_from));
    const FileBuffer moved = std::move(buffer);
    EXPECT_TRUE(moved.view().substr(keep_from) == std::string_view(expected).substr(keep_from));
}

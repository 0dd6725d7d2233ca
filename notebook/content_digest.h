// The digest of a file's bytes, taken chunk by chunk so that the threads reading a big file each digest their own
// stretch while its bytes are still in their cache. Kept in memory only, to tell a file's bytes from others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tessary {

using Digest = std::array<std::uint64_t, 2>;

// The bytes are digested in chunks of this size (the last one shorter); the digest is XXH3-128 of the chunks'
// XXH3-128 digests in order.
inline constexpr std::size_t DIGEST_CHUNK = std::size_t(4) << 20;

// The digest of the bytes.
Digest content_digest(std::string_view bytes);

// The digest of one chunk's bytes (a whole chunk, or the last one), as content_digest takes it.
Digest chunk_digest(std::string_view chunk);

// The digest of the bytes whose chunks have these digests.
Digest digest_of_chunks(std::span<const Digest> chunks);

// The same digest of bytes handed in pieces of any size.
class DigestStream
{
public:
    DigestStream();
    DigestStream(DigestStream &&) noexcept;
    DigestStream &operator=(DigestStream &&) noexcept;
    ~DigestStream();

    void update(const char *data, std::size_t n);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digests of the chunks handed so far, the last one ended where the bytes end.
    std::vector<Digest> chunks() const;
    Digest result() const { return digest_of_chunks(chunks()); }

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace tessary

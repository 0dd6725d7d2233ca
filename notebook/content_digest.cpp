// Content digests: XXH3-128 per chunk, and of the chunks' digests.
#include "notebook/content_digest.h"

#include <algorithm>

// Header-only use: no run-time library to ship.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tessary {

namespace {

Digest digest_of(const XXH128_hash_t &h)
{
    // digest_of_chunks hashes these two words as they lie in memory, so swapping them would change
    // every combined digest.
    return {h.low64, h.high64};
}

} // namespace

Digest content_digest(std::string_view bytes)
{
    std::vector<Digest> chunks;
    chunks.reserve(bytes.size() / DIGEST_CHUNK + 1);
    // 10 MiB gives chunks of 4, 4 and 2 MiB. Empty input gives no chunk at all, just as
    // DigestStream does, so both agree on it.
    for (std::size_t at = 0; at < bytes.size(); at += DIGEST_CHUNK) {
        const std::size_t n = std::min(DIGEST_CHUNK, bytes.size() - at);
        chunks.push_back(chunk_digest(bytes.substr(at, n)));
    }
    return digest_of_chunks(chunks);
}

Digest chunk_digest(std::string_view chunk)
{
    return digest_of(XXH3_128bits(chunk.data(), chunk.size()));
}

Digest digest_of_chunks(std::span<const Digest> chunks)
{
    return digest_of(XXH3_128bits(chunks.data(), chunks.size_bytes()));
}

struct DigestStream::State
{
    XXH3_state_t chunk; // the chunk being handed
    std::size_t in_chunk = 0;
    std::vector<Digest> done;
};

DigestStream::DigestStream() : _state(std::make_unique<State>())
{
    // The hash state must be reset before its first update.
    XXH3_128bits_reset(&_state->chunk);
}

// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A moved-from stream has no state and must not be updated or read.
DigestStream::DigestStream(DigestStream &&) noexcept = default;
DigestStream &DigestStream::operator=(DigestStream &&) noexcept = default;
DigestStream::~DigestStream() = default;

void DigestStream::update(const char *data, std::size_t n)
{
    State &s = *_state;
    while (n > 0) {
        // Never crosses a chunk border: with 3 MiB in the chunk and 2 MiB handed in, 1 MiB closes
        // it and 1 MiB starts the next.
        const std::size_t take = std::min(n, DIGEST_CHUNK - s.in_chunk);
        XXH3_128bits_update(&s.chunk, data, take);
        s.in_chunk += take;
        data += take;
        n -= take;
        if (s.in_chunk == DIGEST_CHUNK) {
            s.done.push_back(digest_of(XXH3_128bits_digest(&s.chunk)));
            XXH3_128bits_reset(&s.chunk);
            s.in_chunk = 0;
        }
    }
}

std::vector<Digest> DigestStream::chunks() const
{
    std::vector<Digest> all = _state->done;
    // Taking the digest leaves the running state unchanged, so update may go on afterwards. After
    // an exact multiple of the chunk size nothing is open, and no empty chunk is added.
    if (_state->in_chunk > 0)
        all.push_back(digest_of(XXH3_128bits_digest(&_state->chunk)));
    return all;
}

} // namespace tessary

// Keeping what a worker thread built for the main document trimmable once it is freed.
#pragma once

namespace tessary {

// Call on a thread of its own at the end of its share of a big document: a small block is kept after what the
// thread built, at the top of the heap the allocator gave that thread. Once those blocks are freed (on whichever
// thread) they lie below it, among the free blocks whose pages the allocator's trim gives back, instead of joining
// the heap's top, which it trims only past a threshold it raises over time. The blocks stay for the process's
// life: one per call.
void fence_heap() noexcept;

} // namespace tessary

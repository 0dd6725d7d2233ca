#include "notebook/heap_fence.h"

#include <atomic>
#include <new>

namespace tessary {

namespace {

// The blocks kept, one after another. Only the head is static, and it is never destroyed: a worker that is still
// building when the process ends (a read nobody takes any more) may add one after static objects are gone.
struct Fence
{
    Fence *next;
};

std::atomic<Fence *> fences{nullptr};

} // namespace

void fence_heap() noexcept
{
    auto *fence = new (std::nothrow) Fence{fences.load(std::memory_order_relaxed)};
    if (!fence)
        return; // out of memory: the memory stays with the process a while longer, nothing worse
    while (!fences.compare_exchange_weak(fence->next, fence, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

} // namespace tessary

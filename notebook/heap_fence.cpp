#include "notebook/heap_fence.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tessary {

void fence_heap() noexcept
{
    static std::mutex guard;
    static std::vector<std::unique_ptr<char[]>> fences;
    try {
        auto fence = std::make_unique<char[]>(1);
        const std::lock_guard lock(guard);
        fences.push_back(std::move(fence));
    } catch (...) {
        // Out of memory: the memory stays with the process a while longer, nothing worse.
    }
}

} // namespace tessary

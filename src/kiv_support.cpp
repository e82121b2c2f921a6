// The counted record allocator. The count is the one piece of process-wide
// mutable state besides the stubs table and the vectors' print buffers; it is
// atomic so that interpreters in different threads do not race on it.
#include "kiv_support.h"

#include <atomic>

namespace {
std::atomic<long> liveBlocks{0};
}

extern "C" long Kiv_LiveAllocations(void)
{
    return liveBlocks.load(std::memory_order_relaxed);
}

namespace kiv {

void *alloc(size_t bytes)
{
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return Tcl_Alloc(static_cast<unsigned>(bytes ? bytes : 1));
}

void *realloc(void *block, size_t bytes)
{
    if (block == nullptr) {
        return alloc(bytes);
    }
    return Tcl_Realloc(static_cast<char *>(block), static_cast<unsigned>(bytes ? bytes : 1));
}

void free(void *block)
{
    if (block != nullptr) {
        liveBlocks.fetch_sub(1, std::memory_order_relaxed);
        Tcl_Free(static_cast<char *>(block));
    }
}

} // namespace kiv

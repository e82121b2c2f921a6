// The counted record allocator. The count is the one piece of process-wide
// mutable state besides the stubs table and the vectors' print buffers; it is
// atomic so that interpreters in different threads do not race on it.
#include "kiv_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> liveBlocks{0};
}

extern "C" long Kiv_LiveAllocations(void)
{
    return liveBlocks.load(std::memory_order_relaxed);
}

namespace kiv {

namespace {

// The sanitizer build takes records from the system allocator, which the
// sanitizer watches block by block; Tcl's pooled allocator would hide an
// overrun inside a record. A block handed to Tcl_Free by mistake then shows
// up as a report too.
#ifdef KIV_SYSTEM_ALLOC
void *rawAlloc(size_t bytes) { return std::malloc(bytes); }
void *rawRealloc(void *block, size_t bytes) { return std::realloc(block, bytes); }
void rawFree(void *block) { std::free(block); }
#else
void *rawAlloc(size_t bytes) { return Tcl_Alloc(static_cast<unsigned>(bytes)); }
void *rawRealloc(void *block, size_t bytes)
{
    return Tcl_Realloc(static_cast<char *>(block), static_cast<unsigned>(bytes));
}
void rawFree(void *block) { Tcl_Free(static_cast<char *>(block)); }
#endif

} // namespace

void *alloc(size_t bytes)
{
    void *block = rawAlloc(bytes ? bytes : 1);
    if (block == nullptr) {
        Tcl_Panic("kiv::alloc: out of memory allocating %lu bytes", static_cast<unsigned long>(bytes));
    }
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *realloc(void *block, size_t bytes)
{
    if (block == nullptr) {
        return alloc(bytes);
    }
    void *moved = rawRealloc(block, bytes ? bytes : 1);
    if (moved == nullptr) {
        Tcl_Panic("kiv::realloc: out of memory allocating %lu bytes", static_cast<unsigned long>(bytes));
    }
    return moved;
}

void free(void *block)
{
    if (block != nullptr) {
        liveBlocks.fetch_sub(1, std::memory_order_relaxed);
        rawFree(block);
    }
}

} // namespace kiv

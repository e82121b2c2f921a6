// The counted record allocator. The count is the one piece of process-wide
// mutable state besides the stubs table and the vectors' print buffers; it is
// atomic so that interpreters in different threads do not race on it.
#include "kiv_memory.h"

#include <atomic>
#include <climits>
#include <cstdlib>

namespace {
std::atomic<long> liveBlocks{0};
// Successful attempts left before they fail; negative for no failures.
std::atomic<long> attemptsLeft{-1};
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
void *rawTryAlloc(size_t bytes) { return std::malloc(bytes); }
void *rawTryRealloc(void *block, size_t bytes) { return std::realloc(block, bytes); }
#else
// Tcl's allocator counts bytes in 32 bits: a larger block cannot be had.
void *rawTryAlloc(size_t bytes)
{
    return bytes <= UINT_MAX ? Tcl_AttemptAlloc(static_cast<unsigned>(bytes)) : nullptr;
}
void *rawTryRealloc(void *block, size_t bytes)
{
    return bytes <= UINT_MAX ? Tcl_AttemptRealloc(static_cast<char *>(block), static_cast<unsigned>(bytes)) : nullptr;
}
void *rawAlloc(size_t bytes)
{
    if (bytes > UINT_MAX) {
        return nullptr;
    }
    return Tcl_Alloc(static_cast<unsigned>(bytes));
}
void *rawRealloc(void *block, size_t bytes)
{
    if (bytes > UINT_MAX) {
        return nullptr;
    }
    return Tcl_Realloc(static_cast<char *>(block), static_cast<unsigned>(bytes));
}
void rawFree(void *block) { Tcl_Free(static_cast<char *>(block)); }
#endif

// Whether the test hook lets this attempt through.
bool attemptAllowed()
{
    long left = attemptsLeft.load(std::memory_order_relaxed);
    if (left < 0) {
        return true;
    }
    if (left == 0) {
        return false;
    }
    attemptsLeft.store(left - 1, std::memory_order_relaxed);
    return true;
}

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

void *tryAlloc(size_t bytes)
{
    void *block = attemptAllowed() ? rawTryAlloc(bytes ? bytes : 1) : nullptr;
    if (block != nullptr) {
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void *tryRealloc(void *block, size_t bytes)
{
    if (block == nullptr) {
        return tryAlloc(bytes);
    }
    return attemptAllowed() ? rawTryRealloc(block, bytes ? bytes : 1) : nullptr;
}

void failAttemptsAfter(long count)
{
    attemptsLeft.store(count, std::memory_order_relaxed);
}

void free(void *block)
{
    if (block != nullptr) {
        liveBlocks.fetch_sub(1, std::memory_order_relaxed);
        rawFree(block);
    }
}

} // namespace kiv

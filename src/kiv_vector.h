/*
 * Growable vectors of 32-bit integers and of untyped pointers, reached
 * through plain element pointers. The integer vector doubles as a set of
 * attribute or tuple positions. Each vector owns its storage, never what
 * the elements of a pointer vector point to.
 */
#ifndef KIV_VECTOR_H
#define KIV_VECTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t Kiv_IntValueType;
typedef Kiv_IntValueType *Kiv_IntVectorIter;

typedef struct Kiv_IntVector {
    Kiv_IntVectorIter start;
    Kiv_IntVectorIter finish;
    Kiv_IntVectorIter endStorage;
} Kiv_IntVector;

typedef void *Kiv_PtrValueType;
typedef Kiv_PtrValueType *Kiv_PtrVectorIter;

typedef struct Kiv_PtrVector {
    Kiv_PtrVectorIter start;
    Kiv_PtrVectorIter finish;
    Kiv_PtrVectorIter endStorage;
} Kiv_PtrVector;

#define Kiv_IntVectorSize(v) ((int)((v)->finish - (v)->start))
#define Kiv_IntVectorBegin(v) ((v)->start)
#define Kiv_IntVectorEnd(v) ((v)->finish)

#define Kiv_PtrVectorSize(v) ((int)((v)->finish - (v)->start))
#define Kiv_PtrVectorBegin(v) ((v)->start)
#define Kiv_PtrVectorEnd(v) ((v)->finish)

/*
 * Ownership: New, NewEmpty, Dup and the set operations that return a vector
 * give the caller a vector to release with Delete. Anything that may grow
 * the storage (PushBack, Reserve, Insert, Copy, SetAdd) invalidates every
 * iterator into that vector. Out-of-range indices and iterators, and access
 * to an empty vector, are internal faults: they stop the process through
 * Tcl_Panic.
 */

/* --- Integer vector ----------------------------------------------------- */

/* New vector of `size` copies of `value`; capacity equals size. */
Kiv_IntVector *Kiv_IntVectorNew(int size, Kiv_IntValueType value);
/* New empty vector with room for `capacity` elements (not initialised). */
Kiv_IntVector *Kiv_IntVectorNewEmpty(int capacity);
/* Frees the storage and the record; NULL is ignored. */
void Kiv_IntVectorDelete(Kiv_IntVector *v);
/* New vector with the same elements; its capacity equals its size. */
Kiv_IntVector *Kiv_IntVectorDup(const Kiv_IntVector *v);
/* Grows the storage to exactly `count` elements if it holds fewer. */
void Kiv_IntVectorReserve(Kiv_IntVector *v, int count);
void Kiv_IntVectorFill(Kiv_IntVector *v, Kiv_IntValueType value);
/* Element i becomes first + i. */
void Kiv_IntVectorFillConsecutive(Kiv_IntVector *v, Kiv_IntValueType first);
Kiv_IntValueType Kiv_IntVectorFetch(const Kiv_IntVector *v, int index);
void Kiv_IntVectorStore(Kiv_IntVector *v, int index, Kiv_IntValueType value);
Kiv_IntValueType Kiv_IntVectorFront(const Kiv_IntVector *v);
Kiv_IntValueType Kiv_IntVectorBack(const Kiv_IntVector *v);
/* Appends `value` (a full vector grows by half plus one) and returns the
 * new end iterator. */
Kiv_IntVectorIter Kiv_IntVectorPushBack(Kiv_IntVector *v, Kiv_IntValueType value);
void Kiv_IntVectorPopBack(Kiv_IntVector *v);
void Kiv_IntVectorExchange(Kiv_IntVector *v, int a, int b);
/* Iterator to the first element equal to `value`, or the end iterator. */
Kiv_IntVectorIter Kiv_IntVectorFind(const Kiv_IntVector *v, Kiv_IntValueType value);
/* Index of the first element equal to `value`, or -1. */
int Kiv_IntVectorIndexOf(const Kiv_IntVector *v, Kiv_IntValueType value);
/* Index of the element at `iter`, which must lie in [begin, end). */
int Kiv_IntVectorOffsetOf(const Kiv_IntVector *v, Kiv_IntVectorIter iter);
/* 1 if both hold the same elements in the same order, else 0. */
int Kiv_IntVectorEqual(const Kiv_IntVector *v1, const Kiv_IntVector *v2);
/* Ascending, in place; the order of equal elements is not defined. */
void Kiv_IntVectorSort(Kiv_IntVector *v);
/* Removes [first, last) and returns `first`. */
Kiv_IntVectorIter Kiv_IntVectorErase(Kiv_IntVector *v, Kiv_IntVectorIter first, Kiv_IntVectorIter last);
/* Inserts `count` copies of `value` before `pos`; returns an iterator to the
 * first inserted element in the (possibly moved) storage. */
Kiv_IntVectorIter Kiv_IntVectorInsert(Kiv_IntVector *v, Kiv_IntVectorIter pos, int count,
                                      Kiv_IntValueType value);
/* Inserts the elements [first, last) before `destPos` in `dest`; the source
 * may lie in `dest` itself. Returns an iterator to the first copied element. */
Kiv_IntVectorIter Kiv_IntVectorCopy(Kiv_IntVectorIter first, Kiv_IntVectorIter last, Kiv_IntVector *dest,
                                    Kiv_IntVectorIter destPos);
/* Appends `value` and returns 1 unless it is already an element (then 0). */
int Kiv_IntVectorSetAdd(Kiv_IntVector *v, Kiv_IntValueType value);
/* 1 if every element of v1 occurs in v2 (the empty vector always), else 0. */
int Kiv_IntVectorSubsetOf(const Kiv_IntVector *v1, const Kiv_IntVector *v2);
/* 1 if some element of v2 occurs in v1, else 0. */
int Kiv_IntVectorContainsAny(const Kiv_IntVector *v1, const Kiv_IntVector *v2);
/* New vector of the elements of v1 not in v2, in v1's order, duplicates kept. */
Kiv_IntVector *Kiv_IntVectorMinus(const Kiv_IntVector *v1, const Kiv_IntVector *v2);
/* New vector of the elements of v1 also in v2, in v1's order, duplicates kept. */
Kiv_IntVector *Kiv_IntVectorIntersect(const Kiv_IntVector *v1, const Kiv_IntVector *v2);
/* New vector of `size` flags: 1 at every index that v lists, 0 elsewhere.
 * Every element of v must lie in [0, size). */
Kiv_IntVector *Kiv_IntVectorBooleanMap(const Kiv_IntVector *v, int size);
/* Sorts v in place (visible to the caller), then returns a new vector of the
 * integers of [0, size) that v does not hold, ascending. v must hold distinct
 * values in [0, size). */
Kiv_IntVector *Kiv_IntVectorSetComplement(Kiv_IntVector *v, int size);
/* Diagnostics: one "index: value" line per element from `start` to the end,
 * in a static buffer of 1024 bytes that the next call overwrites. */
const char *Kiv_IntVectorPrint(const Kiv_IntVector *v, Kiv_IntVectorIter start);

/* --- Pointer vector: same semantics; pointers compare by identity and sort
 * by address. Its storage is zero-filled when created. ------------------ */

Kiv_PtrVector *Kiv_PtrVectorNew(int capacity);
void Kiv_PtrVectorDelete(Kiv_PtrVector *v);
Kiv_PtrVector *Kiv_PtrVectorDup(const Kiv_PtrVector *v);
void Kiv_PtrVectorReserve(Kiv_PtrVector *v, int count);
void Kiv_PtrVectorFill(Kiv_PtrVector *v, Kiv_PtrValueType value);
Kiv_PtrValueType Kiv_PtrVectorFetch(const Kiv_PtrVector *v, int index);
void Kiv_PtrVectorStore(Kiv_PtrVector *v, int index, Kiv_PtrValueType value);
Kiv_PtrValueType Kiv_PtrVectorFront(const Kiv_PtrVector *v);
Kiv_PtrValueType Kiv_PtrVectorBack(const Kiv_PtrVector *v);
Kiv_PtrVectorIter Kiv_PtrVectorPushBack(Kiv_PtrVector *v, Kiv_PtrValueType value);
void Kiv_PtrVectorPopBack(Kiv_PtrVector *v);
Kiv_PtrVectorIter Kiv_PtrVectorFind(const Kiv_PtrVector *v, Kiv_PtrValueType value);
int Kiv_PtrVectorEqual(const Kiv_PtrVector *v1, const Kiv_PtrVector *v2);
void Kiv_PtrVectorSort(Kiv_PtrVector *v);
Kiv_PtrVectorIter Kiv_PtrVectorErase(Kiv_PtrVector *v, Kiv_PtrVectorIter first, Kiv_PtrVectorIter last);
Kiv_PtrVectorIter Kiv_PtrVectorInsert(Kiv_PtrVector *v, Kiv_PtrVectorIter pos, int count,
                                      Kiv_PtrValueType value);
Kiv_PtrVectorIter Kiv_PtrVectorCopy(Kiv_PtrVectorIter first, Kiv_PtrVectorIter last, Kiv_PtrVector *dest,
                                    Kiv_PtrVectorIter destPos);
int Kiv_PtrVectorSetAdd(Kiv_PtrVector *v, Kiv_PtrValueType value);
int Kiv_PtrVectorSubsetOf(const Kiv_PtrVector *v1, const Kiv_PtrVector *v2);
/* Lines "index: XXXXXXXX", the low 32 bits of each pointer in hexadecimal. */
const char *Kiv_PtrVectorPrint(const Kiv_PtrVector *v, Kiv_PtrVectorIter start);

#ifdef __cplusplus
}

#include "kiv_memory.h"

#include <algorithm>
#include <climits>
#include <type_traits>

namespace kiv {

// The storage that every vector of the library keeps the same way: elements
// in [start, finish), room up to endStorage, drawn from the counted
// allocator and grown by half plus one when full. V is any record with those
// three element pointers, allocated on its own or inside another record.
template <class V>
struct VectorStorage {
    using T = std::remove_pointer_t<decltype(V::start)>;

    static int size(const V *v) { return static_cast<int>(v->finish - v->start); }
    static int capacity(const V *v) { return static_cast<int>(v->endStorage - v->start); }

    // Room for `cap` elements (none below 0), holding none.
    static void init(V *v, int cap)
    {
        cap = std::max(cap, 0);
        v->start = allocArray<T>(static_cast<size_t>(cap));
        v->finish = v->start;
        v->endStorage = v->start + cap;
    }
    static void release(V *v) { kiv::free(v->start); }

    // Reallocates to exactly `cap` elements; callers never pass less than
    // the size.
    static void setCapacity(V *v, int cap)
    {
        int n = size(v);
        v->start = static_cast<T *>(kiv::realloc(v->start, sizeof(T) * static_cast<size_t>(cap)));
        v->finish = v->start + n;
        v->endStorage = v->start + cap;
    }
    // Never shrinks.
    static void reserve(V *v, int count)
    {
        if (capacity(v) < count) {
            setCapacity(v, count);
        }
    }
    // Room for one more element.
    static void growIfFull(V *v)
    {
        if (v->finish == v->endStorage) {
            setCapacity(v, static_cast<int>(grownCapacity(capacity(v))));
        }
    }

    // As reserve and growIfFull, for sizes that a script chooses: false,
    // the vector unchanged, if the storage cannot be had or its size in
    // elements would not fit in an int.
    static bool tryReserve(V *v, long long count)
    {
        if (count <= capacity(v)) {
            return true;
        }
        if (count > INT_MAX) {
            return false;
        }
        int n = size(v);
        T *moved = static_cast<T *>(kiv::tryRealloc(v->start, sizeof(T) * static_cast<size_t>(count)));
        if (moved == nullptr) {
            return false;
        }
        v->start = moved;
        v->finish = moved + n;
        v->endStorage = moved + count;
        return true;
    }
    static bool tryGrowIfFull(V *v)
    {
        return v->finish != v->endStorage || tryReserve(v, grownCapacity(capacity(v)));
    }

private:
    static long long grownCapacity(int cap) { return cap + static_cast<long long>(cap) / 2 + 1; }
};

// A vector that no holder has taken yet, deleted on every exit.
using OwnedIntVector = Owned<Kiv_IntVector, Kiv_IntVectorDelete>;

// Kiv_IntVectorNew for sizes that a script chooses: NULL if the storage
// cannot be had. The elements are not set.
Kiv_IntVector *intVectorTryNew(int size);

} // namespace kiv
#endif

#endif

// Join maps: two growable vectors of position pairs, one for the attributes
// two relations are matched on and one for the tuples that matched. The map
// owns both vectors; their storage comes from the counted Tcl allocator.
#include "kiv_joinmap.h"

#include <tcl.h>

#include <algorithm>
#include <cstdlib>

#include "kiv_memory.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

int attr_0_cmp(const void *a, const void *b)
{
    int x = static_cast<const Kiv_JoinMapElement *>(a)->m[0];
    int y = static_cast<const Kiv_JoinMapElement *>(b)->m[0];
    return (x > y) - (x < y);
}

int attr_1_cmp(const void *a, const void *b)
{
    int x = static_cast<const Kiv_JoinMapElement *>(a)->m[1];
    int y = static_cast<const Kiv_JoinMapElement *>(b)->m[1];
    return (x > y) - (x < y);
}

int (*const cmpFuncs[MAP_ELEMENT_COUNT])(const void *, const void *) = {attr_0_cmp, attr_1_cmp};

// A macro, so that a failed check names the operation that was called.
#define CHECK_OFFSET() (KIV_ASSERT(offset >= 0), KIV_ASSERT(offset < MAP_ELEMENT_COUNT))

int otherSide(int offset) { return MAP_ELEMENT_COUNT - 1 - offset; }

// The map's two vectors keep their storage as the library's other vectors do.
using Pairs = kiv::VectorStorage<Kiv_JoinMapVector>;

Kiv_JoinMapElement *append(Kiv_JoinMapVector &v, int m0, int m1)
{
    Pairs::growIfFull(&v);
    Kiv_JoinMapElement *e = v.finish++;
    e->m[0] = m0;
    e->m[1] = m1;
    return e;
}

// Flags of `size` ones with a 0 at each side-`offset` position of `pairs`.
Kiv_IntVector *absenceMap(const Kiv_JoinMapVector &pairs, int offset, int size)
{
    Kiv_IntVector *flags = Kiv_IntVectorNew(size, 1);
    for (const Kiv_JoinMapElement *e = pairs.start; e != pairs.finish; ++e) {
        Kiv_IntVectorStore(flags, e->m[offset], 0);
    }
    return flags;
}

} // namespace

extern "C" {

Kiv_JoinMap *Kiv_JoinMapNew(int attrCapacity, int tupleCapacity)
{
    Kiv_JoinMap *map = static_cast<Kiv_JoinMap *>(kiv::alloc(sizeof(Kiv_JoinMap)));
    Pairs::init(&map->attrPairs, attrCapacity);
    Pairs::init(&map->tuplePairs, tupleCapacity);
    return map;
}

void Kiv_JoinMapDelete(Kiv_JoinMap *map)
{
    if (map != nullptr) {
        Pairs::release(&map->attrPairs);
        Pairs::release(&map->tuplePairs);
        kiv::free(map);
    }
}

void Kiv_JoinMapAttrReserve(Kiv_JoinMap *map, int count) { Pairs::reserve(&map->attrPairs, count); }

void Kiv_JoinMapTupleReserve(Kiv_JoinMap *map, int count) { Pairs::reserve(&map->tuplePairs, count); }

int Kiv_JoinMapAddAttrMapping(Kiv_JoinMap *map, int attr0, int attr1)
{
    // Growing before the check keeps the storage sequence independent of
    // which pairs were refused.
    Pairs::growIfFull(&map->attrPairs);
    for (const Kiv_JoinMapElement *e = map->attrPairs.start; e != map->attrPairs.finish; ++e) {
        if (e->m[0] == attr0) {
            return 1;
        }
        if (e->m[1] == attr1) {
            return 2;
        }
    }
    append(map->attrPairs, attr0, attr1);
    return 0;
}

Kiv_JoinMapElement *Kiv_JoinMapAddTupleMapping(Kiv_JoinMap *map, int t0, int t1)
{
    return append(map->tuplePairs, t0, t1);
}

void Kiv_JoinMapSortAttr(Kiv_JoinMap *map, int offset)
{
    CHECK_OFFSET();
    std::qsort(map->attrPairs.start, static_cast<size_t>(Pairs::size(&map->attrPairs)), sizeof(Kiv_JoinMapElement),
               cmpFuncs[offset]);
}

Kiv_IntVector *Kiv_JoinMapGetAttr(Kiv_JoinMap *map, int offset)
{
    CHECK_OFFSET();
    Kiv_IntVector *attrs = Kiv_IntVectorNewEmpty(Pairs::size(&map->attrPairs));
    for (const Kiv_JoinMapElement *e = map->attrPairs.start; e != map->attrPairs.finish; ++e) {
        Kiv_IntVectorPushBack(attrs, e->m[offset]);
    }
    return attrs;
}

Kiv_IntVector *Kiv_JoinMapAttrMap(Kiv_JoinMap *map, int offset, int size)
{
    CHECK_OFFSET();
    return absenceMap(map->attrPairs, offset, size);
}

Kiv_IntVector *Kiv_JoinMapTupleMap(Kiv_JoinMap *map, int offset, int size)
{
    CHECK_OFFSET();
    return absenceMap(map->tuplePairs, offset, size);
}

int Kiv_JoinMapTupleCounts(Kiv_JoinMap *map, int offset, Kiv_IntVector *v)
{
    CHECK_OFFSET();
    for (const Kiv_JoinMapElement *iter = map->tuplePairs.start; iter != map->tuplePairs.finish; ++iter) {
        KIV_ASSERT(iter->m[offset] >= 0);
        KIV_ASSERT(iter->m[offset] < Kiv_IntVectorSize(v));
        v->start[iter->m[offset]] += 1;
    }
    return Pairs::size(&map->tuplePairs);
}

Kiv_IntVector *Kiv_JoinMapMatchingTupleSet(Kiv_JoinMap *map, int offset, int tupleIndex)
{
    CHECK_OFFSET();
    int other = otherSide(offset);
    Kiv_IntVector *matches = Kiv_IntVectorNewEmpty(5);
    for (const Kiv_JoinMapElement *e = map->tuplePairs.start; e != map->tuplePairs.finish; ++e) {
        if (e->m[offset] == tupleIndex) {
            Kiv_IntVectorSetAdd(matches, e->m[other]);
        }
    }
    return matches;
}

int Kiv_JoinMapFindAttr(Kiv_JoinMap *map, int offset, int attrIndex)
{
    CHECK_OFFSET();
    int other = otherSide(offset);
    for (const Kiv_JoinMapElement *e = map->attrPairs.start; e != map->attrPairs.finish; ++e) {
        if (e->m[offset] == attrIndex) {
            return e->m[other];
        }
    }
    return -1;
}

} // extern "C"

/*
 * Join maps: the attribute pairs on which two relations are matched and the
 * tuple pairs that agree on them. Side (offset) 0 is the first relation,
 * side 1 the second. The map owns both pair vectors; the caller owns the map.
 */
#ifndef KIV_JOINMAP_H
#define KIV_JOINMAP_H

#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAP_ELEMENT_COUNT 2

/* m[0] belongs to side 0, m[1] to side 1. */
typedef struct Kiv_JoinMapElement {
    int m[MAP_ELEMENT_COUNT];
} Kiv_JoinMapElement;

typedef struct Kiv_JoinMapVector {
    Kiv_JoinMapElement *start;
    Kiv_JoinMapElement *finish;
    Kiv_JoinMapElement *endStorage;
} Kiv_JoinMapVector;

/* No attribute position occurs twice on one side of attrPairs; tuplePairs
 * may repeat positions (a tuple that matches several). */
typedef struct Kiv_JoinMap {
    Kiv_JoinMapVector attrPairs;
    Kiv_JoinMapVector tuplePairs;
} Kiv_JoinMap;

#define Kiv_JoinMapAttrSize(map) ((int)((map)->attrPairs.finish - (map)->attrPairs.start))
#define Kiv_JoinMapAttrBegin(map) ((map)->attrPairs.start)
#define Kiv_JoinMapAttrEnd(map) ((map)->attrPairs.finish)
#define Kiv_JoinMapTupleSize(map) ((int)((map)->tuplePairs.finish - (map)->tuplePairs.start))
#define Kiv_JoinMapTupleBegin(map) ((map)->tuplePairs.start)
#define Kiv_JoinMapTupleEnd(map) ((map)->tuplePairs.finish)

/*
 * Every `offset` below must be 0 or 1 (below MAP_ELEMENT_COUNT); anything
 * else is an internal fault that stops the process. Appending to a full
 * vector grows it by half plus one; appending invalidates pointers to its
 * elements. Returned Kiv_IntVectors belong to the caller.
 */

/* New empty map with room for the given numbers of pairs. */
Kiv_JoinMap *Kiv_JoinMapNew(int attrCapacity, int tupleCapacity);
/* Frees both vectors and the map. NULL is ignored. */
void Kiv_JoinMapDelete(Kiv_JoinMap *map);
/* Grow the vector's storage to exactly `count` pairs if it holds fewer. */
void Kiv_JoinMapAttrReserve(Kiv_JoinMap *map, int count);
void Kiv_JoinMapTupleReserve(Kiv_JoinMap *map, int count);
/* Appends the attribute pair (attr0, attr1) and returns 0, unless a pair
 * already uses attr0 on side 0 (returns 1) or attr1 on side 1 (returns 2);
 * the first conflicting pair decides. A refused pair leaves the pairs as
 * they were, though the storage may have grown. */
int Kiv_JoinMapAddAttrMapping(Kiv_JoinMap *map, int attr0, int attr1);
/* Appends the tuple pair (t0, t1) and returns it; valid until the next
 * tuple pair is added. */
Kiv_JoinMapElement *Kiv_JoinMapAddTupleMapping(Kiv_JoinMap *map, int t0, int t1);
/* Sorts the attribute pairs by their position on side `offset`. */
void Kiv_JoinMapSortAttr(Kiv_JoinMap *map, int offset);
/* New vector of the side-`offset` position of every attribute pair, in order. */
Kiv_IntVector *Kiv_JoinMapGetAttr(Kiv_JoinMap *map, int offset);
/* New vector of `size` flags: 0 at each side-`offset` position of the
 * attribute pairs (tuple pairs for TupleMap), 1 elsewhere. Every such
 * position must lie in [0, size). */
Kiv_IntVector *Kiv_JoinMapAttrMap(Kiv_JoinMap *map, int offset, int size);
Kiv_IntVector *Kiv_JoinMapTupleMap(Kiv_JoinMap *map, int offset, int size);
/* Adds 1 to counts[m[offset]] for every tuple pair and returns the number
 * of tuple pairs. Every position must index `counts`. */
int Kiv_JoinMapTupleCounts(Kiv_JoinMap *map, int offset, Kiv_IntVector *counts);
/* New vector of the distinct other-side positions of the tuple pairs whose
 * side-`offset` position is `tupleIndex`, in order of first appearance. */
Kiv_IntVector *Kiv_JoinMapMatchingTupleSet(Kiv_JoinMap *map, int offset, int tupleIndex);
/* The other side's position of the first attribute pair whose side-`offset`
 * position is `attrIndex`, or -1. */
int Kiv_JoinMapFindAttr(Kiv_JoinMap *map, int offset, int attrIndex);

#ifdef __cplusplus
}

#include "kiv_memory.h"

namespace kiv {
// A join map that no holder has taken yet, deleted on every exit.
using OwnedJoinMap = Owned<Kiv_JoinMap, Kiv_JoinMapDelete>;
}
#endif

#endif

/*
 * The index of one relvar identifier: an open-addressing hash table from
 * the identifier values of each tuple to that tuple and its order key. Its
 * entries live in one array, so a lookup costs one cache line and the
 * tuple it finds, and a change allocates nothing until the table grows.
 */
#ifndef KIV_RELVARINDEX_H
#define KIV_RELVARINDEX_H

#include <stdint.h>

#include "kiv_tuple.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An entry holds one reference on its tuple; tuple NULL marks a free one.
 * hash is the tuple's hash over the identifier's attributes. */
typedef struct Kiv_RelvarIdEntry {
    Kiv_Tuple *tuple;
    uintptr_t key;
    unsigned int hash;
} Kiv_RelvarIdEntry;

typedef struct Kiv_RelvarIdIndex {
    Kiv_RelvarIdEntry *entries; /* capacity slots (a power of two), or NULL; owned */
    unsigned int mask;          /* capacity - 1 */
    int numEntries;
} Kiv_RelvarIdIndex;

#ifdef __cplusplus
}

namespace kiv {

// An empty index, allocating nothing.
void idIndexInit(Kiv_RelvarIdIndex *index);
// Drops every entry (and its tuple reference) and the storage.
void idIndexFree(Kiv_RelvarIdIndex *index);
// Makes room for `count` entries in all, so that filling it to that size
// never rebuilds the table.
void idIndexReserve(Kiv_RelvarIdIndex *index, int count);
// The entry whose tuple has, on `attrs` (the identifier's positions), the
// values that `probe` has on `probeAttrs` (the same types, in the same
// order), or NULL.
Kiv_RelvarIdEntry *idIndexFind(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *probe,
                               Kiv_IntVector *probeAttrs);
// Enters the tuple under `key` (its values on attrs), taking a reference,
// and returns NULL; or returns the entry that holds those values already,
// changing nothing.
Kiv_RelvarIdEntry *idIndexInsert(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *tuple, uintptr_t key);
// The same for a tuple whose hash on attrs (Kiv_TupleHashAttr) is known.
Kiv_RelvarIdEntry *idIndexInsertHashed(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *tuple,
                                       uintptr_t key, unsigned int hash);
// Asks the processor for the slot where a tuple of that hash would go, for
// a bulk fill that knows its hashes ahead of the inserts.
inline void idIndexPrefetch(const Kiv_RelvarIdIndex *index, unsigned int hash)
{
    __builtin_prefetch(index->entries + (hash & index->mask), 1);
}
// Removes the entry (from idIndexFind) and drops its tuple reference.
// Pointers to other entries do not survive it.
void idIndexErase(Kiv_RelvarIdIndex *index, Kiv_RelvarIdEntry *entry);

// Entries in slot order, free slots skipped.
inline Kiv_RelvarIdEntry *idIndexNext(Kiv_RelvarIdIndex *index, Kiv_RelvarIdEntry *after)
{
    Kiv_RelvarIdEntry *end = index->entries == nullptr ? nullptr : index->entries + index->mask + 1;
    Kiv_RelvarIdEntry *entry = after == nullptr ? index->entries : after + 1;
    while (entry != end && entry->tuple == nullptr) {
        ++entry;
    }
    return entry == end ? nullptr : entry;
}

} // namespace kiv
#endif

#endif

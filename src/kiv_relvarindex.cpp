// Identifier indexes: linear probing over one array of entries that keep
// their hashes, so that a probe passes other entries without reading their
// tuples, and deletion shifts the entries behind back rather than leaving
// markers. The index owns its array and one reference per tuple.
#include "kiv_relvarindex.h"

#include "kiv_error.h"
#include "kiv_memory.h"

#include <cstring>

namespace {

constexpr unsigned int minCapacity = 8;

// At most three quarters full: the probes stay short, and a table filled
// by Kiv_RelvarSetRelation to a known size is made once.
inline size_t capacityFor(size_t count)
{
    size_t capacity = minCapacity;
    while (count > capacity / 4 * 3) {
        capacity *= 2;
    }
    return capacity;
}

inline size_t capacityOf(const Kiv_RelvarIdIndex *index)
{
    return index->entries == nullptr ? 0 : size_t(index->mask) + 1;
}

void rehash(Kiv_RelvarIdIndex *index, size_t capacity)
{
    Kiv_RelvarIdEntry *old = index->entries;
    size_t oldCapacity = capacityOf(index);
    index->entries = kiv::allocArray<Kiv_RelvarIdEntry>(capacity);
    std::memset(static_cast<void *>(index->entries), 0, sizeof(Kiv_RelvarIdEntry) * capacity);
    index->mask = static_cast<unsigned int>(capacity - 1);
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].tuple != nullptr) {
            size_t slot = old[i].hash & index->mask;
            while (index->entries[slot].tuple != nullptr) {
                slot = (slot + 1) & index->mask;
            }
            index->entries[slot] = old[i];
        }
    }
    if (old != nullptr) {
        kiv::free(old);
    }
}

} // namespace

namespace kiv {

void idIndexInit(Kiv_RelvarIdIndex *index)
{
    index->entries = nullptr;
    index->mask = 0;
    index->numEntries = 0;
}

void idIndexFree(Kiv_RelvarIdIndex *index)
{
    for (Kiv_RelvarIdEntry *entry = idIndexNext(index, nullptr); entry != nullptr; entry = idIndexNext(index, entry)) {
        Kiv_TupleUnreference(entry->tuple);
    }
    if (index->entries != nullptr) {
        kiv::free(index->entries);
    }
    idIndexInit(index);
}

void idIndexReserve(Kiv_RelvarIdIndex *index, int count)
{
    size_t capacity = capacityFor(static_cast<size_t>(count));
    if (capacity > capacityOf(index)) {
        rehash(index, capacity);
    }
}

Kiv_RelvarIdEntry *idIndexFind(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *probe,
                               Kiv_IntVector *probeAttrs)
{
    if (index->numEntries == 0) {
        return nullptr;
    }
    unsigned int hash = Kiv_TupleHashAttr(probe, probeAttrs);
    for (size_t slot = hash & index->mask;; slot = (slot + 1) & index->mask) {
        Kiv_RelvarIdEntry *entry = index->entries + slot;
        if (entry->tuple == nullptr) {
            return nullptr;
        }
        if (entry->hash == hash && ((entry->tuple == probe && attrs == probeAttrs) ||
                                    Kiv_TupleAttrEqual(probe, probeAttrs, entry->tuple, attrs))) {
            return entry;
        }
    }
}

Kiv_RelvarIdEntry *idIndexInsert(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *tuple, uintptr_t key)
{
    return idIndexInsertHashed(index, attrs, tuple, key, Kiv_TupleHashAttr(tuple, attrs));
}

Kiv_RelvarIdEntry *idIndexInsertHashed(Kiv_RelvarIdIndex *index, Kiv_IntVector *attrs, Kiv_Tuple *tuple,
                                       uintptr_t key, unsigned int hash)
{
    idIndexReserve(index, index->numEntries + 1);
    size_t slot = hash & index->mask;
    for (;; slot = (slot + 1) & index->mask) {
        Kiv_RelvarIdEntry *entry = index->entries + slot;
        if (entry->tuple == nullptr) {
            break;
        }
        if (entry->hash == hash && Kiv_TupleAttrEqual(tuple, attrs, entry->tuple, attrs)) {
            return entry;
        }
    }
    ++tuple->refCount;
    index->entries[slot] = Kiv_RelvarIdEntry{tuple, key, hash};
    ++index->numEntries;
    return nullptr;
}

void idIndexErase(Kiv_RelvarIdIndex *index, Kiv_RelvarIdEntry *entry)
{
    KIV_ASSERT(entry != NULL && entry->tuple != NULL);
    Kiv_Tuple *tuple = entry->tuple;
    Kiv_RelvarIdEntry *entries = index->entries;
    const size_t mask = index->mask;
    size_t hole = static_cast<size_t>(entry - entries);
    // An entry behind the hole moves into it unless its home slot lies
    // after the hole, up to where the entry stands.
    for (size_t next = (hole + 1) & mask; entries[next].tuple != nullptr; next = (next + 1) & mask) {
        size_t home = entries[next].hash & mask;
        bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!homeBetween) {
            entries[hole] = entries[next];
            hole = next;
        }
    }
    entries[hole].tuple = nullptr;
    --index->numEntries;
    Kiv_TupleUnreference(tuple);
}

} // namespace kiv

// Relation values: the tuple vector in insertion order, the hash index that
// keeps it free of duplicates (built lazily, see kiv_relation.h), the
// attribute indexes that grouping builds (joins keep a flat index of their
// own, in kiv_relationjoin.cpp), the comparisons and set operators, and the
// relation string forms. A relation owns its vector, its
// index and one reference to its heading.
#include "kiv_relation.h"

#include "kiv_firstseen.h"
#include "kiv_memory.h"
#include "kiv_stringform.h"
#include "kiv_tupleobj.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

inline int entryPosition(Tcl_HashEntry *entry)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry)));
}

inline void setEntryPosition(Tcl_HashEntry *entry, int position)
{
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(static_cast<intptr_t>(position)));
}

inline bool headingsEqual(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    return h1 == h2 || Kiv_TupleHeadingEqual(h1, h2);
}

// --- The tuple index: the key is the tuple itself --------------------------

unsigned int tupleHashGenKey(Tcl_HashTable *, void *key)
{
    return Kiv_TupleHash(static_cast<Kiv_Tuple *>(key));
}

// The tuples of one relation share its heading as a rule, so their values
// can be matched by position; other equal headings are matched by name.
int tupleHashCompareKeys(void *key, Tcl_HashEntry *entry)
{
    Kiv_Tuple *tuple1 = static_cast<Kiv_Tuple *>(key);
    Kiv_Tuple *tuple2 = reinterpret_cast<Kiv_Tuple *>(entry->key.oneWordValue);
    if (tuple1 == tuple2) {
        return 1;
    }
    if (tuple1->heading != tuple2->heading) {
        KIV_ASSERT(Kiv_TupleHeadingEqual(tuple1->heading, tuple2->heading));
        return Kiv_TupleEqualValues(tuple1, tuple2);
    }
    Kiv_TupleHeadingIter attrs = Kiv_TupleHeadingBegin(tuple1->heading);
    int degree = Kiv_TupleDegree(tuple1);
    for (int i = 0; i < degree; ++i) {
        if (!kiv::attributeValueEqual(attrs[i], tuple1->values[i], tuple2->values[i])) {
            return 0;
        }
    }
    return 1;
}

Tcl_HashEntry *tupleHashEntryAlloc(Tcl_HashTable *, void *key)
{
    Tcl_HashEntry *entry = static_cast<Tcl_HashEntry *>(kiv::alloc(sizeof(Tcl_HashEntry)));
    Kiv_Tuple *tuple = static_cast<Kiv_Tuple *>(key);
    ++tuple->refCount;
    entry->key.oneWordValue = static_cast<char *>(key);
    entry->clientData = nullptr;
    return entry;
}

void tupleHashEntryFree(Tcl_HashEntry *entry)
{
    Kiv_TupleUnreference(reinterpret_cast<Kiv_Tuple *>(entry->key.oneWordValue));
    kiv::free(entry);
}

Tcl_HashKeyType tupleHashType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH, tupleHashGenKey, tupleHashCompareKeys,
    tupleHashEntryAlloc, tupleHashEntryFree,
};

// Tcl lets a table fill to three entries per bucket before it grows it (by
// four). Every entry that a lookup walks past is a cache miss of its own,
// and set operations and parsing look up every tuple, so the index grows at
// one entry per bucket instead: Tcl multiplies this threshold along with the
// bucket count.
void initIndex(Kiv_Relation *relation)
{
    Tcl_InitCustomHashTable(&relation->index, TCL_CUSTOM_PTR_KEYS, &tupleHashType);
    relation->index.rebuildSize = relation->index.numBuckets;
}

// --- Attribute indexes: the key is a tuple and a list of its positions -----

// One block: the entry, then the copy of the key that the entry points at.
struct AttrHashEntry {
    Tcl_HashEntry entry;
    Kiv_TupleAttrHashKey key;
};

unsigned int tupleAttrHashGenKey(Tcl_HashTable *, void *keyPtr)
{
    Kiv_TupleAttrHashKey *key = static_cast<Kiv_TupleAttrHashKey *>(keyPtr);
    return Kiv_TupleHashAttr(key->tuple, key->attrs);
}

int tupleAttrHashCompareKeys(void *keyPtr, Tcl_HashEntry *entry)
{
    Kiv_TupleAttrHashKey *key1 = static_cast<Kiv_TupleAttrHashKey *>(keyPtr);
    Kiv_TupleAttrHashKey *key2 = reinterpret_cast<Kiv_TupleAttrHashKey *>(entry->key.oneWordValue);
    if (key1->tuple == key2->tuple && key1->attrs == key2->attrs) {
        return 1;
    }
    return Kiv_TupleAttrEqual(key1->tuple, key1->attrs, key2->tuple, key2->attrs);
}

Tcl_HashEntry *attrHashEntryNew(void *keyPtr)
{
    AttrHashEntry *block = static_cast<AttrHashEntry *>(kiv::alloc(sizeof(AttrHashEntry)));
    block->key = *static_cast<Kiv_TupleAttrHashKey *>(keyPtr);
    ++block->key.tuple->refCount;
    block->entry.key.oneWordValue = reinterpret_cast<char *>(&block->key);
    block->entry.clientData = nullptr;
    return &block->entry;
}

Tcl_HashEntry *tupleAttrHashEntryAlloc(Tcl_HashTable *, void *keyPtr)
{
    return attrHashEntryNew(keyPtr);
}

Tcl_HashEntry *tupleAttrHashMultiEntryAlloc(Tcl_HashTable *, void *keyPtr)
{
    return attrHashEntryNew(keyPtr);
}

void tupleAttrHashEntryFree(Tcl_HashEntry *entry)
{
    AttrHashEntry *block = reinterpret_cast<AttrHashEntry *>(entry);
    Kiv_TupleUnreference(block->key.tuple);
    kiv::free(block);
}

void tupleAttrHashMultiEntryFree(Tcl_HashEntry *entry)
{
    Kiv_IntVectorDelete(static_cast<Kiv_IntVector *>(Tcl_GetHashValue(entry)));
    tupleAttrHashEntryFree(entry);
}

Tcl_HashKeyType tupleAttrHashMultiType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH, tupleAttrHashGenKey, tupleAttrHashCompareKeys,
    tupleAttrHashMultiEntryAlloc, tupleAttrHashMultiEntryFree,
};

// --- Relation internals -----------------------------------------------------

// 1 and the entry's position set to the slot's if the tuple is new to the
// index; 0, nothing changed, if an equal tuple is indexed already.
int Kiv_RelationIndexTuple(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_RelationIter slot)
{
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&relation->index, reinterpret_cast<const char *>(tuple), &isNew);
    if (isNew) {
        setEntryPosition(entry, static_cast<int>(slot - relation->start));
    }
    return isNew;
}

// Indexes the tuples from the first unindexed one to the end; they are
// distinct by the invariant, so every one of them must be new to the index.
void indexTail(Kiv_Relation *relation)
{
    for (Kiv_RelationIter iter = relation->start + relation->index.numEntries; iter != relation->finish; ++iter) {
        int indexed = Kiv_RelationIndexTuple(relation, *iter, iter);
        KIV_ASSERT(indexed);
    }
}

inline void ensureIndex(Kiv_Relation *relation)
{
    if (relation->index.numEntries < Kiv_RelationCardinality(relation)) {
        indexTail(relation);
    }
}

// Empties the index, freeing its entries in vector order, and with
// `withTuples` drops each slot's reference right after its tuple's entry.
// Tcl's allocator hands blocks out again in the order they came back, so
// freeing in hash order (as deleting the table does) would scatter the
// relations later built from them across memory, and every walk over those
// would miss the cache at each tuple. Freeing in the order of allocation
// (a tuple, then its entry) lets the next relation reuse the blocks alike.
void dropIndex(Kiv_Relation *relation, bool withTuples)
{
    const int indexed = relation->index.numEntries;
    if (indexed > 0) {
        std::vector<Tcl_HashEntry *, kiv::TclAllocator<Tcl_HashEntry *>> byPosition(static_cast<size_t>(indexed));
        Tcl_HashSearch search;
        for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&relation->index, &search); entry != nullptr;
             entry = Tcl_NextHashEntry(&search)) {
            int position = entryPosition(entry);
            KIV_ASSERT(position >= 0 && position < indexed);
            byPosition[static_cast<size_t>(position)] = entry;
        }
        for (int i = 0; i < indexed; ++i) {
            Tcl_DeleteHashEntry(byPosition[static_cast<size_t>(i)]);
            if (withTuples) {
                Kiv_TupleUnreference(relation->start[i]);
            }
        }
    }
    if (withTuples) {
        for (Kiv_RelationIter iter = relation->start + indexed; iter != relation->finish; ++iter) {
            Kiv_TupleUnreference(*iter);
        }
    }
    Tcl_DeleteHashTable(&relation->index);
}

// The index must be complete.
Tcl_HashEntry *indexEntryOf(Kiv_Relation *relation, Kiv_Tuple *tuple)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&relation->index, reinterpret_cast<const char *>(tuple));
    KIV_ASSERT(entry != nullptr);
    return entry;
}

// The tuple vector keeps its storage as the library's other vectors do.
using TupleSlots = kiv::VectorStorage<Kiv_Relation>;

inline void makeRoom(Kiv_Relation *relation)
{
    TupleSlots::growIfFull(relation);
}

inline void appendDistinct(Kiv_Relation *relation, Kiv_Tuple *tuple)
{
    makeRoom(relation);
    ++tuple->refCount;
    *relation->finish++ = tuple;
}

// PushBack for callers that have checked the heading once for many tuples.
int pushChecked(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_IntVector *orderMap)
{
    ensureIndex(relation);
    makeRoom(relation);
    // Indexing neither frees nor keeps a tuple that it refuses, so the
    // caller's tuple needs no hold of its own meanwhile.
    Kiv_Tuple *stored = orderMap ? Kiv_TupleDupOrdered(tuple, relation->heading, orderMap) : tuple;
    int added = Kiv_RelationIndexTuple(relation, stored, relation->finish);
    if (added) {
        ++stored->refCount;
        *relation->finish++ = stored;
    } else if (stored != tuple) {
        Kiv_TupleDelete(stored);
    }
    if (tuple->refCount <= 0) {
        Kiv_TupleDelete(tuple);
    }
    return added;
}

// Whether a relation holds tuples equal to those of another relation whose
// heading is equal to its own. A tuple on another heading object is looked
// up through a probe on the relation's own heading that borrows its values
// (in the relation's attribute order, no references taken), so that the
// index compares by position rather than by name.
class Probe {
public:
    // `from` is the heading of the relation whose tuples are looked up.
    Probe(Kiv_Relation *relation, Kiv_TupleHeading *from)
        : relation_(relation), degree_(Kiv_RelationDegree(relation)),
          map_(from == relation->heading ? nullptr : Kiv_TupleHeadingNewOrderMap(relation->heading, from))
    {
        ensureIndex(relation);
    }
    ~Probe()
    {
        if (probe_ != nullptr) {
            std::memset(probe_->values, 0, sizeof(Tcl_Obj *) * static_cast<size_t>(degree_));
            Kiv_TupleDelete(probe_);
        }
        Kiv_IntVectorDelete(map_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // The order map from the relation's heading to `from`, or NULL.
    Kiv_IntVector *orderMap() const { return map_; }

    bool contains(Kiv_Tuple *tuple)
    {
        Kiv_Tuple *key = tuple;
        if (tuple->heading != relation_->heading) {
            if (probe_ == nullptr) {
                probe_ = Kiv_TupleNew(relation_->heading);
            }
            if (map_ != nullptr) {
                const Kiv_IntValueType *from = Kiv_IntVectorBegin(map_);
                for (int i = 0; i < degree_; ++i) {
                    probe_->values[i] = tuple->values[from[i]];
                }
            } else {
                std::memcpy(probe_->values, tuple->values, sizeof(Tcl_Obj *) * static_cast<size_t>(degree_));
            }
            key = probe_;
        }
        return Tcl_FindHashEntry(&relation_->index, reinterpret_cast<const char *>(key)) != nullptr;
    }

private:
    Kiv_Relation *relation_;
    int degree_;
    Kiv_IntVector *map_;
    Kiv_Tuple *probe_ = nullptr;
};

// The distinct combinations of values at `attrs` among the tuples offered,
// each kept as the first tuple that showed it (no reference taken: the
// tuples must outlive the set).
class KeySet {
public:
    explicit KeySet(Kiv_IntVector *attrs) : attrs_(attrs) { roomOrDie(table_.reserve(16)); }

    // True if the tuple's values at attrs were not seen before.
    bool insert(Kiv_Tuple *tuple)
    {
        bool isNew;
        int k = table_.number(
            Kiv_TupleHashAttr(tuple, attrs_),
            [&](int seen) { return Kiv_TupleAttrEqual(tuple, attrs_, tuples_[static_cast<size_t>(seen)], attrs_); },
            isNew);
        roomOrDie(k >= 0);
        if (isNew) {
            tuples_.push_back(tuple); // at position k
        }
        return isNew;
    }

private:
    // The exported projection cannot report; it fails as the allocator does.
    static void roomOrDie(bool room)
    {
        if (!room) {
            Tcl_Panic("Kiv_RelationProject: not enough memory for the keys");
        }
    }

    Kiv_IntVector *attrs_;
    kiv::FirstSeen table_;
    std::vector<Kiv_Tuple *, kiv::TclAllocator<Kiv_Tuple *>> tuples_;
};

int Kiv_HeadingMatch(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_ErrorInfo *errInfo)
{
    if (headingsEqual(h1, h2)) {
        return 1;
    }
    if (errInfo != nullptr) {
        kiv::DString text;
        kiv::appendHeadingMismatch(text, h1, h2);
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_HEADING_NOT_EQUAL, text.value());
    }
    return 0;
}

// The comparisons share the heading test; a count is needed only when the
// cardinalities leave the answer open.
enum class CardTest { Equal, Subset, ProperSubset, Superset, ProperSuperset };

int relationPredicate(Kiv_Relation *r1, Kiv_Relation *r2, CardTest test)
{
    if (!headingsEqual(r1->heading, r2->heading)) {
        return -1;
    }
    int c1 = Kiv_RelationCardinality(r1);
    int c2 = Kiv_RelationCardinality(r2);
    switch (test) {
    case CardTest::Equal:
        return c1 == c2 && Kiv_RelationCompare(r1, r2) == c1;
    case CardTest::Subset:
        return c1 <= c2 && Kiv_RelationCompare(r1, r2) == c1;
    case CardTest::ProperSubset:
        return c1 < c2 && Kiv_RelationCompare(r1, r2) == c1;
    case CardTest::Superset:
        return c2 <= c1 && Kiv_RelationCompare(r1, r2) == c2;
    case CardTest::ProperSuperset:
        return c2 < c1 && Kiv_RelationCompare(r1, r2) == c2;
    }
    return 0;
}

// A relation's list of tuples as the body of the shared writers.
using RelationBody = kiv::FormBody<Kiv_Relation, Kiv_RelationScanValue, Kiv_RelationConvertValue>;

} // namespace

Tcl_HashKeyType tupleAttrHashType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH, tupleAttrHashGenKey, tupleAttrHashCompareKeys,
    tupleAttrHashEntryAlloc, tupleAttrHashEntryFree,
};

extern "C" {

Kiv_Relation *Kiv_RelationNew(Kiv_TupleHeading *heading)
{
    Kiv_Relation *relation = static_cast<Kiv_Relation *>(kiv::alloc(sizeof(Kiv_Relation)));
    relation->heading = heading;
    ++heading->refCount;
    relation->start = nullptr;
    relation->finish = nullptr;
    relation->endStorage = nullptr;
    initIndex(relation);
    relation->refCount = 0;
    return relation;
}

void Kiv_RelationDelete(Kiv_Relation *relation)
{
    if (relation == nullptr) {
        return;
    }
    KIV_ASSERT(relation->refCount <= 0);
    dropIndex(relation, true);
    kiv::free(relation->start);
    Kiv_TupleHeadingUnreference(relation->heading);
    kiv::free(relation);
}

void Kiv_RelationUnreference(Kiv_Relation *relation)
{
    if (relation != nullptr && --relation->refCount <= 0) {
        Kiv_RelationDelete(relation);
    }
}

void Kiv_RelationReserve(Kiv_Relation *relation, int count)
{
    TupleSlots::reserve(relation, count);
}

int Kiv_RelationPushBack(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_IntVector *orderMap)
{
    KIV_ASSERT(headingsEqual(tuple->heading, relation->heading));
    return pushChecked(relation, tuple, orderMap);
}

void Kiv_RelationPushBackDistinct(Kiv_Relation *relation, Kiv_Tuple *tuple)
{
    appendDistinct(relation, tuple);
}

void Kiv_RelationEnsureIndex(Kiv_Relation *relation)
{
    ensureIndex(relation);
}

// The index hashes independently of attribute order and matches values by
// name, so a probe in another attribute order needs no reordered copy.
Kiv_RelationIter Kiv_RelationFind(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_IntVector *)
{
    ensureIndex(relation);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&relation->index, reinterpret_cast<const char *>(tuple));
    return entry ? relation->start + entryPosition(entry) : relation->finish;
}

Kiv_RelationIter Kiv_RelationErase(Kiv_Relation *relation, Kiv_RelationIter first, Kiv_RelationIter last)
{
    if (first < relation->start || first > relation->finish) {
        Tcl_Panic("Kiv_RelationErase: first iterator out of bounds");
    }
    if (last < relation->start || last > relation->finish) {
        Tcl_Panic("Kiv_RelationErase: last iterator out of bounds");
    }
    if (first > last) {
        Tcl_Panic("Kiv_RelationErase: first iterator greater than last");
    }
    // The relation is about to change in place; its index is made complete
    // even when nothing is erased.
    ensureIndex(relation);
    int erased = static_cast<int>(last - first);
    if (erased == 0) {
        return first;
    }
    for (Kiv_RelationIter iter = first; iter != last; ++iter) {
        Tcl_DeleteHashEntry(indexEntryOf(relation, *iter));
        Kiv_TupleUnreference(*iter);
    }
    int lastPos = static_cast<int>(last - relation->start);
    int tail = static_cast<int>(relation->finish - last);
    if (tail > 0) {
        std::memmove(first, last, sizeof(Kiv_Tuple *) * static_cast<size_t>(tail));
    }
    relation->finish -= erased;
    if (tail == 0) {
        return first;
    }
    // Renumbering by walking the entries costs no hashing; looking each moved
    // tuple up wins only when few tuples follow the erased range.
    if (tail * 8 > Kiv_RelationCardinality(relation)) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&relation->index, &search); entry != nullptr;
             entry = Tcl_NextHashEntry(&search)) {
            int pos = entryPosition(entry);
            if (pos >= lastPos) {
                setEntryPosition(entry, pos - erased);
            }
        }
    } else {
        for (Kiv_RelationIter iter = first; iter != relation->finish; ++iter) {
            setEntryPosition(indexEntryOf(relation, *iter), static_cast<int>(iter - relation->start));
        }
    }
    return first;
}

int Kiv_RelationUpdate(Kiv_Relation *relation, Kiv_RelationIter pos, Kiv_Tuple *tuple, Kiv_IntVector *orderMap)
{
    if (pos >= relation->finish || pos < relation->start) {
        Tcl_Panic("Kiv_RelationUpdate: attempt to update non-existant tuple");
    }
    Kiv_Tuple *old = *pos;
    KIV_ASSERT(old != nullptr);
    KIV_ASSERT(headingsEqual(tuple->heading, relation->heading));
    ensureIndex(relation);
    // The slot's reference keeps the old tuple alive while it is unindexed;
    // removing its entry first lets a tuple of equal values replace it.
    Tcl_DeleteHashEntry(indexEntryOf(relation, old));
    Kiv_Tuple *stored = orderMap ? Kiv_TupleDupOrdered(tuple, relation->heading, orderMap) : tuple;
    *pos = stored;
    if (Kiv_RelationIndexTuple(relation, stored, pos)) {
        ++stored->refCount;
        Kiv_TupleUnreference(old);
        return 1;
    }
    if (stored != tuple) {
        Kiv_TupleDelete(stored);
    }
    *pos = old;
    int reindexed = Kiv_RelationIndexTuple(relation, old, pos);
    KIV_ASSERT(reindexed);
    return 0;
}

Kiv_Relation *Kiv_RelationExtract(Kiv_Relation *relation, Kiv_IntVector *positions)
{
    Kiv_Relation *result = Kiv_RelationNew(relation->heading);
    Kiv_RelationReserve(result, Kiv_IntVectorSize(positions));
    int cardinality = Kiv_RelationCardinality(relation);
    // The check of each push catches a position given twice.
    for (Kiv_IntVectorIter iter = Kiv_IntVectorBegin(positions); iter != Kiv_IntVectorEnd(positions); ++iter) {
        KIV_ASSERT(*iter >= 0 && *iter < cardinality);
        int added = pushChecked(result, relation->start[*iter], nullptr);
        KIV_ASSERT(added);
    }
    return result;
}

// The tuples of one range share a heading equal to the source relation's, so
// one check covers them all.
void Kiv_RelationUnionCopy(Kiv_RelationIter first, Kiv_RelationIter last, Kiv_Relation *dest,
                           Kiv_IntVector *orderMap)
{
    if (first == last) {
        return;
    }
    KIV_ASSERT(headingsEqual((*first)->heading, dest->heading));
    Kiv_RelationReserve(dest, Kiv_RelationCardinality(dest) + static_cast<int>(last - first));
    for (; first != last; ++first) {
        pushChecked(dest, *first, orderMap);
    }
}

Kiv_RelationIter Kiv_RelationDisjointCopy(Kiv_RelationIter first, Kiv_RelationIter last, Kiv_Relation *dest,
                                          Kiv_IntVector *orderMap)
{
    if (first == last) {
        return last;
    }
    KIV_ASSERT(headingsEqual((*first)->heading, dest->heading));
    Kiv_RelationReserve(dest, Kiv_RelationCardinality(dest) + static_cast<int>(last - first));
    for (; first != last; ++first) {
        if (!pushChecked(dest, *first, orderMap)) {
            return first;
        }
    }
    return last;
}

Kiv_Relation *Kiv_RelationShallowCopy(Kiv_Relation *relation)
{
    Kiv_Relation *copy = Kiv_RelationNew(relation->heading);
    Kiv_RelationReserve(copy, Kiv_RelationCardinality(relation));
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
        appendDistinct(copy, *iter);
    }
    // Shallow copies are taken to be changed in place (insert), so the index
    // is built at once.
    ensureIndex(copy);
    return copy;
}

Kiv_Relation *Kiv_RelationDup(Kiv_Relation *relation)
{
    Kiv_TupleHeading *heading = Kiv_TupleHeadingDup(relation->heading);
    Kiv_Relation *copy = Kiv_RelationNew(heading);
    Kiv_RelationReserve(copy, Kiv_RelationCardinality(relation));
    int degree = Kiv_RelationDegree(relation);
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
        Kiv_Tuple *tuple = Kiv_TupleNew(heading);
        Kiv_TupleCopyValues((*iter)->values, (*iter)->values + degree, tuple->values);
        appendDistinct(copy, tuple);
    }
    return copy;
}

int Kiv_RelationRenameAttribute(Kiv_Relation *relation, const char *oldName, const char *newName,
                                Kiv_ErrorInfo *errInfo)
{
    Kiv_TupleHeading *heading = relation->heading;
    Kiv_TupleHeadingIter iter = Kiv_TupleHeadingFind(heading, oldName);
    if (iter == Kiv_TupleHeadingEnd(heading)) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_UNKNOWN_ATTR, oldName);
        return 0;
    }
    Kiv_Attribute *renamed = Kiv_AttributeRename(*iter, newName);
    if (Kiv_TupleHeadingStore(heading, iter, renamed) == Kiv_TupleHeadingEnd(heading)) {
        Kiv_AttributeDelete(renamed);
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUPLICATE_ATTR, newName);
        return 0;
    }
    // The tuples share the heading and see the new name at once; their
    // hashes include the names, so the index is built again.
    dropIndex(relation, false);
    initIndex(relation);
    indexTail(relation);
    return 1;
}

void Kiv_RelationIndexByAttrs(Tcl_HashTable *table, Kiv_Relation *relation, Kiv_IntVector *attrs)
{
    kiv::Work work(nullptr);
    kiv::relationIndexByAttrs(table, relation, attrs, work);
}

Kiv_IntVector *Kiv_RelationFindByAttrs(Tcl_HashTable *table, Kiv_Tuple *probe, Kiv_IntVector *probeAttrs)
{
    Kiv_TupleAttrHashKey key = {probe, probeAttrs};
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, reinterpret_cast<const char *>(&key));
    return entry ? static_cast<Kiv_IntVector *>(Tcl_GetHashValue(entry)) : nullptr;
}

// Bodies are sets, so the count is the intersection's cardinality and the
// smaller side is the cheaper one to walk.
int Kiv_RelationCompare(Kiv_Relation *r1, Kiv_Relation *r2)
{
    if (!headingsEqual(r1->heading, r2->heading)) {
        return -1;
    }
    Kiv_Relation *walked = r1;
    Kiv_Relation *probed = r2;
    if (Kiv_RelationCardinality(r2) < Kiv_RelationCardinality(r1)) {
        walked = r2;
        probed = r1;
    }
    Probe probe(probed, walked->heading);
    int count = 0;
    for (Kiv_RelationIter iter = walked->start; iter != walked->finish; ++iter) {
        if (probe.contains(*iter)) {
            ++count;
        }
    }
    return count;
}

int Kiv_RelationEqual(Kiv_Relation *r1, Kiv_Relation *r2)
{
    return relationPredicate(r1, r2, CardTest::Equal);
}

int Kiv_RelationNotEqual(Kiv_Relation *r1, Kiv_Relation *r2)
{
    int equal = Kiv_RelationEqual(r1, r2);
    return equal < 0 ? equal : !equal;
}

int Kiv_RelationSubsetOf(Kiv_Relation *r1, Kiv_Relation *r2)
{
    return relationPredicate(r1, r2, CardTest::Subset);
}

int Kiv_RelationProperSubsetOf(Kiv_Relation *r1, Kiv_Relation *r2)
{
    return relationPredicate(r1, r2, CardTest::ProperSubset);
}

int Kiv_RelationSupersetOf(Kiv_Relation *r1, Kiv_Relation *r2)
{
    return relationPredicate(r1, r2, CardTest::Superset);
}

int Kiv_RelationProperSupersetOf(Kiv_Relation *r1, Kiv_Relation *r2)
{
    return relationPredicate(r1, r2, CardTest::ProperSuperset);
}

// A subset tuple is made only for a combination of values not seen before,
// so the result needs no duplicate check. Attributes of one heading are
// distinct, so a projection onto all of them keeps every tuple.
Kiv_Relation *Kiv_RelationProject(Kiv_Relation *relation, Kiv_IntVector *attrs)
{
    Kiv_TupleHeading *heading = Kiv_TupleHeadingSubset(relation->heading, attrs);
    Kiv_Relation *result = Kiv_RelationNew(heading);
    if (Kiv_IntVectorSize(attrs) == Kiv_RelationDegree(relation)) {
        Kiv_RelationReserve(result, Kiv_RelationCardinality(relation));
        for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
            appendDistinct(result, Kiv_TupleSubset(*iter, heading, attrs));
        }
        return result;
    }
    KeySet seen(attrs);
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
        if (seen.insert(*iter)) {
            appendDistinct(result, Kiv_TupleSubset(*iter, heading, attrs));
        }
    }
    return result;
}

// r1's tuples, then those of r2 that r1 lacks; r2 is a set, so none of them
// needs a check against the others.
Kiv_Relation *Kiv_RelationUnion(Kiv_Relation *r1, Kiv_Relation *r2, int disjoint, Kiv_ErrorInfo *errInfo)
{
    if (!Kiv_HeadingMatch(r1->heading, r2->heading, errInfo)) {
        return nullptr;
    }
    Kiv_Relation *result = Kiv_RelationNew(r1->heading);
    Kiv_RelationReserve(result, Kiv_RelationCardinality(r1) + Kiv_RelationCardinality(r2));
    for (Kiv_RelationIter iter = r1->start; iter != r1->finish; ++iter) {
        appendDistinct(result, *iter);
    }
    Probe inR1(r1, r2->heading);
    Kiv_IntVector *orderMap = inR1.orderMap();
    for (Kiv_RelationIter iter = r2->start; iter != r2->finish; ++iter) {
        if (!inR1.contains(*iter)) {
            appendDistinct(result, orderMap ? Kiv_TupleDupOrdered(*iter, r1->heading, orderMap) : *iter);
        } else if (disjoint) {
            char *text = Kiv_TupleStringOf(*iter);
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUPLICATE_TUPLE, text);
            Tcl_Free(text);
            Kiv_RelationDelete(result);
            return nullptr;
        }
    }
    return result;
}

Kiv_Relation *Kiv_RelationIntersect(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    if (!Kiv_HeadingMatch(r1->heading, r2->heading, errInfo)) {
        return nullptr;
    }
    Kiv_Relation *result = Kiv_RelationNew(r1->heading);
    int c1 = Kiv_RelationCardinality(r1);
    int c2 = Kiv_RelationCardinality(r2);
    Kiv_RelationReserve(result, c1 < c2 ? c1 : c2);
    Probe inR2(r2, r1->heading);
    for (Kiv_RelationIter iter = r1->start; iter != r1->finish; ++iter) {
        if (inR2.contains(*iter)) {
            appendDistinct(result, *iter);
        }
    }
    return result;
}

Kiv_Relation *Kiv_RelationMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    if (!Kiv_HeadingMatch(r1->heading, r2->heading, errInfo)) {
        return nullptr;
    }
    Kiv_Relation *result = Kiv_RelationNew(r1->heading);
    Kiv_RelationReserve(result, Kiv_RelationCardinality(r1));
    Probe inR2(r2, r1->heading);
    for (Kiv_RelationIter iter = r1->start; iter != r1->finish; ++iter) {
        if (!inR2.contains(*iter)) {
            appendDistinct(result, *iter);
        }
    }
    return result;
}

// --- String forms -------------------------------------------------------------

int Kiv_RelationScanValue(Kiv_Relation *relation, Kiv_AttributeTypeScanFlags *typeFlags,
                          Kiv_AttributeValueScanFlags *valueFlags)
{
    int degree = Kiv_RelationDegree(relation);
    int cardinality = Kiv_RelationCardinality(relation);
    KIV_ASSERT(typeFlags->attrType == Relation_Type);
    KIV_ASSERT(typeFlags->flags.compoundFlags.count == degree);
    KIV_ASSERT(valueFlags->attrType == Relation_Type);
    KIV_ASSERT(valueFlags->flags.compoundFlags.flags == NULL);

    int count = degree * cardinality;
    Kiv_AttributeValueScanFlags *entry = kiv::newScanArray<Kiv_AttributeValueScanFlags>(count);
    valueFlags->flags.compoundFlags.count = count;
    valueFlags->flags.compoundFlags.flags = entry;

    Kiv_AttributeTypeScanFlags *attrFlags = typeFlags->flags.compoundFlags.flags;
    int length = kiv::braces;
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter, entry += degree) {
        // The tuple and the blank that follows it.
        length += kiv::scanPairs(relation->heading, (*iter)->values, attrFlags, entry) + 1;
    }
    return length;
}

int Kiv_RelationConvertValue(Kiv_Relation *relation, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                             Kiv_AttributeValueScanFlags *valueFlags)
{
    int degree = Kiv_RelationDegree(relation);
    KIV_ASSERT(typeFlags->attrType == Relation_Type);
    KIV_ASSERT(typeFlags->flags.compoundFlags.count == degree);
    KIV_ASSERT(valueFlags->attrType == Relation_Type);
    KIV_ASSERT(valueFlags->flags.compoundFlags.count == degree * Kiv_RelationCardinality(relation));

    Kiv_AttributeTypeScanFlags *attrFlags = typeFlags->flags.compoundFlags.flags;
    Kiv_AttributeValueScanFlags *entry = valueFlags->flags.compoundFlags.flags;
    char *p = dst;
    *p++ = '{';
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter, entry += degree) {
        p += kiv::convertPairs(relation->heading, (*iter)->values, p, attrFlags, entry);
        *p++ = ' ';
    }
    if (relation->finish != relation->start) {
        p[-1] = '}';
    } else {
        *p++ = '}';
    }
    return static_cast<int>(p - dst);
}

int Kiv_RelationScan(Kiv_Relation *relation, Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags)
{
    return kiv::scanWholeForm(relation->heading, typeFlags, valueFlags, RelationBody{relation});
}

int Kiv_RelationConvert(Kiv_Relation *relation, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                        Kiv_AttributeValueScanFlags *valueFlags)
{
    return kiv::convertWholeForm(relation->heading, dst, typeFlags, valueFlags, RelationBody{relation});
}

char *Kiv_RelationStringOf(Kiv_Relation *relation)
{
    return kiv::wholeFormString(relation->heading, Relation_Type, RelationBody{relation}, RelationBody{relation});
}

char *Kiv_RelationValueStringOf(Kiv_Relation *relation)
{
    return kiv::bodyFormString(relation->heading, Relation_Type, RelationBody{relation}, RelationBody{relation});
}

} // extern "C"

namespace kiv {

bool relationIndexByAttrs(Tcl_HashTable *table, Kiv_Relation *relation, Kiv_IntVector *attrs, Work &work)
{
    Tcl_InitCustomHashTable(table, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashMultiType);
    int position = 0;
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter, ++position) {
        Kiv_TupleAttrHashKey key = {*iter, attrs};
        int isNew;
        Tcl_HashEntry *entry = Tcl_CreateHashEntry(table, reinterpret_cast<const char *>(&key), &isNew);
        if (isNew) {
            Tcl_SetHashValue(entry, Kiv_IntVectorNewEmpty(3));
        }
        Kiv_IntVectorPushBack(static_cast<Kiv_IntVector *>(Tcl_GetHashValue(entry)), position);
        if (!work.step()) {
            return false;
        }
    }
    return true;
}

bool relationTryReserve(Kiv_Relation *relation, long long count)
{
    return TupleSlots::tryReserve(relation, count);
}

bool relationTryPushBackDistinct(Kiv_Relation *relation, Kiv_Tuple *tuple)
{
    if (!TupleSlots::tryGrowIfFull(relation)) {
        return false;
    }
    appendDistinct(relation, tuple);
    return true;
}

void appendHeadingMismatch(DString &text, Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    char *s1 = Kiv_TupleHeadingStringOf(h1);
    char *s2 = Kiv_TupleHeadingStringOf(h2);
    text.append(s1);
    text.append(" != ");
    text.append(s2);
    Tcl_Free(s1);
    Tcl_Free(s2);
}

} // namespace kiv

// For an owner that finds its tuples by other means and changes them one
// at a time (a relvar): each of these first empties the tuple index, which
// the next reader that needs it builds again, so that the change itself
// renumbers nothing. The owner keeps the body free of duplicates.
namespace {

void emptyIndex(Kiv_Relation *relation)
{
    if (relation->index.numEntries > 0) {
        dropIndex(relation, false);
        initIndex(relation);
    }
}

void checkSlot(Kiv_Relation *relation, Kiv_RelationIter pos, const char *operation)
{
    if (pos < relation->start || pos >= relation->finish) {
        Tcl_Panic("%s: out of bounds access at offset \"%d\"", operation, static_cast<int>(pos - relation->start));
    }
}

} // namespace

extern "C" {

Kiv_RelationIter Kiv_RelationEraseUnindexed(Kiv_Relation *relation, Kiv_RelationIter pos)
{
    checkSlot(relation, pos, "Kiv_RelationEraseUnindexed");
    emptyIndex(relation);
    Kiv_TupleUnreference(*pos);
    std::memmove(pos, pos + 1, sizeof(Kiv_Tuple *) * static_cast<size_t>(relation->finish - pos - 1));
    --relation->finish;
    return pos;
}

void Kiv_RelationInsertUnindexed(Kiv_Relation *relation, int position, Kiv_Tuple *tuple)
{
    if (position < 0 || position > Kiv_RelationCardinality(relation)) {
        Tcl_Panic("Kiv_RelationInsertUnindexed: out of bounds access at offset \"%d\"", position);
    }
    KIV_ASSERT(headingsEqual(tuple->heading, relation->heading));
    emptyIndex(relation);
    makeRoom(relation);
    Kiv_RelationIter slot = relation->start + position;
    std::memmove(slot + 1, slot, sizeof(Kiv_Tuple *) * static_cast<size_t>(relation->finish - slot));
    ++relation->finish;
    *slot = tuple;
    ++tuple->refCount;
}

void Kiv_RelationStoreUnindexed(Kiv_Relation *relation, Kiv_RelationIter pos, Kiv_Tuple *tuple)
{
    checkSlot(relation, pos, "Kiv_RelationStoreUnindexed");
    KIV_ASSERT(headingsEqual(tuple->heading, relation->heading));
    emptyIndex(relation);
    ++tuple->refCount;
    Kiv_TupleUnreference(*pos);
    *pos = tuple;
}

// A relvar carries out the deletions it left pending all at once: one pass
// moves the survivors down, where erasing one at a time would move the
// tail once per tuple.
void Kiv_RelationEraseUnindexedAt(Kiv_Relation *relation, const Kiv_IntVector *positions)
{
    const int count = Kiv_IntVectorSize(positions);
    const Kiv_IntValueType *erased = Kiv_IntVectorBegin(positions);
    for (int i = 0; i < count; ++i) {
        if (erased[i] < 0 || erased[i] >= Kiv_RelationCardinality(relation) || (i > 0 && erased[i] <= erased[i - 1])) {
            Tcl_Panic("Kiv_RelationEraseUnindexedAt: position \"%d\" out of bounds or out of order", erased[i]);
        }
    }
    if (count == 0) {
        return;
    }
    emptyIndex(relation);
    Kiv_RelationIter kept = relation->start + erased[0];
    int next = 0;
    for (Kiv_RelationIter iter = kept; iter != relation->finish; ++iter) {
        if (next < count && iter - relation->start == erased[next]) {
            Kiv_TupleUnreference(*iter);
            ++next;
        } else {
            *kept++ = *iter;
        }
    }
    relation->finish = kept;
}

} // extern "C"

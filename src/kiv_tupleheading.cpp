// Tuple headings: the ordered, name-indexed set of attributes that tuples
// and relations share by reference. A heading and its attribute array are
// one block of fixed capacity; it owns its attributes, is filled by its
// builder alone and is read-only once a second holder takes it.
#include "kiv_tupleheading.h"

#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kiv_attribute.h"
#include "kiv_joinmap.h"
#include "kiv_memory.h"
#include "kiv_stringform.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

// The entry's client data is the index itself, cast through intptr_t, not a pointer to storage, so
// removing an entry leaves nothing to free.
int indexOfEntry(Tcl_HashEntry *entry)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry)));
}

void setEntryIndex(Tcl_HashEntry *entry, int index)
{
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(static_cast<intptr_t>(index)));
}

// Up to this size a heading is searched in order, which costs less than
// hashing the name and gives the same answer: the names are distinct.
constexpr int linearSearchLimit = 8;

// Gives the same answer by either route: the position of the name, or -1 when the heading lacks
// it.
int indexOfName(Kiv_TupleHeading *heading, const char *name)
{
    const int size = Kiv_TupleHeadingSize(heading);
    if (size <= linearSearchLimit) {
        for (int i = 0; i < size; ++i) {
            const char *own = heading->start[i]->name;
            // The pointer test comes first, so a name pointer taken from this very heading matches
            // without its characters being read.
            if (own == name || kiv::sameName(own, name)) {
                return i;
            }
        }
        return -1;
    }
    // From nine attributes on the hash table is used. It is filled at every size, so a heading
    // that grows past the limit needs no rebuilding.
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&heading->nameIndex, name);
    return entry != nullptr ? indexOfEntry(entry) : -1;
}

// Pushes a copy of `attr`; false (copy deleted) if its name is taken.
bool pushCopy(Kiv_TupleHeading *heading, const Kiv_Attribute *attr)
{
    Kiv_Attribute *copy = Kiv_AttributeDup(attr);
    if (Kiv_TupleHeadingPushBack(heading, copy) == Kiv_TupleHeadingEnd(heading)) {
        Kiv_AttributeDelete(copy);
        return false;
    }
    return true;
}

// Join and compose size their result with this, so that the kept attributes fit the fixed capacity
// exactly.
int countKept(const Kiv_IntVector *flags)
{
    int count = 0;
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(flags); it != Kiv_IntVectorEnd(flags); ++it) {
        // The comparison binds tighter than the addition, so each nonzero flag adds exactly 1,
        // whatever its value.
        count += *it != 0;
    }
    return count;
}

/*
 * Appends copies of the attributes of `src` that the flags keep (1) to
 * `dest`, filling `map` with each one's index in `dest`, or -1 for the
 * attributes left out. On a name clash notes DUPLICATE_ATTR and returns false.
 */
bool appendKept(Kiv_TupleHeading *src, const Kiv_IntVector *flags, Kiv_TupleHeading *dest, Kiv_IntVector *map,
                Kiv_ErrorInfo *errInfo)
{
    int i = 0;
    // With src {a, b, c}, flags 1 0 1 and two attributes already in dest, the map becomes 2 -1 3.
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(src); it != Kiv_TupleHeadingEnd(src); ++it, ++i) {
        if (Kiv_IntVectorFetch(flags, i) == 0) {
            Kiv_IntVectorStore(map, i, -1);
            continue;
        }
        if (!pushCopy(dest, *it)) {
            // Attributes copied before the clash stay in dest and the map is part filled; both
            // callers discard the two.
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUPLICATE_ATTR, (*it)->name);
            return false;
        }
        // The size is read after the push, so size - 1 is the position of the copy just added.
        Kiv_IntVectorStore(map, i, Kiv_TupleHeadingSize(dest) - 1);
    }
    return true;
}

} // namespace

extern "C" {

// The capacity is final: nothing reallocates the block, and a push beyond it panics. Capacity 0 is
// valid and gives a heading that can take no attribute.
Kiv_TupleHeading *Kiv_TupleHeadingNew(int capacity)
{
    KIV_ASSERT(capacity >= 0);
    // The attribute array follows the record in the same block.
    Kiv_TupleHeading *heading = static_cast<Kiv_TupleHeading *>(
        kiv::alloc(sizeof(Kiv_TupleHeading) + sizeof(Kiv_Attribute *) * static_cast<size_t>(capacity)));
    heading->refCount = 0;
    // heading + 1 is the first byte behind the record, so the array shares the record's lifetime
    // and has no free of its own.
    heading->start = reinterpret_cast<Kiv_TupleHeadingIter>(heading + 1);
    heading->finish = heading->start;
    heading->endStorage = heading->start + capacity;
    // A table with string keys keeps its own copy of each name, so an entry stays valid whatever
    // happens to the attribute it was made from.
    Tcl_InitHashTable(&heading->nameIndex, TCL_STRING_KEYS);
    return heading;
}

// Does not look at the reference count: the caller must know that no holder is left. Slots from
// finish on were never filled and are not touched.
void Kiv_TupleHeadingDelete(Kiv_TupleHeading *heading)
{
    for (Kiv_TupleHeadingIter it = heading->start; it != heading->finish; ++it) {
        Kiv_AttributeDelete(*it);
    }
    Tcl_DeleteHashTable(&heading->nameIndex);
    kiv::free(heading);
}

void Kiv_TupleHeadingUnreference(Kiv_TupleHeading *heading)
{
    // The test is for zero or below, so a heading that nobody took (count 0, now -1) is deleted as
    // well.
    if (heading != nullptr && --heading->refCount <= 0) {
        Kiv_TupleHeadingDelete(heading);
    }
}

// The attribute stays the heading's. An index out of range, such as -1 or the size itself, panics
// instead of returning NULL.
Kiv_Attribute *Kiv_TupleHeadingFetch(Kiv_TupleHeading *heading, int index)
{
    if (index < 0 || index >= Kiv_TupleHeadingSize(heading)) {
        Tcl_Panic("Kiv_TupleHeadingFetch: out of bounds access at offset \"%d\"", index);
    }
    return heading->start[index];
}

// Translates the -1 of the index lookup into the end iterator, so a result must be compared with
// finish before it is dereferenced.
Kiv_TupleHeadingIter Kiv_TupleHeadingFind(Kiv_TupleHeading *heading, const char *name)
{
    int index = indexOfName(heading, name);
    return index >= 0 ? heading->start + index : heading->finish;
}

int Kiv_TupleHeadingIndexOf(Kiv_TupleHeading *heading, const char *name)
{
    return indexOfName(heading, name);
}

Kiv_TupleHeadingIter Kiv_TupleHeadingPushBack(Kiv_TupleHeading *heading, Kiv_Attribute *attr)
{
    // Room is checked before the name, so a push into a full heading panics even if the name would
    // have been refused.
    if (heading->finish >= heading->endStorage) {
        Tcl_Panic("Kiv_TupleHeadingPushBack: overflow");
    }
    int isNew;
    // One call both looks the name up and enters it. When the name is present the table is left as
    // it was, so a refusal changes nothing.
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&heading->nameIndex, attr->name, &isNew);
    if (!isNew) {
        return heading->finish;
    }
    // finish has not moved yet, so the size is the index the new attribute is about to get: 0 for
    // the first one.
    setEntryIndex(entry, Kiv_TupleHeadingSize(heading));
    *heading->finish = attr;
    // Returns the old finish, which now addresses the new attribute and lies one before the finish
    // that holds after the call.
    return heading->finish++;
}

// Keeps the position and the size, so indices that others hold into this heading still fit; the
// old attribute is deleted and pointers to it become invalid.
Kiv_TupleHeadingIter Kiv_TupleHeadingStore(Kiv_TupleHeading *heading, Kiv_TupleHeadingIter pos,
                                           Kiv_Attribute *newAttr)
{
    if (pos < heading->start || pos >= heading->finish) {
        Tcl_Panic("Kiv_TupleHeadingStore: out of bounds access at offset \"%d\"",
                  static_cast<int>(pos - heading->start));
    }
    // Refused even when the new name is the old one: the caller reports it.
    int isNew;
    // The new name is entered before the old one is removed, so a clash is found while the heading
    // is still unchanged.
    Tcl_HashEntry *newEntry = Tcl_CreateHashEntry(&heading->nameIndex, newAttr->name, &isNew);
    if (!isNew) {
        return heading->finish;
    }
    Kiv_Attribute *oldAttr = *pos;
    Tcl_HashEntry *oldEntry = Tcl_FindHashEntry(&heading->nameIndex, oldAttr->name);
    // Each attribute in the array must have an entry under its name; a miss means that array and
    // table have come apart.
    if (oldEntry == nullptr) {
        Tcl_Panic("Kiv_TupleHeadingStore: cannot find attribute name, \"%s\", in hash table", oldAttr->name);
    }
    unsigned index = static_cast<unsigned>(pos - heading->start);
    // The entry must also point back at this position, or lookups by name would already be giving
    // another attribute.
    if (static_cast<unsigned>(indexOfEntry(oldEntry)) != index) {
        Tcl_Panic("Kiv_TupleHeadingStore: inconsistent index, expected %u, got %u", index,
                  static_cast<unsigned>(indexOfEntry(oldEntry)));
    }
    // Removing one entry does not move the others, so newEntry is still valid when its index is
    // set below.
    Tcl_DeleteHashEntry(oldEntry);
    Kiv_AttributeDelete(oldAttr);
    *pos = newAttr;
    // Until here the new entry existed without an index; it takes over the position of the
    // attribute it replaces.
    setEntryIndex(newEntry, static_cast<int>(index));
    return pos;
}

// Range and room are checked before the first copy, and breaking either panics. A name clash is an
// ordinary result instead: it returns 0 and leaves the copies made so far in dest.
int Kiv_TupleHeadingAppend(Kiv_TupleHeading *src, Kiv_TupleHeadingIter first, Kiv_TupleHeadingIter last,
                           Kiv_TupleHeading *dest)
{
    if (first < src->start || first > src->finish) {
        Tcl_Panic("Kiv_TupleHeadingAppend: out of bounds access at source offset \"%d\"",
                  static_cast<int>(first - src->start));
    }
    if (last < first || last > src->finish) {
        Tcl_Panic("Kiv_TupleHeadingAppend: out of bounds access at source offset \"%d\"",
                  static_cast<int>(last - src->start));
    }
    // Counts every attribute of the range, including ones whose names would clash, so dest needs
    // room for the whole range.
    if (last - first > dest->endStorage - dest->finish) {
        Tcl_Panic("Kiv_TupleHeadingAppend: overflow of destination");
    }
    for (; first != last; ++first) {
        if (!pushCopy(dest, *first)) {
            return 0;
        }
    }
    return 1;
}

// The copy has capacity for exactly its own attributes and cannot be pushed to; a caller that
// wants to add some uses the extending form.
Kiv_TupleHeading *Kiv_TupleHeadingDup(Kiv_TupleHeading *heading)
{
    return Kiv_TupleHeadingExtend(heading, 0);
}

// The extra room is left empty for the caller to fill: 3 attributes and a count of 2 give size 3
// and capacity 5.
Kiv_TupleHeading *Kiv_TupleHeadingExtend(Kiv_TupleHeading *heading, int count)
{
    Kiv_TupleHeading *newHeading = Kiv_TupleHeadingNew(Kiv_TupleHeadingSize(heading) + count);
    int appended = Kiv_TupleHeadingAppend(heading, heading->start, heading->finish, newHeading);
    // Cannot clash, since the names of one heading are distinct and the destination started empty.
    KIV_ASSERT(appended);
    return newHeading;
}

// The result follows the order of attrs, not of the heading: {a, b, c} with indices 2 0 gives {c,
// a}. The indices must be in range, or the fetch panics, and distinct, or the same name would be
// pushed twice.
Kiv_TupleHeading *Kiv_TupleHeadingSubset(Kiv_TupleHeading *heading, Kiv_IntVector *attrs)
{
    Kiv_TupleHeading *newHeading = Kiv_TupleHeadingNew(Kiv_IntVectorSize(attrs));
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(attrs); it != Kiv_IntVectorEnd(attrs); ++it) {
        Kiv_Attribute *copy = Kiv_AttributeDup(Kiv_TupleHeadingFetch(heading, *it));
        Kiv_TupleHeadingIter hIter = Kiv_TupleHeadingPushBack(newHeading, copy);
        KIV_ASSERT(hIter != Kiv_TupleHeadingEnd(newHeading));
    }
    return newHeading;
}

Kiv_TupleHeading *Kiv_TupleHeadingUnion(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    // The owner deletes the result on the early return, and with it the attributes copied before
    // the clash.
    kiv::OwnedHeading result(Kiv_TupleHeadingNew(Kiv_TupleHeadingSize(h1) + Kiv_TupleHeadingSize(h2)));
    if (!Kiv_TupleHeadingAppend(h1, h1->start, h1->finish, result.get()) ||
        !Kiv_TupleHeadingAppend(h2, h2->start, h2->finish, result.get())) {
        return nullptr;
    }
    return result.release();
}

// The result lists all of h1 in order, then the unpaired attributes of h2. For h1 {a, b}, h2 {b,
// c} and the pair 1-1, kept2 is 0 1, the result {a, b, c} and the map -1 2.
Kiv_TupleHeading *Kiv_TupleHeadingJoin(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap,
                                       Kiv_IntVector **attrMap, Kiv_ErrorInfo *errInfo)
{
    *attrMap = nullptr;
    // 1 for each attribute of h2 that takes part in no pair: these are kept.
    Kiv_IntVector *kept2 = Kiv_JoinMapAttrMap(joinMap, 1, Kiv_TupleHeadingSize(h2));
    kiv::OwnedHeading result(Kiv_TupleHeadingNew(Kiv_TupleHeadingSize(h1) + countKept(kept2)));
    // The return value needs no test: h1's names are distinct and the result is still empty.
    Kiv_TupleHeadingAppend(h1, h1->start, h1->finish, result.get());
    Kiv_IntVector *map = Kiv_IntVectorNew(Kiv_TupleHeadingSize(h2), -1);
    // Fails when an attribute of h2 outside the pairs has the name of one in h1, for instance the
    // same name with another type in a natural join.
    bool ok = appendKept(h2, kept2, result.get(), map, errInfo);
    // The flags are done with on either outcome, so they are freed before the result is tested.
    Kiv_IntVectorDelete(kept2);
    if (!ok) {
        Kiv_IntVectorDelete(map);
        return nullptr;
    }
    *attrMap = map;
    return result.release();
}

// For h1 {a, b}, h2 {b, c} and the pair 1-1 the flags are 1 0 and 0 1, the result is {a, c}, map1
// is 0 -1 and map2 is -1 1.
Kiv_TupleHeading *Kiv_TupleHeadingCompose(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap,
                                          Kiv_IntVector **attrMap1, Kiv_IntVector **attrMap2,
                                          Kiv_ErrorInfo *errInfo)
{
    *attrMap1 = nullptr;
    *attrMap2 = nullptr;
    Kiv_IntVector *kept1 = Kiv_JoinMapAttrMap(joinMap, 0, Kiv_TupleHeadingSize(h1));
    Kiv_IntVector *kept2 = Kiv_JoinMapAttrMap(joinMap, 1, Kiv_TupleHeadingSize(h2));
    kiv::OwnedHeading result(Kiv_TupleHeadingNew(countKept(kept1) + countKept(kept2)));
    Kiv_IntVector *map1 = Kiv_IntVectorNew(Kiv_TupleHeadingSize(h1), -1);
    Kiv_IntVector *map2 = Kiv_IntVectorNew(Kiv_TupleHeadingSize(h2), -1);
    // h1 goes into an empty heading and cannot clash; the failure comes from an unpaired attribute
    // of h2 named like an unpaired one of h1.
    bool ok = appendKept(h1, kept1, result.get(), map1, errInfo) &&
              appendKept(h2, kept2, result.get(), map2, errInfo);
    Kiv_IntVectorDelete(kept1);
    Kiv_IntVectorDelete(kept2);
    if (!ok) {
        // The caller's two map pointers are set on success alone, so after a clash they are still
        // NULL and there is nothing for the caller to free.
        Kiv_IntVectorDelete(map1);
        Kiv_IntVectorDelete(map2);
        return nullptr;
    }
    *attrMap1 = map1;
    *attrMap2 = map2;
    return result.release();
}

// Keeps h1's order. An attribute counts as common when name and type both agree; the same name
// with different types is left out without an error.
Kiv_TupleHeading *Kiv_TupleHeadingIntersect(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    // A first pass with no join map merely counts, which gives the exact capacity; the loop below
    // applies the same test and so cannot overflow it.
    Kiv_TupleHeading *result = Kiv_TupleHeadingNew(Kiv_TupleHeadingCommonAttributes(h1, h2, nullptr));
    for (Kiv_TupleHeadingIter it = h1->start; it != h1->finish; ++it) {
        Kiv_TupleHeadingIter other = Kiv_TupleHeadingFind(h2, (*it)->name);
        if (other != h2->finish && Kiv_AttributeEqual(*it, *other)) {
            pushCopy(result, *other);
        }
    }
    return result;
}

int Kiv_TupleHeadingEqual(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    if (h1 == h2) {
        return 1;
    }
    // With equal sizes and distinct names, finding each attribute of h1 in h2 is enough; no check
    // in the other direction is needed.
    if (Kiv_TupleHeadingSize(h1) != Kiv_TupleHeadingSize(h2)) {
        return 0;
    }
    // Headings built alike list their names in the same order: compare
    // position by position while the names agree, by name from the first
    // position where they do not. Names of one heading are distinct, so a
    // name found at its own position is the one a lookup would find.
    Kiv_TupleHeadingIter it = h1->start;
    for (Kiv_TupleHeadingIter same = h2->start; it != h1->finish; ++it, ++same) {
        if (!kiv::sameAttributeName(*it, *same)) {
            break;
        }
        // No other attribute of h2 can have this name, so a differing type here settles the
        // answer.
        if (!kiv::sameAttributeType(*it, *same)) {
            return 0;
        }
    }
    // Goes on from where the first loop stopped. For {a, b, c} and {a, c, b}, a is matched by
    // position, then b and c by name.
    for (; it != h1->finish; ++it) {
        Kiv_TupleHeadingIter other = Kiv_TupleHeadingFind(h2, (*it)->name);
        if (other == h2->finish || !Kiv_AttributeEqual(*it, *other)) {
            return 0;
        }
    }
    return 1;
}

// Pairs are added in h1's order, h1's index first. Without a join map the call just counts.
int Kiv_TupleHeadingCommonAttributes(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap)
{
    int count = 0;
    for (Kiv_TupleHeadingIter it = h1->start; it != h1->finish; ++it) {
        Kiv_TupleHeadingIter other = Kiv_TupleHeadingFind(h2, (*it)->name);
        if (other != h2->finish && Kiv_AttributeEqual(*it, *other)) {
            ++count;
            if (joinMap != nullptr) {
                Kiv_JoinMapAddAttrMapping(joinMap, static_cast<int>(it - h1->start),
                                          static_cast<int>(other - h2->start));
            }
        }
    }
    return count;
}

Kiv_IntVector *Kiv_TupleHeadingNewOrderMap(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    // Equality is a precondition: it ensures that each lookup below finds its name, so the map
    // holds no -1.
    KIV_ASSERT(Kiv_TupleHeadingEqual(h1, h2));
    if (h1 == h2) {
        return nullptr;
    }
    Kiv_IntVector *map = Kiv_IntVectorNew(Kiv_TupleHeadingSize(h1), 0);
    bool identity = true;
    int i = 0;
    // For h1 {a, b, c} and h2 {c, a, b} the map is 1 2 0.
    for (Kiv_TupleHeadingIter it = h1->start; it != h1->finish; ++it, ++i) {
        int index = Kiv_TupleHeadingIndexOf(h2, (*it)->name);
        Kiv_IntVectorStore(map, i, index);
        identity = identity && index == i;
    }
    // Two separate headings in the same order also give NULL, so callers have one test for needing
    // no reordering.
    if (identity) {
        Kiv_IntVectorDelete(map);
        return nullptr;
    }
    return map;
}

// Rewrites the vector in place, so afterwards its indices are valid for `other` and no longer for
// `heading`. With {a, b} and {b, a}, index 0 becomes 1. Types are not compared.
void Kiv_TupleHeadingMapIndices(Kiv_TupleHeading *heading, Kiv_IntVector *attrs, Kiv_TupleHeading *other)
{
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(attrs); it != Kiv_IntVectorEnd(attrs); ++it) {
        int newIndex = Kiv_TupleHeadingIndexOf(other, Kiv_TupleHeadingFetch(heading, *it)->name);
        KIV_ASSERT(newIndex != -1);
        *it = newIndex;
    }
}

Kiv_TupleHeading *Kiv_TupleHeadingNewFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_ErrorInfo *errInfo)
{
    return kiv::headingFromItem(interp, kiv::ListItem::reusedArg(obj), errInfo, 0);
}

int Kiv_TupleHeadingScan(Kiv_TupleHeading *heading, Kiv_AttributeTypeScanFlags *flags)
{
    // The record must be fresh: a second scan into it would overwrite the pointer to the first
    // array.
    KIV_ASSERT(flags->flags.compoundFlags.flags == NULL);
    const int size = Kiv_TupleHeadingSize(heading);
    Kiv_AttributeTypeScanFlags *attrFlags = kiv::newScanArray<Kiv_AttributeTypeScanFlags>(size);
    flags->flags.compoundFlags.count = size;
    // The record keeps the start of the array, while the local pointer is stepped through it
    // below.
    flags->flags.compoundFlags.flags = attrFlags;

    int length = 0;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(heading); it != Kiv_TupleHeadingEnd(heading);
         ++it, ++attrFlags) {
        attrFlags->attrType = (*it)->attrType;
        length += Kiv_AttributeScanName(*it, attrFlags);
        length += Kiv_AttributeScanType(*it, attrFlags);
        // Makes room for the blanks that the conversion writes after the name and after the type,
        // including the last one, which it then drops.
        length += kiv::pairBlanks;
    }
    return length;
}

int Kiv_TupleHeadingConvert(Kiv_TupleHeading *h, char *dst, Kiv_AttributeTypeScanFlags *flags)
{
    // The records must come from a scan of this heading; they are matched to the attributes purely
    // by position.
    KIV_ASSERT(flags->flags.compoundFlags.count == Kiv_TupleHeadingSize(h));
    Kiv_AttributeTypeScanFlags *attrFlags = flags->flags.compoundFlags.flags;
    char *out = dst;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(h); it != Kiv_TupleHeadingEnd(h); ++it, ++attrFlags) {
        out += Kiv_AttributeConvertName(*it, out, attrFlags);
        *out++ = ' ';
        out += Kiv_AttributeConvertType(*it, out, attrFlags);
        *out++ = ' ';
    }
    // The blank after the last attribute was written but is not part of the form.
    if (out != dst) {
        --out;
    }
    return static_cast<int>(out - dst);
}

char *Kiv_TupleHeadingStringOf(Kiv_TupleHeading *heading)
{
    kiv::ScanRecords records(Tuple_Type);
    // The scan must run first: it fills the records that the conversion reads and gives the size
    // of the buffer. The bound may exceed the text, whose true length the conversion returns.
    const int bound = Kiv_TupleHeadingScan(heading, &records.type);
    kiv::BoundedText text(bound);
    text.piece(bound, [&](char *out) { return Kiv_TupleHeadingConvert(heading, out, &records.type); });
    return text.finish();
}

Kiv_IntVector *Kiv_TupleHeadingAttrsFromObj(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *names)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, names, &objc, &objv) != TCL_OK) {
        return nullptr;
    }
    return Kiv_TupleHeadingAttrsFromVect(heading, interp, objc, objv);
}

// Indices come in order of first appearance: for heading {a, b, c} the names c a c give 2 0. One
// unknown name discards the whole vector.
Kiv_IntVector *Kiv_TupleHeadingAttrsFromVect(Kiv_TupleHeading *heading, Tcl_Interp *interp, int objc,
                                             Tcl_Obj *const objv[])
{
    // objc entries are enough, since each name adds at most one index.
    Kiv_IntVector *attrs = Kiv_IntVectorNewEmpty(objc);
    // Marks instead of a search of the vector per name: lists may be long.
    kiv::Scratch<char> listed(static_cast<size_t>(Kiv_TupleHeadingSize(heading)), 0);
    for (int i = 0; i < objc; ++i) {
        int index = Kiv_TupleHeadingIndexOf(heading, Tcl_GetString(objv[i]));
        if (index < 0) {
            kiv::reportError(interp, nullptr, KIV_ERR_UNKNOWN_ATTR, objv[i]);
            Kiv_IntVectorDelete(attrs);
            return nullptr;
        }
        if (!listed[index]) {
            listed[index] = 1;
            Kiv_IntVectorPushBack(attrs, index);
        }
    }
    return attrs;
}

} // extern "C"

namespace kiv {

Kiv_TupleHeading *headingFromItem(Tcl_Interp *interp, const ListItem &list, Kiv_ErrorInfo *errInfo, int depth)
{
    ListItems items;
    if (items.split(interp, list) != TCL_OK) {
        return nullptr;
    }
    if (items.size() % 2 != 0) {
        kiv::reportError(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, ItemObj(list).get());
        return nullptr;
    }
    // Two items make one attribute, so 6 items give capacity 3. The owner frees the attributes
    // parsed so far when a later pair fails.
    kiv::OwnedHeading heading(Kiv_TupleHeadingNew(items.size() / 2));
    for (int i = 0; i < items.size(); i += 2) {
        Kiv_Attribute *attr = attributeFromItems(interp, items[i], items[i + 1], errInfo, depth);
        if (attr == nullptr) {
            return nullptr;
        }
        if (Kiv_TupleHeadingPushBack(heading.get(), attr) == Kiv_TupleHeadingEnd(heading.get())) {
            // A refused attribute still belongs to this function, and the message takes its name,
            // so it is reported before it is deleted.
            kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_ATTR, attr->name);
            Kiv_AttributeDelete(attr);
            return nullptr;
        }
    }
    return heading.release();
}

// Bounded by the nesting limit that every heading was built under.
int headingDepth(Kiv_TupleHeading *heading)
{
    int depth = 0;
    for (Kiv_TupleHeadingIter it = heading->start; it != heading->finish; ++it) {
        // A scalar attribute has no heading and adds nothing. For a tuple type holding a relation
        // type of scalars, the innermost heading gives 0, the tuple's 1 and the outer one 2.
        if ((*it)->heading != nullptr) {
            depth = std::max(depth, 1 + headingDepth((*it)->heading));
        }
    }
    return depth;
}

} // namespace kiv

// Tuples: a reference-counted heading plus one value object per attribute,
// stored right behind the record. This file owns the tuple's life cycle, its
// copies, value update, and tuple equality and hashing.
#include "kiv_tuple.h"

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

// The slots exist for the heading's whole capacity, so that a tuple can be
// made on a heading that its builder is still filling. The first `filled`
// slots are left for the caller to fill at once (with placeValue); the
// others start NULL.
Kiv_Tuple *newTuple(Kiv_TupleHeading *heading, int filled = 0, bool attempt = false)
{
    const int capacity = Kiv_TupleHeadingCapacity(heading);
    KIV_ASSERT(filled <= capacity);
    const size_t bytes = sizeof(Kiv_Tuple) + sizeof(Tcl_Obj *) * static_cast<size_t>(capacity);
    void *block = attempt ? kiv::tryAlloc(bytes) : kiv::alloc(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    Kiv_Tuple *tuple = static_cast<Kiv_Tuple *>(block);
    tuple->refCount = 0;
    tuple->heading = heading;
    ++heading->refCount;
    tuple->values = reinterpret_cast<Tcl_Obj **>(tuple + 1);
    for (int i = filled; i < capacity; ++i) {
        tuple->values[i] = nullptr;
    }
    return tuple;
}

// Fills a slot of a new tuple that newTuple left unset.
void placeValue(Tcl_Obj **slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    *slot = value;
}

// Whether the two headings hold the same names at the same positions, so
// that values of equal names share an index. Names of one heading are
// distinct, so a name met at the same position cannot stand elsewhere too.
bool samePositions(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2)
{
    if (h1 == h2) {
        return true;
    }
    if (Kiv_TupleHeadingSize(h1) != Kiv_TupleHeadingSize(h2)) {
        return false;
    }
    Kiv_TupleHeadingIter it2 = Kiv_TupleHeadingBegin(h2);
    for (Kiv_TupleHeadingIter it1 = Kiv_TupleHeadingBegin(h1); it1 != Kiv_TupleHeadingEnd(h1); ++it1, ++it2) {
        if (!kiv::sameAttributeName(*it1, *it2)) {
            return false;
        }
    }
    return true;
}

// Stores `value` in `slot`; the new reference is taken first, so storing the
// object that the slot already holds keeps it alive.
void storeValue(Tcl_Obj **slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    if (*slot != nullptr) {
        Tcl_DecrRefCount(*slot);
    }
    *slot = value;
}

} // namespace

namespace kiv {

Kiv_Tuple *tupleTryNew(Kiv_TupleHeading *heading)
{
    return newTuple(heading, 0, true);
}

unsigned int tupleHashTo(Kiv_Tuple *tuple, int levels)
{
    // A sum of per-attribute terms does not depend on attribute order; the
    // name enters each term so that equal values under different names stay apart.
    unsigned int hash = 0;
    Kiv_TupleHeadingIter begin = Kiv_TupleHeadingBegin(tuple->heading);
    for (Kiv_TupleHeadingIter it = begin; it != Kiv_TupleHeadingEnd(tuple->heading); ++it) {
        unsigned int valueHash = attributeHashValue(*it, tuple->values[it - begin], levels);
        hash += mixHash(valueHash + (*it)->nameHash);
    }
    return hash;
}

} // namespace kiv

extern "C" {

Kiv_Tuple *Kiv_TupleNew(Kiv_TupleHeading *heading)
{
    return newTuple(heading);
}

void Kiv_TupleDelete(Kiv_Tuple *tuple)
{
    if (tuple == nullptr) {
        return;
    }
    KIV_ASSERT(tuple->refCount <= 0);
    // Slots past the size are null unless a builder failed half way; walking
    // the capacity releases those too.
    Kiv_TupleHeading *heading = tuple->heading;
    Tcl_Obj **values = tuple->values;
    const int capacity = Kiv_TupleHeadingCapacity(heading);
    for (int i = 0; i < capacity; ++i) {
        if (values[i] != nullptr) {
            Tcl_DecrRefCount(values[i]);
        }
    }
    if (--heading->refCount <= 0) {
        Kiv_TupleHeadingDelete(heading);
    }
    kiv::free(tuple);
}

void Kiv_TupleUnreference(Kiv_Tuple *tuple)
{
    if (tuple != nullptr && --tuple->refCount <= 0) {
        Kiv_TupleDelete(tuple);
    }
}

Kiv_Tuple *Kiv_TupleDupShallow(Kiv_Tuple *tuple)
{
    const int degree = Kiv_TupleDegree(tuple);
    Kiv_Tuple *dup = newTuple(tuple->heading, degree);
    for (int i = 0; i < degree; ++i) {
        placeValue(dup->values + i, tuple->values[i]);
    }
    return dup;
}

Kiv_Tuple *Kiv_TupleDup(Kiv_Tuple *tuple)
{
    Kiv_Tuple *dup = newTuple(Kiv_TupleHeadingNew(Kiv_TupleDegree(tuple)));
    int copied = Kiv_TupleCopy(tuple, Kiv_TupleHeadingBegin(tuple->heading), Kiv_TupleHeadingEnd(tuple->heading),
                               dup);
    // The names of one heading are distinct, so the copy cannot clash.
    KIV_ASSERT(copied);
    return dup;
}

Kiv_Tuple *Kiv_TupleDupOrdered(Kiv_Tuple *tuple, Kiv_TupleHeading *heading, Kiv_IntVector *orderMap)
{
    KIV_ASSERT(Kiv_IntVectorSize(orderMap) == Kiv_TupleHeadingSize(heading));
    const int degree = Kiv_TupleDegree(tuple);
    Kiv_Tuple *dup = newTuple(heading, Kiv_IntVectorSize(orderMap));
    Tcl_Obj **dest = dup->values;
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(orderMap); it != Kiv_IntVectorEnd(orderMap); ++it, ++dest) {
        KIV_ASSERT(*it < degree);
        placeValue(dest, tuple->values[*it]);
    }
    return dup;
}

Kiv_Tuple *Kiv_TupleExtend(Kiv_Tuple *tuple, Kiv_TupleHeading *heading)
{
    KIV_ASSERT(Kiv_TupleHeadingCapacity(heading) >= Kiv_TupleDegree(tuple));
    const int degree = Kiv_TupleDegree(tuple);
    Kiv_Tuple *ext = newTuple(heading, degree);
    for (int i = 0; i < degree; ++i) {
        placeValue(ext->values + i, tuple->values[i]);
    }
    return ext;
}

Kiv_Tuple *Kiv_TupleSubset(Kiv_Tuple *tuple, Kiv_TupleHeading *heading, Kiv_IntVector *attrs)
{
    KIV_ASSERT(Kiv_TupleHeadingCapacity(heading) >= Kiv_IntVectorSize(attrs));
    const int degree = Kiv_TupleDegree(tuple);
    Kiv_Tuple *sub = newTuple(heading, Kiv_IntVectorSize(attrs));
    Tcl_Obj **dest = sub->values;
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(attrs); it != Kiv_IntVectorEnd(attrs); ++it, ++dest) {
        KIV_ASSERT(*it < degree);
        placeValue(dest, tuple->values[*it]);
    }
    return sub;
}

int Kiv_TupleCopy(Kiv_Tuple *src, Kiv_TupleHeadingIter first, Kiv_TupleHeadingIter last, Kiv_Tuple *dest)
{
    const int destStart = Kiv_TupleDegree(dest);
    int ok = Kiv_TupleHeadingAppend(src->heading, first, last, dest->heading);
    // On a clash the attributes appended before it stay; give them their
    // values so the destination holds no attribute without one.
    const int appended = Kiv_TupleDegree(dest) - destStart;
    Tcl_Obj **from = src->values + (first - Kiv_TupleHeadingBegin(src->heading));
    Kiv_TupleCopyValues(from, from + appended, dest->values + destStart);
    return ok;
}

int Kiv_TupleCopyValues(Tcl_Obj **first, Tcl_Obj **last, Tcl_Obj **dest)
{
    int count = 0;
    for (; first != last; ++first, ++dest, ++count) {
        storeValue(dest, *first);
    }
    return count;
}

Tcl_Obj *Kiv_TupleGetAttrValue(Kiv_Tuple *tuple, const char *name)
{
    int index = Kiv_TupleHeadingIndexOf(tuple->heading, name);
    return index < 0 ? nullptr : tuple->values[index];
}

int Kiv_TupleUpdateAttrValue(Kiv_Tuple *tuple, const char *name, Tcl_Obj *value, Kiv_ErrorInfo *errInfo)
{
    if (tuple->refCount >= 2) {
        Tcl_Panic("Kiv_TupleUpdateAttrValue: attempt to update a shared tuple");
    }
    int index = Kiv_TupleHeadingIndexOf(tuple->heading, name);
    if (index < 0) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_UNKNOWN_ATTR, name);
        return 0;
    }
    Kiv_Attribute *attr = Kiv_TupleHeadingFetch(tuple->heading, index);
    Tcl_Obj *converted = Kiv_AttributeConvertValueToType(nullptr, attr, value, errInfo);
    if (converted == nullptr) {
        // Whatever the conversion noted, the caller learns only that the value is bad.
        Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_BAD_VALUE, value);
        return 0;
    }
    storeValue(tuple->values + index, converted);
    return 1;
}

int Kiv_TupleEqual(Kiv_Tuple *t1, Kiv_Tuple *t2)
{
    if (t1 == t2) {
        return 1;
    }
    return Kiv_TupleHeadingEqual(t1->heading, t2->heading) && Kiv_TupleEqualValues(t1, t2);
}

int Kiv_TupleEqualValues(Kiv_Tuple *t1, Kiv_Tuple *t2)
{
    Kiv_TupleHeadingIter begin = Kiv_TupleHeadingBegin(t1->heading);
    if (samePositions(t1->heading, t2->heading)) {
        for (Kiv_TupleHeadingIter it = begin; it != Kiv_TupleHeadingEnd(t1->heading); ++it) {
            if (!kiv::attributeValueEqual(*it, t1->values[it - begin], t2->values[it - begin])) {
                return 0;
            }
        }
        return 1;
    }
    for (Kiv_TupleHeadingIter it = begin; it != Kiv_TupleHeadingEnd(t1->heading); ++it) {
        int i2 = Kiv_TupleHeadingIndexOf(t2->heading, (*it)->name);
        KIV_ASSERT(i2 >= 0);
        if (!kiv::attributeValueEqual(*it, t1->values[it - begin], t2->values[i2])) {
            return 0;
        }
    }
    return 1;
}

unsigned int Kiv_TupleHash(Kiv_Tuple *tuple)
{
    return kiv::tupleHashTo(tuple, kiv::hashedNestingLevels);
}

int Kiv_TupleAttrEqual(Kiv_Tuple *keyTuple1, Kiv_IntVector *keyAttrs1, Kiv_Tuple *keyTuple2,
                       Kiv_IntVector *keyAttrs2)
{
    KIV_ASSERT(Kiv_IntVectorSize(keyAttrs1) == Kiv_IntVectorSize(keyAttrs2));
    Kiv_IntVectorIter indexIter2 = Kiv_IntVectorBegin(keyAttrs2);
    for (Kiv_IntVectorIter indexIter1 = Kiv_IntVectorBegin(keyAttrs1); indexIter1 != Kiv_IntVectorEnd(keyAttrs1);
         ++indexIter1, ++indexIter2) {
        KIV_ASSERT(*indexIter1 < Kiv_TupleDegree(keyTuple1));
        KIV_ASSERT(*indexIter2 < Kiv_TupleDegree(keyTuple2));
        Kiv_TupleHeadingIter hiter1 = Kiv_TupleHeadingBegin(keyTuple1->heading) + *indexIter1;
        KIV_ASSERT(kiv::sameAttributeType(*hiter1, *(Kiv_TupleHeadingBegin(keyTuple2->heading) + *indexIter2)));
        if (!kiv::attributeValueEqual(*hiter1, keyTuple1->values[*indexIter1], keyTuple2->values[*indexIter2])) {
            return 0;
        }
    }
    return 1;
}

unsigned int Kiv_TupleHashAttr(Kiv_Tuple *keyTuple, Kiv_IntVector *keyAttrs)
{
    // Terms are keyed by position in the key, not by name, so that keys of
    // two headings with different names hash alike when their values agree.
    unsigned int hash = 0;
    unsigned int position = 0;
    for (Kiv_IntVectorIter indexIter = Kiv_IntVectorBegin(keyAttrs); indexIter != Kiv_IntVectorEnd(keyAttrs);
         ++indexIter, ++position) {
        KIV_ASSERT(*indexIter < Kiv_TupleDegree(keyTuple));
        Kiv_Attribute *attr = *(Kiv_TupleHeadingBegin(keyTuple->heading) + *indexIter);
        unsigned int valueHash = kiv::attributeHashValue(attr, keyTuple->values[*indexIter]);
        hash += kiv::mixHash(valueHash + position * 0x9e3779b9u);
    }
    return hash;
}

} // extern "C"

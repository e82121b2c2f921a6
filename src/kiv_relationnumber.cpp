// Tag and rank: relations extended by an int attribute that numbers their
// tuples. Tag follows an order vector it is given; rank sorts by one
// attribute once and reads the competition ranks off the runs of equal values.
#include "kiv_relationnumber.h"

#include "kiv_attribute.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"

#include <cstdint>
#include <utility>

namespace {

// A new, empty relation with room for `count` tuples, on a copy of the
// relation's heading with an int attribute `name` appended; NULL with
// DUPLICATE_ATTR noted.
Kiv_Relation *numberedResult(Kiv_Relation *relation, const char *name, int count, Kiv_ErrorInfo *errInfo)
{
    Kiv_Attribute *attr = Kiv_AttributeNewTclType(name, "int");
    KIV_ASSERT(attr != nullptr);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingExtend(relation->heading, 1);
    if (Kiv_TupleHeadingPushBack(heading, attr) == Kiv_TupleHeadingEnd(heading)) {
        Kiv_AttributeDelete(attr);
        Kiv_TupleHeadingDelete(heading);
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUPLICATE_ATTR, name);
        return nullptr;
    }
    Kiv_Relation *result = Kiv_RelationNew(heading);
    Kiv_RelationReserve(result, count);
    return result;
}

// Appends the tuple's values followed by `number`. The source tuples are
// distinct, so their extensions are too.
void pushNumbered(Kiv_Relation *result, Kiv_Tuple *tuple, int number)
{
    Kiv_Tuple *extended = Kiv_TupleExtend(tuple, result->heading);
    Tcl_Obj *value = Tcl_NewIntObj(number);
    Tcl_IncrRefCount(value);
    extended->values[Kiv_TupleDegree(tuple)] = value;
    int added = Kiv_RelationPushBack(result, extended, nullptr);
    KIV_ASSERT(added);
}

Kiv_Tuple *tupleAtOrder(Kiv_Relation *relation, Kiv_IntVector *order, int i)
{
    int position = Kiv_IntVectorFetch(order, i);
    KIV_ASSERT(position >= 0 && position < Kiv_RelationCardinality(relation));
    return Kiv_RelationBegin(relation)[position];
}

// Bottom-up merge sort of `items` (n elements) by `less`, with `scratch` of
// the same size. Unlike an introsort it stays inside its arrays whatever the
// comparison answers.
template <class Less>
void mergeSort(int *items, int *scratch, int n, Less less)
{
    int *from = items;
    int *to = scratch;
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = lo + width < n ? lo + width : n;
            int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int i = lo;
            int j = mid;
            int k = lo;
            while (i < mid && j < hi) {
                to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < mid) {
                to[k++] = from[i++];
            }
            while (j < hi) {
                to[k++] = from[j++];
            }
        }
        std::swap(from, to);
    }
    if (from != items) {
        for (int k = 0; k < n; ++k) {
            items[k] = from[k];
        }
    }
}

} // namespace

extern "C" {

Kiv_Relation *Kiv_RelationTag(Kiv_Relation *relation, const char *attrName, Kiv_IntVector *order,
                              Kiv_ErrorInfo *errInfo)
{
    int count = Kiv_IntVectorSize(order);
    Kiv_Relation *result = numberedResult(relation, attrName, count, errInfo);
    if (result == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        pushNumbered(result, tupleAtOrder(relation, order, i), i);
    }
    return result;
}

Kiv_Relation *Kiv_RelationTagWithin(Kiv_Relation *relation, const char *attrName, Kiv_IntVector *order,
                                    Kiv_IntVector *within, Kiv_ErrorInfo *errInfo)
{
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(within); it != Kiv_IntVectorEnd(within); ++it) {
        KIV_ASSERT(*it >= 0 && *it < Kiv_RelationDegree(relation));
    }
    int count = Kiv_IntVectorSize(order);
    Kiv_Relation *result = numberedResult(relation, attrName, count, errInfo);
    if (result == nullptr) {
        return nullptr;
    }

    // One entry per group of equal within values; its value is the group's
    // next number.
    Tcl_HashTable groups;
    Tcl_InitCustomHashTable(&groups, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashType);
    for (int i = 0; i < count; ++i) {
        Kiv_Tuple *tuple = tupleAtOrder(relation, order, i);
        Kiv_TupleAttrHashKey key = {tuple, within};
        int isNew;
        Tcl_HashEntry *entry = Tcl_CreateHashEntry(&groups, reinterpret_cast<const char *>(&key), &isNew);
        int number = static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry)));
        Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(static_cast<intptr_t>(number + 1)));
        pushNumbered(result, tuple, number);
    }
    Tcl_DeleteHashTable(&groups);
    return result;
}

Kiv_Relation *Kiv_RelationRank(Kiv_Relation *relation, int attrIndex, int descending, const char *newAttrName,
                               Kiv_ErrorInfo *errInfo)
{
    Kiv_Attribute *attr = Kiv_TupleHeadingFetch(relation->heading, attrIndex);
    if (attr->attrType != Tcl_Type) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_BAD_RANK_TYPE, attr->name);
        return nullptr;
    }
    int n = Kiv_RelationCardinality(relation);
    Kiv_Relation *result = numberedResult(relation, newAttrName, n, errInfo);
    if (result == nullptr) {
        return nullptr;
    }
    Kiv_RelationIter tuples = Kiv_RelationBegin(relation);
    auto compare = [&](int p1, int p2) {
        return Kiv_AttributeValueCompare(attr, tuples[p1]->values[attrIndex], tuples[p2]->values[attrIndex]);
    };

    // In ascending order the tuples below a run of equal values are those
    // before the run, and the tuples above it those after it.
    int *sorted = kiv::allocArray<int>(static_cast<size_t>(n));
    int *ranks = kiv::allocArray<int>(static_cast<size_t>(n)); // the sort's scratch until filled
    for (int p = 0; p < n; ++p) {
        sorted[p] = p;
    }
    mergeSort(sorted, ranks, n, [&](int p1, int p2) { return compare(p1, p2) < 0; });
    for (int runStart = 0; runStart < n;) {
        int runEnd = runStart + 1;
        while (runEnd < n && compare(sorted[runStart], sorted[runEnd]) == 0) {
            ++runEnd;
        }
        int rank = 1 + (descending ? n - runEnd : runStart);
        for (int k = runStart; k < runEnd; ++k) {
            ranks[sorted[k]] = rank;
        }
        runStart = runEnd;
    }
    for (int p = 0; p < n; ++p) {
        pushNumbered(result, tuples[p], ranks[p]);
    }
    kiv::free(sorted);
    kiv::free(ranks);
    return result;
}

} // extern "C"

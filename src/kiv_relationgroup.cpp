// Group, ungroup and unwrap at the relation level, and the tuple builders
// that wrap shares with group. Results are new relations on new headings;
// their tuples share the operand's value objects, and each nested value is a
// new "Relation" or "Tuple" object that its result tuple owns.
#include "kiv_relationgroup.h"

#include <climits>
#include <vector>

#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tupleobj.h"

namespace {

using kiv::reserveCount;
using kiv::Scratch;

using kiv::OwnedHeading;
using kiv::OwnedIntVector;
using kiv::OwnedRelation;

const char groupText[] = "group %d tuples";

// An attribute index over a relation, released with its position vectors.
class AttrIndex {
public:
    // False if the limits stop it.
    AttrIndex(Kiv_Relation *relation, Kiv_IntVector *attrs, kiv::Work &work)
        : complete_(kiv::relationIndexByAttrs(&table_, relation, attrs, work))
    {
    }
    ~AttrIndex() { Tcl_DeleteHashTable(&table_); }
    bool complete() const { return complete_; }
    AttrIndex(const AttrIndex &) = delete;
    AttrIndex &operator=(const AttrIndex &) = delete;
    Tcl_HashTable *get() { return &table_; }

private:
    Tcl_HashTable table_;
    bool complete_;
};

// Every position of a heading of `degree` attributes but `skipped`.
Kiv_IntVector *positionsWithout(int degree, int skipped)
{
    Kiv_IntVector *kept = Kiv_IntVectorNewEmpty(degree - 1);
    for (int i = 0; i < degree; ++i) {
        if (i != skipped) {
            Kiv_IntVectorPushBack(kept, i);
        }
    }
    return kept;
}

// What tells ungroup and unwrap apart.
struct Flattening {
    Kiv_AttributeType attrType;
    const Tcl_ObjType *objType;
    Kiv_ErrorCode wrongType;
    const char *clashText;
};

const Flattening ungrouping = {Relation_Type, &Kiv_RelationObjType, KIV_ERR_NOT_A_RELATION,
                               "while ungrouping relation"};
const Flattening unwrapping = {Tuple_Type, &Kiv_TupleObjType, KIV_ERR_NOT_A_TUPLE, "while unwrapping tuple"};

// The tuples that one nested value contributes: the tuples of a relation,
// or the one tuple of a tuple value, which `single` holds so that both are
// ranges. Records stay where they were made while their ranges are walked.
struct NestedTuples {
    Kiv_TupleHeading *heading;
    Kiv_Tuple *const *first;
    Kiv_Tuple *const *last;
    Kiv_Tuple *single;
};

// Reads a stored nested value, converting it back in place if a script made
// it another kind of value. False if it is not a value of the attribute's type.
bool readNested(const Flattening &kind, const Kiv_Attribute *attr, Tcl_Obj *value, NestedTuples *out)
{
    if (Tcl_ConvertToType(nullptr, value, kind.objType) != TCL_OK) {
        return false;
    }
    if (kind.attrType == Relation_Type) {
        Kiv_Relation *relation = Kiv_RelationObjGetRelation(value);
        *out = {relation->heading, Kiv_RelationBegin(relation), Kiv_RelationEnd(relation), nullptr};
    } else {
        out->single = Kiv_TupleObjGetTuple(value);
        out->heading = out->single->heading;
        out->first = &out->single;
        out->last = out->first + 1;
    }
    return Kiv_TupleHeadingEqual(attr->heading, out->heading) != 0;
}

Kiv_Relation *flatten(Kiv_Relation *relation, const char *attrName, const Flattening &kind,
                      Kiv_ErrorInfo *errInfo)
{
    Kiv_TupleHeading *heading = relation->heading;
    const int index = Kiv_TupleHeadingIndexOf(heading, attrName);
    if (index < 0) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_UNKNOWN_ATTR, attrName);
        return nullptr;
    }
    const Kiv_Attribute *attr = Kiv_TupleHeadingFetch(heading, index);
    if (attr->attrType != kind.attrType) {
        Kiv_ErrorInfoSetError(errInfo, kind.wrongType, attrName);
        return nullptr;
    }
    Kiv_TupleHeading *nestedHeading = attr->heading;
    const int degree = Kiv_TupleHeadingSize(heading);
    const int outerCount = degree - 1;

    OwnedIntVector kept(positionsWithout(degree, index));
    OwnedHeading flatHeading(Kiv_TupleHeadingNew(outerCount + Kiv_TupleHeadingSize(nestedHeading)));
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(kept.get()); it != Kiv_IntVectorEnd(kept.get()); ++it) {
        Kiv_TupleHeadingIter placed =
            Kiv_TupleHeadingPushBack(flatHeading.get(), Kiv_AttributeDup(Kiv_TupleHeadingFetch(heading, *it)));
        KIV_ASSERT(placed != Kiv_TupleHeadingEnd(flatHeading.get()));
    }
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(nestedHeading); it != Kiv_TupleHeadingEnd(nestedHeading);
         ++it) {
        Kiv_Attribute *copy = Kiv_AttributeDup(*it);
        if (Kiv_TupleHeadingPushBack(flatHeading.get(), copy) == Kiv_TupleHeadingEnd(flatHeading.get())) {
            Kiv_AttributeDelete(copy);
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUPLICATE_ATTR, kind.clashText);
            return nullptr;
        }
    }

    // Every nested value is read before anything is built, so that a bad one
    // fails the call early and the result can be reserved at its full size.
    // Building converts no object read here: comparing result tuples brings
    // only values of other kinds back to their types.
    Scratch<NestedTuples> nested(static_cast<size_t>(Kiv_RelationCardinality(relation)));
    long long total = 0;
    NestedTuples *slot = nested.data();
    for (Kiv_RelationIter iter = Kiv_RelationBegin(relation); iter != Kiv_RelationEnd(relation); ++iter, ++slot) {
        Tcl_Obj *value = (*iter)->values[index];
        if (!readNested(kind, attr, value, slot)) {
            Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_FORMAT_ERR, value);
            return nullptr;
        }
        total += slot->last - slot->first;
    }

    OwnedRelation result(Kiv_RelationNew(flatHeading.release()));
    Kiv_RelationReserve(result.get(), reserveCount(total));
    Kiv_TupleHeading *resultHeading = result.get()->heading;

    // Nested values whose heading lists its attributes in another order than
    // the attribute's type are placed by name; values from one source share
    // a heading, so the last map serves the next value as a rule.
    OwnedIntVector identity(Kiv_IntVectorNew(Kiv_TupleHeadingSize(nestedHeading), 0));
    Kiv_IntVectorFillConsecutive(identity.get(), 0);
    OwnedIntVector orderMap;
    Kiv_TupleHeading *mappedHeading = nullptr;

    slot = nested.data();
    for (Kiv_RelationIter iter = Kiv_RelationBegin(relation); iter != Kiv_RelationEnd(relation); ++iter, ++slot) {
        if (slot->first == slot->last) {
            continue;
        }
        Kiv_IntVector *placement = identity.get();
        if (slot->heading != nestedHeading) {
            if (slot->heading != mappedHeading) {
                orderMap.reset(Kiv_TupleHeadingNewOrderMap(nestedHeading, slot->heading));
                mappedHeading = slot->heading;
            }
            if (orderMap.get() != nullptr) {
                placement = orderMap.get();
            }
        }
        for (Kiv_Tuple *const *inner = slot->first; inner != slot->last; ++inner) {
            Kiv_Tuple *flat = Kiv_TupleNew(resultHeading);
            kiv::copyValuesAt(*iter, kept.get(), flat, 0);
            kiv::copyValuesAt(*inner, placement, flat, outerCount);
            // Two outer tuples that agree outside the attribute may share a
            // nested tuple; the push keeps the first and drops the repeat.
            Kiv_RelationPushBack(result.get(), flat, nullptr);
        }
    }
    return result.release();
}

} // namespace

namespace kiv {

Kiv_TupleHeading *nestingHeading(Kiv_TupleHeading *heading, const Kiv_IntVector *kept, Kiv_Attribute *nested)
{
    Kiv_TupleHeading *grpHeading = Kiv_TupleHeadingNew(Kiv_IntVectorSize(kept) + 1);
    for (Kiv_IntVectorIter ivIter = Kiv_IntVectorBegin(kept); ivIter != Kiv_IntVectorEnd(kept); ++ivIter) {
        KIV_ASSERT(*ivIter < Kiv_TupleHeadingSize(heading));
        Kiv_TupleHeadingIter placed =
            Kiv_TupleHeadingPushBack(grpHeading, Kiv_AttributeDup(Kiv_TupleHeadingFetch(heading, *ivIter)));
        KIV_ASSERT(placed != Kiv_TupleHeadingEnd(grpHeading));
    }
    Kiv_TupleHeadingIter grpAttrIter = Kiv_TupleHeadingPushBack(grpHeading, nested);
    KIV_ASSERT(grpAttrIter != Kiv_TupleHeadingEnd(grpHeading));
    return grpHeading;
}

void copyValuesAt(Kiv_Tuple *srcTuple, const Kiv_IntVector *positions, Kiv_Tuple *dest, int destFirst)
{
    KIV_ASSERT(destFirst + Kiv_IntVectorSize(positions) <= Kiv_TupleHeadingCapacity(dest->heading));
    Tcl_Obj **slot = dest->values + destFirst;
    for (Kiv_IntVectorIter gaIter = Kiv_IntVectorBegin(positions); gaIter != Kiv_IntVectorEnd(positions);
         ++gaIter, ++slot) {
        KIV_ASSERT(*gaIter < Kiv_TupleDegree(srcTuple));
        Tcl_Obj *value = srcTuple->values[*gaIter];
        Tcl_IncrRefCount(value);
        if (*slot != nullptr) {
            Tcl_DecrRefCount(*slot);
        }
        *slot = value;
    }
}

void appendNestingTuple(Kiv_Relation *result, Kiv_Tuple *src, const Kiv_IntVector *kept, Tcl_Obj *nested)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(result->heading);
    copyValuesAt(src, kept, tuple, 0);
    const int last = Kiv_IntVectorSize(kept);
    KIV_ASSERT(last < Kiv_TupleHeadingCapacity(result->heading));
    Tcl_IncrRefCount(nested);
    tuple->values[last] = nested;
    int status = Kiv_RelationPushBack(result, tuple, nullptr);
    KIV_ASSERT(status != 0);
}

Kiv_Relation *relationGroup(Kiv_Relation *relation, const char *newName, Kiv_IntVector *attrs, Work &work)
{
    Kiv_TupleHeading *heading = relation->heading;
    const int cardinality = Kiv_RelationCardinality(relation);
    for (Kiv_IntVectorIter ivIter = Kiv_IntVectorBegin(attrs); ivIter != Kiv_IntVectorEnd(attrs); ++ivIter) {
        KIV_ASSERT(*ivIter < Kiv_TupleHeadingSize(heading));
    }
    // Sorts attrs, so the nested heading lists the grouped attributes in
    // the operand's order.
    OwnedIntVector remaining(Kiv_IntVectorSetComplement(attrs, Kiv_TupleHeadingSize(heading)));
    Kiv_Attribute *nested = Kiv_AttributeNewRelationType(newName, Kiv_TupleHeadingSubset(heading, attrs));
    Kiv_TupleHeading *innerHeading = nested->heading;
    OwnedRelation result(Kiv_RelationNew(nestingHeading(heading, remaining.get(), nested)));

    AttrIndex index(relation, remaining.get(), work);
    if (!index.complete()) {
        return nullptr;
    }
    Tcl_HashTable *table = index.get();
    if (!relationTryReserve(result.get(), table->numEntries)) {
        work.outOfMemory(groupText, cardinality);
        return nullptr;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(table, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        Kiv_IntVector *tupindex = static_cast<Kiv_IntVector *>(Tcl_GetHashValue(entry));
        KIV_ASSERT(Kiv_IntVectorSize(tupindex) != 0);
        OwnedRelation inner(Kiv_RelationNew(innerHeading));
        if (!relationTryReserve(inner.get(), Kiv_IntVectorSize(tupindex))) {
            work.outOfMemory(groupText, cardinality);
            return nullptr;
        }
        for (Kiv_IntVectorIter ivIter = Kiv_IntVectorBegin(tupindex); ivIter != Kiv_IntVectorEnd(tupindex);
             ++ivIter) {
            KIV_ASSERT(*ivIter < cardinality);
            Kiv_Tuple *innerTuple = tupleTryNew(innerHeading);
            if (innerTuple == nullptr) {
                work.outOfMemory(groupText, cardinality);
                return nullptr;
            }
            copyValuesAt(Kiv_RelationBegin(relation)[*ivIter], attrs, innerTuple, 0);
            // Tuples that agree on the remaining attributes differ in the
            // grouped ones, so none of these is a repeat; the room is there.
            Kiv_RelationPushBackDistinct(inner.get(), innerTuple);
        }
        const Kiv_TupleAttrHashKey *key =
            reinterpret_cast<const Kiv_TupleAttrHashKey *>(Tcl_GetHashKey(table, entry));
        appendNestingTuple(result.get(), key->tuple, remaining.get(), Kiv_RelationObjNew(inner.release()));
        if (!work.step(Kiv_IntVectorSize(tupindex))) {
            return nullptr;
        }
    }
    return result.release();
}

} // namespace kiv

extern "C" {

Kiv_Relation *Kiv_RelationGroup(Kiv_Relation *relation, const char *newName, Kiv_IntVector *attrs)
{
    kiv::Work work(nullptr);
    return work.orPanic(kiv::relationGroup(relation, newName, attrs, work), "Kiv_RelationGroup");
}

Kiv_Relation *Kiv_RelationUngroup(Kiv_Relation *relation, const char *attrName, Kiv_ErrorInfo *errInfo)
{
    return flatten(relation, attrName, ungrouping, errInfo);
}

Kiv_Relation *Kiv_RelationUnwrap(Kiv_Relation *relation, const char *attrName, Kiv_ErrorInfo *errInfo)
{
    return flatten(relation, attrName, unwrapping, errInfo);
}

} // extern "C"

/*
 * Relation values: a heading, the tuple vector in insertion order and the
 * tuple index that keeps the body free of duplicates; the relation-level
 * operators built on them, and the string builders of relation forms.
 */
#ifndef KIV_RELATION_H
#define KIV_RELATION_H

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Kiv_Tuple **Kiv_RelationIter;

/*
 * The index is built lazily. Operators whose result tuples are distinct by
 * construction append them unindexed (Kiv_RelationPushBackDistinct), and a
 * result that is only counted, listed or written never pays for an index.
 * The invariant: the index holds one entry for each of the first
 * index.numEntries tuples of the vector and none for the others, so it is
 * incomplete exactly when index.numEntries < cardinality.
 * Kiv_RelationEnsureIndex completes it. Every reader or writer of the index
 * but Kiv_RelationDelete calls it first; code outside kiv_relation that
 * must look at the index does the same.
 * A tuple in the vector holds one reference for its slot, and a second one
 * for its index entry once it is indexed.
 * refCount counts the holders (a "Relation" object, a command handler's
 * argument guard); it is 0 while the relation's builder alone has it. A
 * relation may be changed in place only while no second holder has it.
 */
typedef struct Kiv_Relation {
    Kiv_TupleHeading *heading; /* one reference held */
    Kiv_RelationIter start;    /* NULL until the first allocation */
    Kiv_RelationIter finish;
    Kiv_RelationIter endStorage;
    Tcl_HashTable index;       /* tuple -> position, for the first numEntries tuples */
    int refCount;
} Kiv_Relation;

#define Kiv_RelationDegree(r) Kiv_TupleHeadingSize((r)->heading)
#define Kiv_RelationCardinality(r) ((int)((r)->finish - (r)->start))
#define Kiv_RelationBegin(r) ((r)->start)
#define Kiv_RelationEnd(r) ((r)->finish)

/* Key of the attribute indexes: the values of `attrs` positions of `tuple`.
 * An entry holds a reference on the tuple and none on the vector, which
 * must outlive the table. */
typedef struct Kiv_TupleAttrHashKey {
    Kiv_Tuple *tuple;
    Kiv_IntVector *attrs;
} Kiv_TupleAttrHashKey;

/* Attribute index whose entries hold an integer (0 at creation). */
extern Tcl_HashKeyType tupleAttrHashType;

/* Initialises `table` and fills it with one entry per distinct combination
 * of the values at positions `attrs` among relation's tuples. An entry's key
 * (Tcl_GetHashKey, a Kiv_TupleAttrHashKey *) names the first tuple with
 * those values; its value (Tcl_GetHashValue, a Kiv_IntVector *) lists the
 * positions of all such tuples, ascending. The table owns the vectors and
 * one reference per key tuple, released by Tcl_DeleteHashTable; `attrs`
 * must outlive the table, and the relation must not change meanwhile. */
void Kiv_RelationIndexByAttrs(Tcl_HashTable *table, Kiv_Relation *relation, Kiv_IntVector *attrs);
/* The position vector of the entry whose key values equal probe's values at
 * probeAttrs (pairwise, k-th with k-th, so both lists have one length and
 * their attributes equal types), or NULL. The vector stays the table's. */
Kiv_IntVector *Kiv_RelationFindByAttrs(Tcl_HashTable *table, Kiv_Tuple *probe, Kiv_IntVector *probeAttrs);

/* Relations returned by these operations have no owner (reference count
 * 0): wrap them with Kiv_RelationObjNew or free them with
 * Kiv_RelationDelete. */
Kiv_Relation *Kiv_RelationNew(Kiv_TupleHeading *heading);
/* For relations that no holder took (count 0 or below). NULL is ignored. */
void Kiv_RelationDelete(Kiv_Relation *relation);
/* Drops one holder's reference; deletes at zero or below. NULL is ignored. */
void Kiv_RelationUnreference(Kiv_Relation *relation);
void Kiv_RelationReserve(Kiv_Relation *relation, int count);
/* 1 if added, 0 if an equal tuple was present. A tuple with a reference
 * count of 0 is consumed either way. */
int Kiv_RelationPushBack(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_IntVector *orderMap);
/* Appends a tuple that the caller knows to differ from every tuple of the
 * relation, without a duplicate check and without indexing it; its heading
 * must equal the relation's and list the attributes in the same order. The
 * slot takes a reference, so a fresh tuple (count 0) becomes the
 * relation's. Appending an equal tuple breaks the relation (the index
 * asserts when it is completed). */
void Kiv_RelationPushBackDistinct(Kiv_Relation *relation, Kiv_Tuple *tuple);
/* Indexes the tuples that were appended unindexed. Nothing to do when the
 * index is complete. */
void Kiv_RelationEnsureIndex(Kiv_Relation *relation);
Kiv_RelationIter Kiv_RelationFind(Kiv_Relation *relation, Kiv_Tuple *tuple, Kiv_IntVector *orderMap);
Kiv_RelationIter Kiv_RelationErase(Kiv_Relation *relation, Kiv_RelationIter first, Kiv_RelationIter last);
/* 1 if replaced, 0 (relation unchanged) if the new tuple equals another.
 * Unlike PushBack it never consumes the caller's tuple: on 0 it is still
 * the caller's to release. */
int Kiv_RelationUpdate(Kiv_Relation *relation, Kiv_RelationIter pos, Kiv_Tuple *tuple, Kiv_IntVector *orderMap);
Kiv_Relation *Kiv_RelationExtract(Kiv_Relation *relation, Kiv_IntVector *positions);
void Kiv_RelationUnionCopy(Kiv_RelationIter first, Kiv_RelationIter last, Kiv_Relation *dest,
                           Kiv_IntVector *orderMap);
Kiv_RelationIter Kiv_RelationDisjointCopy(Kiv_RelationIter first, Kiv_RelationIter last, Kiv_Relation *dest,
                                          Kiv_IntVector *orderMap);
Kiv_Relation *Kiv_RelationShallowCopy(Kiv_Relation *relation);
Kiv_Relation *Kiv_RelationDup(Kiv_Relation *relation);
/* 1 after renaming in place (the relation's heading must be its own); 0
 * with UNKNOWN_ATTR or DUPLICATE_ATTR noted, not reported. */
int Kiv_RelationRenameAttribute(Kiv_Relation *relation, const char *oldName, const char *newName,
                                Kiv_ErrorInfo *errInfo);

/* -1 if the headings differ, else the number of tuples of r1 also in r2. */
int Kiv_RelationCompare(Kiv_Relation *r1, Kiv_Relation *r2);
/* -1 if the headings differ, else 1 or 0. */
int Kiv_RelationEqual(Kiv_Relation *r1, Kiv_Relation *r2);
int Kiv_RelationNotEqual(Kiv_Relation *r1, Kiv_Relation *r2);
int Kiv_RelationSubsetOf(Kiv_Relation *r1, Kiv_Relation *r2);
int Kiv_RelationProperSubsetOf(Kiv_Relation *r1, Kiv_Relation *r2);
int Kiv_RelationSupersetOf(Kiv_Relation *r1, Kiv_Relation *r2);
int Kiv_RelationProperSupersetOf(Kiv_Relation *r1, Kiv_Relation *r2);

Kiv_Relation *Kiv_RelationProject(Kiv_Relation *relation, Kiv_IntVector *attrs);
/* NULL with HEADING_NOT_EQUAL noted (not reported) when the headings differ;
 * a disjoint union also notes DUPLICATE_TUPLE for a tuple in both. */
Kiv_Relation *Kiv_RelationUnion(Kiv_Relation *r1, Kiv_Relation *r2, int disjoint, Kiv_ErrorInfo *errInfo);
Kiv_Relation *Kiv_RelationIntersect(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo);
Kiv_Relation *Kiv_RelationMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo);

/* String forms, two passes as for tuples; texts from Tcl_Alloc, freed by the caller. */
int Kiv_RelationScan(Kiv_Relation *relation, Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags);
int Kiv_RelationConvert(Kiv_Relation *relation, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                        Kiv_AttributeValueScanFlags *valueFlags);
int Kiv_RelationScanValue(Kiv_Relation *relation, Kiv_AttributeTypeScanFlags *typeFlags,
                          Kiv_AttributeValueScanFlags *valueFlags);
int Kiv_RelationConvertValue(Kiv_Relation *relation, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                             Kiv_AttributeValueScanFlags *valueFlags);
char *Kiv_RelationStringOf(Kiv_Relation *relation);
char *Kiv_RelationValueStringOf(Kiv_Relation *relation);

/* Changes of one slot for an owner that keeps the body free of duplicates
 * itself and finds tuples by other means (a relvar): each empties the tuple
 * index first (it is built again when a reader needs it), so that the
 * change renumbers nothing. Erase returns pos, now at the next tuple;
 * Insert puts the tuple at position (0 to cardinality), moving the tuples
 * from there on up one place; Store replaces the tuple at pos. The slot
 * takes a reference; the tuple's heading must list the relation's
 * attributes in the same order. */
Kiv_RelationIter Kiv_RelationEraseUnindexed(Kiv_Relation *relation, Kiv_RelationIter pos);
void Kiv_RelationInsertUnindexed(Kiv_Relation *relation, int position, Kiv_Tuple *tuple);
void Kiv_RelationStoreUnindexed(Kiv_Relation *relation, Kiv_RelationIter pos, Kiv_Tuple *tuple);
/* Erases the tuples at `positions` (ascending, distinct, each below the
 * cardinality; the vector is not changed) in one pass, the others keeping
 * their order; the tuple index is emptied as above. */
void Kiv_RelationEraseUnindexedAt(Kiv_Relation *relation, const Kiv_IntVector *positions);

#ifdef __cplusplus
}

#include <climits>

#include "kiv_memory.h"
#include "kiv_work.h"

namespace kiv {
// Kiv_RelationIndexByAttrs counting its work in `work`: false, the table
// partly filled (and still the caller's to delete), when the interpreter's
// limits stop it.
bool relationIndexByAttrs(Tcl_HashTable *table, Kiv_Relation *relation, Kiv_IntVector *attrs, Work &work);

// A relation that no holder has taken yet, released on every exit unless
// handed on; and one holder's reference to a relation for a guard's lifetime.
using OwnedRelation = Owned<Kiv_Relation, Kiv_RelationDelete>;
using HeldRelation = Held<Kiv_Relation, Kiv_RelationUnreference>;

// A count of tuples to reserve up front, kept well inside one Tcl
// allocation (whose size is 32 bits); a larger result grows as it is filled.
inline int reserveCount(long long count)
{
    constexpr long long limit = INT_MAX / 8;
    return static_cast<int>(count < limit ? count : limit);
}

// For the operators whose result size a script chooses: room for `count`
// tuples, or false with the relation unchanged if it cannot be had.
bool relationTryReserve(Kiv_Relation *relation, long long count);
// Kiv_RelationPushBackDistinct, or false if the vector cannot grow: the
// relation is then unchanged and the tuple still the caller's.
bool relationTryPushBackDistinct(Kiv_Relation *relation, Kiv_Tuple *tuple);

// Appends "<h1 form> != <h2 form>", the text of a heading mismatch, to text.
void appendHeadingMismatch(DString &text, Kiv_TupleHeading *h1, Kiv_TupleHeading *h2);
}
#endif

#endif

/*
 * Tuples: a reference-counted heading plus one Tcl object per attribute
 * position. Tuples are shared read-only once a second holder takes them;
 * copies share the value objects by reference.
 */
#ifndef KIV_TUPLE_H
#define KIV_TUPLE_H

#include <tcl.h>

#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kiv_Tuple {
    int refCount;
    Kiv_TupleHeading *heading; /* one reference held */
    Tcl_Obj **values;          /* heading-capacity slots right behind the record; each non-null slot holds a reference */
} Kiv_Tuple;

#define Kiv_TupleDegree(t) Kiv_TupleHeadingSize((t)->heading)

/* New tuple with all values NULL and reference count 0; references the heading. */
Kiv_Tuple *Kiv_TupleNew(Kiv_TupleHeading *heading);
/* For tuples that no holder took (count 0 or below). NULL is ignored. */
void Kiv_TupleDelete(Kiv_Tuple *tuple);
/* Drops one holder's reference; deletes at zero or below. NULL is ignored. */
void Kiv_TupleUnreference(Kiv_Tuple *tuple);

/* Copies: reference count 0, value slots hold new references to the same objects. */
Kiv_Tuple *Kiv_TupleDupShallow(Kiv_Tuple *tuple);
/* With a private copy of the heading, for callers about to rename. */
Kiv_Tuple *Kiv_TupleDup(Kiv_Tuple *tuple);
/* Value i is the source's value at orderMap entry i. */
Kiv_Tuple *Kiv_TupleDupOrdered(Kiv_Tuple *tuple, Kiv_TupleHeading *heading, Kiv_IntVector *orderMap);
/* On a heading made by Kiv_TupleHeadingExtend; the new slots are NULL for the caller to fill. */
Kiv_Tuple *Kiv_TupleExtend(Kiv_Tuple *tuple, Kiv_TupleHeading *heading);
/* On a heading made by Kiv_TupleHeadingSubset with the same vector. */
Kiv_Tuple *Kiv_TupleSubset(Kiv_Tuple *tuple, Kiv_TupleHeading *heading, Kiv_IntVector *attrs);
/* Appends copies of src's attributes [first, last) to dest's heading and
 * their values to dest; 0 if a name was already present in dest. */
int Kiv_TupleCopy(Kiv_Tuple *src, Kiv_TupleHeadingIter first, Kiv_TupleHeadingIter last, Kiv_Tuple *dest);
/* Overwrites dest slots, releasing what they held; returns the number copied. */
int Kiv_TupleCopyValues(Tcl_Obj **first, Tcl_Obj **last, Tcl_Obj **dest);

/* The value object (no new reference), or NULL for an unknown name. */
Tcl_Obj *Kiv_TupleGetAttrValue(Kiv_Tuple *tuple, const char *name);
/* Unshared tuples only. 1 after storing the converted value; 0 with
 * UNKNOWN_ATTR or BAD_VALUE noted (not reported). */
int Kiv_TupleUpdateAttrValue(Kiv_Tuple *tuple, const char *name, Tcl_Obj *value, Kiv_ErrorInfo *errInfo);

int Kiv_TupleEqual(Kiv_Tuple *t1, Kiv_Tuple *t2);
/* Headings must hold the same names; values matched by name. */
int Kiv_TupleEqualValues(Kiv_Tuple *t1, Kiv_Tuple *t2);
/* Independent of attribute order; equal tuples hash alike. */
unsigned int Kiv_TupleHash(Kiv_Tuple *tuple);
/* Key comparison over attribute subsets, pairwise in vector order. */
int Kiv_TupleAttrEqual(Kiv_Tuple *t1, Kiv_IntVector *attrs1, Kiv_Tuple *t2, Kiv_IntVector *attrs2);
/* Hash of the listed attributes' values, which depends on their key
 * position, not their names, so keys of different headings compare. */
unsigned int Kiv_TupleHashAttr(Kiv_Tuple *tuple, Kiv_IntVector *attrs);

#ifdef __cplusplus
}

#include "kiv_memory.h"

namespace kiv {
// A tuple that no holder has taken yet, deleted on every exit; and one
// holder's reference to a tuple for a guard's lifetime.
using OwnedTuple = Owned<Kiv_Tuple, Kiv_TupleDelete>;
using HeldTuple = Held<Kiv_Tuple, Kiv_TupleUnreference>;

// Kiv_TupleNew for the results whose size a script chooses: NULL if the
// record cannot be had.
Kiv_Tuple *tupleTryNew(Kiv_TupleHeading *heading);

// Kiv_TupleHash looking `levels` levels into nested values (see
// hashedNestingLevels).
unsigned int tupleHashTo(Kiv_Tuple *tuple, int levels);
}
#endif

#endif

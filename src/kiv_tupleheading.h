/*
 * Tuple headings: the ordered, name-indexed, reference-counted set of
 * attributes that tuples and relations share. A heading has a fixed
 * capacity, is filled by its builder alone and is read-only once shared.
 */
#ifndef KIV_TUPLEHEADING_H
#define KIV_TUPLEHEADING_H

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_joinmap.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef Kiv_Attribute **Kiv_TupleHeadingIter;

struct Kiv_TupleHeading {
    int refCount;
    Kiv_TupleHeadingIter start;      /* the attribute array lives right behind the record */
    Kiv_TupleHeadingIter finish;
    Kiv_TupleHeadingIter endStorage;
    Tcl_HashTable nameIndex;         /* name -> index, in the entry's client data */
};

#define Kiv_TupleHeadingBegin(h) ((h)->start)
#define Kiv_TupleHeadingEnd(h) ((h)->finish)
#define Kiv_TupleHeadingSize(h) ((int)((h)->finish - (h)->start))
#define Kiv_TupleHeadingCapacity(h) ((int)((h)->endStorage - (h)->start))

/* New empty heading, reference count 0. The first holder takes a reference;
 * a heading that no holder ever took is freed with Kiv_TupleHeadingDelete. */
Kiv_TupleHeading *Kiv_TupleHeadingNew(int capacity);
void Kiv_TupleHeadingDelete(Kiv_TupleHeading *heading);
/* Drops one holder's reference; deletes at zero or below. NULL is ignored. */
void Kiv_TupleHeadingUnreference(Kiv_TupleHeading *heading);

Kiv_Attribute *Kiv_TupleHeadingFetch(Kiv_TupleHeading *heading, int index);
Kiv_TupleHeadingIter Kiv_TupleHeadingFind(Kiv_TupleHeading *heading, const char *name);
int Kiv_TupleHeadingIndexOf(Kiv_TupleHeading *heading, const char *name);
/* Takes ownership of the attribute and returns its iterator; if the name is
 * present, returns the end iterator and the attribute stays the caller's. */
Kiv_TupleHeadingIter Kiv_TupleHeadingPushBack(Kiv_TupleHeading *heading, Kiv_Attribute *attr);
/* Replaces the attribute at the iterator (renaming); returns the end
 * iterator, leaving newAttr the caller's, if its name is already in use. */
Kiv_TupleHeadingIter Kiv_TupleHeadingStore(Kiv_TupleHeading *heading, Kiv_TupleHeadingIter pos,
                                           Kiv_Attribute *newAttr);
/* Appends copies of [first, last) of src; 0 at the first name clash. */
int Kiv_TupleHeadingAppend(Kiv_TupleHeading *src, Kiv_TupleHeadingIter first, Kiv_TupleHeadingIter last,
                           Kiv_TupleHeading *dest);

/* Derived headings: new, reference count 0; arguments are not changed. */
Kiv_TupleHeading *Kiv_TupleHeadingDup(Kiv_TupleHeading *heading);
Kiv_TupleHeading *Kiv_TupleHeadingExtend(Kiv_TupleHeading *heading, int count);
Kiv_TupleHeading *Kiv_TupleHeadingSubset(Kiv_TupleHeading *heading, Kiv_IntVector *attrs);
/* NULL (nothing noted) if a name occurs in both. */
Kiv_TupleHeading *Kiv_TupleHeadingUnion(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2);
/* Natural join heading; *attrMap receives a new vector (one entry per
 * attribute of h2: its index in the result, or -1 for a join attribute).
 * NULL with DUPLICATE_ATTR noted (not reported) and *attrMap NULL on a clash. */
Kiv_TupleHeading *Kiv_TupleHeadingJoin(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap,
                                       Kiv_IntVector **attrMap, Kiv_ErrorInfo *errInfo);
/* As the join heading without the join attributes of either side; the same
 * clash is noted the same way. */
Kiv_TupleHeading *Kiv_TupleHeadingCompose(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap,
                                          Kiv_IntVector **attrMap1, Kiv_IntVector **attrMap2,
                                          Kiv_ErrorInfo *errInfo);
Kiv_TupleHeading *Kiv_TupleHeadingIntersect(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2);

/* Equal names with equal types, attribute order not significant. */
int Kiv_TupleHeadingEqual(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2);
int Kiv_TupleHeadingCommonAttributes(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2, Kiv_JoinMap *joinMap);
/* NULL when both list their attributes in the same order; else a new vector
 * whose entry i is the index in h2 of h1's attribute i. */
Kiv_IntVector *Kiv_TupleHeadingNewOrderMap(Kiv_TupleHeading *h1, Kiv_TupleHeading *h2);
void Kiv_TupleHeadingMapIndices(Kiv_TupleHeading *heading, Kiv_IntVector *attrs, Kiv_TupleHeading *other);

/* Parses a list of name / type pairs; NULL with the error reported (noted
 * only, when interp is NULL). */
Kiv_TupleHeading *Kiv_TupleHeadingNewFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_ErrorInfo *errInfo);
/* New vector of attribute indices, a repeated name counted once; NULL with
 * UNKNOWN_ATTR reported under the command "unknown command". */
Kiv_IntVector *Kiv_TupleHeadingAttrsFromObj(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *names);
Kiv_IntVector *Kiv_TupleHeadingAttrsFromVect(Kiv_TupleHeading *heading, Tcl_Interp *interp, int objc,
                                             Tcl_Obj *const objv[]);

/* The string form, a list of name / type pairs, in two passes beside its
 * parser above: Scan fills the type record (zeroed, its attrType the kind
 * of the form it belongs to) and returns a bound of what Convert writes;
 * Convert writes no terminator and returns the characters written. The
 * StringOf text comes from Tcl_Alloc and is freed by the caller. */
int Kiv_TupleHeadingScan(Kiv_TupleHeading *heading, Kiv_AttributeTypeScanFlags *flags);
int Kiv_TupleHeadingConvert(Kiv_TupleHeading *heading, char *dst, Kiv_AttributeTypeScanFlags *flags);
char *Kiv_TupleHeadingStringOf(Kiv_TupleHeading *heading);

#ifdef __cplusplus
}

#include "kiv_memory.h"

namespace kiv {
// A heading that no holder has taken yet, deleted on every exit.
using OwnedHeading = Owned<Kiv_TupleHeading, Kiv_TupleHeadingDelete>;

// Kiv_TupleHeadingNewFromObj for a heading that stands inside `depth` levels
// of nested types; reports its errors as that does.
Kiv_TupleHeading *headingFromItem(Tcl_Interp *interp, const ListItem &list, Kiv_ErrorInfo *errInfo, int depth);
// Levels of tuple and relation types nested in the heading: 0 when all its
// attributes are scalar.
int headingDepth(Kiv_TupleHeading *heading);
}
#endif

#endif

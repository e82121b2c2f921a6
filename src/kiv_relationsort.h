/*
 * Ordering a relation's tuples by a list of attributes: a heap sort over
 * tuple positions whose order of tied tuples is part of the behaviour, and
 * the ordering keywords that the sorting subcommands accept.
 */
#ifndef KIV_RELATIONSORT_H
#define KIV_RELATIONSORT_H

#include <tcl.h>

#include "kiv_relation.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tuple- and relation-valued attributes have no order. 1 if every position
 * in attrs names a scalar attribute of heading; else 0 with BAD_RANK_TYPE
 * noted (not reported), the first such attribute's name as text. Callers
 * check before they sort. */
int Kiv_RelationSortCheck(Kiv_TupleHeading *heading, Kiv_IntVector *attrs, Kiv_ErrorInfo *errInfo);

/* New vector (the caller deletes it) of the relation's tuple positions in
 * ascending order of the values at attrs, most significant first, or in
 * descending order when descending is nonzero. Tied tuples come out as the
 * heap leaves them, not in insertion order; no attrs gives insertion order.
 * An attribute that Kiv_RelationSortCheck refuses compares as equal. */
Kiv_IntVector *Kiv_RelationSort(Kiv_Relation *relation, Kiv_IntVector *attrs, int descending);

/* Looks word up among "-ascending" and "-descending" (unique abbreviations
 * accepted) and sets *descending to 0 or 1; TCL_ERROR with Tcl's message
 * naming "ordering" otherwise. */
int Kiv_RelationSortGetOrdering(Tcl_Interp *interp, Tcl_Obj *word, int *descending);

#ifdef __cplusplus
}

#include "kiv_work.h"

namespace kiv {
// Kiv_RelationSort counting its work in `work`: NULL, with nothing left
// behind, when the interpreter's limits or memory stop it (work says
// which). The exported sort fails hard when memory runs out, as the Tcl
// allocator does.
Kiv_IntVector *relationSort(Kiv_Relation *relation, Kiv_IntVector *attrs, int descending, Work &work);
// The sort for a command handler: sets `order` to the sorted positions and
// returns TCL_OK, or returns TCL_ERROR with the stop reported to interp.
int relationSortForInterp(Tcl_Interp *interp, Kiv_Relation *relation, Kiv_IntVector *attrs, int descending,
                          OwnedIntVector &order);
}
#endif

#endif

/*
 * Moving attributes in and out of nested values: grouping into a
 * relation-valued attribute and back, flattening a tuple-valued attribute,
 * and the pieces that the wrap subcommand builds its result from.
 */
#ifndef KIV_RELATIONGROUP_H
#define KIV_RELATIONGROUP_H

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_relation.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Relations returned here are new and have no owner: wrap them with
 * Kiv_RelationObjNew or free them with Kiv_RelationDelete. The operand's
 * tuples and values are shared by reference, never changed.
 */

/* Groups the attributes at `attrs` (distinct positions, fewer than the
 * degree) into one relation-valued attribute `newName`, placed after the
 * remaining attributes; one tuple per distinct combination of the remaining
 * values, in the visiting order of an index over them. `attrs` is sorted in
 * place, and the nested heading follows that order. `newName` must not name
 * a remaining attribute. Never fails for arguments that meet these terms;
 * others are internal faults. */
Kiv_Relation *Kiv_RelationGroup(Kiv_Relation *relation, const char *newName, Kiv_IntVector *attrs);
/* Replaces the relation-valued attribute `attrName` by its nested attributes,
 * appended after the others; one tuple per nested tuple, in relation order,
 * equal tuples kept once. NULL with UNKNOWN_ATTR, NOT_A_RELATION,
 * DUPLICATE_ATTR or FORMAT_ERR noted in errInfo (not reported). Nested
 * values that scripts made into other kinds of Tcl values are converted
 * back in place. */
Kiv_Relation *Kiv_RelationUngroup(Kiv_Relation *relation, const char *attrName, Kiv_ErrorInfo *errInfo);
/* As Kiv_RelationUngroup for a tuple-valued attribute: one tuple per tuple,
 * in relation order. NULL with UNKNOWN_ATTR, NOT_A_TUPLE, DUPLICATE_ATTR or
 * FORMAT_ERR noted. */
Kiv_Relation *Kiv_RelationUnwrap(Kiv_Relation *relation, const char *attrName, Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}

#include "kiv_work.h"

namespace kiv {

// Kiv_RelationGroup counting its work in `work`: NULL, with nothing left
// behind, when the interpreter's limits or memory stop it (work says
// which). The exported operation fails hard when memory runs out, as the
// Tcl allocator does.
Kiv_Relation *relationGroup(Kiv_Relation *relation, const char *newName, Kiv_IntVector *attrs, Work &work);

// New heading (reference count 0) of copies of heading's attributes at
// `kept`, in that order, followed by `nested`, which it takes over. `nested`
// must not share a name with a kept attribute.
Kiv_TupleHeading *nestingHeading(Kiv_TupleHeading *heading, const Kiv_IntVector *kept, Kiv_Attribute *nested);

// Stores src's values at `positions`, in that order, into dest's slots from
// `destFirst` on; each slot takes a reference.
void copyValuesAt(Kiv_Tuple *src, const Kiv_IntVector *positions, Kiv_Tuple *dest, int destFirst);

// Appends to `result` (on a nestingHeading) a tuple of src's values at
// `kept` followed by `nested`, a nested value object that the tuple takes a
// reference to. The tuple must be new to the result.
void appendNestingTuple(Kiv_Relation *result, Kiv_Tuple *src, const Kiv_IntVector *kept, Tcl_Obj *nested);

} // namespace kiv
#endif

#endif

/*
 * Transitive closure of a relation of degree two, read as the edges of a
 * directed graph from the first attribute's value to the second's.
 */
#ifndef KIV_RELATIONTCLOSE_H
#define KIV_RELATIONTCLOSE_H

#include "kiv_relation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New relation with no owner, on the relation's heading: a tuple for every
 * pair of values joined by a path of one or more edges. Values are vertices
 * by the attribute type's equality, numbered in order of first appearance
 * (first value before second, tuple by tuple); the result is ordered by the
 * first value's number, then the second's, and each vertex is written as
 * its first-appearing value object. The relation must have degree two with
 * attributes of equal types; that is not checked here. Running out of
 * memory is fatal here, as it is in the Tcl allocator. */
Kiv_Relation *Kiv_RelationTclose(Kiv_Relation *relation);

#ifdef __cplusplus
}

#include "kiv_work.h"

namespace kiv {
// Kiv_RelationTclose counting its work in `work`: NULL, with nothing left
// behind, when the interpreter's limits or memory stop it (work says which).
Kiv_Relation *relationTclose(Kiv_Relation *relation, Work &work);
}
#endif

#endif

/*
 * Numbering operators: tag, which numbers tuples along an order vector,
 * optionally counting each group of equal values apart, and rank, which
 * gives each tuple the competition rank of one attribute's value.
 */
#ifndef KIV_RELATIONNUMBER_H
#define KIV_RELATIONNUMBER_H

#include "kiv_relation.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The results are new relations with no owner (wrap them with
 * Kiv_RelationObjNew or free them with Kiv_RelationDelete), on a heading
 * that appends an int attribute of the given name to the relation's. The
 * relation, the order vector and the within positions stay the caller's
 * and are left as they were.
 */

/* Tuple order[i] gets the number i; the result lists its tuples in the
 * order vector's order. `order` holds positions of the relation's tuples.
 * NULL with DUPLICATE_ATTR noted (not reported) if the name is taken. */
Kiv_Relation *Kiv_RelationTag(Kiv_Relation *relation, const char *attrName, Kiv_IntVector *order,
                              Kiv_ErrorInfo *errInfo);

/* As Kiv_RelationTag, but tuples that agree on the attributes at positions
 * `within` are numbered 0, 1, ... apart from the others, in the order
 * vector's order; all tuples are listed in that order. */
Kiv_Relation *Kiv_RelationTagWithin(Kiv_Relation *relation, const char *attrName, Kiv_IntVector *order,
                                    Kiv_IntVector *within, Kiv_ErrorInfo *errInfo);

/* Each tuple gets 1 + the number of tuples whose value at attrIndex is less
 * than its own (greater, when descending is nonzero): equal values share a
 * rank and the next distinct value skips past them. The result lists the
 * tuples in the relation's order. NULL with BAD_RANK_TYPE (the attribute is
 * tuple- or relation-valued) or DUPLICATE_ATTR (newAttrName is taken) noted,
 * not reported. attrIndex must be a position of the relation's heading. */
Kiv_Relation *Kiv_RelationRank(Kiv_Relation *relation, int attrIndex, int descending, const char *newAttrName,
                               Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}
#endif

#endif

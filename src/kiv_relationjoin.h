/*
 * The join family of relation operators: natural and paired joins,
 * semijoin, semiminus, compose, times and divide. The parser of the
 * "-using" attribute pairs that their subcommands accept stands with the
 * command, in kiv_relationcmd.h.
 */
#ifndef KIV_RELATIONJOIN_H
#define KIV_RELATIONJOIN_H

#include <tcl.h>

#include "kiv_joinmap.h"
#include "kiv_relation.h"
#include "kiv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The join map's attribute pairs name, per pair, an attribute of r1 (side 0)
 * and one of r2 (side 1) of equal type. Relations returned here are new and
 * have no owner (wrap them with Kiv_RelationObjNew or free them with
 * Kiv_RelationDelete); the operands and the map's attribute pairs are left
 * as they were.
 */

/* Appends a tuple pair (i, j) for every tuple i of r1 and tuple j of r2 that
 * agree on all attribute pairs: in r1's order, and for each i in r2's order.
 * With no attribute pairs every tuple of r2 matches every tuple of r1. */
void Kiv_RelationFindJoinTuples(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map);

/* Heading: r1's attributes, then r2's that are not paired; one tuple per
 * matching pair, in the order of Kiv_RelationFindJoinTuples. NULL with
 * DUPLICATE_ATTR noted when the heading would hold a name twice. */
Kiv_Relation *Kiv_RelationJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo);
/* On r2's heading: the tuples of r2 that match some tuple of r1, in the order
 * in which walking r1 first matches them. The tuples are shared with r2. */
Kiv_Relation *Kiv_RelationSemiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map);
/* On r2's heading: the tuples of r2 that match no tuple of r1, in r2's order. */
Kiv_Relation *Kiv_RelationSemiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map);
/* As the join without the paired attributes of either side: r1's unpaired
 * attributes, then r2's. Equal result tuples are kept once, at their first
 * place. NULL with DUPLICATE_ATTR noted on a name clash. */
Kiv_Relation *Kiv_RelationCompose(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo);
/* The cartesian product, r1-major; NULL (nothing noted) when the headings
 * share an attribute name. */
Kiv_Relation *Kiv_RelationTimes(Kiv_Relation *r1, Kiv_Relation *r2);
/* On the dividend's heading: the dividend tuples that the mediator pairs with
 * every divisor tuple, in dividend order (all of them for an empty divisor);
 * the tuples are shared with the dividend. NULL with NOT_DISJOINT or
 * NOT_UNION noted when the headings do not fit. */
Kiv_Relation *Kiv_RelationDivide(Kiv_Relation *dividend, Kiv_Relation *divisor, Kiv_Relation *mediator,
                                 Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}

#include "kiv_work.h"

namespace kiv {
// The operations above counting their work in `work`: each returns NULL (or
// false), with nothing left behind and the operands and map as they were,
// when the interpreter's limits or memory stop it; work then says which. A
// NULL result while work has not stopped is the operation's own error.
// The exported operations fail hard when memory runs out, as the Tcl
// allocator does.
bool relationFindJoinTuples(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work);
Kiv_Relation *relationJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo,
                           Work &work);
Kiv_Relation *relationSemiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work);
Kiv_Relation *relationSemiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Work &work);
Kiv_Relation *relationCompose(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo,
                              Work &work);
Kiv_Relation *relationTimes(Kiv_Relation *r1, Kiv_Relation *r2, Work &work);
Kiv_Relation *relationDivide(Kiv_Relation *dividend, Kiv_Relation *divisor, Kiv_Relation *mediator,
                             Kiv_ErrorInfo *errInfo, Work &work);
} // namespace kiv
#endif

#endif

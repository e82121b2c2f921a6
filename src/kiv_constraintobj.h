/*
 * Constraints and the interpreter: creating associations, partitions,
 * correlations and procedural constraints from script words, evaluating
 * any constraint with its message in the result, and the introspection
 * and deletion behind `relvar constraint`.
 */
#ifndef KIV_CONSTRAINTOBJ_H
#define KIV_CONSTRAINTOBJ_H

#include <tcl.h>

#include "kiv_constraint.h"
#include "kiv_relvar.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Creation: objv holds the subcommand's words from the constraint name on.
 * Refused while any transaction is open. The new constraint is evaluated
 * once; TCL_OK with an empty result if it holds, else TCL_ERROR with the
 * violation message, or the error, and nothing left registered or linked.
 */
/* 7 words: name refrngRelvar refrngAttrs refToSpec refToRelvar refToAttrs refrngSpec. */
int Kiv_RelvarObjCreateAssoc(Tcl_Interp *interp, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
/* objc = 3 + 2n words: name super superAttrs, then n pairs sub subAttrs. */
int Kiv_RelvarObjCreatePartition(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
/* 10 words, or 11 beginning with "-complete": ?-complete? name corrRelvar
 * corrAttrsA specA relvarA attrsA corrAttrsB specB relvarB attrsB. */
int Kiv_RelvarObjCreateCorrelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
/* objc words: the name, then the relvar names (at least one); script is
 * held by the constraint from then on. */
int Kiv_RelvarObjCreateProcedural(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Tcl_Obj *script,
                                  Kiv_RelvarInfo *info);

/* The constraint a script's name finds (qualified like a relvar name, then
 * tried as global), or NULL; nothing is reported. */
Kiv_Constraint *Kiv_RelvarObjFindConstraint(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name);
/* TCL_OK with the list of qualified names matching the glob pattern. */
int Kiv_RelvarObjConstraintNames(Tcl_Interp *interp, const char *pattern, Kiv_RelvarInfo *info);
/* TCL_OK with the list that recreates the constraint, or UNKNOWN_CONSTRAINT. */
int Kiv_RelvarObjConstraintInfo(Tcl_Interp *interp, Tcl_Obj *nameObj, Kiv_RelvarInfo *info);
/* TCL_OK with the qualified name, or UNKNOWN_CONSTRAINT. */
int Kiv_RelvarObjConstraintPath(Tcl_Interp *interp, Tcl_Obj *nameObj, Kiv_RelvarInfo *info);
/* TCL_OK with the names of the relvar's constraints in list order, or UNKNOWN_NAME. */
int Kiv_RelvarObjConstraintMember(Tcl_Interp *interp, Tcl_Obj *relvarNameObj, Kiv_RelvarInfo *info);
/* Deletes the constraint (allowed inside transactions, refused while a
 * procedural constraint's script runs). TCL_OK, or TCL_ERROR reported. */
int Kiv_RelvarObjConstraintDelete(Tcl_Interp *interp, Tcl_Obj *nameObj, Kiv_RelvarInfo *info);

#ifdef __cplusplus
}

namespace kiv {

// Nonzero if the constraint holds for the relvars' current values; 0 with
// the violation message (or the script's error) as the result. The result
// is not touched when it holds. A procedural script runs where no relvar
// can be changed, created or deleted and no constraint deleted: anything
// it changes anyway (through an eval or transaction of its own) is taken
// back and fails the constraint.
int relvarObjConstraintEval(Tcl_Interp *interp, Kiv_Constraint *constraint);

// The ::kiv::relvar handlers of the constraint subcommands.
int RelvarAssociationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarPartitionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarCorrelationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarProceduralCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarConstraintCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);

} // namespace kiv
#endif

#endif

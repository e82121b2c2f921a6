// The subcommand handlers of ::kiv::relation, grouped by the file that
// defines them. Handlers take the command's whole argument vector, hold
// their relation arguments with kiv::RelationArg, and never change their
// operands.
#ifndef KIV_RELATIONHANDLERS_H
#define KIV_RELATIONHANDLERS_H

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_joinmap.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace kiv {

// The start of a handler whose first argument is a relation: between
// minObjc and maxObjc words in all (maxObjc -1 for no limit), else Tcl's
// wrong-number-of-arguments error with `usage`; then objv[2] converted and
// held in `relation`.
inline int leadingRelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int minObjc, int maxObjc,
                           const char *usage, RelationArg &relation)
{
    if (objc < minObjc || (maxObjc >= 0 && objc > maxObjc)) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    return relation.convert(interp, objv[2]);
}

// The end of a handler whose record-level operation returns a new relation,
// or NULL with its error noted: the relation becomes the result in a new
// object, or the note is reported.
inline int setRelationResult(Tcl_Interp *interp, ErrorNote &note, Kiv_Relation *result)
{
    if (result == nullptr) {
        note.report(interp);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result));
    return TCL_OK;
}

// kiv_relationcreatecmd.cpp: construction.
int RelationCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationEmptyofCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationFromlistCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTableCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationinspectcmd.cpp: inspection.
int RelationArrayCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationAttributesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationBodyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationCardinalityCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationDegreeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationHeadingCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIsnotemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIssametypeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationListCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTupleCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationsetcmd.cpp: set operations, insertion, renaming, projection.
int RelationDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationMinusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationjoincmd.cpp: join, semijoin, semiminus, compose, times, divide.
int RelationComposeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationDivideCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationJoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSemijoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSemiminusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTimesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationevalcmd.cpp: restrict, restrictwith, foreach, update, extend,
// summarize, summarizeby; they run the caller's expressions and scripts.
int RelationExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationForeachCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRestrictCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationRestrictWithCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSummarizeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationSummarizebyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationnumbercmd.cpp: tag and rank.
int RelationRankCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationTagCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationtclosecmd.cpp: tclose.
int RelationTcloseCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// kiv_relationgroupcmd.cpp: group, ungroup, wrap, unwrap.
int RelationGroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUngroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationUnwrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int RelationWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

} // namespace kiv

#endif

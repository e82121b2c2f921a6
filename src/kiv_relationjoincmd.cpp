// The join, semijoin, semiminus, compose, times and divide subcommands of
// ::kiv::relation. All but divide fold from the left over any number of
// relations; only the final result leaves the handler, in a new object.
#include "kiv_relationcmds.h"
#include "kiv_relationjoin.h"
#include "kiv_relationobj.h"
#include "kiv_error.h"

namespace {

using JoinOperator = Kiv_Relation *(*)(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map,
                                       Kiv_ErrorInfo *errInfo);
using kiv::OwnedJoinMap;

Kiv_Relation *semiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *)
{
    return Kiv_RelationSemiJoin(r1, r2, map);
}

Kiv_Relation *semiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *)
{
    return Kiv_RelationSemiMinus(r1, r2, map);
}

// relation1 relation2 ?-using list? ?relation3 ?-using list? ...?: each step
// pairs the result so far with the next relation, on the attributes of its
// own "-using" list or on the common ones.
int joinFamilyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_ErrorOpt opt, JoinOperator op)
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, kiv::joinUsage(opt));
        return TCL_ERROR;
    }
    kiv::RelationArg first;
    kiv::RelationArg right;
    if (first.convert(interp, objv[2]) != TCL_OK || right.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    kiv::OwnedRelation result;
    Kiv_Relation *left = first.get();
    int remaining = objc - 4;
    Tcl_Obj *const *args = objv + 4;
    for (;;) {
        OwnedJoinMap map(Kiv_JoinMapNew(0, 0));
        // The parser reports its own errors.
        if (kiv::parseJoinArgs(interp, objv, &remaining, &args, left, right.get(), map.get(), note.get()) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *step = op(left, right.get(), map.get(), note.get());
        if (step == nullptr) {
            note.report(interp);
            return TCL_ERROR;
        }
        result.reset(step);
        left = step;
        if (remaining == 0) {
            break;
        }
        if (right.convert(interp, args[0]) != TCL_OK) {
            return TCL_ERROR;
        }
        ++args;
        --remaining;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

} // namespace

namespace kiv {

int RelationComposeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_COMPOSE, Kiv_RelationCompose);
}

int RelationDivideCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, joinUsage(KIV_OPT_DIVIDE));
        return TCL_ERROR;
    }
    RelationArg dividend;
    RelationArg divisor;
    RelationArg mediator;
    if (dividend.convert(interp, objv[2]) != TCL_OK || divisor.convert(interp, objv[3]) != TCL_OK ||
        mediator.convert(interp, objv[4]) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_DIVIDE);
    Kiv_Relation *quotient = Kiv_RelationDivide(dividend.get(), divisor.get(), mediator.get(), note.get());
    return setRelationResult(interp, note, quotient);
}

int RelationJoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_JOIN, Kiv_RelationJoin);
}

int RelationSemijoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_SEMIJOIN, semiJoin);
}

int RelationSemiminusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_SEMIMINUS, semiMinus);
}

// A product without a heading names the relation argument that brought the
// clashing name in.
int RelationTimesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, joinUsage(KIV_OPT_TIMES));
        return TCL_ERROR;
    }
    RelationArg first;
    if (first.convert(interp, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    OwnedRelation result;
    Kiv_Relation *left = first.get();
    for (int k = 3; k < objc; ++k) {
        RelationArg right;
        if (right.convert(interp, objv[k]) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *product = Kiv_RelationTimes(left, right.get());
        if (product == nullptr) {
            ErrorNote note(KIV_CMD_RELATION, KIV_OPT_TIMES);
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[k]);
        }
        result.reset(product);
        left = product;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

} // namespace kiv

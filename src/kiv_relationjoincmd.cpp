// The join, semijoin, semiminus, compose, times and divide subcommands of
// ::kiv::relation and the parser of their "-using" attribute pairs. All but
// divide fold from the left over any number of relations; only the final
// result leaves the handler, in a new object.
#include "kiv_relationcmd.h"
#include "kiv_relationhandlers.h"
#include "kiv_relationjoin.h"
#include "kiv_relationobj.h"
#include "kiv_error.h"

#include <cstring>

namespace {

// Usage strings of the join family; nullptr for any other option.
const char *joinUsage(Kiv_ErrorOpt opt)
{
    switch (opt) {
    case KIV_OPT_JOIN:
        return "relation1 relation2 ?-using joinAttrs relation3 ... ?";
    case KIV_OPT_SEMIJOIN:
    case KIV_OPT_SEMIMINUS:
    case KIV_OPT_COMPOSE:
        return "relation1 relation2 ?-using joinAttrs?";
    case KIV_OPT_TIMES:
        return "relation1 relation2 ?relation3 ...?";
    case KIV_OPT_DIVIDE:
        return "dividend divisor mediator";
    default:
        return nullptr;
    }
}

// Pairs the attributes named two at a time by the "-using" list.
int parseUsingList(Tcl_Interp *interp, Tcl_Obj *listObj, Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map,
                   Kiv_ErrorInfo *errInfo)
{
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, listObj, &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemc % 2 != 0) {
        return kiv::reportError(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, listObj);
    }
    Kiv_JoinMapAttrReserve(map, elemc / 2);
    for (int k = 0; k < elemc; k += 2) {
        Tcl_Obj *name1 = elemv[k];
        Tcl_Obj *name2 = elemv[k + 1];
        int attr1 = Kiv_TupleHeadingIndexOf(r1->heading, Tcl_GetString(name1));
        if (attr1 < 0) {
            return kiv::reportError(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, name1);
        }
        int attr2 = Kiv_TupleHeadingIndexOf(r2->heading, Tcl_GetString(name2));
        if (attr2 < 0) {
            return kiv::reportError(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, name2);
        }
        if (!Kiv_AttributeTypeEqual(Kiv_TupleHeadingFetch(r1->heading, attr1),
                                    Kiv_TupleHeadingFetch(r2->heading, attr2))) {
            return kiv::reportError(interp, errInfo, KIV_ERR_TYPE_MISMATCH, name2);
        }
        switch (Kiv_JoinMapAddAttrMapping(map, attr1, attr2)) {
        case 1:
            return kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_ATTR, name1);
        case 2:
            return kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_ATTR, name2);
        default:
            break;
        }
    }
    return TCL_OK;
}

// Kiv_RelationObjParseJoinArgs with the handler's own words (cmdWords, its
// objv), whose first two the wrong-number-of-arguments message repeats;
// without them, "::kiv::relation" and the note's option word.
int parseJoinArgs(Tcl_Interp *interp, Tcl_Obj *const cmdWords[], int *objcPtr, Tcl_Obj *const **objvPtr,
                  Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
{
    Tcl_Obj *const *objv = *objvPtr;
    if (*objcPtr < 1 || std::strcmp(Tcl_GetString(objv[0]), "-using") != 0) {
        Kiv_TupleHeadingCommonAttributes(r1->heading, r2->heading, map);
        return TCL_OK;
    }
    // Errors must reach the interpreter even when the caller keeps no note.
    kiv::ErrorNote localNote(KIV_CMD_RELATION, KIV_OPT_NONE);
    if (errInfo == nullptr) {
        errInfo = localNote.get();
    }
    if (*objcPtr < 2) {
        // Without the handler's own words the message names the command by
        // its full name.
        kiv::ObjRef command(Tcl_NewStringObj("::kiv::relation", -1));
        kiv::ObjRef option(Tcl_NewStringObj(Kiv_ErrorInfoGetOption(errInfo), -1));
        Tcl_Obj *const fallbackWords[] = {command.get(), option.get()};
        Tcl_WrongNumArgs(interp, 2, cmdWords != nullptr ? cmdWords : fallbackWords, joinUsage(errInfo->opt));
        return TCL_ERROR;
    }
    if (parseUsingList(interp, objv[1], r1, r2, map, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    *objcPtr -= 2;
    *objvPtr += 2;
    return TCL_OK;
}


using JoinOperator = Kiv_Relation *(*)(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map,
                                       Kiv_ErrorInfo *errInfo, kiv::Work &work);
using kiv::OwnedJoinMap;

Kiv_Relation *semiJoin(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *, kiv::Work &work)
{
    return kiv::relationSemiJoin(r1, r2, map, work);
}

Kiv_Relation *semiMinus(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *, kiv::Work &work)
{
    return kiv::relationSemiMinus(r1, r2, map, work);
}

// relation1 relation2 ?-using list? ?relation3 ?-using list? ...?: each step
// pairs the result so far with the next relation, on the attributes of its
// own "-using" list or on the common ones.
int joinFamilyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_ErrorOpt opt, JoinOperator op)
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, joinUsage(opt));
        return TCL_ERROR;
    }
    kiv::RelationArg first;
    kiv::RelationArg right;
    if (first.convert(interp, objv[2]) != TCL_OK || right.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    kiv::Work work(interp);
    kiv::OwnedRelation result;
    Kiv_Relation *left = first.get();
    int remaining = objc - 4;
    Tcl_Obj *const *args = objv + 4;
    for (;;) {
        OwnedJoinMap map(Kiv_JoinMapNew(0, 0));
        // The parser reports its own errors.
        if (parseJoinArgs(interp, objv, &remaining, &args, left, right.get(), map.get(), note.get()) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *step = op(left, right.get(), map.get(), note.get(), work);
        if (step == nullptr) {
            if (work.stopped()) {
                return work.report(interp);
            }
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
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_COMPOSE, relationCompose);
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
    Work work(interp);
    Kiv_Relation *quotient = relationDivide(dividend.get(), divisor.get(), mediator.get(), note.get(), work);
    if (work.stopped()) {
        return work.report(interp);
    }
    return setRelationResult(interp, note, quotient);
}

int RelationJoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return joinFamilyCmd(interp, objc, objv, KIV_OPT_JOIN, relationJoin);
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
    Work work(interp);
    OwnedRelation result;
    Kiv_Relation *left = first.get();
    for (int k = 3; k < objc; ++k) {
        RelationArg right;
        if (right.convert(interp, objv[k]) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *product = relationTimes(left, right.get(), work);
        if (work.stopped()) {
            return work.report(interp);
        }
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

extern "C" {

int Kiv_RelationObjParseJoinArgs(Tcl_Interp *interp, int *objcPtr, Tcl_Obj *const **objvPtr, Kiv_Relation *r1,
                                 Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo)
{
    return parseJoinArgs(interp, nullptr, objcPtr, objvPtr, r1, r2, map, errInfo);
}

} // extern "C"

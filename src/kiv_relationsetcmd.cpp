// Relation subcommands that combine or reshape whole relations: union,
// dunion, intersect, minus, insert, uinsert, rename, project and eliminate.
// Each works on a new relation (a copy where it inserts or renames), so its
// operands stay as they were and a failure leaves nothing behind.
#include "kiv_relationhandlers.h"

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

const char foldUsage[] = "relation1 relation2 ?relation3 ...?";
const char insertUsage[] = "relationValue ?name-value-list ...?";
const char renameUsage[] = "relationValue ?oldname newname ... ?";
const char projectUsage[] = "relationValue ?attr ... ?";
const char renamePairsText[] = "oldname / newname arguments must be given in pairs";

using SetOperation = Kiv_Relation *(*)(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo);

Kiv_Relation *unionOf(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    return Kiv_RelationUnion(r1, r2, 0, errInfo);
}

Kiv_Relation *disjointUnionOf(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    return Kiv_RelationUnion(r1, r2, 1, errInfo);
}

// Left fold of a set operation over relation1 .. relationN. Each step's
// result is a new relation that holds its own heading and tuple references,
// so it does not depend on the argument objects once it is made.
int foldSetOperation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_ErrorOpt opt, SetOperation op)
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, foldUsage);
        return TCL_ERROR;
    }
    kiv::RelationArg r1;
    kiv::RelationArg r2;
    if (r1.convert(interp, objv[2]) != TCL_OK || r2.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    kiv::OwnedRelation result(op(r1.get(), r2.get(), note.get()));
    if (!result) {
        note.report(interp);
        return TCL_ERROR;
    }
    for (int i = 4; i < objc; ++i) {
        kiv::RelationArg next;
        if (next.convert(interp, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *folded = op(result.get(), next.get(), note.get());
        if (folded == nullptr) {
            note.report(interp);
            return TCL_ERROR;
        }
        result.reset(folded);
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

// Insertion into a shallow copy of the relation: the argument keeps its
// value, and the copy shares the argument's heading and tuples. With
// `skipFailures`, a list that cannot be inserted is passed over and its
// report wiped, so that only the relation remains as the result.
int insertTuples(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_ErrorOpt opt, bool skipFailures)
{
    kiv::RelationArg relation;
    if (kiv::leadingRelation(interp, objc, objv, 3, -1, insertUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::OwnedRelation copy(Kiv_RelationShallowCopy(relation.get()));
    Kiv_RelationReserve(copy.get(), Kiv_RelationCardinality(copy.get()) + objc - 3);
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    for (int i = 3; i < objc; ++i) {
        // The insertion reports its own errors, duplicates included.
        if (Kiv_RelationInsertTupleValue(copy.get(), interp, objv[i], note.get()) != TCL_OK) {
            if (!skipFailures) {
                return TCL_ERROR;
            }
            Tcl_ResetResult(interp);
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(copy.release()));
    return TCL_OK;
}

// Project (`keepNamed`) and eliminate: the projection on the named
// attributes, in the order of their first mention, or on all the others, in
// heading order. An unknown name is UNKNOWN_ATTR, reported by the heading
// (under "unknown command" and NONE).
int projectNamed(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool keepNamed)
{
    kiv::RelationArg relation;
    if (kiv::leadingRelation(interp, objc, objv, 3, -1, projectUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::OwnedIntVector attrs(Kiv_TupleHeadingAttrsFromVect(relation->heading, interp, objc - 3, objv + 3));
    if (!attrs) {
        return TCL_ERROR;
    }
    if (!keepNamed) {
        attrs.reset(Kiv_IntVectorSetComplement(attrs.get(), Kiv_RelationDegree(relation)));
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(Kiv_RelationProject(relation.get(), attrs.get())));
    return TCL_OK;
}

} // namespace

namespace kiv {

int RelationUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperation(interp, objc, objv, KIV_OPT_UNION, unionOf);
}

int RelationDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperation(interp, objc, objv, KIV_OPT_DUNION, disjointUnionOf);
}

int RelationIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperation(interp, objc, objv, KIV_OPT_INTERSECT, Kiv_RelationIntersect);
}

int RelationMinusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "relation1 relation2");
        return TCL_ERROR;
    }
    RelationArg r1;
    RelationArg r2;
    if (r1.convert(interp, objv[2]) != TCL_OK || r2.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_MINUS);
    Kiv_Relation *result = Kiv_RelationMinus(r1.get(), r2.get(), note.get());
    return setRelationResult(interp, note, result);
}

int RelationInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KIV_OPT_INSERT, false);
}

int RelationUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KIV_OPT_UINSERT, true);
}

int RelationRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 3, -1, renameUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_RENAME);
    if ((objc - 3) % 2 != 0) {
        return reportError(interp, note, KIV_ERR_BAD_PAIRS_LIST, renamePairsText);
    }
    // The copy has a heading of its own, so renaming in place touches no
    // other holder of the argument's heading.
    kiv::OwnedRelation copy(Kiv_RelationDup(relation.get()));
    for (int i = 3; i < objc; i += 2) {
        if (!Kiv_RelationRenameAttribute(copy.get(), Tcl_GetString(objv[i]), Tcl_GetString(objv[i + 1]),
                                         note.get())) {
            note.report(interp);
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(copy.release()));
    return TCL_OK;
}

int RelationProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return projectNamed(interp, objc, objv, true);
}

int RelationEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return projectNamed(interp, objc, objv, false);
}

} // namespace kiv

// The group, ungroup, wrap and unwrap subcommands of ::kiv::relation. The
// handlers check every name before anything is built, so that the
// relation-level operations only ever see arguments they can work with.
#include "kiv_relationhandlers.h"

#include "kiv_relation.h"
#include "kiv_relationgroup.h"
#include "kiv_relationobj.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

using kiv::reportError;

const char groupUsage[] = "relation newattribute ?attr1 attr2 ...?";
const char ungroupUsage[] = "relation attribute";
const char wrapUsage[] = "relationValue newAttr ?attr attr2 ...?";
const char unwrapUsage[] = "relationValue attribute";
const char groupAllText[] = "attempt to group all attributes in the relation";

using Flattening = Kiv_Relation *(*)(Kiv_Relation *relation, const char *attrName, Kiv_ErrorInfo *errInfo);

// Positions of the attributes named by objv[4] on, at their first mention.
// An unknown name is UNKNOWN_ATTR; a repeated one counts once, or is
// DUPLICATE_ATTR where repeats are refused. NULL with the error reported.
Kiv_IntVector *nestedPositions(Tcl_Interp *interp, kiv::ErrorNote &note, Kiv_TupleHeading *heading, int objc,
                               Tcl_Obj *const objv[], bool repeatsAllowed)
{
    kiv::OwnedIntVector positions(Kiv_IntVectorNewEmpty(objc - 4));
    for (int i = 4; i < objc; ++i) {
        int index = Kiv_TupleHeadingIndexOf(heading, Tcl_GetString(objv[i]));
        if (index < 0) {
            reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[i]);
            return nullptr;
        }
        if (!Kiv_IntVectorSetAdd(positions.get(), index) && !repeatsAllowed) {
            reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i]);
            return nullptr;
        }
    }
    return positions.release();
}

// The new attribute may take the name of one that goes into it, never that
// of one that stays beside it.
bool newNameFree(Kiv_TupleHeading *heading, const Kiv_IntVector *nested, Tcl_Obj *nameObj)
{
    int index = Kiv_TupleHeadingIndexOf(heading, Tcl_GetString(nameObj));
    return index < 0 || Kiv_IntVectorFind(nested, index) != Kiv_IntVectorEnd(nested);
}

int flattenCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage, Kiv_ErrorOpt opt,
               Flattening flatten)
{
    kiv::RelationArg relation;
    if (kiv::leadingRelation(interp, objc, objv, 4, 4, usage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    Kiv_Relation *result = flatten(relation.get(), Tcl_GetString(objv[3]), note.get());
    return kiv::setRelationResult(interp, note, result);
}

} // namespace

namespace kiv {

int RelationGroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    kiv::RelationArg relation;
    if (kiv::leadingRelation(interp, objc, objv, 4, -1, groupUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_GROUP);
    OwnedIntVector grouped(nestedPositions(interp, note, relation->heading, objc, objv, true));
    if (!grouped) {
        return TCL_ERROR;
    }
    // Leaves at least one attribute to group by, which also rules out a
    // relation of degree 0.
    if (Kiv_IntVectorSize(grouped.get()) >= Kiv_RelationDegree(relation)) {
        return reportError(interp, note, KIV_ERR_TOO_MANY_ATTRS, groupAllText);
    }
    if (!newNameFree(relation->heading, grouped.get(), objv[3])) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[3]);
    }
    // Grouping nests one level deeper without parsing a type, so the limit
    // that parsing keeps is kept here too.
    for (Kiv_IntVectorIter it = Kiv_IntVectorBegin(grouped.get()); it != Kiv_IntVectorEnd(grouped.get()); ++it) {
        Kiv_TupleHeading *nested = Kiv_TupleHeadingFetch(relation->heading, *it)->heading;
        if (nested != nullptr && 1 + kiv::headingDepth(nested) >= kiv::maxTypeNesting) {
            return reportError(interp, note, KIV_ERR_HEADING_ERR, kiv::nestingTooDeep);
        }
    }
    Work work(interp);
    Kiv_Relation *result = relationGroup(relation.get(), Tcl_GetString(objv[3]), grouped.get(), work);
    if (result == nullptr) {
        return work.report(interp);
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result));
    return TCL_OK;
}

int RelationUngroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return flattenCmd(interp, objc, objv, ungroupUsage, KIV_OPT_UNGROUP, Kiv_RelationUngroup);
}

// Tuple by tuple: the wrapped values go into a new tuple on one nested
// heading, in the order of the names, which every result tuple shares.
int RelationWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    kiv::RelationArg relation;
    if (kiv::leadingRelation(interp, objc, objv, 4, -1, wrapUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_WRAP);
    Kiv_TupleHeading *heading = relation->heading;
    OwnedIntVector wrapped(nestedPositions(interp, note, heading, objc, objv, false));
    if (!wrapped) {
        return TCL_ERROR;
    }
    if (!newNameFree(heading, wrapped.get(), objv[3])) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[3]);
    }
    // The complement sorts its argument; the wrapped order is kept intact.
    OwnedIntVector sorted(Kiv_IntVectorDup(wrapped.get()));
    OwnedIntVector kept(Kiv_IntVectorSetComplement(sorted.get(), Kiv_RelationDegree(relation)));
    Kiv_TupleHeading *innerHeading = Kiv_TupleHeadingSubset(heading, wrapped.get());
    if (kiv::headingDepth(innerHeading) >= kiv::maxTypeNesting) {
        Kiv_TupleHeadingDelete(innerHeading);
        return reportError(interp, note, KIV_ERR_HEADING_ERR, kiv::nestingTooDeep);
    }
    Kiv_Attribute *nested = Kiv_AttributeNewTupleType(Tcl_GetString(objv[3]), innerHeading);
    OwnedRelation result(Kiv_RelationNew(kiv::nestingHeading(heading, kept.get(), nested)));
    Kiv_RelationReserve(result.get(), Kiv_RelationCardinality(relation));
    for (Kiv_RelationIter iter = Kiv_RelationBegin(relation); iter != Kiv_RelationEnd(relation); ++iter) {
        Kiv_Tuple *inner = Kiv_TupleNew(innerHeading);
        kiv::copyValuesAt(*iter, wrapped.get(), inner, 0);
        kiv::appendNestingTuple(result.get(), *iter, kept.get(), Kiv_TupleObjNew(inner));
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(result.release()));
    return TCL_OK;
}

int RelationUnwrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return flattenCmd(interp, objc, objv, unwrapUsage, KIV_OPT_UNWRAP, Kiv_RelationUnwrap);
}

} // namespace kiv

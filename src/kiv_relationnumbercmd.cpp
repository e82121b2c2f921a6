// The numbering subcommands of ::kiv::relation: tag and rank. Each checks
// its words, converts the relation, and leaves the work to the record-level
// operation; a failure leaves no result behind.
#include "kiv_relationhandlers.h"

#include "kiv_attribute.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relationsort.h"
#include "kiv_relationnumber.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

const char tagUsage[] = "relation attrName ?-ascending | -descending sort-attr-list? ?-within attr-list?";
const char rankUsage[] = "relationValue ?-ascending | -descending? rankAttr newAttr";

// The keyword must stay the first field: Tcl's lookup reads a string pointer at the start of each
// row, stepping by the size of the struct, until it meets a null one.
struct TagOption {
    const char *keyword;
    int value;
};

enum { TAG_ASCENDING, TAG_DESCENDING, TAG_WITHIN };

const TagOption optTable[] = {
    {"-ascending", TAG_ASCENDING},
    {"-descending", TAG_DESCENDING},
    {"-within", TAG_WITHIN},
    {nullptr, 0},
};

} // namespace

namespace kiv {

int RelationRankCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 5, 6, rankUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_RANK);
    // Counting from the end finds both names with or without the ordering word: objv[3] and
    // objv[4] of five words, objv[4] and objv[5] of six.
    Tcl_Obj *rankName = objv[objc - 2];
    Tcl_Obj *newName = objv[objc - 1];
    int attrIndex = Kiv_TupleHeadingIndexOf(relation->heading, Tcl_GetString(rankName));
    if (attrIndex < 0) {
        return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, rankName);
    }
    // Both name checks come before the ordering word, whose lookup message
    // would otherwise hide them; the operation repeats them for C callers.
    if (Kiv_TupleHeadingFetch(relation->heading, attrIndex)->attrType != Tcl_Type) {
        return reportError(interp, note, KIV_ERR_BAD_RANK_TYPE, rankName);
    }
    if (Kiv_TupleHeadingIndexOf(relation->heading, Tcl_GetString(newName)) >= 0) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, newName);
    }
    // Ascending unless the word says otherwise. Values 10, 20, 20, 30 rank 1, 2, 2, 4 ascending
    // and 4, 2, 2, 1 descending.
    int descending = 0;
    if (objc == 6 && Kiv_RelationSortGetOrdering(interp, objv[3], &descending) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_Relation *result =
        Kiv_RelationRank(relation.get(), attrIndex, descending, Tcl_GetString(newName), note.get());
    return setRelationResult(interp, note, result);
}

// Options come in word / list pairs, in either order; an ordering option
// sorts as soon as it is read.
int RelationTagCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Options add two words each, so the count is 4, 6 or 8: at most one ordering and one -within.
    if (objc < 4 || objc > 8 || objc % 2 != 0) {
        Tcl_WrongNumArgs(interp, 2, objv, tagUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    if (relation.convert(interp, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_TAG);
    OwnedIntVector order;
    OwnedIntVector within;
    for (int i = 4; i < objc; i += 2) {
        int index;
        // The lookup yields a row number, hence the read of the row's value below. Flags of 0 let
        // unique abbreviations such as -w through.
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], optTable, sizeof(TagOption), "tag option", 0, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        bool isWithin = optTable[index].value == TAG_WITHIN;
        // Both ordering words fill the same vector, so -ascending followed by -descending counts
        // as a duplicate. An empty attribute list still leaves a non-null vector and so counts as
        // given.
        if (isWithin ? bool(within) : bool(order)) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_OPTION, objv[i]);
        }
        OwnedIntVector attrs(Kiv_TupleHeadingAttrsFromObj(relation->heading, interp, objv[i + 1]));
        if (!attrs) {
            return TCL_ERROR;
        }
        if (isWithin) {
            within.reset(attrs.release());
            continue;
        }
        // The sort itself would pass over a tuple- or relation-valued attribute as if all its
        // values were equal; checking first turns that into an error.
        if (!Kiv_RelationSortCheck(relation->heading, attrs.get(), note.get())) {
            note.report(interp);
            return TCL_ERROR;
        }
        if (relationSortForInterp(interp, relation.get(), attrs.get(), optTable[index].value == TAG_DESCENDING, order) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // This waits until the loop is done, because a null order there means that no ordering option
    // has been seen. Tuples are then numbered in the relation's own order.
    if (!order) {
        order.reset(Kiv_IntVectorNew(Kiv_RelationCardinality(relation), 0));
        Kiv_IntVectorFillConsecutive(order.get(), 0);
    }

    const char *name = Tcl_GetString(objv[3]);
    // With tuples ordered x, y, x on the within attribute, the grouped form numbers them 0, 0, 1
    // and the plain form 0, 1, 2.
    Kiv_Relation *result = within ? Kiv_RelationTagWithin(relation.get(), name, order.get(), within.get(), note.get())
                                  : Kiv_RelationTag(relation.get(), name, order.get(), note.get());
    return setRelationResult(interp, note, result);
}

} // namespace kiv

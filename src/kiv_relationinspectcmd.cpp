// Relation subcommands that read relations back into Tcl data: the
// inspectors, and array and assign, the only ones that touch Tcl variables.
#include "kiv_relationhandlers.h"

#include "kiv_attribute.h"
#include "kiv_dispatch.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relationsort.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#include <cstring>

namespace {

// Each handler here converts its relation arguments into RelationArg holders, checks the shape and
// names it depends on, and only then sets a Tcl result. Plain inspectors enter through
// singleRelation, those that need exactly one tuple through onlyTuple, and attribute names become
// value positions in attrIndex. Tuples and headings are borrowed from the held relation, so a
// holder has to stay in scope for as long as they are used. The helpers leave their error in the
// interpreter, which is why handlers return TCL_ERROR after them without adding a message.
const char relationValueUsage[] = "relationValue";
const char arrayUsage[] = "relation arrayName keyAttr valueAttr";
const char assignUsage[] = "relationValue ?attrName | attr-var-list ...?";
const char extractUsage[] = "relationValue attrName ?attrName2 ...?";
const char isUsage[] = "relation1 compareop relation2";
const char issametypeUsage[] = "relation1 relation2";
const char listUsage[] = "relationValue ?attrName ? ?-ascending | -descending? sortAttrList? ?";

using Comparison = int (*)(Kiv_Relation *r1, Kiv_Relation *r2);

using kiv::RelationArg;

// Handlers with one relation argument and nothing else.
int singleRelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], RelationArg &relation)
{
    // Three words in all: the command, the subcommand and the relation.
    return kiv::leadingRelation(interp, objc, objv, 3, 3, relationValueUsage, relation);
}

// The one tuple of the relation argument `relationObj`, which is converted
// into `relation`; NULL with the error reported, CARDINALITY_ONE for a
// relation of more tuples or none.
Kiv_Tuple *onlyTuple(Tcl_Interp *interp, Tcl_Obj *relationObj, Kiv_ErrorOpt opt, RelationArg &relation)
{
    if (relation.convert(interp, relationObj) != TCL_OK) {
        return nullptr;
    }
    if (Kiv_RelationCardinality(relation.get()) != 1) {
        kiv::ErrorNote note(KIV_CMD_RELATION, opt);
        kiv::reportError(interp, note, KIV_ERR_CARDINALITY_ONE, relationObj);
        return nullptr;
    }
    // The test above guarantees an element to dereference. The pointer is borrowed without a new
    // reference, so it is good only while the relation is held; that is why the holder belongs to
    // the caller and is not a local here.
    return *Kiv_RelationBegin(relation.get());
}

// Position of the named attribute, or -1 with UNKNOWN_ATTR reported.
int attrIndex(Tcl_Interp *interp, Kiv_Relation *relation, Tcl_Obj *nameObj, Kiv_ErrorOpt opt)
{
    // A position in the heading is also the position in every tuple's values array, so callers use
    // the index directly on values.
    int index = Kiv_TupleHeadingIndexOf(relation->heading, Tcl_GetString(nameObj));
    if (index < 0) {
        kiv::ErrorNote note(KIV_CMD_RELATION, opt);
        kiv::reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, nameObj);
    }
    return index;
}

// A text from one of the StringOf builders as a new object; the text is freed.
Tcl_Obj *takeString(char *text, int first, int length)
{
    // Tcl copies the bytes, so the text can be freed straight after. The pointer passed to
    // Tcl_Free must be the start of the text, not text + first. A length of -1 takes everything up
    // to the terminating null.
    Tcl_Obj *obj = Tcl_NewStringObj(text + first, length);
    Tcl_Free(text);
    return obj;
}

} // namespace

namespace kiv {

int RelationArrayCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 6, 6, arrayUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // Both names are resolved before the first write, so an unknown attribute leaves the array
    // untouched.
    int keyIndex = attrIndex(interp, relation.get(), objv[4], KIV_OPT_ARRAY);
    if (keyIndex < 0) {
        return TCL_ERROR;
    }
    int valueIndex = attrIndex(interp, relation.get(), objv[5], KIV_OPT_ARRAY);
    if (valueIndex < 0) {
        return TCL_ERROR;
    }
    for (Kiv_RelationIter it = Kiv_RelationBegin(relation.get()); it != Kiv_RelationEnd(relation.get()); ++it) {
        // The key value's string names the array element. Nothing requires keys to be distinct:
        // for the pairs (a,1) and (a,2), in that order, element a ends as 2. A failed write, for
        // example when the name already belongs to a scalar, stops the loop but keeps the elements
        // set so far. An empty relation writes nothing and so creates no array.
        if (Tcl_ObjSetVar2(interp, objv[3], (*it)->values[keyIndex], (*it)->values[valueIndex],
                           TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    // Variable traces can run during the writes and leave a result behind; success returns an
    // empty one.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int RelationAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The count is checked here because onlyTuple converts the relation itself and looks at no
    // argument count.
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, assignUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    Kiv_Tuple *tuple = onlyTuple(interp, objv[2], KIV_OPT_ASSIGN, relation);
    if (tuple == nullptr) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_ASSIGN);
    // Reports its own errors and leaves the number of variables set as the result.
    return Kiv_TupleAssignToVars(tuple, interp, objc - 3, objv + 3, note.get());
}

int RelationAttributesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // No return lies between creating the list and handing it over, so a bare pointer cannot leak.
    // Names come out in heading order, the order of the values in a tuple.
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Kiv_TupleHeading *heading = relation->heading;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(heading); it != Kiv_TupleHeadingEnd(heading); ++it) {
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj((*it)->name, -1));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int RelationBodyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // The body form always has its outer braces; the result drops them.
    char *body = Kiv_RelationValueStringOf(relation.get());
    // The length is taken before takeString frees the text. For a body of just {} it is 2, which
    // gives zero characters from offset 1, an empty string.
    int length = static_cast<int>(strlen(body));
    Tcl_SetObjResult(interp, takeString(body, 1, length - 2));
    return TCL_OK;
}

int RelationCardinalityCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kiv_RelationCardinality(relation)));
    return TCL_OK;
}

int RelationDegreeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kiv_RelationDegree(relation)));
    return TCL_OK;
}

int RelationExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 2, objv, extractUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    Kiv_Tuple *tuple = onlyTuple(interp, objv[2], KIV_OPT_EXTRACT, relation);
    if (tuple == nullptr) {
        return TCL_ERROR;
    }
    // A single name returns the bare value, while two or more return a list. A value containing
    // spaces is therefore not quoted as a list element in the first form.
    if (objc == 4) {
        int index = attrIndex(interp, relation.get(), objv[3], KIV_OPT_EXTRACT);
        if (index < 0) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, tuple->values[index]);
        return TCL_OK;
    }
    // The list has an owner because an unknown name can end the loop halfway. A name given twice
    // adds its value twice.
    ObjRef values(Tcl_NewListObj(0, nullptr));
    for (int i = 3; i < objc; ++i) {
        int index = attrIndex(interp, relation.get(), objv[i], KIV_OPT_EXTRACT);
        if (index < 0) {
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, values.get(), tuple->values[index]);
    }
    Tcl_SetObjResult(interp, values.get());
    return TCL_OK;
}

int RelationHeadingCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, takeString(Kiv_TupleHeadingStringOf(relation->heading), 0, -1));
    return TCL_OK;
}

int RelationIsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Exact words win over longer ones in Tcl's lookup, so < is not <=.
    static const SubCommand<Comparison> cmdTable[] = {
        {"equal", Kiv_RelationEqual},
        {"==", Kiv_RelationEqual},
        {"notequal", Kiv_RelationNotEqual},
        {"!=", Kiv_RelationNotEqual},
        {"propersubsetof", Kiv_RelationProperSubsetOf},
        {"<", Kiv_RelationProperSubsetOf},
        {"propersupersetof", Kiv_RelationProperSupersetOf},
        {">", Kiv_RelationProperSupersetOf},
        {"subsetof", Kiv_RelationSubsetOf},
        {"<=", Kiv_RelationSubsetOf},
        {"supersetof", Kiv_RelationSupersetOf},
        {">=", Kiv_RelationSupersetOf},
        {nullptr, nullptr},
    };

    RelationArg r1;
    if (leadingRelation(interp, objc, objv, 5, 5, isUsage, r1) != TCL_OK) {
        return TCL_ERROR;
    }
    int index;
    // Tcl steps through the table by the entry size and reads a string pointer at the start of
    // each entry, so the name must stay the first member and the null entry must stay last. The
    // table must be static, since Tcl may cache its address in the argument object. Flags of 0
    // allow unique abbreviations: sub finds subsetof, but proper fits two entries and is refused.
    if (Tcl_GetIndexFromObjStruct(interp, objv[3], cmdTable, sizeof(cmdTable[0]), "compareop", 0, &index) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    RelationArg r2;
    if (r2.convert(interp, objv[4]) != TCL_OK) {
        return TCL_ERROR;
    }
    int answer = cmdTable[index].handler(r1.get(), r2.get());
    // A negative answer means that the headings cannot be compared. It is kept apart from 0, which
    // is an ordinary false, and becomes an error.
    if (answer < 0) {
        ErrorNote note(KIV_CMD_RELATION, KIV_OPT_IS);
        return reportError(interp, note, KIV_ERR_HEADING_NOT_EQUAL, objv[4]);
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(answer));
    return TCL_OK;
}

int RelationIsemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kiv_RelationCardinality(relation) == 0));
    return TCL_OK;
}

int RelationIsnotemptyCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (singleRelation(interp, objc, objv, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kiv_RelationCardinality(relation) != 0));
    return TCL_OK;
}

int RelationIssametypeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, issametypeUsage);
        return TCL_ERROR;
    }
    RelationArg r1;
    RelationArg r2;
    // The second conversion is skipped when the first fails, so the error left is that of the
    // first bad argument.
    if (r1.convert(interp, objv[2]) != TCL_OK || r2.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only the headings are compared, so the tuples play no part, and a mismatch is the answer
    // false, not an error as it is for the comparison operators.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kiv_TupleHeadingEqual(r1->heading, r2->heading)));
    return TCL_OK;
}

int RelationListCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 3, 6, listUsage, relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // Position 0 serves the form without an attribute name, which is accepted only for degree 1,
    // where it is the sole attribute.
    int attr = 0;
    if (objc == 3) {
        if (Kiv_RelationDegree(relation) != 1) {
            ErrorNote note(KIV_CMD_RELATION, KIV_OPT_LIST);
            return reportError(interp, note, KIV_ERR_DEGREE_ONE, objv[2]);
        }
    } else {
        attr = attrIndex(interp, relation.get(), objv[3], KIV_OPT_LIST);
        if (attr < 0) {
            return TCL_ERROR;
        }
    }

    // Stays empty unless sorting is asked for, and the output loop tests exactly that.
    OwnedIntVector order;
    if (objc >= 5) {
        int descending = 0;
        if (objc == 6) {
            if (Kiv_RelationSortGetOrdering(interp, objv[4], &descending) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        // The sort list is the last word in both forms: objv[4] when the direction is left out,
        // which means ascending, and objv[5] when it is given. The names must become positions
        // before the check and the sort, which both work on positions.
        OwnedIntVector sortAttrs(Kiv_TupleHeadingAttrsFromObj(relation->heading, interp, objv[objc - 1]));
        if (!sortAttrs) {
            return TCL_ERROR;
        }
        ErrorNote note(KIV_CMD_RELATION, KIV_OPT_LIST);
        if (!Kiv_RelationSortCheck(relation->heading, sortAttrs.get(), note.get())) {
            note.report(interp);
            return TCL_ERROR;
        }
        // The ordering goes into a separate vector of positions, so the relation's own tuples are
        // not rearranged.
        if (relationSortForInterp(interp, relation.get(), sortAttrs.get(), descending, order) != TCL_OK) {
            return TCL_ERROR;
        }
    }

    int cardinality = Kiv_RelationCardinality(relation);
    // One element is added per tuple and repeats are kept: values 1, 1 and 2 give a list of three.
    Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < cardinality; ++i) {
        // With an order of 2, 0, 1 the list takes its values from tuples 2, 0 and 1; without one,
        // i is the tuple's own position.
        int position = order ? Kiv_IntVectorFetch(order.get(), i) : i;
        Tcl_ListObjAppendElement(nullptr, values, Kiv_RelationBegin(relation)[position]->values[attr]);
    }
    Tcl_SetObjResult(interp, values);
    return TCL_OK;
}

int RelationTupleCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, relationValueUsage);
        return TCL_ERROR;
    }
    RelationArg relation;
    Kiv_Tuple *tuple = onlyTuple(interp, objv[2], KIV_OPT_TUPLE, relation);
    if (tuple == nullptr) {
        return TCL_ERROR;
    }
    // The new object gets a duplicate, so the result is separate from the tuple inside the
    // relation and does not depend on the holder, which goes away on return.
    Tcl_SetObjResult(interp, Kiv_TupleObjNew(Kiv_TupleDup(tuple)));
    return TCL_OK;
}

} // namespace kiv

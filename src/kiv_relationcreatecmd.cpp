// Relation subcommands that build relations from Tcl data: create and table
// from a heading and tuples, fromlist from a list of values, and emptyof
// from another relation's heading.
#include "kiv_relationhandlers.h"

#include "kiv_attribute.h"
#include "kiv_error.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"

namespace {

const char createUsage[] = "heading ?tuple1 tuple2 ...?";
const char fromlistUsage[] = "list attribute type";
const char tableUsage[] = "heading ?value-list1 value-list2 ...?";

// Shared by create and table: the relation on the parsed heading with one
// tuple per argument after it, each added by `insert`, which reports its own
// errors. The relation owns the heading from the start, so deleting it on
// failure releases the heading too.
template <class Insert>
int buildRelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_ErrorOpt opt, const char *usage,
                  Insert insert)
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_RELATION, opt);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, objv[2], note.get());
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    kiv::OwnedRelation relation(Kiv_RelationNew(heading));
    Kiv_RelationReserve(relation.get(), objc - 3);
    for (int i = 3; i < objc; ++i) {
        if (insert(interp, relation.get(), objv[i], note) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(relation.release()));
    return TCL_OK;
}

int insertNameValueList(Tcl_Interp *interp, Kiv_Relation *relation, Tcl_Obj *nvList, kiv::ErrorNote &note)
{
    return Kiv_RelationInsertTupleValue(relation, interp, nvList, note.get());
}

int insertValueList(Tcl_Interp *interp, Kiv_Relation *relation, Tcl_Obj *values, kiv::ErrorNote &note)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
    if (Kiv_TupleSetFromValueList(tuple, interp, values, note.get()) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return TCL_ERROR;
    }
    // A duplicate is destroyed by the push, which consumes unheld tuples.
    if (!Kiv_RelationPushBack(relation, tuple, nullptr)) {
        Kiv_ErrorInfoSetErrorObj(note.get(), KIV_ERR_DUPLICATE_TUPLE, values);
        note.report(interp);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

namespace kiv {

int RelationCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return buildRelation(interp, objc, objv, KIV_OPT_CREATE, createUsage, insertNameValueList);
}

int RelationEmptyofCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 3, 3, "relationValue", relation) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(Kiv_RelationNew(relation->heading)));
    return TCL_OK;
}

int RelationFromlistCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, fromlistUsage);
        return TCL_ERROR;
    }
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, objv[2], &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_FROMLIST);
    Kiv_Attribute *attr = Kiv_AttributeNewFromObjs(interp, objv[3], objv[4], note.get());
    if (attr == nullptr) {
        return TCL_ERROR;
    }
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNew(1);
    Kiv_TupleHeadingPushBack(heading, attr);
    OwnedRelation relation(Kiv_RelationNew(heading));
    // The type word may be the list's own object, now split as a type
    // specification: read the elements again before using them.
    if (Tcl_ListObjGetElements(interp, objv[2], &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_RelationReserve(relation.get(), elemc);
    for (int i = 0; i < elemc; ++i) {
        Kiv_Tuple *tuple = Kiv_TupleNew(heading);
        if (!Kiv_TupleUpdateAttrValue(tuple, attr->name, elemv[i], note.get())) {
            Kiv_TupleDelete(tuple);
            note.report(interp);
            return TCL_ERROR;
        }
        // A repeated element is a duplicate, which the push drops.
        Kiv_RelationPushBack(relation.get(), tuple, nullptr);
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(relation.release()));
    return TCL_OK;
}

int RelationTableCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return buildRelation(interp, objc, objv, KIV_OPT_TABLE, tableUsage, insertValueList);
}

} // namespace kiv

// The "Relation" Tcl object type: an object owns its relation alone, so
// duplicating the object deep-copies it. Also the parser of the relation
// string form and the insertion of tuples given as Tcl values.
#include "kiv_relationobj.h"

#include "kiv_support.h"
#include "kiv_tupleobj.h"

#include <cstring>

namespace {

void FreeRelationInternalRep(Tcl_Obj *objPtr);
void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateStringOfRelation(Tcl_Obj *objPtr);
int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

// Reports a noted error at once; a caller without a note of its own still
// gets its message, under the command "unknown command".
void reportObj(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code, Tcl_Obj *offending)
{
    if (errInfo == nullptr) {
        Kiv_InterpErrorInfoObj(interp, KIV_CMD_UNKNOWN, KIV_OPT_NONE, code, offending);
        return;
    }
    Kiv_ErrorInfoSetErrorObj(errInfo, code, offending);
    Kiv_InterpSetError(interp, errInfo);
}

// The callers are meant to check the headings; a mismatch that slips through
// still gets an error, not a failed assertion.
int checkTupleHeading(Kiv_Relation *relation, Kiv_Tuple *tuple, Tcl_Interp *interp, Kiv_ErrorInfo *errInfo)
{
    if (tuple->heading == relation->heading || Kiv_TupleHeadingEqual(tuple->heading, relation->heading)) {
        return TCL_OK;
    }
    char *s1 = Kiv_TupleHeadingStringOf(relation->heading);
    char *s2 = Kiv_TupleHeadingStringOf(tuple->heading);
    kiv::DString text;
    text.append(s1);
    text.append(" != ");
    text.append(s2);
    Tcl_Free(s1);
    Tcl_Free(s2);
    if (errInfo == nullptr) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_UNKNOWN, KIV_OPT_NONE, KIV_ERR_HEADING_NOT_EQUAL, text.value());
    } else {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_HEADING_NOT_EQUAL, text.value());
        Kiv_InterpSetError(interp, errInfo);
    }
    return TCL_ERROR;
}

// Converts the object to a tuple whose heading equals the relation's and
// returns the order map that a push or an update needs (NULL when the
// attribute orders agree).
int tupleForRelation(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *tupleObj, Kiv_ErrorInfo *errInfo,
                     Kiv_Tuple **tuple, Kiv_IntVector **orderMap)
{
    if (Tcl_ConvertToType(interp, tupleObj, &Kiv_TupleObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *tuple = Kiv_TupleObjGetTuple(tupleObj);
    if (checkTupleHeading(relation, *tuple, interp, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    *orderMap = (*tuple)->heading == relation->heading
                    ? nullptr
                    : Kiv_TupleHeadingNewOrderMap(relation->heading, (*tuple)->heading);
    return TCL_OK;
}

void FreeRelationInternalRep(Tcl_Obj *objPtr)
{
    Kiv_RelationDelete(Kiv_RelationObjGetRelation(objPtr));
    objPtr->internalRep.otherValuePtr = nullptr;
    objPtr->typePtr = nullptr;
}

void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    KIV_ASSERT(srcPtr->typePtr == &Kiv_RelationObjType);
    dupPtr->internalRep.otherValuePtr = Kiv_RelationDup(Kiv_RelationObjGetRelation(srcPtr));
    dupPtr->typePtr = &Kiv_RelationObjType;
}

void UpdateStringOfRelation(Tcl_Obj *objPtr)
{
    char *text = Kiv_RelationStringOf(Kiv_RelationObjGetRelation(objPtr));
    objPtr->bytes = text;
    objPtr->length = static_cast<int>(std::strlen(text));
}

// A failed conversion must leave an object's internal form alone; one that
// holds another kind of value (a tuple, say) is therefore split from a copy
// of its string rather than turned into a list.
Tcl_Obj *listSource(Tcl_Obj *objPtr)
{
    static const Tcl_ObjType *listType = Tcl_GetObjType("list");
    if (objPtr->typePtr == nullptr || objPtr->typePtr == listType) {
        return objPtr;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objPtr, &length);
    return Tcl_NewStringObj(text, length);
}

int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    kiv::ObjRef source(listSource(objPtr));
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, source.get(), &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
    if (elemc != 2) {
        Kiv_ErrorInfoSetErrorObj(note.get(), KIV_ERR_FORMAT_ERR, objPtr);
        note.report(interp);
        return TCL_ERROR;
    }
    // The elements belong to the object's list form, which the conversion
    // replaces; they are held until it is done with them.
    kiv::ObjRef headingObj(elemv[0]);
    kiv::ObjRef bodyObj(elemv[1]);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, headingObj.get(), note.get());
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    return Kiv_RelationObjConvert(heading, interp, bodyObj.get(), objPtr, note.get());
}

} // namespace

Tcl_ObjType Kiv_RelationObjType = {
    kiv_relationTypeName, FreeRelationInternalRep, DupRelationInternalRep, UpdateStringOfRelation,
    SetRelationFromAny,
};

extern "C" {

Tcl_Obj *Kiv_RelationObjNew(Kiv_Relation *relation)
{
    Tcl_Obj *obj = Tcl_NewObj();
    obj->internalRep.otherValuePtr = relation;
    obj->typePtr = &Kiv_RelationObjType;
    obj->bytes = nullptr;
    obj->length = 0;
    return obj;
}

int Kiv_RelationObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *body, Tcl_Obj *target,
                           Kiv_ErrorInfo *errInfo)
{
    // Taking the heading first means a failure below releases a heading that
    // nothing else holds.
    Kiv_Relation *relation = Kiv_RelationNew(heading);
    kiv::ObjRef bodyRef(body);
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, body, &elemc, &elemv) != TCL_OK) {
        Kiv_RelationDelete(relation);
        return TCL_ERROR;
    }
    Kiv_RelationReserve(relation, elemc);
    for (int i = 0; i < elemc; ++i) {
        if (Kiv_RelationInsertTupleValue(relation, interp, elemv[i], errInfo) != TCL_OK) {
            Kiv_RelationDelete(relation);
            return TCL_ERROR;
        }
    }
    if (target->typePtr != nullptr && target->typePtr->freeIntRepProc != nullptr) {
        target->typePtr->freeIntRepProc(target);
    }
    target->typePtr = &Kiv_RelationObjType;
    target->internalRep.otherValuePtr = relation;
    return TCL_OK;
}

int Kiv_RelationInsertTupleValue(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *nvList,
                                 Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
    if (Kiv_TupleSetFromObj(tuple, interp, nvList, errInfo) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return TCL_ERROR;
    }
    if (!Kiv_RelationPushBack(relation, tuple, nullptr)) {
        reportObj(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, nvList);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Kiv_RelationInsertTupleObj(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *tupleObj,
                               Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple;
    Kiv_IntVector *orderMap;
    if (tupleForRelation(relation, interp, tupleObj, errInfo, &tuple, &orderMap) != TCL_OK) {
        return TCL_ERROR;
    }
    int added = Kiv_RelationPushBack(relation, tuple, orderMap);
    Kiv_IntVectorDelete(orderMap);
    if (!added) {
        reportObj(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Kiv_RelationUpdateTupleObj(Kiv_Relation *relation, Kiv_RelationIter pos, Tcl_Interp *interp,
                               Tcl_Obj *tupleObj, Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple;
    Kiv_IntVector *orderMap;
    if (tupleForRelation(relation, interp, tupleObj, errInfo, &tuple, &orderMap) != TCL_OK) {
        return TCL_ERROR;
    }
    int replaced = Kiv_RelationUpdate(relation, pos, tuple, orderMap);
    Kiv_IntVectorDelete(orderMap);
    if (!replaced) {
        reportObj(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // extern "C"

namespace kiv {

int relationFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Relation **relation)
{
    if (Tcl_ConvertToType(interp, obj, &Kiv_RelationObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *relation = Kiv_RelationObjGetRelation(obj);
    return TCL_OK;
}

} // namespace kiv

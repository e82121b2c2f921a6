// The "Relation" Tcl object type: an object holds one reference to its
// relation, and duplicating the object deep-copies it. Also the parser of the relation
// string form and the insertion of tuples given as Tcl values.
#include "kiv_relationobj.h"

#include "kiv_listscan.h"
#include "kiv_memory.h"
#include "kiv_tupleobj.h"

#include <cstring>

namespace {

void FreeRelationInternalRep(Tcl_Obj *objPtr);
void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateStringOfRelation(Tcl_Obj *objPtr);
int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

// The callers are meant to check the headings; a mismatch that slips through
// still gets an error, not a failed assertion.
int checkTupleHeading(Kiv_Relation *relation, Kiv_Tuple *tuple, Tcl_Interp *interp, Kiv_ErrorInfo *errInfo)
{
    if (tuple->heading == relation->heading || Kiv_TupleHeadingEqual(tuple->heading, relation->heading)) {
        return TCL_OK;
    }
    kiv::DString text;
    kiv::appendHeadingMismatch(text, relation->heading, tuple->heading);
    return kiv::reportError(interp, errInfo, KIV_ERR_HEADING_NOT_EQUAL, text.value());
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

// Pushes the tuple that the name-value list makes; DUPLICATE_TUPLE with
// the list's text if the relation holds its equal.
int insertTupleItem(Kiv_Relation *relation, Tcl_Interp *interp, const kiv::ListItem &nvList,
                    Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
    if (kiv::setTupleFromItem(tuple, interp, nvList, errInfo) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return TCL_ERROR;
    }
    // A duplicate is consumed by the push.
    if (!Kiv_RelationPushBack(relation, tuple, nullptr)) {
        return kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, kiv::ItemObj(nvList).get());
    }
    return TCL_OK;
}

// The relation on `heading` (which it takes) with the tuples of the body, in
// the body's order; NULL with the error reported, the heading then released
// unless something else holds it.
Kiv_Relation *relationFromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const kiv::ListItem &body,
                               Kiv_ErrorInfo *errInfo)
{
    kiv::OwnedRelation relation(Kiv_RelationNew(heading));
    kiv::ListItems tuples;
    if (tuples.split(interp, body) != TCL_OK) {
        return nullptr;
    }
    Kiv_RelationReserve(relation.get(), tuples.size());
    for (int i = 0; i < tuples.size(); ++i) {
        if (insertTupleItem(relation.get(), interp, tuples[i], errInfo) != TCL_OK) {
            return nullptr;
        }
    }
    return relation.release();
}

void installRelation(Tcl_Obj *target, Kiv_Relation *relation)
{
    if (target->typePtr != nullptr && target->typePtr->freeIntRepProc != nullptr) {
        target->typePtr->freeIntRepProc(target);
    }
    ++relation->refCount;
    target->typePtr = &Kiv_RelationObjType;
    target->internalRep.otherValuePtr = relation;
}

void FreeRelationInternalRep(Tcl_Obj *objPtr)
{
    Kiv_RelationUnreference(Kiv_RelationObjGetRelation(objPtr));
    objPtr->internalRep.otherValuePtr = nullptr;
    objPtr->typePtr = nullptr;
}

void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    KIV_ASSERT(srcPtr->typePtr == &Kiv_RelationObjType);
    Kiv_Relation *copy = Kiv_RelationDup(Kiv_RelationObjGetRelation(srcPtr));
    ++copy->refCount;
    dupPtr->internalRep.otherValuePtr = copy;
    dupPtr->typePtr = &Kiv_RelationObjType;
}

void UpdateStringOfRelation(Tcl_Obj *objPtr)
{
    char *text = Kiv_RelationStringOf(Kiv_RelationObjGetRelation(objPtr));
    objPtr->bytes = text;
    objPtr->length = static_cast<int>(std::strlen(text));
}

// Reading the string leaves the object's representation alone, so that a
// failed conversion changes nothing.
int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    kiv::ListItems elems;
    if (elems.split(interp, kiv::ListItem::of(objPtr)) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
    if (elems.size() != 2) {
        return kiv::reportError(interp, note, KIV_ERR_FORMAT_ERR, objPtr);
    }
    Kiv_TupleHeading *heading = kiv::headingFromItem(interp, elems[0], note.get(), 0);
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    Kiv_Relation *relation = relationFromItem(heading, interp, elems[1], note.get());
    if (relation == nullptr) {
        return TCL_ERROR;
    }
    installRelation(objPtr, relation);
    return TCL_OK;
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
    ++relation->refCount;
    obj->internalRep.otherValuePtr = relation;
    obj->typePtr = &Kiv_RelationObjType;
    obj->bytes = nullptr;
    obj->length = 0;
    return obj;
}

int Kiv_RelationObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *body, Tcl_Obj *target,
                           Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationFromItem(heading, interp, kiv::ListItem::of(body), errInfo);
    if (relation == nullptr) {
        return TCL_ERROR;
    }
    installRelation(target, relation);
    return TCL_OK;
}

int Kiv_RelationInsertTupleValue(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *nvList,
                                 Kiv_ErrorInfo *errInfo)
{
    return insertTupleItem(relation, interp, kiv::ListItem::reusedArg(nvList), errInfo);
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
        kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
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
        kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // extern "C"

namespace kiv {

Tcl_Obj *relationObjFromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const ListItem &body,
                             Kiv_ErrorInfo *errInfo)
{
    Kiv_Relation *relation = relationFromItem(heading, interp, body, errInfo);
    return relation != nullptr ? Kiv_RelationObjNew(relation) : nullptr;
}

int relationFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Relation **relation)
{
    if (Tcl_ConvertToType(interp, obj, &Kiv_RelationObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *relation = Kiv_RelationObjGetRelation(obj);
    return TCL_OK;
}

int RelationArg::convert(Tcl_Interp *interp, Tcl_Obj *obj)
{
    Kiv_Relation *relation;
    if (relationFromObj(interp, obj, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    reset(relation);
    return TCL_OK;
}

Kiv_Tuple *tupleFromNameValueText(Kiv_TupleHeading *heading, Tcl_Obj *nvList)
{
    // Tcl would parse the same string for any type but its list's. A list
    // held elsewhere too (a variable, a literal) may come again, and then
    // the list that Tcl's parse leaves on it is the cheaper path.
    static const Tcl_ObjType *const listType = Tcl_GetObjType("list");
    if (nvList->bytes == nullptr || nvList->typePtr == listType || nvList->refCount > 1) {
        return nullptr;
    }
    ListItems elems;
    const int degree = Kiv_TupleHeadingSize(heading);
    if (elems.split(nullptr, ListItem::of(nvList)) != TCL_OK || elems.size() != 2 * degree) {
        return nullptr;
    }
    for (int i = 0; i < degree; ++i) {
        if (!elems[2 * i].is(Kiv_TupleHeadingBegin(heading)[i]->name)) {
            return nullptr;
        }
    }
    OwnedTuple tuple(Kiv_TupleNew(heading));
    for (int i = 0; i < degree; ++i) {
        Tcl_Obj *value = convertValueItem(nullptr, Kiv_TupleHeadingBegin(heading)[i], elems[2 * i + 1], nullptr);
        if (value == nullptr) {
            return nullptr;
        }
        Tcl_IncrRefCount(value);
        tuple->values[i] = value;
    }
    return tuple.release();
}

} // namespace kiv

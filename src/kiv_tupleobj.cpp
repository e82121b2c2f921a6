// Tuples as Tcl values: the "Tuple" object type, which owns one reference to
// its tuple; the two-pass string forms of headings, tuples and nested tuple
// values; and tuples built from Tcl lists or handed out to Tcl variables.
#include "kiv_tupleobj.h"

#include <tcl.h>

#include <cstring>

#include "kiv_attribute.h"
#include "kiv_listscan.h"
#include "kiv_memory.h"
#include "kiv_stringform.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"

namespace {

void FreeTupleInternalRep(Tcl_Obj *objPtr);
void DupTupleInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateStringOfTuple(Tcl_Obj *objPtr);
int SetTupleFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

// A fixed-size scratch array that lives on the stack when small: tuples are
// built one after the other in bulk, and each would otherwise cost a heap
// block or two for nothing.
template <class T, int Inline = 16>
class Scratch {
public:
    explicit Scratch(int count) : data_(count <= Inline ? inline_ : kiv::allocArray<T>(static_cast<size_t>(count))) {}
    ~Scratch()
    {
        if (data_ != inline_) {
            kiv::free(data_);
        }
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    T &operator[](int i) { return data_[i]; }
    const T &operator[](int i) const { return data_[i]; }

private:
    T inline_[Inline];
    T *data_;
};

// Converted values waiting to be stored, each held until then, so that a
// failure part way leaves the tuple as it was.
class PendingValues {
public:
    explicit PendingValues(int capacity) : entries_(capacity) {}
    ~PendingValues()
    {
        for (int i = 0; i < count_; ++i) {
            Tcl_DecrRefCount(entries_[i].value);
        }
    }
    PendingValues(const PendingValues &) = delete;
    PendingValues &operator=(const PendingValues &) = delete;

    // At most the capacity given at construction.
    void add(int index, Tcl_Obj *value)
    {
        Tcl_IncrRefCount(value);
        entries_[count_++] = Entry{index, value};
    }
    // In order, so that of a name given twice the later value remains.
    void storeInto(Kiv_Tuple *tuple) const
    {
        for (int i = 0; i < count_; ++i) {
            const Entry &e = entries_[i];
            Tcl_Obj **slot = tuple->values + e.index;
            Tcl_IncrRefCount(e.value);
            if (*slot != nullptr) {
                Tcl_DecrRefCount(*slot);
            }
            *slot = e.value;
        }
    }

private:
    struct Entry {
        int index;
        Tcl_Obj *value;
    };
    Scratch<Entry> entries_;
    int count_ = 0;
};

// The position of the attribute named by the item, -1 if there is none.
// Lists usually give the names in heading order, so the expected position
// is tried before the lookup by name.
[[gnu::noinline]] int attrIndexByName(Kiv_TupleHeading *heading, const kiv::ListItem &name)
{
    kiv::ItemString text(name);
    return Kiv_TupleHeadingIndexOf(heading, text.get());
}

int attrIndex(Kiv_TupleHeading *heading, const kiv::ListItem &name, int expected)
{
    if (expected < Kiv_TupleHeadingSize(heading) && name.is(Kiv_TupleHeadingBegin(heading)[expected]->name)) {
        return expected;
    }
    return attrIndexByName(heading, name);
}

// Report `code` with the item's characters as the text: whole, or as a C
// string for a name. Without an interpreter and a note nobody sees it.
[[gnu::noinline]] int reportItem(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code,
                                 const kiv::ListItem &item)
{
    if (interp == nullptr && errInfo == nullptr) {
        return TCL_ERROR;
    }
    return kiv::reportError(interp, errInfo, code, kiv::ItemObj(item).get());
}

[[gnu::noinline]] int reportName(Tcl_Interp *interp, Kiv_ErrorInfo *errInfo, Kiv_ErrorCode code,
                                 const kiv::ListItem &name)
{
    if (interp == nullptr && errInfo == nullptr) {
        return TCL_ERROR;
    }
    kiv::ItemString text(name);
    return kiv::reportError(interp, errInfo, code, text.get());
}

// Variable traces run scripts that may drop the object holding a tuple; a
// reference of our own keeps the tuple and its values alive meanwhile. A
// tuple that no holder took cannot be dropped by a script and is left alone.
class TupleHold {
public:
    explicit TupleHold(Kiv_Tuple *tuple) : tuple_(tuple->refCount > 0 ? tuple : nullptr)
    {
        if (tuple_ != nullptr) {
            ++tuple_->refCount;
        }
    }
    ~TupleHold() { Kiv_TupleUnreference(tuple_); }
    TupleHold(const TupleHold &) = delete;
    TupleHold &operator=(const TupleHold &) = delete;

private:
    Kiv_Tuple *tuple_;
};

void FreeTupleInternalRep(Tcl_Obj *objPtr)
{
    Kiv_TupleUnreference(Kiv_TupleObjGetTuple(objPtr));
    objPtr->internalRep.otherValuePtr = nullptr;
    objPtr->typePtr = nullptr;
}

void DupTupleInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    KIV_ASSERT(srcPtr->typePtr == &Kiv_TupleObjType);
    Kiv_Tuple *dup = Kiv_TupleDup(Kiv_TupleObjGetTuple(srcPtr));
    ++dup->refCount;
    dupPtr->internalRep.otherValuePtr = dup;
    dupPtr->typePtr = &Kiv_TupleObjType;
}

void UpdateStringOfTuple(Tcl_Obj *objPtr)
{
    char *text = Kiv_TupleStringOf(Kiv_TupleObjGetTuple(objPtr));
    objPtr->bytes = text;
    objPtr->length = static_cast<int>(std::strlen(text));
}

// Checks the names of a complete name-value list against the tuple's
// heading: each must be an attribute, none may come twice. Fills indices
// with the attribute position of each pair.
int checkNames(Kiv_Tuple *tuple, Tcl_Interp *interp, const kiv::ListItems &elems, Scratch<int> &indices,
               Kiv_ErrorInfo *errInfo)
{
    const int degree = Kiv_TupleDegree(tuple);
    Scratch<char> seen(degree);
    for (int k = 0; k < degree; ++k) {
        seen[k] = 0;
    }
    for (int i = 0; i < elems.size(); i += 2) {
        int index = attrIndex(tuple->heading, elems[i], i / 2);
        if (index < 0) {
            return reportName(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, elems[i]);
        }
        if (seen[index]) {
            return reportName(interp, errInfo, KIV_ERR_DUPLICATE_ATTR, elems[i]);
        }
        seen[index] = 1;
        indices[i / 2] = index;
    }
    return TCL_OK;
}

// Converts every pair of the list first and stores only when all passed, so
// that a failing update leaves the tuple as it was. With `indices` the names
// were looked up already. `caller` names the exported function for the
// panic of a caller that broke the contract.
int updateFromItems(Kiv_Tuple *tuple, Tcl_Interp *interp, const kiv::ListItems &elems, const Scratch<int> *indices,
                    Kiv_ErrorInfo *errInfo, const char *caller)
{
    if (tuple->refCount >= 2) {
        Tcl_Panic("%s: attempt to update a shared tuple", caller);
    }
    PendingValues pending(elems.size() / 2);
    for (int i = 0; i < elems.size(); i += 2) {
        int index;
        if (indices != nullptr) {
            index = (*indices)[i / 2];
        } else {
            index = attrIndex(tuple->heading, elems[i], i / 2);
            if (index < 0) {
                return reportName(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, elems[i]);
            }
        }
        // Whatever a nested value would note is replaced by BAD_VALUE here,
        // so it notes nothing: a failure deep inside then copies no text on
        // each level of its way out.
        Tcl_Obj *converted =
            kiv::convertValueItem(nullptr, Kiv_TupleHeadingFetch(tuple->heading, index), elems[i + 1], nullptr);
        if (converted == nullptr) {
            return reportItem(interp, errInfo, KIV_ERR_BAD_VALUE, elems[i + 1]);
        }
        pending.add(index, converted);
    }
    pending.storeInto(tuple);
    return TCL_OK;
}

// kiv::setTupleFromItem.
int setFromItem(Kiv_Tuple *tuple, Tcl_Interp *interp, const kiv::ListItem &nvList, Kiv_ErrorInfo *errInfo)
{
    kiv::ListItems elems;
    if (elems.split(interp, nvList) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elems.size() % 2 != 0) {
        return reportItem(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, nvList);
    }
    if (elems.size() / 2 != Kiv_TupleDegree(tuple)) {
        return reportItem(interp, errInfo, KIV_ERR_WRONG_NUM_ATTRS, nvList);
    }
    Scratch<int> indices(elems.size() / 2);
    if (checkNames(tuple, interp, elems, indices, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    return updateFromItems(tuple, interp, elems, &indices, errInfo, "Kiv_TupleSetFromObj");
}

void installTuple(Tcl_Obj *target, Kiv_Tuple *tuple)
{
    // The tuple holds its values already, so freeing a list representation
    // of the target (which may hold them too) cannot drop them.
    if (target->typePtr != nullptr && target->typePtr->freeIntRepProc != nullptr) {
        target->typePtr->freeIntRepProc(target);
    }
    ++tuple->refCount;
    target->internalRep.otherValuePtr = tuple;
    target->typePtr = &Kiv_TupleObjType;
}

// Kiv_TupleObjConvert from a list read as an item. Reading it leaves the
// target's representation alone until the tuple is complete, so source and
// target may be the same object.
int convertInto(Kiv_TupleHeading *heading, Tcl_Interp *interp, const kiv::ListItem &src, Tcl_Obj *target,
                Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(heading);
    if (setFromItem(tuple, interp, src, errInfo) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return TCL_ERROR;
    }
    installTuple(target, tuple);
    return TCL_OK;
}

int SetTupleFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
    kiv::ListItems elems;
    if (elems.split(interp, kiv::ListItem::of(objPtr)) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elems.size() != 2) {
        return kiv::reportError(interp, note.get(), KIV_ERR_FORMAT_ERR, objPtr);
    }
    Kiv_TupleHeading *heading = kiv::headingFromItem(interp, elems[0], note.get(), 0);
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    // On failure the tuple takes the heading with it; nothing else holds it.
    return convertInto(heading, interp, elems[1], objPtr, note.get());
}

// A tuple's name-value list as the body of the shared writers.
using TupleBody = kiv::FormBody<Kiv_Tuple, Kiv_TupleScanValue, Kiv_TupleConvertValue>;

} // namespace

extern "C" {

Tcl_ObjType Kiv_TupleObjType = {
    kiv_tupleTypeName,
    FreeTupleInternalRep,
    DupTupleInternalRep,
    UpdateStringOfTuple,
    SetTupleFromAny,
};

int Kiv_TupleScanValue(Kiv_Tuple *tuple, Kiv_AttributeTypeScanFlags *typeFlags,
                       Kiv_AttributeValueScanFlags *valueFlags)
{
    KIV_ASSERT(typeFlags->attrType == Tuple_Type);
    KIV_ASSERT(valueFlags->attrType == Tuple_Type);
    KIV_ASSERT(typeFlags->flags.compoundFlags.count == Kiv_TupleDegree(tuple));
    KIV_ASSERT(valueFlags->flags.compoundFlags.flags == NULL);

    const int degree = Kiv_TupleDegree(tuple);
    Kiv_AttributeValueScanFlags *attrValueFlags = kiv::newScanArray<Kiv_AttributeValueScanFlags>(degree);
    valueFlags->flags.compoundFlags.count = degree;
    valueFlags->flags.compoundFlags.flags = attrValueFlags;
    return kiv::scanPairs(tuple->heading, tuple->values, typeFlags->flags.compoundFlags.flags, attrValueFlags);
}

int Kiv_TupleConvertValue(Kiv_Tuple *tuple, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                          Kiv_AttributeValueScanFlags *valueFlags)
{
    KIV_ASSERT(typeFlags->attrType == Tuple_Type);
    KIV_ASSERT(valueFlags->attrType == Tuple_Type);
    KIV_ASSERT(typeFlags->flags.compoundFlags.count == Kiv_TupleDegree(tuple));
    KIV_ASSERT(valueFlags->flags.compoundFlags.count == Kiv_TupleDegree(tuple));

    return kiv::convertPairs(tuple->heading, tuple->values, dst, typeFlags->flags.compoundFlags.flags,
                             valueFlags->flags.compoundFlags.flags);
}

char *Kiv_TupleValueStringOf(Kiv_Tuple *tuple)
{
    return kiv::bodyFormString(tuple->heading, Tuple_Type, TupleBody{tuple}, TupleBody{tuple});
}

int Kiv_TupleScan(Kiv_Tuple *tuple, Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags)
{
    return kiv::scanWholeForm(tuple->heading, typeFlags, valueFlags, TupleBody{tuple});
}

int Kiv_TupleConvert(Kiv_Tuple *tuple, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags)
{
    return kiv::convertWholeForm(tuple->heading, dst, typeFlags, valueFlags, TupleBody{tuple});
}

char *Kiv_TupleStringOf(Kiv_Tuple *tuple)
{
    return kiv::wholeFormString(tuple->heading, Tuple_Type, TupleBody{tuple}, TupleBody{tuple});
}

Tcl_Obj *Kiv_TupleObjNew(Kiv_Tuple *tuple)
{
    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_InvalidateStringRep(obj);
    ++tuple->refCount;
    obj->internalRep.otherValuePtr = tuple;
    obj->typePtr = &Kiv_TupleObjType;
    return obj;
}

int Kiv_TupleObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *src, Tcl_Obj *target,
                        Kiv_ErrorInfo *errInfo)
{
    return convertInto(heading, interp, kiv::ListItem::of(src), target, errInfo);
}

int Kiv_TupleSetFromObj(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *nvList, Kiv_ErrorInfo *errInfo)
{
    return setFromItem(tuple, interp, kiv::ListItem::reusedArg(nvList), errInfo);
}

int Kiv_TupleUpdateFromObj(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *nvList, Kiv_ErrorInfo *errInfo)
{
    kiv::ListItems elems;
    if (elems.split(interp, nvList) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elems.size() % 2 != 0) {
        return kiv::reportError(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, nvList);
    }
    return updateFromItems(tuple, interp, elems, nullptr, errInfo, "Kiv_TupleUpdateFromObj");
}

int Kiv_TupleSetFromValueList(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *values, Kiv_ErrorInfo *errInfo)
{
    kiv::ListItems elems;
    if (elems.split(interp, values) != TCL_OK) {
        return TCL_ERROR;
    }
    const int degree = Kiv_TupleDegree(tuple);
    if (elems.size() != degree) {
        return kiv::reportError(interp, errInfo, KIV_ERR_WRONG_NUM_ATTRS, values);
    }
    PendingValues pending(degree);
    for (int i = 0; i < degree; ++i) {
        Tcl_Obj *converted =
            kiv::convertValueItem(interp, Kiv_TupleHeadingFetch(tuple->heading, i), elems[i], errInfo);
        if (converted == nullptr) {
            return TCL_ERROR;
        }
        pending.add(i, converted);
    }
    pending.storeInto(tuple);
    return TCL_OK;
}

Tcl_Obj *Kiv_TuplePartialSetFromObj(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *nvList,
                                    Kiv_ErrorInfo *errInfo)
{
    kiv::ListItems elems;
    if (elems.split(interp, nvList) != TCL_OK) {
        return nullptr;
    }
    if (elems.size() % 2 != 0) {
        kiv::reportError(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, nvList);
        return nullptr;
    }
    // The tuple is made on the new heading while the heading is still empty;
    // its slots cover the heading's whole capacity.
    Kiv_TupleHeading *partial = Kiv_TupleHeadingNew(elems.size() / 2);
    Kiv_Tuple *tuple = Kiv_TupleNew(partial);
    for (int i = 0; i < elems.size(); i += 2) {
        kiv::ItemString name(elems[i]);
        Kiv_TupleHeadingIter found = Kiv_TupleHeadingFind(heading, name.get());
        if (found == Kiv_TupleHeadingEnd(heading)) {
            kiv::reportError(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, name.get());
            Kiv_TupleDelete(tuple);
            return nullptr;
        }
        Kiv_Attribute *copy = Kiv_AttributeDup(*found);
        Kiv_TupleHeadingIter placed = Kiv_TupleHeadingPushBack(partial, copy);
        if (placed == Kiv_TupleHeadingEnd(partial)) {
            Kiv_AttributeDelete(copy);
            kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_ATTR, name.get());
            Kiv_TupleDelete(tuple);
            return nullptr;
        }
        Tcl_Obj *converted = kiv::convertValueItem(interp, *placed, elems[i + 1], errInfo);
        if (converted == nullptr) {
            Kiv_TupleDelete(tuple);
            return nullptr;
        }
        Tcl_IncrRefCount(converted);
        tuple->values[placed - Kiv_TupleHeadingBegin(partial)] = converted;
    }
    return Kiv_TupleObjNew(tuple);
}

int Kiv_TupleAssignToVars(Kiv_Tuple *tuple, Tcl_Interp *interp, int varc, Tcl_Obj *const varv[],
                          Kiv_ErrorInfo *errInfo)
{
    TupleHold hold(tuple);
    int assigned = 0;
    if (varc == 0) {
        const int degree = Kiv_TupleDegree(tuple);
        for (int i = 0; i < degree; ++i) {
            Kiv_Attribute *attr = Kiv_TupleHeadingFetch(tuple->heading, i);
            if (Tcl_SetVar2Ex(interp, attr->name, nullptr, tuple->values[i], TCL_LEAVE_ERR_MSG) == nullptr) {
                return TCL_ERROR;
            }
            ++assigned;
        }
    } else {
        for (int v = 0; v < varc; ++v) {
            kiv::ListItems varSpec;
            if (varSpec.split(interp, varv[v]) != TCL_OK) {
                return TCL_ERROR;
            }
            if (varSpec.size() < 1 || varSpec.size() > 2) {
                return kiv::reportError(interp, errInfo, KIV_ERR_BAD_PAIRS_LIST, varv[v]);
            }
            kiv::ItemString attrName(varSpec[0]);
            int index = Kiv_TupleHeadingIndexOf(tuple->heading, attrName.get());
            if (index < 0) {
                return kiv::reportError(interp, errInfo, KIV_ERR_UNKNOWN_ATTR, attrName.get());
            }
            kiv::ItemObj varName(varSpec[varSpec.size() - 1]);
            if (Tcl_ObjSetVar2(interp, varName.get(), nullptr, tuple->values[index], TCL_LEAVE_ERR_MSG) == nullptr) {
                return TCL_ERROR;
            }
            ++assigned;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(assigned));
    return TCL_OK;
}

} // extern "C"

namespace kiv {

int setTupleFromItem(Kiv_Tuple *tuple, Tcl_Interp *interp, const ListItem &nvList, Kiv_ErrorInfo *errInfo)
{
    return setFromItem(tuple, interp, nvList, errInfo);
}

Tcl_Obj *tupleObjFromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const ListItem &nvList,
                          Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(heading);
    if (setFromItem(tuple, interp, nvList, errInfo) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return nullptr;
    }
    return Kiv_TupleObjNew(tuple);
}

int tupleFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Tuple **tuple)
{
    if (Tcl_ConvertToType(interp, obj, &Kiv_TupleObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *tuple = Kiv_TupleObjGetTuple(obj);
    return TCL_OK;
}

} // namespace kiv

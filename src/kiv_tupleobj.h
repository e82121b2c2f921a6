/*
 * Tuples as Tcl values: the "Tuple" object type, the exact two-pass string
 * forms of tuples and nested tuple values, tuples built from
 * name-value and value lists, and tuple values assigned to variables.
 */
#ifndef KIV_TUPLEOBJ_H
#define KIV_TUPLEOBJ_H

#include <tcl.h>

#include "kiv_attribute.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Not registered with Tcl; recognised by its address. An object of this
 * type owns one reference to the Kiv_Tuple in internalRep.otherValuePtr. */
extern Tcl_ObjType Kiv_TupleObjType;

#define Kiv_TupleObjGetTuple(obj) ((Kiv_Tuple *)(obj)->internalRep.otherValuePtr)

/* Scan returns a bound of what Convert writes; Convert writes no terminator
 * and returns the characters written. StringOf texts come from Tcl_Alloc and
 * are freed by the caller with Tcl_Free. */
int Kiv_TupleScanValue(Kiv_Tuple *tuple, Kiv_AttributeTypeScanFlags *typeFlags,
                       Kiv_AttributeValueScanFlags *valueFlags);
int Kiv_TupleConvertValue(Kiv_Tuple *tuple, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                          Kiv_AttributeValueScanFlags *valueFlags);
char *Kiv_TupleValueStringOf(Kiv_Tuple *tuple);
int Kiv_TupleScan(Kiv_Tuple *tuple, Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags);
/* Also frees both records' arrays. */
int Kiv_TupleConvert(Kiv_Tuple *tuple, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags);
char *Kiv_TupleStringOf(Kiv_Tuple *tuple);

/* New object (reference count 0) holding a reference to the tuple, no string yet. */
Tcl_Obj *Kiv_TupleObjNew(Kiv_Tuple *tuple);
/*
 * The functions below that take an interpreter report their errors to it
 * at once (kiv::reportError: under the note's command and option, or
 * "unknown command" without a note); with a NULL interpreter they only note.
 */

/* Builds a tuple on heading from src's name-value list and installs it in
 * target (which may be src); target's string is left as it was. On error
 * the tuple is deleted and target is unchanged. */
int Kiv_TupleObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *src, Tcl_Obj *target,
                        Kiv_ErrorInfo *errInfo);
/* Fill a new tuple from a name-value list (every attribute once) or from a
 * list of values in heading order; change some values of an unshared tuple
 * from a name-value list. TCL_ERROR with the error reported. */
int Kiv_TupleSetFromObj(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *nvList, Kiv_ErrorInfo *errInfo);
int Kiv_TupleUpdateFromObj(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *nvList, Kiv_ErrorInfo *errInfo);
int Kiv_TupleSetFromValueList(Kiv_Tuple *tuple, Tcl_Interp *interp, Tcl_Obj *values, Kiv_ErrorInfo *errInfo);
/* New "Tuple" object holding only the named attributes, in list order; NULL
 * with the error reported. */
Tcl_Obj *Kiv_TuplePartialSetFromObj(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *nvList,
                                    Kiv_ErrorInfo *errInfo);
/* Result: the number of variables set; TCL_ERROR with the error reported. */
int Kiv_TupleAssignToVars(Kiv_Tuple *tuple, Tcl_Interp *interp, int varc, Tcl_Obj *const varv[],
                          Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}

#include "kiv_listscan.h"

namespace kiv {
// Kiv_TupleSetFromObj for a list given as an item.
int setTupleFromItem(Kiv_Tuple *tuple, Tcl_Interp *interp, const ListItem &nvList, Kiv_ErrorInfo *errInfo);
// A new "Tuple" object (reference count 0, no string yet) of the tuple on
// `heading` that the complete name-value list makes, as Kiv_TupleSetFromObj
// fills it; NULL with its errors reported as that reports them.
Tcl_Obj *tupleObjFromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const ListItem &nvList,
                          Kiv_ErrorInfo *errInfo);

// Converts a command argument to the "Tuple" type; on failure the
// conversion's error (command "setfromany") stands in the interpreter. The
// tuple lives while the object keeps that type.
int tupleFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Tuple **tuple);

// A tuple argument, held for the handler's lifetime: converting a later
// argument may turn the argument's object into another kind of value (the
// same object can arrive twice), which would otherwise free the tuple under
// the handler.
class TupleArg : public HeldTuple {
public:
    // TCL_ERROR with the conversion's error in the interpreter, the guard
    // then holding what it held before.
    int convert(Tcl_Interp *interp, Tcl_Obj *obj)
    {
        Kiv_Tuple *tuple;
        if (tupleFromObj(interp, obj, &tuple) != TCL_OK) {
            return TCL_ERROR;
        }
        reset(tuple);
        return TCL_OK;
    }
};
}
#endif

#endif

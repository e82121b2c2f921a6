/*
 * Relations as Tcl values: the "Relation" object type, which holds one
 * reference to its relation (duplicating the object deep-copies it), the
 * argument guard of command handlers, the parser of the relation string
 * form, and insertion of tuples given as Tcl values.
 */
#ifndef KIV_RELATIONOBJ_H
#define KIV_RELATIONOBJ_H

#include <tcl.h>

#include "kiv_relation.h"
#include "kiv_tupleheading.h"
#include "kiv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Not registered with Tcl; recognised by its address. */
extern Tcl_ObjType Kiv_RelationObjType;

#define Kiv_RelationObjGetRelation(obj) ((Kiv_Relation *)(obj)->internalRep.otherValuePtr)

/* New object (reference count 0) that takes a reference to the relation,
 * no string yet. */
Tcl_Obj *Kiv_RelationObjNew(Kiv_Relation *relation);
/* Makes target a "Relation" holding a new relation on heading with the
 * tuples of body; target's string is left as it was. On error (reported)
 * nothing of the new relation survives and target is unchanged. */
int Kiv_RelationObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *body, Tcl_Obj *target,
                           Kiv_ErrorInfo *errInfo);
/* These report their errors (DUPLICATE_TUPLE among them) to interp at once,
 * as kiv::reportError does. */
int Kiv_RelationInsertTupleValue(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *nvList,
                                 Kiv_ErrorInfo *errInfo);
int Kiv_RelationInsertTupleObj(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *tupleObj,
                               Kiv_ErrorInfo *errInfo);
int Kiv_RelationUpdateTupleObj(Kiv_Relation *relation, Kiv_RelationIter pos, Tcl_Interp *interp,
                               Tcl_Obj *tupleObj, Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}

#include "kiv_listscan.h"

namespace kiv {
// A new "Relation" object (reference count 0, no string yet) of the relation
// on `heading` with the tuples of the body, as Kiv_RelationObjConvert builds
// it; NULL with its errors reported as that reports them.
Tcl_Obj *relationObjFromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const ListItem &body,
                             Kiv_ErrorInfo *errInfo);

// Converts an object to the "Relation" type; on failure the conversion's
// error (command "setfromany") stands in the interpreter. The relation is
// the object's: it lives only while the object keeps that type, so a caller
// that goes on to convert other objects or run scripts holds it with a
// RelationArg instead.
int relationFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Relation **relation);

// A relation argument, held for the handler's lifetime: whatever later
// conversions or scripts do to the argument's object (the same object can
// arrive in several positions, or be turned into a list), the relation
// stays alive and unchanged until the guard goes.
class RelationArg : public HeldRelation {
public:
    // TCL_ERROR with the conversion's error in the interpreter, the guard
    // then holding what it held before.
    int convert(Tcl_Interp *interp, Tcl_Obj *obj);
};

// The tuple on `heading` (count 0) that the text of a name-value list
// makes when the list, not yet parsed as a list and held by the caller
// alone, names every attribute once, in heading order, with values of
// their types. nullptr otherwise: a list Tcl has parsed already or that
// others hold, or any other form or error, is for Tcl's parser and the
// checks behind it to read.
Kiv_Tuple *tupleFromNameValueText(Kiv_TupleHeading *heading, Tcl_Obj *nvList);
}
#endif

#endif

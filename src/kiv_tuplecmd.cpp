// The ::kiv::tuple command: sixteen subcommands, each a pure function of its
// arguments. Handlers never change the tuples they are given; every result
// is a new value, and whatever a failing handler built is released.
#include "kiv_tuplecmd.h"

#include "kiv_attribute.h"
#include "kiv_dispatch.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace {

using kiv::reportError;
using kiv::OwnedAttribute;
using kiv::OwnedIntVector;
using kiv::OwnedTuple;

// Handlers read their words, build a result and leave either it or an error message in the
// interpreter. The usual path checks the word count, converts objv[2] through a TupleArg, then
// works on the tuple's heading and values by position, with an ErrorNote naming the subcommand for
// errors. A tuple under construction sits in an OwnedTuple, so an early return deletes it and
// drops its heading reference; setTupleResult ends that ownership on success. Slots are allocated
// once, from the heading's capacity, so a handler must size a new heading for all its attributes
// before making the tuple. The table at the end ties subcommand names to handlers.
const char tupleValueUsage[] = "tupleValue";

using kiv::TupleArg;

// Handlers whose first argument is a tuple: between minObjc and maxObjc
// words in all, the command's two included (maxObjc -1 for no limit), else
// the usage error.
int leadingTuple(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int minObjc, int maxObjc, const char *usage,
                 TupleArg &tuple)
{
    // Unwrap passes 4 and 4, so exactly two words must follow the subcommand; project passes 3 and
    // -1, so the tuple alone is enough and the upper test is skipped.
    if (objc < minObjc || (maxObjc >= 0 && objc > maxObjc)) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    // Reading objv[2] relies on the count test above: callers pass a minObjc of at least 3.
    return tuple.convert(interp, objv[2]);
}

// Handlers with one tuple argument and nothing else.
int singleTuple(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], TupleArg &tuple)
{
    return leadingTuple(interp, objc, objv, 3, 3, tupleValueUsage, tuple);
}

// Rename and update: a tuple followed by pairs of words; a word left over
// after the pairs is BAD_PAIRS_LIST with `pairsText`.
int tupleAndPairs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage, kiv::ErrorNote &note,
                  const char *pairsText, TupleArg &tuple)
{
    if (leadingTuple(interp, objc, objv, 3, -1, usage, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    // With objc 3 there are no pairs and the test passes; 4 leaves one word over and fails; 5 is
    // one whole pair. The tuple has been converted by now, so a bad tuple is reported ahead of an
    // odd word count.
    if ((objc - 3) % 2 != 0) {
        return reportError(interp, note, KIV_ERR_BAD_PAIRS_LIST, pairsText);
    }
    return TCL_OK;
}

// A lookup that yields the end position means the name is absent. Handlers ask this before they
// add or rename, so that a clash is reported while the heading is still unchanged.
bool hasAttribute(Kiv_TupleHeading *heading, const char *name)
{
    return Kiv_TupleHeadingFind(heading, name) != Kiv_TupleHeadingEnd(heading);
}

// The guard gives the tuple up to the new value object and is empty afterwards, so this must be a
// handler's last use of it. Returning TCL_OK lets handlers end with this call.
int setTupleResult(Tcl_Interp *interp, OwnedTuple &tuple)
{
    Tcl_SetObjResult(interp, Kiv_TupleObjNew(tuple.release()));
    return TCL_OK;
}

// Index set of the named attributes, a repeated name counted once at its
// first place; null with UNKNOWN_ATTR reported under the note's option.
Kiv_IntVector *attrSetFromArgs(Tcl_Interp *interp, kiv::ErrorNote &note, Kiv_TupleHeading *heading, int objc,
                               Tcl_Obj *const objv[])
{
    // Room for objc entries covers the case where all the names differ. With no names the loop
    // does not run and an empty vector comes back, so callers can take null to mean failure.
    OwnedIntVector attrs(Kiv_IntVectorNewEmpty(objc));
    for (int i = 0; i < objc; ++i) {
        int index = Kiv_TupleHeadingIndexOf(heading, Tcl_GetString(objv[i]));
        if (index < 0) {
            reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[i]);
            return nullptr;
        }
        // On a heading a b c, the names c a c look up as 2, 0, 2 and leave the set 2, 0. That
        // order matters to project, which lays out its result by it.
        Kiv_IntVectorSetAdd(attrs.get(), index);
    }
    return attrs.release();
}

int TupleAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 3, -1, "tupleValue ?attrName | attr-var-pair ... ?", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_ASSIGN);
    // The words after the tuple go on unparsed, possibly none, and the callee's return code
    // becomes the handler's own.
    return Kiv_TupleAssignToVars(tuple.get(), interp, objc - 3, objv + 3, note.get());
}

int TupleAttributesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (singleTuple(interp, objc, objv, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_TupleHeading *heading = tuple->heading;
    // The list is new and unshared, so appending to it cannot fail and needs no interpreter for a
    // message.
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(heading); it != Kiv_TupleHeadingEnd(heading); ++it) {
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj((*it)->name, -1));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int TupleCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "heading name-value-list");
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
    // The heading has to come first: the tuple's slots are sized from it, and the name-value list
    // is then matched against it. No extra report is made on null, since the call already has both
    // the interpreter and the note.
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, objv[2], note.get());
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    // The tuple takes the heading, so deleting the tuple deletes both.
    OwnedTuple tuple(Kiv_TupleNew(heading));
    if (Kiv_TupleSetFromObj(tuple.get(), interp, objv[3], note.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    return setTupleResult(interp, tuple);
}

int TupleDegreeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (singleTuple(interp, objc, objv, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kiv_TupleDegree(tuple.get())));
    return TCL_OK;
}

int TupleEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 3, -1, "tupleValue ?attr? ...", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    // With nothing to drop, the argument object itself is the result. The conversion above still
    // comes first, so a word that is not a tuple fails even here.
    if (objc == 3) {
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_ELIMINATE);
    OwnedIntVector gone(attrSetFromArgs(interp, note, tuple->heading, objc - 3, objv + 3));
    if (gone.get() == nullptr) {
        return TCL_ERROR;
    }
    // On a heading a b c d, eliminating b and d gives gone 1, 3 and kept 0, 2.
    OwnedIntVector kept(Kiv_IntVectorSetComplement(gone.get(), Kiv_TupleDegree(tuple.get())));
    Kiv_TupleHeading *heading = Kiv_TupleHeadingSubset(tuple->heading, kept.get());
    // The heading and the tuple must be built from the same vector, because value i is taken from
    // the source position in entry i and has to land under attribute i.
    OwnedTuple result(Kiv_TupleSubset(tuple.get(), heading, kept.get()));
    return setTupleResult(interp, result);
}

int TupleEqualCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "tuple1 tuple2");
        return TCL_ERROR;
    }
    TupleArg t1;
    TupleArg t2;
    // The second word is converted only if the first one succeeded, so the message concerns the
    // first bad argument.
    if (t1.convert(interp, objv[2]) != TCL_OK || t2.convert(interp, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    // Attribute order does not matter: where the headings place their names differently, values
    // are paired by name.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kiv_TupleEqual(t1.get(), t2.get())));
    return TCL_OK;
}

int TupleExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Words after the tuple come in threes: objc 6 is one new attribute, while 5 or 7 is a usage
    // error. Rename and update treat leftover words differently, as BAD_PAIRS_LIST.
    if (objc < 3 || (objc - 3) % 3 != 0) {
        Tcl_WrongNumArgs(interp, 2, objv, "tupleValue ?name type value ... ?");
        return TCL_ERROR;
    }
    TupleArg tuple;
    if (tuple.convert(interp, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 3) {
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_EXTEND);
    // Nine words in all announce (9 - 3) / 3 = 2 new attributes. The count is needed now because
    // the tuple made next gets its slots from this heading's capacity and pushing attributes later
    // does not enlarge it.
    Kiv_TupleHeading *heading = Kiv_TupleHeadingExtend(tuple->heading, (objc - 3) / 3);
    OwnedTuple result(Kiv_TupleExtend(tuple.get(), heading));
    for (int i = 3; i < objc; i += 3) {
        OwnedAttribute attr(Kiv_AttributeNewFromObjs(interp, objv[i], objv[i + 1], note.get()));
        if (attr.get() == nullptr) {
            return TCL_ERROR;
        }
        // The name is checked before the value is converted, so that no
        // attribute is ever pushed without a value behind it.
        if (hasAttribute(heading, attr.get()->name)) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i]);
        }
        // The guard holds a reference while the attribute is being added, so a freshly converted
        // object is freed if the push fails.
        kiv::ObjRef value(Kiv_AttributeConvertValueToType(interp, attr.get(), objv[i + 2], note.get()));
        if (value.get() == nullptr) {
            return TCL_ERROR;
        }
        Kiv_TupleHeadingIter pos = Kiv_TupleHeadingPushBack(heading, attr.get());
        if (pos == Kiv_TupleHeadingEnd(heading)) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i]);
        }
        // Once the push has succeeded the heading owns the attribute; without this the guard would
        // delete it a second time. On the failure path above, the guard still owns it.
        attr.release();
        // The pushed attribute's position is also its slot: extending a tuple of degree 2 writes
        // slot 2, then slot 3. The slot was NULL, so there is no old value to release.
        Tcl_Obj *&slot = result->values[pos - Kiv_TupleHeadingBegin(heading)];
        slot = value.get();
        // The slot needs a reference of its own, because the guard drops the other at the end of
        // this pass.
        Tcl_IncrRefCount(slot);
    }
    return setTupleResult(interp, result);
}

int TupleExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 4, -1, "tupleValue attr ?...?", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_EXTRACT);
    // The list exists only when several attributes are asked for. The guard frees a partly filled
    // list if a later name is unknown.
    kiv::ObjRef values(objc > 4 ? Tcl_NewListObj(0, nullptr) : nullptr);
    for (int i = 3; i < objc; ++i) {
        Tcl_Obj *value = Kiv_TupleGetAttrValue(tuple.get(), Tcl_GetString(objv[i]));
        if (value == nullptr) {
            return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[i]);
        }
        // One name yields the bare value, not a list of one. This return happens in the first
        // pass, so the code below never meets the null list. With several names a repeated one is
        // allowed and its value appears again.
        if (objc == 4) {
            Tcl_SetObjResult(interp, value);
            return TCL_OK;
        }
        Tcl_ListObjAppendElement(nullptr, values.get(), value);
    }
    Tcl_SetObjResult(interp, values.get());
    return TCL_OK;
}

int TupleGetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (singleTuple(interp, objc, objv, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_TupleHeading *heading = tuple->heading;
    Tcl_Obj *pairs = Tcl_NewListObj(0, nullptr);
    // Slot i belongs to attribute i, so the two cursors must advance together. The list takes
    // references to the value objects rather than copies of them.
    Tcl_Obj **value = tuple->values;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(heading); it != Kiv_TupleHeadingEnd(heading);
         ++it, ++value) {
        Tcl_ListObjAppendElement(nullptr, pairs, Tcl_NewStringObj((*it)->name, -1));
        Tcl_ListObjAppendElement(nullptr, pairs, *value);
    }
    Tcl_SetObjResult(interp, pairs);
    return TCL_OK;
}

int TupleHeadingCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (singleTuple(interp, objc, objv, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    char *text = Kiv_TupleHeadingStringOf(tuple->heading);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    // Tcl_NewStringObj has copied the characters, so the buffer can go at once.
    Tcl_Free(text);
    return TCL_OK;
}

int TupleProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 3, -1, "tupleValue ?attr? ...", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_PROJECT);
    // The names set the result's order: projecting c a from a b c gives indexes 2, 0 and a tuple c
    // a. With no names the result has degree zero, whereas eliminate would return its argument
    // unchanged.
    OwnedIntVector attrs(attrSetFromArgs(interp, note, tuple->heading, objc - 3, objv + 3));
    if (attrs.get() == nullptr) {
        return TCL_ERROR;
    }
    Kiv_TupleHeading *heading = Kiv_TupleHeadingSubset(tuple->heading, attrs.get());
    OwnedTuple result(Kiv_TupleSubset(tuple.get(), heading, attrs.get()));
    return setTupleResult(interp, result);
}

int TupleRelationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (singleTuple(interp, objc, objv, tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    // The relation shares the tuple itself; both stay read-only from here.
    Kiv_Relation *relation = Kiv_RelationNew(tuple->heading);
    Kiv_RelationReserve(relation, 1);
    // The relation was made on this tuple's own heading, so the values already stand in its
    // attribute order, and being empty it has no earlier tuple to clash with.
    Kiv_RelationPushBack(relation, tuple.get(), nullptr);
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(relation));
    return TCL_OK;
}

int TupleRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The note comes before the argument check here because tupleAndPairs may have to report a
    // leftover word through it.
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_RENAME);
    TupleArg tuple;
    if (tupleAndPairs(interp, objc, objv, "tupleValue ?oldname newname ... ?", note,
                      "for oldname / newname arguments", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    // A private heading: renaming in place must not reach the argument's.
    OwnedTuple result(Kiv_TupleDup(tuple.get()));
    Kiv_TupleHeading *heading = result->heading;
    // Pairs take effect one after another, each seeing the names left by those before it. On a
    // heading a b, the pair a b fails because b is still there; a swap goes through a spare name,
    // as in a t b a t b, which gives t b, then t a, then b a.
    for (int i = 3; i < objc; i += 2) {
        Kiv_TupleHeadingIter pos = Kiv_TupleHeadingFind(heading, Tcl_GetString(objv[i]));
        if (pos == Kiv_TupleHeadingEnd(heading)) {
            return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[i]);
        }
        const char *newName = Tcl_GetString(objv[i + 1]);
        // The attribute being renamed still has its old name at this point, so renaming it to that
        // same name counts as a duplicate as well.
        if (hasAttribute(heading, newName)) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i + 1]);
        }
        // Only the attribute at this position is replaced. Positions do not move, so the values
        // need no change.
        OwnedAttribute renamed(Kiv_AttributeRename(*pos, newName));
        if (Kiv_TupleHeadingStore(heading, pos, renamed.get()) == Kiv_TupleHeadingEnd(heading)) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i + 1]);
        }
        renamed.release();
    }
    return setTupleResult(interp, result);
}

int TupleUnwrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 4, 4, "tupleValue tupleAttribute", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UNWRAP);
    Kiv_TupleHeading *outer = tuple->heading;
    int index = Kiv_TupleHeadingIndexOf(outer, Tcl_GetString(objv[3]));
    if (index < 0) {
        return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[3]);
    }
    // The declared type decides, not the look of the value: an attribute of another type is
    // refused even if its value would convert to a tuple.
    if (Kiv_TupleHeadingFetch(outer, index)->attrType != Tuple_Type) {
        return reportError(interp, note, KIV_ERR_NOT_A_TUPLE, objv[3]);
    }
    // A script may have used the nested value as another kind of value since.
    TupleArg nested;
    if (nested.convert(interp, tuple->values[index]) != TCL_OK) {
        return TCL_ERROR;
    }
    // Clashes are found before anything is copied, so that a failed copy
    // never leaves an attribute without its value.
    Kiv_TupleHeading *inner = nested->heading;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(inner); it != Kiv_TupleHeadingEnd(inner); ++it) {
        int clash = Kiv_TupleHeadingIndexOf(outer, (*it)->name);
        // A nested attribute may carry the name of the one being unwrapped, since that one
        // disappears: a t with t holding t b becomes a t b.
        if (clash >= 0 && clash != index) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, "while unwrapping tuple");
        }
    }
    Kiv_TupleHeadingIter at = Kiv_TupleHeadingBegin(outer) + index;
    // An outer degree of 3 and an inner of 2 need 3 - 1 + 2 = 4 slots. The three copies below
    // append to this heading, and its capacity at this moment fixes how many values the tuple can
    // hold.
    OwnedTuple result(Kiv_TupleNew(Kiv_TupleHeadingNew(Kiv_TupleHeadingSize(outer) - 1 + Kiv_TupleHeadingSize(inner))));
    // The order of the copies puts the nested attributes where the wrapped one stood: a t c with t
    // holding x y becomes a x y c.
    if (!Kiv_TupleCopy(tuple.get(), Kiv_TupleHeadingBegin(outer), at, result.get()) ||
        !Kiv_TupleCopy(nested.get(), Kiv_TupleHeadingBegin(inner), Kiv_TupleHeadingEnd(inner), result.get()) ||
        !Kiv_TupleCopy(tuple.get(), at + 1, Kiv_TupleHeadingEnd(outer), result.get())) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, "while unwrapping tuple");
    }
    return setTupleResult(interp, result);
}

int TupleUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UPDATE);
    TupleArg tuple;
    if (tupleAndPairs(interp, objc, objv, "tupleValue ?attr1 value1 attr2 value2?", note,
                      "for attribute name / attribute value arguments", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    // The copy is the only tuple changed; it shares the heading, which stays as it is.
    OwnedTuple result(Kiv_TupleDupShallow(tuple.get()));
    // Pairs are applied from left to right, so for a repeated attribute the last value stays. The
    // copy has reference count 0, which the update call requires: it panics on a tuple with two or
    // more holders. If a later pair fails, the copy is dropped with the changes already made.
    for (int i = 3; i < objc; i += 2) {
        if (!Kiv_TupleUpdateAttrValue(result.get(), Tcl_GetString(objv[i]), objv[i + 1], note.get())) {
            // The update call only notes its error, so it has to be reported here to reach the
            // interpreter.
            note.report(interp);
            return TCL_ERROR;
        }
    }
    return setTupleResult(interp, result);
}

// Two tuples are built: the inner one holds the named attributes in argument order, the outer one
// the rest in source order with the new attribute last. Wrapping c a of a b c as n gives an inner
// tuple c a and an outer tuple b n.
int TupleWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    TupleArg tuple;
    if (leadingTuple(interp, objc, objv, 4, -1, "tupleValue newAttr ?attr attr2 ...?", tuple) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_WRAP);
    Kiv_TupleHeading *source = tuple->heading;
    // This may be 0, in which case the new attribute holds a tuple of degree zero.
    const int wrapCount = objc - 4;

    OwnedTuple wrapped(Kiv_TupleNew(Kiv_TupleHeadingNew(wrapCount)));
    Kiv_TupleHeading *wrappedHeading = wrapped->heading;
    for (int i = 4; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        int index = Kiv_TupleHeadingIndexOf(source, name);
        if (index < 0) {
            return reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, objv[i]);
        }
        Kiv_TupleHeadingIter at = Kiv_TupleHeadingBegin(source) + index;
        // Unlike project, a repeated name is an error here. As unknown names fail too, wrapCount
        // cannot exceed the source's degree once the loop is done, which keeps the size computed
        // for the outer heading at 1 or more.
        if (hasAttribute(wrappedHeading, name) || !Kiv_TupleCopy(tuple.get(), at, at + 1, wrapped.get())) {
            return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[i]);
        }
    }
    // The object now owns the inner tuple, and this guard keeps the object alive. wrappedHeading
    // and wrappedTuple are still read below and depend on it.
    kiv::ObjRef wrappedObj(Kiv_TupleObjNew(wrapped.release()));
    Kiv_Tuple *wrappedTuple = Kiv_TupleObjGetTuple(wrappedObj.get());

    // Degree 3 with two attributes wrapped gives 3 - 2 + 1 = 2 slots: one for the attribute left
    // over and one for the new attribute.
    OwnedTuple result(Kiv_TupleNew(Kiv_TupleHeadingNew(Kiv_TupleHeadingSize(source) - wrapCount + 1)));
    Kiv_TupleHeading *heading = result->heading;
    for (Kiv_TupleHeadingIter it = Kiv_TupleHeadingBegin(source); it != Kiv_TupleHeadingEnd(source); ++it) {
        if (!hasAttribute(wrappedHeading, (*it)->name)) {
            // The names come from one heading and are distinct, so this copy cannot clash and its
            // result is not tested.
            Kiv_TupleCopy(tuple.get(), it, it + 1, result.get());
        }
    }
    const char *newName = Tcl_GetString(objv[3]);
    // Only the attributes left outside count, so the new attribute may take the name of one that
    // was wrapped: wrapping a of a b under the name a gives b a.
    if (hasAttribute(heading, newName)) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[3]);
    }
    // Wrapping nests one level deeper without parsing a type, so the limit
    // that parsing keeps is kept here too.
    if (kiv::headingDepth(wrappedTuple->heading) >= kiv::maxTypeNesting) {
        return reportError(interp, note, KIV_ERR_HEADING_ERR, kiv::nestingTooDeep);
    }
    OwnedAttribute attr(Kiv_AttributeNewTupleType(newName, wrappedTuple->heading));
    if (Kiv_TupleHeadingPushBack(heading, attr.get()) == Kiv_TupleHeadingEnd(heading)) {
        return reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, objv[3]);
    }
    attr.release();
    // After the push the new attribute's slot is still NULL; this call finds it by name, converts
    // the inner tuple to the attribute's type and stores it with a reference of its own. Until it
    // succeeds the result must not be handed out.
    if (!Kiv_TupleUpdateAttrValue(result.get(), newName, wrappedObj.get(), note.get())) {
        note.report(interp);
        return TCL_ERROR;
    }
    return setTupleResult(interp, result);
}

// In alphabetical order: Tcl lists the choices in table order.
const kiv::SubCommand<kiv::CmdHandler> cmdTable[] = {
    {"assign", TupleAssignCmd},
    {"attributes", TupleAttributesCmd},
    {"create", TupleCreateCmd},
    {"degree", TupleDegreeCmd},
    {"eliminate", TupleEliminateCmd},
    {"equal", TupleEqualCmd},
    {"extend", TupleExtendCmd},
    {"extract", TupleExtractCmd},
    {"get", TupleGetCmd},
    {"heading", TupleHeadingCmd},
    {"project", TupleProjectCmd},
    {"relation", TupleRelationCmd},
    {"rename", TupleRenameCmd},
    {"unwrap", TupleUnwrapCmd},
    {"update", TupleUpdateCmd},
    {"wrap", TupleWrapCmd},
    {nullptr, nullptr},
};

} // namespace

// The whole word list is passed on, so handlers count from the command name and find their first
// argument at objv[2].
extern "C" int tupleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return kiv::dispatch(cmdTable, interp, objc, objv);
}

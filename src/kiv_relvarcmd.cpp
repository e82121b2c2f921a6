// The ::kiv::relvar command: its subcommand table and dispatch, and the
// handlers of the subcommands that create, delete, inspect and replace
// whole relvars, open transactions and manage traces. The constraint
// subcommands live in kiv_constraintcmd.cpp.
#include "kiv_relvarcmd.h"

#include "kiv_constraintobj.h"
#include "kiv_dispatch.h"
#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relation.h"
#include "kiv_relationhandlers.h"
#include "kiv_relationobj.h"
#include "kiv_relvar.h"
#include "kiv_relvarobj.h"
#include "kiv_relvartrace.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"

#include <cstdio>

namespace {

using RelvarHandler = int (*)(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);

// The usage texts below leave out the leading words. relvarUsage makes Tcl print the first two
// words of the command before them, so a short `relvar create R` is told it should be "relvar
// create relvarName heading id1 ?id2 id3 ...?".
const char createUsage[] = "relvarName heading id1 ?id2 id3 ...?";
const char nameUsage[] = "relvarName";
const char namesUsage[] = "?pattern?";
const char setUsage[] = "relvar ?relationValue?";
const char foldUsage[] = "relvarName ?relationValue ...?";
const char minusUsage[] = "relvarName relationValue";
const char restrictOneUsage[] = "relvarValue attr value ?attr2 value 2 ...?";
const char transactionUsage[] = "transaction option";
const char evalUsage[] = "arg ?arg ...?";
const char traceUsage[] = "option type ?arg arg ...?";
const char pairsText[] = "attribute / value arguments must be given in pairs";
// A printf format, filled in by RelvarEvalCmd with the error line number of the body. Expanded it
// takes about 50 characters, even with the longest int, and must stay within that function's
// 96-byte buffer.
const char evalErrorLine[] = "\n    (\"in ::kiv::relvar eval\" body line %d)";

using kiv::adopt;
using kiv::ErrorNote;
using kiv::ObjRef;
using kiv::OwnedRelation;

// The relvar named by nameObj with its value converted (by `access`, which
// is kiv::relvarRelation or kiv::relvarRawRelation); nullptr with the error
// in interp.
Kiv_Relvar *readableRelvar(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj, Kiv_Relation **relation,
                           int (*access)(Tcl_Interp *, Kiv_Relvar *, Kiv_Relation **) = kiv::relvarRelation)
{
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(nameObj));
    // The order matters: access is only tried on a relvar that the lookup found. Each of the two
    // steps leaves its own error in interp, so callers just return TCL_ERROR on nullptr.
    if (relvar == nullptr || access(interp, relvar, relation) != TCL_OK) {
        return nullptr;
    }
    return relvar;
}

// Installs a new value through the set traces: the value they yield must
// fit the identifiers. TCL_ERROR with the trace's error or the clash
// reported.
int installValue(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar, Tcl_Obj *valueObj, ErrorNote &note)
{
    // The traces run first, because they are scripts that may replace the value or touch the
    // relvar. Nothing fetched from the relvar before this call may be used after it.
    Tcl_Obj *traced = Kiv_RelvarObjExecSetTraces(interp, relvar, valueObj, note.get());
    if (traced == nullptr) {
        return TCL_ERROR;
    }
    ObjRef installed;
    // The traced object arrives with one reference for this function. adopt lets the holder take
    // its own and drops the returned one, so the object is let go on every return below.
    adopt(installed, traced);
    Kiv_Relation *relation;
    // The relvar is made writable only now, after the trace scripts, since they may have shimmered
    // its value or kept a reference to it. The pointer itself is not needed here; the call is made
    // for its effect on the relvar. The new value must also be a relation before it can be
    // installed.
    if (kiv::relvarWritable(interp, info, relvar, &relation) != TCL_OK ||
        Tcl_ConvertToType(interp, installed.get(), &Kiv_RelationObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    // A clash is only recorded in the note at this point, so it has to be reported to interp here,
    // unlike the failures above.
    if (!Kiv_RelvarSetRelation(relvar, installed.get(), note.get())) {
        note.report(interp);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The relvar's own value object as the result, its pending deletions
// carried out.
int resultValue(Tcl_Interp *interp, Kiv_Relvar *relvar)
{
    Kiv_Relation *relation;
    // Called for its effect on relObj, not for the pointer. It has to come before the object is
    // handed out, or the script would see the value without that work done.
    if (kiv::relvarRelation(interp, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // The interpreter result now shares this object with the relvar. A later change therefore has
    // to go through relvarWritable, which deals with shared values before anything is altered in
    // place.
    Tcl_SetObjResult(interp, relvar->relObj);
    return TCL_OK;
}

// Closes the bracket and, when all went well, makes the relvar's own value
// object the result.
int closeWithValue(Tcl_Interp *interp, kiv::RelvarChange &change, Kiv_Relvar *relvar, bool failed)
{
    // Runs for failed work too, since the bracket has to be ended either way. The result is set
    // only after a successful close, so it shows the value that the relvar holds once the bracket
    // is done.
    if (change.close(interp, failed) != TCL_OK) {
        return TCL_ERROR;
    }
    return resultValue(interp, relvar);
}

using CombineOperation = Kiv_Relation *(*)(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo);

// Fits Kiv_RelationUnion to CombineOperation by fixing its third argument at 0. disjointUnionOf
// passes 1, and that flag is the one difference between the two operations.
Kiv_Relation *unionOf(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    return Kiv_RelationUnion(r1, r2, 0, errInfo);
}

Kiv_Relation *disjointUnionOf(Kiv_Relation *r1, Kiv_Relation *r2, Kiv_ErrorInfo *errInfo)
{
    return Kiv_RelationUnion(r1, r2, 1, errInfo);
}

// The new value of union, dunion and intersect: the relvar's value combined
// with each argument in turn; nullptr with the error reported. With no
// argument it is a copy of the value as it stands.
Kiv_Relation *foldArguments(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[],
                            CombineOperation combine, ErrorNote &note)
{
    Kiv_Relation *current;
    if (kiv::relvarRelation(interp, relvar, &current) != TCL_OK) {
        return nullptr;
    }
    // The fold starts from a copy, so that replacing the running value never touches the relation
    // the relvar still holds. For `relvar union R a b` the loop sees words 3 and 4: the running
    // value is the copy of R, then R with a, then that with b.
    OwnedRelation running(Kiv_RelationShallowCopy(current));
    for (int i = 3; i < objc; ++i) {
        Kiv_Relation *argument;
        if (kiv::relationFromObj(interp, objv[i], &argument) != TCL_OK) {
            return nullptr;
        }
        Kiv_Relation *combined = combine(running.get(), argument, note.get());
        if (combined == nullptr) {
            note.report(interp);
            return nullptr;
        }
        // The previous intermediate value is given up only after combine has finished reading it.
        // On an early return the owner still holds the latest one, so error paths need no cleanup
        // of their own.
        running.reset(combined);
    }
    // Ownership passes to the caller, which wraps the relation in a Tcl object at once.
    return running.release();
}

// Shared body of union, dunion and intersect, which differ only in the option named in errors and
// in the combine function. The whole fold is computed before anything is installed, so a bad
// argument in the middle leaves the relvar's value unreplaced, and the set traces run once for the
// final value instead of once per argument.
int foldIntoRelvar(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info, Kiv_ErrorOpt opt,
                   CombineOperation combine)
{
    if (objc < 3) {
        return kiv::relvarUsage(interp, objv, foldUsage);
    }
    kiv::RelvarChange change(info, opt);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr || change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    Kiv_Relation *folded = foldArguments(interp, relvar, objc, objv, combine, note);
    // The test for null comes first, so no object is built around a missing relation. The
    // temporary ObjRef lives until the end of the full expression and so keeps the new object
    // alive throughout installValue. A failure is remembered, not returned, because the open
    // bracket still has to be closed.
    bool failed = folded == nullptr ||
                  installValue(interp, info, relvar, ObjRef(Kiv_RelationObjNew(folded)).get(), note) != TCL_OK;
    return closeWithValue(interp, change, relvar, failed);
}

} // namespace

namespace kiv {

// The relation pointer is dropped on purpose: callers get only the relvar and fetch the relation
// again when they need it, as scripts may run in between.
Kiv_Relvar *relvarForChange(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj)
{
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(nameObj));
    Kiv_Relation *relation;
    if (relvar == nullptr || relvarWritable(interp, info, relvar, &relation) != TCL_OK) {
        return nullptr;
    }
    return relvar;
}

int relvarWritable(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar, Kiv_Relation **relation)
{
    // The value must be a relation before it is checked for sharing. On TCL_ERROR the caller must
    // not use *relation, as the first step may already have set it to the relation of the still
    // shared value.
    if (relvarRawRelation(interp, relvar, relation) != TCL_OK ||
        Kiv_RelvarObjCopyOnShared(interp, info, relvar) != TCL_OK) {
        return TCL_ERROR;
    }
    // A copy is a new object with a relation of its own.
    *relation = Kiv_RelationObjGetRelation(relvar->relObj);
    return TCL_OK;
}

} // namespace kiv

namespace {

int RelvarCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // Five words is the least: the name, the heading and at least one identifier after the two
    // command words. With `relvar create R heading id1 id2` there are six, so objc - 4 passes two
    // identifiers starting at objv[4].
    if (objc < 5) {
        return kiv::relvarUsage(interp, objv, createUsage);
    }
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CREATE);
    // Held, so that a heading the new relvar did not take is freed.
    kiv::Held<Kiv_TupleHeading, Kiv_TupleHeadingUnreference> heading(Kiv_TupleHeadingNewFromObj(interp, objv[3], note.get()));
    if (!heading) {
        return TCL_ERROR;
    }
    return Kiv_RelvarObjNew(interp, info, Tcl_GetString(objv[2]), heading.get(), objc - 4, objv + 4, note.get());
}

// Deletes the named relvars from left to right and stops at the first failure, whose error stays
// in interp. Names after the failing one are not tried. With no names the loop does not run and
// the command succeeds.
int RelvarUnsetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // The dispatcher has seen the subcommand word, so any count will do.
    for (int i = 2; i < objc; ++i) {
        if (Kiv_RelvarObjDelete(interp, info, objv[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int RelvarExistsCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 3) {
        return kiv::relvarUsage(interp, objv, nameUsage);
    }
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    // The lookup's UNKNOWN_NAME report is no error here.
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(relvar != nullptr));
    return TCL_OK;
}

// Lists the keys of the registry in the order of the hash table, which is not sorted. A pattern is
// a glob tested against the entire name: the name abc matches a* but not a.
int RelvarNamesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 2 && objc != 3) {
        return kiv::relvarUsage(interp, objv, namesUsage);
    }
    const char *pattern = objc == 3 ? Tcl_GetString(objv[2]) : nullptr;
    // A fresh list that nothing else refers to, so appending to it cannot fail and the appends can
    // pass a null interpreter. Tcl_SetObjResult takes it over at the end.
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&info->relvarTable, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Tcl_GetHashKey(&info->relvarTable, entry));
        if (pattern == nullptr || Tcl_StringMatch(name, pattern)) {
            Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int RelvarPathCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 3) {
        return kiv::relvarUsage(interp, objv, nameUsage);
    }
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[2]));
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    // Answers with the name kept in the relvar, not with the word the script used to find it.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(relvar->name, -1));
    return TCL_OK;
}

int RelvarIdentifiersCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 3) {
        return kiv::relvarUsage(interp, objv, nameUsage);
    }
    Kiv_Relation *relation;
    // The relation is needed only for its heading, which turns the stored attribute positions into
    // names.
    Kiv_Relvar *relvar = readableRelvar(interp, info, objv[2], &relation);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *identifiers = Tcl_NewListObj(0, nullptr);
    // Builds one inner list per identifier, in the order the relvar keeps them. With a heading of
    // A, B and C, an identifier holding the positions 0 and 2 gives the inner list {A C}.
    for (int i = 0; i < relvar->idCount; ++i) {
        Kiv_IntVector *attrs = relvar->identifiers[i].idAttrs;
        Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
        for (Kiv_IntVectorIter a = Kiv_IntVectorBegin(attrs); a != Kiv_IntVectorEnd(attrs); ++a) {
            Kiv_Attribute *attr = Kiv_TupleHeadingFetch(relation->heading, *a);
            Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(attr->name, -1));
        }
        Tcl_ListObjAppendElement(nullptr, identifiers, names);
    }
    Tcl_SetObjResult(interp, identifiers);
    return TCL_OK;
}

int RelvarSetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 3 && objc != 4) {
        return kiv::relvarUsage(interp, objv, setUsage);
    }
    kiv::RelvarChange change(info, KIV_OPT_SET);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    if (objc == 4) {
        // Holds the new value for the whole change: it is converted here, and used again by
        // installValue after the bracket has been opened.
        ObjRef value(objv[3]);
        Kiv_Relation *newValue;
        if (kiv::relationFromObj(interp, value.get(), &newValue) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_Relation *relation;
        if (kiv::relvarRelation(interp, relvar, &relation) != TCL_OK) {
            return TCL_ERROR;
        }
        // Checked before the bracket is opened, so a value with the wrong heading is turned away
        // with a plain return and there is nothing to close.
        if (!Kiv_TupleHeadingEqual(relation->heading, newValue->heading)) {
            // The heading text is allocated for the caller, so it is freed once the error has been
            // reported.
            char *text = Kiv_TupleHeadingStringOf(newValue->heading);
            kiv::reportError(interp, change.note(), KIV_ERR_HEADING_NOT_EQUAL, text);
            Tcl_Free(text);
            return TCL_ERROR;
        }
        if (change.open(interp) != TCL_OK) {
            return TCL_ERROR;
        }
        // Hands over the object, not the newValue pointer. installValue passes it through the
        // traces and converts whatever they yield, so newValue is not relied on after the bracket
        // opens.
        bool failed = installValue(interp, info, relvar, value.get(), change.note()) != TCL_OK;
        return closeWithValue(interp, change, relvar, failed);
    }
    // Without a value no bracket is opened and no trace is run from here; the change frame has
    // only served to find the relvar.
    return resultValue(interp, relvar);
}

int RelvarUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    return foldIntoRelvar(interp, objc, objv, info, KIV_OPT_UNION, unionOf);
}

int RelvarDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    return foldIntoRelvar(interp, objc, objv, info, KIV_OPT_DUNION, disjointUnionOf);
}

// Kiv_RelationIntersect already has the signature of CombineOperation, so it needs no adapter as
// the unions do.
int RelvarIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    return foldIntoRelvar(interp, objc, objv, info, KIV_OPT_INTERSECT, Kiv_RelationIntersect);
}

int RelvarMinusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 4) {
        return kiv::relvarUsage(interp, objv, minusUsage);
    }
    kiv::RelvarChange change(info, KIV_OPT_MINUS);
    Kiv_Relvar *relvar = change.find(interp, objv[2]);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    ObjRef value(objv[3]);
    Kiv_Relation *subtrahend;
    // This first conversion rejects a bad argument before the bracket is opened. The pointer it
    // yields is fetched again below.
    if (kiv::relationFromObj(interp, value.get(), &subtrahend) != TCL_OK) {
        return TCL_ERROR;
    }
    if (change.open(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote &note = change.note();
    Kiv_Relation *relation;
    // Both relations are fetched inside the bracket. A pointer from before holds only as long as
    // its object keeps its relation form, and the words of a command are objects that other code
    // may convert to another type.
    bool failed = kiv::relvarRelation(interp, relvar, &relation) != TCL_OK ||
                  kiv::relationFromObj(interp, value.get(), &subtrahend) != TCL_OK;
    if (!failed) {
        Kiv_Relation *difference = Kiv_RelationMinus(relation, subtrahend, note.get());
        if (difference == nullptr) {
            note.report(interp);
            // Recorded instead of returned, so that closeWithValue below still ends the bracket as
            // failed.
            failed = true;
        } else {
            failed = installValue(interp, info, relvar, ObjRef(Kiv_RelationObjNew(difference)).get(), note) != TCL_OK;
        }
    }
    return closeWithValue(interp, change, relvar, failed);
}

int RelvarRestrictOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc < 5) {
        return kiv::relvarUsage(interp, objv, restrictOneUsage);
    }
    Kiv_Relation *relation;
    Kiv_Relvar *relvar = readableRelvar(interp, info, objv[2], &relation, kiv::relvarRawRelation);
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_RESTRICTONE);
    // Three words come before the pairs, so complete pairs give an odd count: `relvar restrictone
    // R a 1` has five words and passes two on to the key, while a sixth word would be an attribute
    // without a value.
    if (objc % 2 == 0) {
        return kiv::reportError(interp, note, KIV_ERR_BAD_PAIRS_LIST, pairsText);
    }
    kiv::RelvarKey key;
    // Converting the values may have shimmered the relvar's value.
    if (key.build(interp, relvar, objc - 3, objv + 3, note.get()) != TCL_OK ||
        kiv::relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // Uses the heading of the relation as fetched again after the key was built. If no tuple
    // matches, this relation stays empty and is still returned with TCL_OK: a miss is not an
    // error.
    OwnedRelation found(Kiv_RelationNew(relation->heading));
    // Searches by one identifier of the relvar, so at most one tuple can match.
    Kiv_Tuple *match = Kiv_RelvarFindTupleById(relvar, key.idNum(), key.tuple());
    if (match != nullptr) {
        // Alone in the result, the tuple needs no duplicate check.
        Kiv_RelationPushBackDistinct(found.get(), match);
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(found.release()));
    return TCL_OK;
}

int RelvarEvalCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc < 3) {
        return kiv::relvarUsage(interp, objv, evalUsage);
    }
    // A single word is evaluated as it is, and several are joined first, as Tcl's own eval does.
    // Holding the script keeps it alive while its body runs, whichever of the two it is.
    ObjRef script(objc == 3 ? objv[2] : Tcl_ConcatObj(objc - 2, objv + 2));
    Kiv_RelvarStartTransaction(info, 0)->origin = KIV_TRANS_EVAL;
    // Measured after the start, so that it counts the new transaction, and kept so that the begin
    // and end traces are given the same depth.
    const int depth = Kiv_PtrVectorSize(info->transactions);
    Kiv_RelvarObjExecEvalTraces(interp, info, 1, depth);
    int code;
    {
        // The body is a bracket: it cannot end the eval's transaction, and
        // one that it begins and leaves open is rolled back.
        kiv::RelvarBracket bracket(info);
        code = Tcl_EvalObjEx(interp, script.get(), 0);
        // A failed body skips the explicit close, and the bracket is then ended by leaving this
        // scope. That has to happen before the end traces and the end of the eval's own
        // transaction, which is why the bracket has a block of its own.
        if (code == TCL_ERROR) {
            char line[96];
            std::snprintf(line, sizeof line, evalErrorLine, Tcl_GetErrorLine(interp));
            Tcl_AddObjErrorInfo(interp, line, -1);
        } else if (bracket.close(interp, "eval") != TCL_OK) {
            code = TCL_ERROR;
        }
    }
    // The end traces run for a failed body too, and while the transaction is still there.
    Kiv_RelvarObjExecEvalTraces(interp, info, 0, depth);
    // Only TCL_ERROR rolls back. A body that ends in `break` gives code 3: its bracket is closed,
    // the transaction ends normally and the 3 is returned to the enclosing loop. If ending the
    // transaction fails, that error replaces the body's code.
    if (Kiv_RelvarObjEndTrans(interp, info, code == TCL_ERROR) != TCL_OK) {
        return TCL_ERROR;
    }
    return code;
}

int RelvarTransactionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // The enum below gives the positions in this table, so the two must change together. The list
    // ends in a null pointer, which the Tcl lookup relies on.
    static const char *const transactionOptions[] = {"begin", "end", "rollback", nullptr};
    enum { TRANS_BEGIN, TRANS_END, TRANS_ROLLBACK };
    if (objc != 3) {
        return kiv::relvarUsage(interp, objv, transactionUsage);
    }
    int option;
    // With flags of 0 Tcl also accepts a unique abbreviation, so `relvar transaction b` means
    // begin.
    if (Tcl_GetIndexFromObjStruct(interp, objv[2], transactionOptions, sizeof(char *), "transaction option", 0,
                                  &option) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (option) {
    case TRANS_BEGIN:
        Kiv_RelvarStartTransaction(info, 0);
        // The traces are told the depth with the new transaction counted. The end branch calls
        // them before the transaction is taken off, so a begin and its matching end see the same
        // number.
        Kiv_RelvarObjExecEvalTraces(interp, info, 1, Kiv_PtrVectorSize(info->transactions));
        return TCL_OK;
    case TRANS_END:
    case TRANS_ROLLBACK: {
        // Must pass before any trace runs, so a refused end or rollback leaves no sign in the
        // traces. It is given the full word from the table, even if the script abbreviated it.
        if (Kiv_RelvarObjCheckTransEnd(interp, info, transactionOptions[option]) != TCL_OK) {
            return TCL_ERROR;
        }
        Kiv_RelvarObjExecEvalTraces(interp, info, 0, Kiv_PtrVectorSize(info->transactions));
        int status = Kiv_RelvarObjEndTrans(interp, info, option == TRANS_ROLLBACK);
        // Only end passes the status on. Once the check above has passed, rollback answers TCL_OK
        // whatever the call returned.
        return option == TRANS_END ? status : TCL_OK;
    }
    default:
        // The lookup yields only 0 to 2, so this is reached only if the table and the enum come to
        // disagree.
        Tcl_Panic("Unknown transaction option, %d", option);
        return TCL_ERROR;
    }
}

int RelvarTraceCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    static const char *const traceOptions[] = {"add", "remove", "info", "suspend", nullptr};
    static const char *const traceTypes[] = {"variable", "transaction", nullptr};
    enum { TRACE_ADD, TRACE_REMOVE, TRACE_INFO, TRACE_SUSPEND };
    enum { TYPE_VARIABLE, TYPE_TRANSACTION };
    // Per option: the usage text and the word count of each type's form.
    static const char *const variableUsage[] = {
        "add variable relvarName ops cmdPrefix", "remove variable relvarName ops cmdPrefix",
        "info variable relvarName", "suspend variable relvarName script"};
    // Counts every word from the command name on and is indexed by option, in step with
    // variableUsage and traceOptions. For example `relvar trace add variable R ops prefix` has
    // seven words, and the info form ending in the relvar name has five.
    static const int variableWords[] = {7, 7, 5, 6};
    // Hides the file-level transactionUsage inside this function. It has no entry for suspend, nor
    // has transactionWords, so neither may be indexed with that option.
    static const char *const transactionUsage[] = {"add transaction cmdPrefix", "remove transaction cmdPrefix",
                                                   "info transaction"};
    static const int transactionWords[] = {5, 5, 4};

    // Four words guarantee that objv[2] and objv[3], read by the lookups below, are there.
    if (objc < 4) {
        return kiv::relvarUsage(interp, objv, traceUsage);
    }
    int option;
    int type;
    if (Tcl_GetIndexFromObjStruct(interp, objv[2], traceOptions, sizeof(char *), "trace option", 0, &option) !=
            TCL_OK ||
        Tcl_GetIndexFromObjStruct(interp, objv[3], traceTypes, sizeof(char *), "trace type", 0, &type) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (type) {
    case TYPE_VARIABLE: {
        // Rules out a missing relvar name before objv[4] is read, and can already show the usage
        // of the chosen option.
        if (objc == 4) {
            return kiv::relvarUsage(interp, objv, variableUsage[option]);
        }
        Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(objv[4]));
        if (relvar == nullptr) {
            return TCL_ERROR;
        }
        // Tested after the lookup, so an unknown relvar is reported ahead of a wrong number of
        // words. From here on the words each option reads are known to be present.
        if (objc != variableWords[option]) {
            return kiv::relvarUsage(interp, objv, variableUsage[option]);
        }
        switch (option) {
        case TRACE_ADD:
            return Kiv_RelvarObjTraceVarAdd(interp, relvar, objv[5], objv[6]);
        case TRACE_REMOVE:
            return Kiv_RelvarObjTraceVarRemove(interp, relvar, objv[5], objv[6]);
        case TRACE_INFO:
            return Kiv_RelvarObjTraceVarInfo(interp, relvar);
        case TRACE_SUSPEND:
            return Kiv_RelvarObjTraceVarSuspend(interp, relvar, objv[5]);
        default:
            Tcl_Panic("Unknown trace option, %d", option);
            return TCL_ERROR;
        }
    }
    case TYPE_TRANSACTION:
        // Has to come before the word count: suspend is option 3, and transactionWords ends at
        // index 2.
        if (option == TRACE_SUSPEND) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("suspending eval traces not implemented", -1));
            return TCL_ERROR;
        }
        if (objc != transactionWords[option]) {
            return kiv::relvarUsage(interp, objv, transactionUsage[option]);
        }
        switch (option) {
        case TRACE_ADD:
            return Kiv_RelvarObjTraceEvalAdd(interp, info, objv[4]);
        case TRACE_REMOVE:
            return Kiv_RelvarObjTraceEvalRemove(interp, info, objv[4]);
        case TRACE_INFO:
            return Kiv_RelvarObjTraceEvalInfo(interp, info);
        default:
            Tcl_Panic("Unknown trace option, %d", option);
            return TCL_ERROR;
        }
    default:
        Tcl_Panic("Unknown trace type, %d", type);
        return TCL_ERROR;
    }
}

// The order is the order in which Tcl lists the choices after a bad
// subcommand word, so it stays alphabetical.
const kiv::SubCommand<RelvarHandler> cmdTable[] = {
    {"association", kiv::RelvarAssociationCmd},
    {"constraint", kiv::RelvarConstraintCmd},
    {"correlation", kiv::RelvarCorrelationCmd},
    {"create", RelvarCreateCmd},
    {"delete", kiv::RelvarDeleteCmd},
    {"deleteone", kiv::RelvarDeleteOneCmd},
    {"dunion", RelvarDunionCmd},
    {"eval", RelvarEvalCmd},
    {"exists", RelvarExistsCmd},
    {"identifiers", RelvarIdentifiersCmd},
    {"insert", kiv::RelvarInsertCmd},
    {"intersect", RelvarIntersectCmd},
    {"minus", RelvarMinusCmd},
    {"names", RelvarNamesCmd},
    {"partition", kiv::RelvarPartitionCmd},
    {"path", RelvarPathCmd},
    {"procedural", kiv::RelvarProceduralCmd},
    {"restrictone", RelvarRestrictOneCmd},
    {"set", RelvarSetCmd},
    {"trace", RelvarTraceCmd},
    {"transaction", RelvarTransactionCmd},
    {"uinsert", kiv::RelvarUinsertCmd},
    {"union", RelvarUnionCmd},
    {"unset", RelvarUnsetCmd},
    {"update", kiv::RelvarUpdateCmd},
    {"updateone", kiv::RelvarUpdateOneCmd},
    {"updateper", kiv::RelvarUpdatePerCmd},
    {nullptr, nullptr},
};

} // namespace

// The entry point that Tcl calls. The subcommand word is looked up in cmdTable, and the handler
// found gets the whole argument vector, so in every handler objv[1] is the subcommand and its own
// arguments start at objv[2]. Without an entry no handler runs and the command fails. The client
// data must be the relvar registry, as it is cast without a check.
extern "C" int relvarCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const kiv::SubCommand<RelvarHandler> *entry = kiv::findSubCommand(cmdTable, interp, objc, objv);
    return entry ? entry->handler(interp, objc, objv, static_cast<Kiv_RelvarInfo *>(clientData)) : TCL_ERROR;
}

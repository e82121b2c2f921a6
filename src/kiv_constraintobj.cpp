// Creating constraints from script words and evaluating them with the
// interpreter at hand. A creation registers its constraint before the last
// checks; every later failure deletes it again, so a refused creation
// leaves the registry and every relvar's constraint list as they were.
#include "kiv_constraintobj.h"

#include "kiv_constraintcheck.h"
#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_relvarobj.h"

#include <cstdint>
#include <cstring>

namespace {

using kiv::ErrorNote;
using kiv::ObjRef;
using kiv::OwnedIntVector;
using OwnedJoinMap = kiv::Owned<Kiv_JoinMap, Kiv_JoinMapDelete>;

// The running-script count is stored under this key as an integer cast to a pointer, not as an
// address, so nothing may dereference it. Reading, writing and deleting must all use this same
// key, or the count drifts.
const char scriptDepthKey[] = "kiv::constraintScripts";

// --- Procedural scripts --------------------------------------------------------

// How many procedural scripts are running in the interpreter, kept in the
// interpreter's association table so that it needs no record of its own.
int scriptDepth(Tcl_Interp *interp)
{
    // A missing entry comes back as a null pointer and reads as depth 0, so an interpreter that
    // has never run a script needs no setup. The cast goes through intptr_t because a pointer may
    // be wider than int.
    return static_cast<int>(reinterpret_cast<intptr_t>(Tcl_GetAssocData(interp, scriptDepthKey, nullptr)));
}

// Guard object that raises the script depth for its own lifetime, so every way out of
// evalProcedural lowers it again. Nested scripts count properly: two guards inside each other take
// the depth 0, 1, 2, 1, 0. Copying is deleted because a copy's destructor would lower the depth a
// second time.
class ScriptRunning {
public:
    explicit ScriptRunning(Tcl_Interp *interp) : interp_(interp) { set(scriptDepth(interp) + 1); }
    ~ScriptRunning() { set(scriptDepth(interp_) - 1); }
    ScriptRunning(const ScriptRunning &) = delete;
    ScriptRunning &operator=(const ScriptRunning &) = delete;

private:
    void set(int depth)
    {
        // Depth 0 is stored as no entry at all, which scriptDepth reads back as 0, so the
        // interpreter carries this record only while a script runs.
        if (depth == 0) {
            Tcl_DeleteAssocData(interp_, scriptDepthKey);
        } else {
            // The delete procedure is null because the value is a plain number: there is nothing
            // to free when the interpreter goes away in the middle of a script.
            Tcl_SetAssocData(interp_, scriptDepthKey, nullptr, reinterpret_cast<ClientData>(static_cast<intptr_t>(depth)));
        }
    }
    Tcl_Interp *interp_;
};

// Replaces the interpreter's result with before, name and after joined together. The old result is
// cleared first, since Tcl_AppendResult would otherwise extend it, so none of the three strings
// may point into that old result. The closing nullptr ends the variable argument list.
void setResult(Tcl_Interp *interp, const char *before, const char *name, const char *after)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, before, name, after, nullptr);
}

// The verdict of a finished script by its completion code.
int scriptVerdict(Tcl_Interp *interp, int code, const char *name)
{
    // TCL_RETURN is treated like TCL_OK because a script ending in "return 1" leaves its value in
    // the result just as one whose last command yields 1.
    switch (code) {
    case TCL_OK:
    case TCL_RETURN: {
        int holds;
        // Any Tcl boolean counts: "yes" or 5 gives holds = 1, "off" or 0 gives 0. A word such as
        // "maybe" is no boolean, so the constraint fails with Tcl's own conversion message left in
        // the result.
        if (Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &holds) != TCL_OK) {
            return 0;
        }
        Tcl_ResetResult(interp);
        if (!holds) {
            setResult(interp, "procedural contraint, \"", name, "\", failed");
        }
        return holds;
    }
    // There is no enclosing loop for a break or continue to act on, so either one fails the
    // constraint, with a message that tells it apart from a script that returned false.
    case TCL_BREAK:
        setResult(interp, "returned \"break\" from procedural contraint script for constraint, \"", name, "\"");
        return 0;
    case TCL_CONTINUE:
        setResult(interp, "returned \"continue\" from procedural contraint script for constraint, \"", name, "\"");
        return 0;
    // An error, or a completion code of the script's own, fails the constraint and leaves the
    // result as the script set it, so the script's error message reaches the caller.
    default:
        return 0;
    }
}

// The script runs inside a transaction level of its own, marked implicit,
// so that every changing subcommand it calls meets ONGOING_CMD and
// creation, deletion and `transaction end` are refused as inside any
// running command. What a nested eval or begin of its own still changed is
// undone with that level, and the constraint fails. A script that holds
// leaves the result as it found it: an eval's own result survives.
int evalProcedural(Tcl_Interp *interp, Kiv_Constraint *constraint)
{
    Kiv_Procedural *procedural = static_cast<Kiv_Procedural *>(constraint->detail);
    // The relvar bookkeeping is reached through the first relvar named, so a procedural constraint
    // must have at least one relvar before it is evaluated.
    Kiv_RelvarInfo *info = static_cast<Kiv_Relvar *>(Kiv_PtrVectorFront(procedural->relvars))->info;
    ObjRef script(procedural->script);
    const char *name = constraint->name;  // the constraint outlives the script: deletion is refused

    // A saved state must be either restored or discarded exactly once; the two branches at the end
    // do that. An early return added in between would leak it and also skip the end of the
    // transaction level opened below.
    Tcl_InterpState before = Tcl_SaveInterpState(interp, TCL_OK);
    ScriptRunning running(interp);
    Kiv_RelvarStartTransaction(info, 1);
    // The mark is taken after the level is opened and compared before it is closed, so a
    // difference can only come from what happened while the script ran.
    int mark = Kiv_RelvarUndoMark(info);
    int holds;
    {
        // The block ends the bracket's lifetime before the undo mark is compared. The verdict is
        // read first, while the script's result is still in the interpreter; a close that does not
        // return TCL_OK then overrides even a script that returned true.
        kiv::RelvarBracket bracket(info);
        int code = Tcl_EvalObjEx(interp, script.get(), 0);
        holds = scriptVerdict(interp, code, name);
        if (bracket.close(interp, "a procedural constraint script") != TCL_OK) {
            holds = 0;
        }
    }
    bool changed = Kiv_RelvarUndoMark(info) != mark;
    // The verdict's message sits in the interpreter result, so it is put aside while the
    // transaction level ends and brought back afterwards, whatever ending the level writes there.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Kiv_RelvarObjEndTrans(interp, info, 1);
    Tcl_RestoreInterpState(interp, state);
    // This test comes last so that a change outweighs the verdict: a script that returned true but
    // altered a relvar still fails, and its earlier message is replaced by this one.
    if (changed) {
        setResult(interp, "procedural constraint script for constraint, \"", name, "\", changed a relvar");
        holds = 0;
    }
    // When the constraint holds, the caller gets back the result from before the script, not the
    // one scriptVerdict cleared. When it fails, that old state is thrown away so that the failure
    // message stays.
    if (holds) {
        Tcl_RestoreInterpState(interp, before);
    } else {
        Tcl_DiscardInterpState(before);
    }
    return holds;
}

// --- Creation helpers ----------------------------------------------------------

int refuseInTransaction(Tcl_Interp *interp, Kiv_RelvarInfo *info, ErrorNote &note, const char *word)
{
    // Each creation function calls this before it looks at any other word, so an open transaction
    // is reported ahead of a bad name or list. It also keeps the first evaluation from judging
    // values that the transaction could still roll back.
    if (Kiv_RelvarIsTransOnGoing(info)) {
        return kiv::reportError(interp, note, KIV_ERR_BAD_TRANS_OP, word);
    }
    return TCL_OK;
}

// The relvar nameObj names, its value a "Relation"; nullptr with the error
// in interp.
Kiv_Relvar *findRelvar(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj)
{
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(nameObj));
    Kiv_Relation *relation;
    // The relation itself is not used here. Asking for it makes sure the value can be read as one,
    // which headingOf later relies on without any way to report an error.
    if (relvar == nullptr || kiv::relvarRelation(interp, relvar, &relation) != TCL_OK) {
        return nullptr;
    }
    return relvar;
}

// An attribute list as the script gave it. The names array is borrowed from the list object's
// internal form: it is not freed here and stays valid only while that object lives and remains a
// list. The object itself is kept so that an error can quote the whole list.
struct AttrList {
    int count = 0;
    Tcl_Obj **names = nullptr;
    Tcl_Obj *list = nullptr;
};

// Fills attrs without copying any names. A word that is not a well-formed list gives TCL_ERROR
// with Tcl's message in interp, and count and names must then not be used.
int splitList(Tcl_Interp *interp, Tcl_Obj *list, AttrList &attrs)
{
    attrs.list = list;
    return Tcl_ListObjGetElements(interp, list, &attrs.count, &attrs.names);
}

// Finds the row of specTable whose string matches the word. The table is walked in steps of
// sizeof(ConstraintSpec), so each row must begin with its string pointer and the last row must
// hold a null one. With flags 0, a unique abbreviation is accepted too. *spec is written only on
// success.
int lookupSpec(Tcl_Interp *interp, Tcl_Obj *word, const kiv::ConstraintSpec **spec)
{
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, word, kiv::specTable, sizeof(kiv::ConstraintSpec), kiv::specErrMsg, 0,
                                  &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *spec = kiv::specTable + index;
    return TCL_OK;
}

// Reads the heading straight from the value object with no check, so the relvar must already have
// passed findRelvar or relvarsReadable.
inline Kiv_TupleHeading *headingOf(Kiv_Relvar *relvar)
{
    return Kiv_RelationObjGetRelation(relvar->relObj)->heading;
}

// Position of the named attribute in the relvar's heading; -1 with
// UNKNOWN_ATTR reported.
int attrPosition(Tcl_Interp *interp, ErrorNote &note, Kiv_Relvar *relvar, Tcl_Obj *name)
{
    int position = Kiv_TupleHeadingIndexOf(headingOf(relvar), Tcl_GetString(name));
    if (position < 0) {
        kiv::reportError(interp, note, KIV_ERR_UNKNOWN_ATTR, name);
    }
    return position;
}

// Adds the pair of from's attribute fromName and to's attribute at toPos.
// A name repeated in one list gives DUPLICATE_ATTR and paired attributes of
// different types TYPE_MISMATCH (with the referring name), so that every
// map pairs each identifier attribute once, with a value of its own type.
int addPair(Tcl_Interp *interp, ErrorNote &note, Kiv_JoinMap *map, Kiv_Relvar *from, int fromPos, Tcl_Obj *fromName,
            Kiv_Relvar *to, int toPos, Tcl_Obj *toName)
{
    // Types are compared before the map is touched, so a mismatched pair never enters it.
    if (!Kiv_AttributeTypeEqual(Kiv_TupleHeadingFetch(headingOf(from), fromPos),
                                Kiv_TupleHeadingFetch(headingOf(to), toPos))) {
        return kiv::reportError(interp, note, KIV_ERR_TYPE_MISMATCH, fromName);
    }
    // The result tells which side repeated. After pairing A with X, pairing A with Y returns 1 and
    // blames A; any other nonzero value, as when B is paired with X, blames the name on the to
    // side.
    switch (Kiv_JoinMapAddAttrMapping(map, fromPos, toPos)) {
    case 0:
        return TCL_OK;
    case 1:
        return kiv::reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, fromName);
    default:
        return kiv::reportError(interp, note, KIV_ERR_DUPLICATE_ATTR, toName);
    }
}

// Pairs two equally long lists into map (from's positions on side 0),
// sorts it by side 1 and finds the identifier of `to` the pairs make up;
// -1 with the error reported.
int pairIdentifier(Tcl_Interp *interp, ErrorNote &note, Kiv_JoinMap *map, Kiv_Relvar *from, const AttrList &fromAttrs,
                   Kiv_Relvar *to, const AttrList &toAttrs)
{
    // Only fromAttrs.count bounds the loop, yet both lists are indexed by i, so callers must
    // compare the two counts first. Pairs are formed by place in the lists: first with first,
    // second with second.
    for (int i = 0; i < fromAttrs.count; ++i) {
        int fromPos = attrPosition(interp, note, from, fromAttrs.names[i]);
        if (fromPos < 0) {
            return -1;
        }
        int toPos = attrPosition(interp, note, to, toAttrs.names[i]);
        if (toPos < 0 ||
            addPair(interp, note, map, from, fromPos, fromAttrs.names[i], to, toPos, toAttrs.names[i]) != TCL_OK) {
            return -1;
        }
    }
    // Sorting makes the map independent of the order in which the script wrote the attributes. If
    // the pairs are (0,1) and (1,0), with the to position second, they become (1,0) and (0,1), so
    // side 1 reads 0, 1 while each pair stays together.
    Kiv_JoinMapSortAttr(map, 1);
    OwnedIntVector toPositions(Kiv_JoinMapGetAttr(map, 1));
    int id = Kiv_RelvarFindIdentifier(to, toPositions.get());
    if (id < 0) {
        kiv::reportError(interp, note, KIV_ERR_NOT_AN_IDENTIFIER, toAttrs.list);
        return -1;
    }
    KIV_ASSERT(id < to->idCount);
    return id;
}

// Adds the constraint to the relvar's own list, which is what the member query walks. Nothing is
// filtered here, and the order of calls decides the order of the list.
void linkConstraint(Kiv_Relvar *relvar, Kiv_Constraint *constraint)
{
    Kiv_PtrVectorPushBack(relvar->constraints, constraint);
}

// The last step of every creation: the new constraint must hold now. A
// declarative one then starts counting, to be checked from changes alone.
int holdsOrDelete(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Constraint *constraint)
{
    // On failure the evaluation has already put its message in interp; the deletion takes no
    // interpreter, so that message is what the caller sees.
    if (kiv::relvarObjConstraintEval(interp, constraint)) {
        // A procedural constraint has no changes to count, because relvarObjConstraintEval runs
        // its whole script every time.
        if (constraint->type != ConstraintProcedural) {
            kiv::constraintCheckStart(constraint);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    // The constraint must not be used after this line: its name is only good as the argument of
    // the deletion itself.
    int status = Kiv_ConstraintDeleteByName(constraint->name, info);
    KIV_ASSERT(status != 0);
    return TCL_ERROR;
}

// Fails a half-made constraint: deletes it by name and gives TCL_ERROR.
int dropConstraint(Kiv_RelvarInfo *info, kiv::DString &name)
{
    // The error must be reported before this is called, since only TCL_ERROR is added here. The
    // name comes from the caller's own string, not from the constraint being deleted. Callers
    // attach maps and references to the constraint as soon as they make them, so that this one
    // call is enough cleanup.
    Kiv_ConstraintDeleteByName(name.value(), info);
    return TCL_ERROR;
}

// --- Introspection helpers -----------------------------------------------------

Tcl_Obj *relvarAssocSpec(int cond, int mult) { return Tcl_NewStringObj(kiv::condMultString(cond, mult), -1); }

// Lists the attribute names on one side of the map: side 0 holds positions in the referring
// relvar, side 1 in the referred-to one, and the relvar passed must match the side. Both sides are
// listed in map order, so the names at the same place in the two lists belong together.
Tcl_Obj *relvarConstraintAttrNames(Kiv_Relvar *relvar, Kiv_JoinMap *map, int side)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (Kiv_JoinMapElement *pair = Kiv_JoinMapAttrBegin(map); pair != Kiv_JoinMapAttrEnd(map); ++pair) {
        // A null interpreter is fine here because the list was just created and is unshared, so
        // appending to it cannot fail.
        Tcl_ListObjAppendElement(nullptr, names,
                                 Tcl_NewStringObj(Kiv_TupleHeadingFetch(headingOf(relvar), pair->m[side])->name, -1));
    }
    return names;
}

// The new object starts without a reference; the list or the interpreter result it is handed to
// takes the first one.
inline Tcl_Obj *nameObj(const char *name) { return Tcl_NewStringObj(name, -1); }

// Builds the constraint's words in the order the matching creation function reads them, with the
// subcommand name in front. Headings are read through headingOf, so relvarsReadable must have
// succeeded beforehand.
Tcl_Obj *describe(Kiv_Constraint *constraint)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    auto add = [list](Tcl_Obj *element) { Tcl_ListObjAppendElement(nullptr, list, element); };
    switch (constraint->type) {
    case ConstraintAssociation: {
        Kiv_Association *a = static_cast<Kiv_Association *>(constraint->detail);
        add(nameObj("association"));
        add(nameObj(constraint->name));
        add(nameObj(a->referringRelvar->name));
        add(relvarConstraintAttrNames(a->referringRelvar, a->referenceMap, 0));
        // The two specifications are easy to swap: the refTo pair follows the referring
        // attributes, as the fourth creation word, and the refrng pair comes last, as the seventh.
        add(relvarAssocSpec(a->refToCond, a->refToMult));
        add(nameObj(a->referredToRelvar->name));
        add(relvarConstraintAttrNames(a->referredToRelvar, a->referenceMap, 1));
        add(relvarAssocSpec(a->refrngCond, a->refrngMult));
        break;
    }
    case ConstraintPartition: {
        Kiv_Partition *p = static_cast<Kiv_Partition *>(constraint->detail);
        KIV_ASSERT(Kiv_PtrVectorSize(p->subsetReferences) > 0);
        add(nameObj("partition"));
        add(nameObj(constraint->name));
        add(nameObj(p->superRelvar->name));
        Kiv_SubsetReference *first = static_cast<Kiv_SubsetReference *>(Kiv_PtrVectorFront(p->subsetReferences));
        // The first subset's map can speak for the superset side of all of them: every map pairs
        // the same superset attributes and is sorted by side 1. A superset list written with
        // positions 2, 0 is therefore listed as 0, 2, and each subset's names below follow that
        // same order.
        add(relvarConstraintAttrNames(p->superRelvar, first->referenceMap, 1));
        for (Kiv_PtrVectorIter s = Kiv_PtrVectorBegin(p->subsetReferences);
             s != Kiv_PtrVectorEnd(p->subsetReferences); ++s) {
            Kiv_SubsetReference *ref = static_cast<Kiv_SubsetReference *>(*s);
            add(nameObj(ref->subRelvar->name));
            add(relvarConstraintAttrNames(ref->subRelvar, ref->referenceMap, 0));
        }
        break;
    }
    case ConstraintCorrelation: {
        Kiv_Correlation *c = static_cast<Kiv_Correlation *>(constraint->detail);
        add(nameObj("correlation"));
        // The flag goes before the constraint name because creation looks for it in its first
        // word.
        if (c->complete) {
            add(nameObj("-complete"));
        }
        add(nameObj(constraint->name));
        add(nameObj(c->referringRelvar->name));
        add(relvarConstraintAttrNames(c->referringRelvar, c->aReferenceMap, 0));
        add(relvarAssocSpec(c->aRefToCond, c->aRefToMult));
        add(nameObj(c->aRefToRelvar->name));
        add(relvarConstraintAttrNames(c->aRefToRelvar, c->aReferenceMap, 1));
        add(relvarConstraintAttrNames(c->referringRelvar, c->bReferenceMap, 0));
        add(relvarAssocSpec(c->bRefToCond, c->bRefToMult));
        add(nameObj(c->bRefToRelvar->name));
        add(relvarConstraintAttrNames(c->bRefToRelvar, c->bReferenceMap, 1));
        break;
    }
    case ConstraintProcedural: {
        Kiv_Procedural *p = static_cast<Kiv_Procedural *>(constraint->detail);
        add(nameObj("procedural"));
        add(nameObj(constraint->name));
        for (Kiv_PtrVectorIter r = Kiv_PtrVectorBegin(p->relvars); r != Kiv_PtrVectorEnd(p->relvars); ++r) {
            add(nameObj(static_cast<Kiv_Relvar *>(*r)->name));
        }
        // The stored script object itself goes into the list, which takes a reference of its own;
        // the text is not copied.
        add(p->script);
        break;
    }
    default:
        Tcl_Panic("Kiv_RelvarObjConstraintInfo: unknown constraint type, %d", constraint->type);
    }
    return list;
}

// Every relvar the constraint names holds a "Relation" again (a script may
// have shimmered one); TCL_ERROR with the error in interp if one does not parse.
int relvarsReadable(Tcl_Interp *interp, Kiv_Constraint *constraint)
{
    // The vector is only a temporary collection and is freed on every return. The check stops at
    // the first relvar whose value cannot be read, so its error is the one reported.
    kiv::Owned<Kiv_PtrVector, Kiv_PtrVectorDelete> relvars(Kiv_PtrVectorNew(4));
    kiv::constraintRelvars(constraint, relvars.get());
    for (Kiv_PtrVectorIter r = Kiv_PtrVectorBegin(relvars.get()); r != Kiv_PtrVectorEnd(relvars.get()); ++r) {
        Kiv_Relation *relation;
        if (kiv::relvarRelation(interp, static_cast<Kiv_Relvar *>(*r), &relation) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The constraint the script's name finds; nullptr with UNKNOWN_CONSTRAINT
// (option "constraint") reported.
Kiv_Constraint *knownConstraint(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *typed)
{
    // The lookup itself reports nothing, so the error is made here, quoting the name as the script
    // typed it and not the qualified form that was tried.
    Kiv_Constraint *constraint = Kiv_RelvarObjFindConstraint(interp, info, Tcl_GetString(typed));
    if (constraint == nullptr) {
        ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CONSTRAINT);
        kiv::reportError(interp, note, KIV_ERR_UNKNOWN_CONSTRAINT, typed);
    }
    return constraint;
}

} // namespace

namespace kiv {

// Chooses between running a script and checking relvar values. The declarative path needs readable
// values first, then tries the cheaper check of the recorded changes and falls back to the full
// evaluation.
int relvarObjConstraintEval(Tcl_Interp *interp, Kiv_Constraint *constraint)
{
    if (constraint->type == ConstraintProcedural) {
        return evalProcedural(interp, constraint);
    }
    if (relvarsReadable(interp, constraint) != TCL_OK) {
        return 0;
    }
    // A violation found from the changes is worded by the full evaluation,
    // which lists every offender. Whenever the constraint holds, later
    // changes count from here.
    DString message;
    // Only an answer of exactly 1 from the changes is accepted as proof; any other answer leads to
    // the full evaluation, which can still find that the constraint holds. After a failure the
    // changes are not marked as settled, so they are still counted next time.
    if (constraintChangesHold(constraint) == 1 || Kiv_RelvarDeclConstraintEval(constraint, message.get())) {
        constraintChangesSettled(constraint);
        return 1;
    }
    // Hands the collected text over to the interpreter result and leaves the string empty.
    Tcl_DStringResult(interp, message.get());
    return 0;
}

} // namespace kiv

extern "C" {

// Checks all words and pairs the attributes before anything is registered, so the failures up to
// the name check need no deletion. Words are examined mostly in script order, so the first bad one
// tends to be the one reported.
int Kiv_RelvarObjCreateAssoc(Tcl_Interp *interp, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_ASSOCIATION);
    if (refuseInTransaction(interp, info, note, "association") != TCL_OK) {
        return TCL_ERROR;
    }
    AttrList refrngAttrs, refToAttrs;
    const kiv::ConstraintSpec *refToSpec, *refrngSpec;
    Kiv_Relvar *referring = findRelvar(interp, info, objv[1]);
    if (referring == nullptr || splitList(interp, objv[2], refrngAttrs) != TCL_OK ||
        lookupSpec(interp, objv[3], &refToSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_Relvar *referredTo = findRelvar(interp, info, objv[4]);
    if (referredTo == nullptr || splitList(interp, objv[5], refToAttrs) != TCL_OK ||
        lookupSpec(interp, objv[6], &refrngSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only the specification after the referring attributes may be multiple. One in the last word
    // is refused, so refrngMult is zero in every association made here.
    if (refrngSpec->multiple) {
        return kiv::reportError(interp, note, KIV_ERR_BAD_MULT, objv[6]);
    }
    if (refrngAttrs.count != refToAttrs.count) {
        return kiv::reportError(interp, note, KIV_ERR_REFATTR_MISMATCH, objv[5]);
    }
    // The map belongs to this function until release() below hands it to the association; an
    // unknown attribute or a name already taken therefore frees it on return.
    OwnedJoinMap map(Kiv_JoinMapNew(refToAttrs.count, 0));
    int refToId = pairIdentifier(interp, note, map.get(), referring, refrngAttrs, referredTo, refToAttrs);
    if (refToId < 0) {
        return TCL_ERROR;
    }
    kiv::DString name;
    kiv::relvarResolveName(interp, Tcl_GetString(objv[0]), name);
    Kiv_Constraint *constraint = Kiv_ConstraintAssocCreate(name.value(), info);
    if (constraint == nullptr) {
        return kiv::reportError(interp, note, KIV_ERR_DUP_CONSTRAINT, name.value());
    }
    Kiv_Association *a = static_cast<Kiv_Association *>(constraint->detail);
    a->referringRelvar = referring;
    a->refToCond = refToSpec->conditional;
    a->refToMult = refToSpec->multiple;
    a->referredToRelvar = referredTo;
    a->refrngCond = refrngSpec->conditional;
    a->refrngMult = refrngSpec->multiple;
    a->refToId = refToId;
    a->referenceMap = map.release();
    // The fields are all filled in before linking, and linking comes before the final check, whose
    // failure deletes a constraint that is by then complete.
    linkConstraint(referring, constraint);
    linkConstraint(referredTo, constraint);
    return holdsOrDelete(interp, info, constraint);
}

// Registers the partition once the superset identifier is known and then adds the subsets one at a
// time. From the registration on, every failure must leave through dropConstraint, because earlier
// subsets may already be linked.
int Kiv_RelvarObjCreatePartition(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_PARTITION);
    // One subset takes 5 words and two take 7: after the three leading words, the rest must come
    // in pairs of name and attribute list.
    KIV_ASSERT(objc >= 5 && (objc - 3) % 2 == 0);
    if (refuseInTransaction(interp, info, note, "partition") != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_Relvar *super = findRelvar(interp, info, objv[1]);
    AttrList superAttrs;
    if (super == nullptr || splitList(interp, objv[2], superAttrs) != TCL_OK) {
        return TCL_ERROR;
    }
    // The positions are kept in the order written, because position i is later paired with the
    // i-th attribute of each subset. Adding a position already present returns false, which
    // catches a repeated attribute.
    OwnedIntVector superPositions(Kiv_IntVectorNewEmpty(superAttrs.count));
    for (int i = 0; i < superAttrs.count; ++i) {
        int position = attrPosition(interp, note, super, superAttrs.names[i]);
        if (position < 0) {
            return TCL_ERROR;
        }
        if (!Kiv_IntVectorSetAdd(superPositions.get(), position)) {
            return kiv::reportError(interp, note, KIV_ERR_DUP_ATTR_IN_ID, superAttrs.names[i]);
        }
    }
    int superId = Kiv_RelvarFindIdentifier(super, superPositions.get());
    if (superId < 0) {
        return kiv::reportError(interp, note, KIV_ERR_NOT_AN_IDENTIFIER, objv[2]);
    }
    kiv::DString name;
    kiv::relvarResolveName(interp, Tcl_GetString(objv[0]), name);
    Kiv_Constraint *constraint = Kiv_ConstraintPartitionCreate(name.value(), info);
    if (constraint == nullptr) {
        return kiv::reportError(interp, note, KIV_ERR_DUP_CONSTRAINT, objv[0]);
    }
    Kiv_Partition *p = static_cast<Kiv_Partition *>(constraint->detail);
    p->superRelvar = super;
    p->superId = superId;
    linkConstraint(super, constraint);

    const char *superName = Tcl_GetString(objv[1]);
    for (int w = 3; w < objc; w += 2) {
        const char *subName = Tcl_GetString(objv[w]);
        if (std::strcmp(subName, superName) == 0) {
            kiv::reportError(interp, note, KIV_ERR_SUPER_NAME, superName);
            return dropConstraint(info, name);
        }
        // Compares the name with those of the subsets before it: at word 7 it looks at words 3 and
        // 5. The superset's name was already checked above.
        for (int earlier = 3; earlier < w; earlier += 2) {
            if (std::strcmp(subName, Tcl_GetString(objv[earlier])) == 0) {
                kiv::reportError(interp, note, KIV_ERR_DUP_NAME, subName);
                return dropConstraint(info, name);
            }
        }
        Kiv_Relvar *sub = findRelvar(interp, info, objv[w]);
        AttrList subAttrs;
        if (sub == nullptr || splitList(interp, objv[w + 1], subAttrs) != TCL_OK) {
            return dropConstraint(info, name);
        }
        if (subAttrs.count != superAttrs.count) {
            kiv::reportError(interp, note, KIV_ERR_REFATTR_MISMATCH, objv[w + 1]);
            return dropConstraint(info, name);
        }
        // The memory is raw, so both fields are set before the reference is stored. It is stored
        // before its map is filled, so that a bad attribute leaves it within reach of the
        // constraint's deletion.
        Kiv_SubsetReference *ref = static_cast<Kiv_SubsetReference *>(kiv::alloc(sizeof(Kiv_SubsetReference)));
        ref->subRelvar = sub;
        ref->referenceMap = Kiv_JoinMapNew(subAttrs.count, 0);
        Kiv_PtrVectorPushBack(p->subsetReferences, ref);
        for (int i = 0; i < subAttrs.count; ++i) {
            int subPos = attrPosition(interp, note, sub, subAttrs.names[i]);
            if (subPos < 0 || addPair(interp, note, ref->referenceMap, sub, subPos, subAttrs.names[i], super,
                                      Kiv_IntVectorFetch(superPositions.get(), i), superAttrs.names[i]) != TCL_OK) {
                return dropConstraint(info, name);
            }
        }
        Kiv_JoinMapSortAttr(ref->referenceMap, 1);
        // A subset is linked only once its map is complete. If a pair fails before this, the
        // reference is already in subsetReferences while the relvar's list does not yet name the
        // constraint, and deletion has to cope with that state.
        linkConstraint(sub, constraint);
    }
    return holdsOrDelete(interp, info, constraint);
}

// The name is claimed before the attributes are looked up, so a duplicate name is reported ahead
// of an unknown attribute, the reverse of the association's order. Failures after that point go
// through dropConstraint.
int Kiv_RelvarObjCreateCorrelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CORRELATION);
    if (refuseInTransaction(interp, info, note, "correlation") != TCL_OK) {
        return TCL_ERROR;
    }
    int complete = objc == 11 && std::strcmp(Tcl_GetString(objv[0]), "-complete") == 0;
    // Hides the optional first word. Without it w(1) is objv[0] and w(10) is objv[9]; with it both
    // shift by one, to objv[1] and objv[10].
    auto w = [objv, complete](int k) { return objv[k - 1 + complete]; };  // word k; the name is word 1
    Kiv_Relvar *corr = findRelvar(interp, info, w(2));
    AttrList corrAttrsA, corrAttrsB, attrsA, attrsB;
    const kiv::ConstraintSpec *specA, *specB;
    if (corr == nullptr || splitList(interp, w(3), corrAttrsA) != TCL_OK ||
        splitList(interp, w(7), corrAttrsB) != TCL_OK || lookupSpec(interp, w(4), &specA) != TCL_OK) {
        return TCL_ERROR;
    }
    // A complete correlation accepts only specifications that are both conditional and multiple.
    // The first is judged before the second is even looked up, so its error comes first.
    if (complete && !(specA->conditional && specA->multiple)) {
        return kiv::reportError(interp, note, KIV_ERR_INCOMPLETE_SPEC, w(4));
    }
    if (lookupSpec(interp, w(8), &specB) != TCL_OK) {
        return TCL_ERROR;
    }
    if (complete && !(specB->conditional && specB->multiple)) {
        return kiv::reportError(interp, note, KIV_ERR_INCOMPLETE_SPEC, w(8));
    }
    Kiv_Relvar *relvarA = findRelvar(interp, info, w(5));
    if (relvarA == nullptr || splitList(interp, w(6), attrsA) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_Relvar *relvarB = findRelvar(interp, info, w(9));
    if (relvarB == nullptr || splitList(interp, w(10), attrsB) != TCL_OK) {
        return TCL_ERROR;
    }
    if (attrsA.count != corrAttrsA.count) {
        return kiv::reportError(interp, note, KIV_ERR_REFATTR_MISMATCH, w(6));
    }
    if (attrsB.count != corrAttrsB.count) {
        return kiv::reportError(interp, note, KIV_ERR_REFATTR_MISMATCH, w(10));
    }
    kiv::DString name;
    kiv::relvarResolveName(interp, Tcl_GetString(w(1)), name);
    Kiv_Constraint *constraint = Kiv_ConstraintCorrelationCreate(name.value(), info);
    if (constraint == nullptr) {
        return kiv::reportError(interp, note, KIV_ERR_DUP_CONSTRAINT, name.value());
    }
    Kiv_Correlation *c = static_cast<Kiv_Correlation *>(constraint->detail);
    c->referringRelvar = corr;
    c->aRefToRelvar = relvarA;
    c->aRefToCond = specA->conditional;
    c->aRefToMult = specA->multiple;
    // Both maps belong to the constraint from the moment they are made, so if either pairing
    // fails, dropping the constraint is the only cleanup needed.
    c->aReferenceMap = Kiv_JoinMapNew(attrsA.count, 0);
    c->bRefToRelvar = relvarB;
    c->bRefToCond = specB->conditional;
    c->bRefToMult = specB->multiple;
    c->bReferenceMap = Kiv_JoinMapNew(attrsB.count, 0);
    c->complete = complete;
    c->aRefToId = pairIdentifier(interp, note, c->aReferenceMap, corr, corrAttrsA, relvarA, attrsA);
    if (c->aRefToId < 0) {
        return dropConstraint(info, name);
    }
    c->bRefToId = pairIdentifier(interp, note, c->bReferenceMap, corr, corrAttrsB, relvarB, attrsB);
    if (c->bRefToId < 0) {
        return dropConstraint(info, name);
    }
    // The relvars are linked only after both identifiers are found, so a correlation refused for
    // its attributes was never in any relvar's list.
    linkConstraint(relvarA, constraint);
    linkConstraint(relvarB, constraint);
    linkConstraint(corr, constraint);
    return holdsOrDelete(interp, info, constraint);
}

// Stores the script, attaches the relvars one by one and then runs the script once as the first
// check. The relvar order is kept: describe lists them in it, and the evaluation reaches its
// bookkeeping through the first.
int Kiv_RelvarObjCreateProcedural(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Tcl_Obj *script,
                                  Kiv_RelvarInfo *info)
{
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_PROCEDURAL);
    if (refuseInTransaction(interp, info, note, "procedural") != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::DString name;
    kiv::relvarResolveName(interp, Tcl_GetString(objv[0]), name);
    Kiv_Constraint *constraint = Kiv_ConstraintProceduralCreate(name.value(), info);
    if (constraint == nullptr) {
        return kiv::reportError(interp, note, KIV_ERR_DUP_CONSTRAINT, objv[0]);
    }
    Kiv_Procedural *p = static_cast<Kiv_Procedural *>(constraint->detail);
    p->script = script;
    // The reference is taken before the first relvar lookup can fail, so the constraint already
    // holds its script when it is dropped.
    Tcl_IncrRefCount(script);
    for (int i = 1; i < objc; ++i) {
        Kiv_Relvar *relvar = findRelvar(interp, info, objv[i]);
        if (relvar == nullptr) {
            return dropConstraint(info, name);
        }
        Kiv_PtrVectorPushBack(p->relvars, relvar);
        linkConstraint(relvar, constraint);
    }
    return holdsOrDelete(interp, info, constraint);
}

// Tries the current namespace first and the global one second. Called in ::app with "C1" it looks
// for ::app::C1 and then ::C1, while "::C1" is looked up just once, as given.
Kiv_Constraint *Kiv_RelvarObjFindConstraint(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name)
{
    if (name[0] == ':' && name[1] == ':') {
        return Kiv_ConstraintFindByName(name, info);
    }
    kiv::DString qualified;
    int global = kiv::relvarGetNamespaceName(interp, name, qualified);
    Kiv_Constraint *constraint = Kiv_ConstraintFindByName(qualified.value(), info);
    // When the qualified name was already global, a second lookup would only repeat the first, so
    // it is skipped.
    if (constraint == nullptr && !global) {
        kiv::DString inGlobal;
        inGlobal.append("::");
        inGlobal.append(name);
        constraint = Kiv_ConstraintFindByName(inGlobal.value(), info);
    }
    return constraint;
}

int Kiv_RelvarObjConstraintNames(Tcl_Interp *interp, const char *pattern, Kiv_RelvarInfo *info)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&info->constraintTable, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Tcl_GetHashKey(&info->constraintTable, entry));
        // The pattern is matched against the whole qualified name: "C*" does not find ::C1, but
        // "*C1" does. The names come in hash table order, which is not sorted, and no match gives
        // an empty list, not an error.
        if (Tcl_StringMatch(name, pattern)) {
            Tcl_ListObjAppendElement(nullptr, names, nameObj(name));
        }
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int Kiv_RelvarObjConstraintInfo(Tcl_Interp *interp, Tcl_Obj *nameObjArg, Kiv_RelvarInfo *info)
{
    Kiv_Constraint *constraint = knownConstraint(interp, info, nameObjArg);
    // The description takes attribute names from the headings, so the values are made readable
    // first; one that cannot be read fails the query with its own error.
    if (constraint == nullptr || relvarsReadable(interp, constraint) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, describe(constraint));
    return TCL_OK;
}

// Turns a name as typed into the stored qualified one. It reads no relvar value, so it works even
// where the full description would fail.
int Kiv_RelvarObjConstraintPath(Tcl_Interp *interp, Tcl_Obj *nameObjArg, Kiv_RelvarInfo *info)
{
    Kiv_Constraint *constraint = knownConstraint(interp, info, nameObjArg);
    if (constraint == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, nameObj(constraint->name));
    return TCL_OK;
}

// Walks the relvar's own constraint list and gives names only, so the relvar's value need not be
// readable. A relvar without constraints gives an empty list.
int Kiv_RelvarObjConstraintMember(Tcl_Interp *interp, Tcl_Obj *relvarNameObj, Kiv_RelvarInfo *info)
{
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(relvarNameObj));
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (Kiv_PtrVectorIter c = Kiv_PtrVectorBegin(relvar->constraints); c != Kiv_PtrVectorEnd(relvar->constraints);
         ++c) {
        Tcl_ListObjAppendElement(nullptr, names, nameObj(static_cast<Kiv_Constraint *>(*c)->name));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int Kiv_RelvarObjConstraintDelete(Tcl_Interp *interp, Tcl_Obj *nameObjArg, Kiv_RelvarInfo *info)
{
    ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CONSTRAINT);
    // This is tested before the lookup, so inside a script even an unknown name gets this refusal.
    // The evaluation running further up the stack still uses the constraint and its name after the
    // script returns, and deleting it would leave those pointers dangling.
    if (scriptDepth(interp) > 0) {
        return kiv::reportError(interp, note, KIV_ERR_BAD_TRANS_OP,
                                "constraint delete not allowed inside a procedural constraint script");
    }
    Kiv_Constraint *constraint = knownConstraint(interp, info, nameObjArg);
    if (constraint == nullptr) {
        return TCL_ERROR;
    }
    // Deletion goes by the stored qualified name, because the typed one may be relative to a
    // namespace.
    int status = Kiv_ConstraintDeleteByName(constraint->name, info);
    KIV_ASSERT(status != 0);
    return TCL_OK;
}

} // extern "C"

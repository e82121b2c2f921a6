// Relvars and the interpreter: names, creation and deletion, the mirroring
// variable with the trace that refuses writes to it, copy on shared, key
// tuples, and the ends of commands, brackets and transactions, where a
// failure takes back what the undo log holds.
#include "kiv_relvarobj.h"

#include "kiv_attribute.h"
#include "kiv_constraintobj.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_relvartrace.h"
#include "kiv_tupleobj.h"

#include <cstring>

namespace {

const char refusedWrite[] = "relvar may only be modified using \"::kiv::relvar\" command";
const int mirrorTraceFlags = TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_NAMESPACE_ONLY;

} // namespace

namespace kiv {

// --- Names ------------------------------------------------------------------

// The qualifier is the parent of the caller's namespace: from :: and from
// ::app a relative R is ::R, from ::app::ui it is ::app::R. 1 when it is
// empty (the name became global).
int relvarGetNamespaceName(Tcl_Interp *interp, const char *name, kiv::DString &qualified)
{
    Tcl_Namespace *parent = Tcl_GetCurrentNamespace(interp)->parentPtr;
    bool global = parent == nullptr || parent == Tcl_GetGlobalNamespace(interp);
    if (!global) {
        qualified.append(parent->fullName);
    }
    qualified.append("::");
    qualified.append(name);
    return global ? 1 : 0;
}

inline bool isQualified(const char *name)
{
    return name[0] == ':' && name[1] == ':' && name[2] != '\0';
}

void relvarResolveName(Tcl_Interp *interp, const char *name, kiv::DString &resolved)
{
    if (isQualified(name)) {
        resolved.append(name);
    } else {
        relvarGetNamespaceName(interp, name, resolved);
    }
}

} // namespace kiv

namespace {

using kiv::isQualified;
using kiv::relvarGetNamespaceName;
using kiv::relvarResolveName;

// --- The mirroring variable --------------------------------------------------

char *relvarTraceProc(ClientData clientData, Tcl_Interp *interp, const char *, const char *, int flags)
{
    Kiv_Relvar *relvar = static_cast<Kiv_Relvar *>(clientData);
    if (flags & TCL_TRACE_UNSETS) {
        // Tcl drops the trace with the variable; the next change or read
        // through the relvar command sets both again.
        relvar->mirrored = 0;
        return nullptr;
    }
    if (flags & TCL_TRACE_READS) {
        // The reader gets the relvar's exact value: deletions left pending
        // are carried out now.
        if (Kiv_RelvarPendingDeletions(relvar) > 0) {
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
            Kiv_Relation *relation;
            kiv::relvarRelation(interp, relvar, &relation);
            Tcl_RestoreInterpState(interp, state);
        }
        return nullptr;
    }
    if (!(flags & TCL_TRACE_WRITES)) {
        Tcl_Panic("relvarTraceProc: trace on non-write, flags = %#x\n", static_cast<unsigned int>(flags));
    }
    // Tcl runs no trace of the variable while this one is active.
    Tcl_SetVar2Ex(interp, relvar->name, nullptr, relvar->relObj, TCL_GLOBAL_ONLY);
    return const_cast<char *>(refusedWrite);
}

// Sets the variable to relObj under the relvar's trace. Setting it runs any
// trace a script put on it, and such a script may delete the relvar: then
// TCL_ERROR with UNKNOWN_NAME, and the relvar must not be touched.
int mirror(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    if (relvar->mirrored) {
        Tcl_UntraceVar2(interp, relvar->name, nullptr, mirrorTraceFlags, relvarTraceProc, relvar);
        relvar->mirrored = 0;
    }
    kiv::DString name;
    name.append(relvar->name);
    Tcl_Obj *set = Tcl_SetVar2Ex(interp, name.value(), nullptr, relvar->relObj, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (Kiv_RelvarFind(info, name.value()) != relvar) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_NONE, KIV_ERR_UNKNOWN_NAME, name.value());
        return TCL_ERROR;
    }
    if (set == nullptr) {
        return TCL_ERROR;
    }
    int status = Tcl_TraceVar2(interp, relvar->name, nullptr, mirrorTraceFlags, relvarTraceProc, relvar);
    KIV_ASSERT(status == TCL_OK);
    relvar->mirrored = 1;
    return TCL_OK;
}

// Undo must go on whatever the variable does, and must leave the
// interpreter's result (the error being reported) alone.
void unshareForUndo(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Kiv_RelvarObjCopyOnShared(interp, info, relvar);
    Tcl_RestoreInterpState(interp, state);
}

// --- Identifiers at creation -------------------------------------------------

// Fills slot `slot` from one identifier list; 0 with the error noted (or,
// for a malformed list, left in the interpreter by Tcl).
int relvarSetIdentifier(Tcl_Interp *interp, Kiv_Relvar *relvar, int slot, Tcl_Obj *idList, Kiv_ErrorInfo *errInfo)
{
    int count;
    Tcl_Obj **names;
    if (Tcl_ListObjGetElements(interp, idList, &count, &names) != TCL_OK) {
        return 0;
    }
    if (count == 0) {
        Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_IDENTIFIER_FORMAT, idList);
        return 0;
    }
    Kiv_TupleHeading *heading = Kiv_RelationObjGetRelation(relvar->relObj)->heading;
    kiv::Owned<Kiv_IntVector, Kiv_IntVectorDelete> attrs(Kiv_IntVectorNewEmpty(count));
    for (int i = 0; i < count; ++i) {
        const char *attrName = Tcl_GetString(names[i]);
        int position = Kiv_TupleHeadingIndexOf(heading, attrName);
        if (position < 0) {
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_UNKNOWN_ATTR, attrName);
            return 0;
        }
        if (!Kiv_IntVectorSetAdd(attrs.get(), position)) {
            Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_DUP_ATTR_IN_ID, idList);
            return 0;
        }
    }
    Kiv_IntVectorSort(attrs.get());
    for (int i = 0; i < slot; ++i) {
        Kiv_IntVector *earlier = relvar->identifiers[i].idAttrs;
        if (Kiv_IntVectorSubsetOf(attrs.get(), earlier) || Kiv_IntVectorSubsetOf(earlier, attrs.get())) {
            Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_IDENTIFIER_SUBSET, idList);
            return 0;
        }
    }
    Kiv_RelvarId *id = relvar->identifiers + slot;
    id->idAttrs = attrs.release();
    kiv::relvarInitIdIndex(id);
    return 1;
}

// --- Transactions ------------------------------------------------------------

inline Kiv_RelvarTransaction *innermost(Kiv_RelvarInfo *info)
{
    return static_cast<Kiv_RelvarTransaction *>(Kiv_PtrVectorBack(info->transactions));
}

inline bool transOpen(Kiv_RelvarInfo *info) { return Kiv_PtrVectorSize(info->transactions) > 0; }

using kiv::relvarObjConstraintEval;

// The constraints of the relvars the level changed, each once in order of
// first appearance, evaluated until the first that fails.
bool constraintsHold(Tcl_Interp *interp, Kiv_RelvarTransaction *trans)
{
    // Made only when there is something to check: every changing command
    // outside an explicit transaction ends one.
    kiv::Owned<Kiv_PtrVector, Kiv_PtrVectorDelete> toCheck;
    for (Kiv_PtrVectorIter r = Kiv_PtrVectorBegin(trans->modifiedRelvars); r != Kiv_PtrVectorEnd(trans->modifiedRelvars);
         ++r) {
        Kiv_PtrVector *constraints = static_cast<Kiv_Relvar *>(*r)->constraints;
        for (Kiv_PtrVectorIter c = Kiv_PtrVectorBegin(constraints); c != Kiv_PtrVectorEnd(constraints); ++c) {
            if (!toCheck) {
                toCheck.reset(Kiv_PtrVectorNew(0));
            }
            Kiv_PtrVectorSetAdd(toCheck.get(), *c);
        }
    }
    if (!toCheck) {
        return true;
    }
    for (Kiv_PtrVectorIter c = Kiv_PtrVectorBegin(toCheck.get()); c != Kiv_PtrVectorEnd(toCheck.get()); ++c) {
        if (!relvarObjConstraintEval(interp, static_cast<Kiv_Constraint *>(*c))) {
            return false;
        }
    }
    return true;
}

void popTransaction(Kiv_RelvarInfo *info)
{
    kiv::relvarPopTransaction(info);
}

// Rolls back, innermost first, the transactions opened inside the bracket
// of `depth` and still open; true if there were any.
bool rollBackBegunInside(Tcl_Interp *interp, Kiv_RelvarInfo *info, int depth)
{
    bool any = false;
    while (transOpen(info) && innermost(info)->bracketDepth >= depth) {
        Kiv_RelvarObjUndoTo(interp, info, innermost(info)->undoMark);
        popTransaction(info);
        any = true;
    }
    return any;
}

// BAD_TRANS_OP for the transaction subcommand. The option table has no
// word for it, so the reporter words the message and the code's option is
// put in afterwards.
int reportTransactionError(Tcl_Interp *interp, const char *text)
{
    Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_NONE, KIV_ERR_BAD_TRANS_OP, text);
    Tcl_SetErrorCode(interp, "KIV", "relvar", "transaction", "BAD_TRANS_OP", text, static_cast<char *>(nullptr));
    return TCL_ERROR;
}

int reportUnended(Tcl_Interp *interp, const char *what)
{
    kiv::DString text;
    text.append("transaction begun inside ");
    text.append(what);
    text.append(" was not ended");
    return reportTransactionError(interp, text.value());
}

} // namespace

extern "C" {

Kiv_Relvar *Kiv_RelvarObjFindRelvar(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name)
{
    Kiv_Relvar *relvar;
    if (isQualified(name)) {
        relvar = Kiv_RelvarFind(info, name);
    } else {
        kiv::DString qualified;
        int global = relvarGetNamespaceName(interp, name, qualified);
        relvar = Kiv_RelvarFind(info, qualified.value());
        if (relvar == nullptr && !global) {
            kiv::DString asGlobal;
            asGlobal.append("::");
            asGlobal.append(name);
            relvar = Kiv_RelvarFind(info, asGlobal.value());
        }
    }
    if (relvar == nullptr) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_NONE, KIV_ERR_UNKNOWN_NAME, name);
    }
    return relvar;
}

int Kiv_RelvarObjNew(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name, Kiv_TupleHeading *heading,
                     int idCount, Tcl_Obj *const idLists[], Kiv_ErrorInfo *errInfo)
{
    // A heading that no holder took goes with a failure.
    kiv::Held<Kiv_TupleHeading, Kiv_TupleHeadingUnreference> hold(heading);
    if (Kiv_RelvarIsTransOnGoing(info)) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_BAD_TRANS_OP, "relvar creation not allowed during a transaction");
        Kiv_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    kiv::DString resolved;
    relvarResolveName(interp, name, resolved);
    Kiv_Relvar *relvar = Kiv_RelvarNew(info, resolved.value(), heading, idCount);
    if (relvar == nullptr) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_DUP_NAME, resolved.value());
        Kiv_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    for (int i = 0; i < idCount; ++i) {
        if (!relvarSetIdentifier(interp, relvar, i, idLists[i], errInfo)) {
            Kiv_RelvarDelete(info, relvar);
            if (errInfo != nullptr && errInfo->errorCode != KIV_ERR_OK) {
                Kiv_InterpSetError(interp, errInfo);
            }
            return TCL_ERROR;
        }
    }
    if (mirror(interp, info, relvar) != TCL_OK) {
        if (Kiv_RelvarFind(info, resolved.value()) == relvar) {
            Kiv_RelvarDelete(info, relvar);
        }
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, relvar->relObj);
    return TCL_OK;
}

int Kiv_RelvarObjDelete(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj)
{
    if (Kiv_RelvarIsTransOnGoing(info)) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_UNSET, KIV_ERR_BAD_TRANS_OP, "unset");
        return TCL_ERROR;
    }
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, Tcl_GetString(nameObj));
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    Kiv_Relation *relation;
    if (kiv::relvarRelation(interp, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Kiv_PtrVectorSize(relvar->constraints) > 0) {
        Kiv_InterpErrorInfo(interp, KIV_CMD_RELVAR, KIV_OPT_DELETE, KIV_ERR_CONSTRAINTS_PRESENT, relvar->name);
        return TCL_ERROR;
    }
    if (relvar->deleting) {
        // Asked again from its own unset traces: the first request finishes it.
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    relvar->deleting = 1;
    // The run is a bracket of its own: nothing its callbacks begin stays
    // open, so no transaction can hold the relvar when it goes.
    Kiv_RelvarObjExecUnsetTraces(interp, relvar);
    if (relvar->mirrored) {
        Tcl_UntraceVar2(interp, relvar->name, nullptr, mirrorTraceFlags, relvarTraceProc, relvar);
        relvar->mirrored = 0;
    }
    Tcl_UnsetVar2(interp, relvar->name, nullptr, 0);
    Kiv_RelvarDelete(info, relvar);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Kiv_RelvarObjCopyOnShared(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar)
{
    Kiv_Relation *relation;
    if (kiv::relvarRawRelation(interp, relvar, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // A handler may hold the relation itself as an argument, also when it
    // got it through another object.
    int holders = relvar->mirrored ? 2 : 1;
    bool shared = relvar->relObj->refCount > holders || relation->refCount > 1;
    if (!shared && relvar->mirrored) {
        return TCL_OK;
    }
    // The copy indexes its tuples, and setting the variable runs the traces
    // that scripts put on it: both need the exact value.
    Kiv_RelvarFlushDeletions(relvar);
    if (shared) {
        // Tuples are read-only once shared, so the copy may share them; it
        // keeps them in their positions, which the order keys need.
        Tcl_Obj *copy = Kiv_RelationObjNew(Kiv_RelationShallowCopy(relation));
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(relvar->relObj);
        relvar->relObj = copy;
    }
    return mirror(interp, info, relvar);
}

Kiv_Tuple *Kiv_RelvarObjKeyTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[], int *idNum,
                                 Kiv_ErrorInfo *errInfo)
{
    KIV_ASSERT(relvar->relObj->typePtr == &Kiv_RelationObjType);
    kiv::Owned<Kiv_Tuple, Kiv_TupleDelete> key(Kiv_TupleNew(Kiv_RelationObjGetRelation(relvar->relObj)->heading));
    int found = kiv::relvarKeyValues(interp, relvar, objc, objv, key->values, errInfo);
    if (found < 0) {
        return nullptr;
    }
    if (idNum != nullptr) {
        *idNum = found;
    }
    return key.release();
}

void Kiv_RelvarObjUndoTo(Tcl_Interp *interp, Kiv_RelvarInfo *info, int mark)
{
    Kiv_Relvar *unshared = nullptr;
    while (Kiv_RelvarUndoMark(info) > mark) {
        Kiv_Relvar *relvar = kiv::relvarNewestChange(info);
        // Undoing changes no script's value; one relvar's run of changes
        // needs one check.
        if (relvar != unshared) {
            unshareForUndo(interp, info, relvar);
            unshared = relvar;
        }
        kiv::relvarUndoNewest(info);
    }
}

int Kiv_RelvarObjEndTrans(Tcl_Interp *interp, Kiv_RelvarInfo *info, int failed)
{
    if (!transOpen(info)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("end transaction with no beginning", -1));
        return TCL_ERROR;
    }
    Kiv_RelvarTransaction *trans = innermost(info);
    if (!failed && !constraintsHold(interp, trans)) {
        failed = 1;
    }
    if (failed) {
        Kiv_RelvarObjUndoTo(interp, info, trans->undoMark);
    } else if (Kiv_PtrVectorSize(info->transactions) == 1) {
        kiv::relvarForgetChanges(info, 0);
    }
    popTransaction(info);
    return failed ? TCL_ERROR : TCL_OK;
}

int Kiv_RelvarObjEndCmd(Tcl_Interp *interp, Kiv_RelvarInfo *info, int failed)
{
    if (!innermost(info)->singleCommand) {
        return failed ? TCL_ERROR : TCL_OK;
    }
    KIV_ASSERT(Kiv_PtrVectorSize(info->transactions) == 1);
    return Kiv_RelvarObjEndTrans(interp, info, failed);
}

int Kiv_RelvarObjCheckTransEnd(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *option)
{
    if (!transOpen(info)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("end transaction with no beginning", -1));
        return TCL_ERROR;
    }
    Kiv_RelvarTransaction *trans = innermost(info);
    const char *why = nullptr;
    if (trans->origin == KIV_TRANS_IMPLICIT) {
        why = " not allowed inside a running relvar command";
    } else if (trans->origin == KIV_TRANS_EVAL) {
        why = " not allowed inside relvar eval";
    } else if (trans->bracketDepth != info->bracketDepth) {
        why = " not allowed for a transaction begun outside the running script";
    }
    if (why == nullptr) {
        return TCL_OK;
    }
    kiv::DString text;
    text.append("transaction ");
    text.append(option);
    text.append(why);
    return reportTransactionError(interp, text.value());
}

} // extern "C"

namespace kiv {

RelvarBracket::RelvarBracket(Kiv_RelvarInfo *info) : info_(info), depth_(++info->bracketDepth) {}

RelvarBracket::~RelvarBracket()
{
    if (depth_ != 0) {
        Tcl_InterpState state = Tcl_SaveInterpState(info_->interp, TCL_OK);
        close(info_->interp, "");
        Tcl_RestoreInterpState(info_->interp, state);
    }
}

int RelvarBracket::close(Tcl_Interp *interp, const char *what)
{
    KIV_ASSERT(depth_ == info_->bracketDepth);
    bool unended = rollBackBegunInside(interp, info_, depth_);
    --info_->bracketDepth;
    depth_ = 0;
    return unended ? reportUnended(interp, what) : TCL_OK;
}

RelvarCommand::RelvarCommand(Kiv_RelvarInfo *info, Kiv_Relvar *relvar) : info_(info), relvar_(relvar) {}

RelvarCommand::~RelvarCommand()
{
    if (depth_ != 0) {
        close(info_->interp, true);
    }
}

int RelvarCommand::open(Tcl_Interp *interp, Kiv_ErrorOpt opt, Tcl_Obj *nameObj)
{
    if (transOpen(info_) && innermost(info_)->singleCommand) {
        Kiv_InterpErrorInfoObj(interp, KIV_CMD_RELVAR, opt, KIV_ERR_ONGOING_CMD, nameObj);
        return TCL_ERROR;
    }
    if (relvar_->modifying) {
        Kiv_InterpErrorInfoObj(interp, KIV_CMD_RELVAR, opt, KIV_ERR_ONGOING_MODIFICATION, nameObj);
        return TCL_ERROR;
    }
    int started = Kiv_RelvarStartCommand(info_, relvar_);
    KIV_ASSERT(started);
    undoMark_ = Kiv_RelvarUndoMark(info_);
    depth_ = ++info_->bracketDepth;
    relvar_->modifying = 1;
    return TCL_OK;
}

int RelvarCommand::close(Tcl_Interp *interp, bool failed)
{
    KIV_ASSERT(depth_ != 0 && depth_ == info_->bracketDepth);
    relvar_->modifying = 0;
    bool unended = rollBackBegunInside(interp, info_, depth_);
    --info_->bracketDepth;
    depth_ = 0;
    if (unended) {
        reportUnended(interp, "a running relvar command");
        failed = true;
    }
    if (failed) {
        Kiv_RelvarObjUndoTo(interp, info_, undoMark_);
    }
    return Kiv_RelvarObjEndCmd(interp, info_, failed);
}

int relvarKeyValues(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[], Tcl_Obj **values,
                    Kiv_ErrorInfo *errInfo)
{
    if (objc % 2 != 0) {
        Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_BAD_PAIRS_LIST, objv[0]);
        Kiv_InterpSetError(interp, errInfo);
        return -1;
    }
    KIV_ASSERT(relvar->relObj->typePtr == &Kiv_RelationObjType);
    Kiv_TupleHeading *heading = Kiv_RelationObjGetRelation(relvar->relObj)->heading;
    // The usual key of a pair or two lists its positions without an
    // allocation; the capacity always suffices, so nothing reallocates.
    Kiv_IntValueType local[4];
    Kiv_IntVector onStack = {local, local, local + 4};
    Owned<Kiv_IntVector, Kiv_IntVectorDelete> allocated(objc / 2 > 4 ? Kiv_IntVectorNewEmpty(objc / 2) : nullptr);
    Kiv_IntVector *attrs = allocated ? allocated.get() : &onStack;
    for (int i = 0; i < objc; i += 2) {
        const char *attrName = Tcl_GetString(objv[i]);
        int position = Kiv_TupleHeadingIndexOf(heading, attrName);
        if (position < 0) {
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_UNKNOWN_ATTR, attrName);
            Kiv_InterpSetError(interp, errInfo);
            return -1;
        }
        Kiv_IntVectorPushBack(attrs, position);
        // Whatever the conversion noted, the caller learns only that the
        // value is bad.
        Tcl_Obj *converted = Kiv_AttributeConvertValueToType(nullptr, Kiv_TupleHeadingFetch(heading, position),
                                                            objv[i + 1], errInfo);
        if (converted == nullptr) {
            Kiv_ErrorInfoSetErrorObj(errInfo, KIV_ERR_BAD_VALUE, objv[i + 1]);
            Kiv_InterpSetError(interp, errInfo);
            return -1;
        }
        Tcl_IncrRefCount(converted);
        if (values[position] != nullptr) {
            Tcl_DecrRefCount(values[position]);
        }
        values[position] = converted;
    }
    int found = Kiv_RelvarFindIdentifier(relvar, attrs);
    if (found < 0) {
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_NOT_AN_IDENTIFIER, "during identifier construction operation");
        Kiv_InterpSetError(interp, errInfo);
    }
    return found;
}

RelvarKey::~RelvarKey()
{
    if (tuple_.heading == nullptr) {
        return;
    }
    for (int i = 0; i < Kiv_TupleHeadingSize(tuple_.heading); ++i) {
        if (tuple_.values[i] != nullptr) {
            Tcl_DecrRefCount(tuple_.values[i]);
        }
    }
    if (tuple_.values != local_) {
        kiv::free(tuple_.values);
    }
    Kiv_TupleHeadingUnreference(tuple_.heading);
}

int RelvarKey::build(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[], Kiv_ErrorInfo *errInfo)
{
    KIV_ASSERT(tuple_.heading == nullptr);
    KIV_ASSERT(relvar->relObj->typePtr == &Kiv_RelationObjType);
    // Held: converting a value may shimmer the relvar's own object.
    tuple_.heading = Kiv_RelationObjGetRelation(relvar->relObj)->heading;
    ++tuple_.heading->refCount;
    size_t degree = static_cast<size_t>(Kiv_TupleHeadingSize(tuple_.heading));
    tuple_.values = degree <= sizeof local_ / sizeof local_[0] ? local_ : kiv::allocArray<Tcl_Obj *>(degree);
    std::memset(tuple_.values, 0, sizeof(Tcl_Obj *) * degree);
    idNum_ = relvarKeyValues(interp, relvar, objc, objv, tuple_.values, errInfo);
    return idNum_ < 0 ? TCL_ERROR : TCL_OK;
}

} // namespace kiv

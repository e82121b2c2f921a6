// Relvar traces: their records, the names of the operations they watch, the
// management behind the trace subcommand, and the runs that call the
// command prefixes. Callbacks may add, remove or suspend traces, change
// other relvars and, during an unset, delete the relvar itself, so every
// run works from a snapshot of the prefixes and checks that its relvar
// still exists before it touches the record again.
#include "kiv_relvartrace.h"

#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relationobj.h"
#include "kiv_relvar.h"
#include "kiv_relvarcmd.h"
#include "kiv_relvarobj.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"

#include <cstdio>
#include <cstring>

namespace {

struct TraceOpName {
    const char *name;
    int bit;
};

const TraceOpName opsTable[] = {
    {"delete", KIV_TRACE_DELETE}, {"insert", KIV_TRACE_INSERT}, {"set", KIV_TRACE_SET},
    {"unset", KIV_TRACE_UNSET},   {"update", KIV_TRACE_UPDATE}, {nullptr, 0},
};

const char badOpsMessage[] = "bad operation list: must be one or more of delete, insert, update, set or unset";
// Set on the interpreter while its transaction traces run.
const char evalTraceRunKey[] = "kiv transaction traces running";
const char suspendErrorLine[] = "\n    (\"in ::kiv::relvar trace suspend variable\" body line %d)";

Kiv_RelvarTrace *newTrace(Kiv_RelvarTrace *next, int flags, Tcl_Obj *cmdPrefix)
{
    Kiv_RelvarTrace *trace = static_cast<Kiv_RelvarTrace *>(kiv::alloc(sizeof(Kiv_RelvarTrace)));
    trace->next = next;
    trace->flags = flags;
    trace->cmdPrefix = cmdPrefix;
    Tcl_IncrRefCount(cmdPrefix);
    return trace;
}

// Unlinks and releases the records of the list that `matches`; returns how
// many went.
template <class Match>
int removeTraces(Kiv_RelvarTrace **head, Match matches)
{
    int removed = 0;
    for (Kiv_RelvarTrace **link = head; *link != nullptr;) {
        Kiv_RelvarTrace *trace = *link;
        if (matches(trace)) {
            *link = trace->next;
            kiv::relvarTraceCleanup(trace);
            ++removed;
        } else {
            link = &trace->next;
        }
    }
    return removed;
}

bool samePrefix(Kiv_RelvarTrace *trace, Tcl_Obj *cmdPrefix)
{
    return std::strcmp(Tcl_GetString(trace->cmdPrefix), Tcl_GetString(cmdPrefix)) == 0;
}

// A private list of the prefixes of the records that watch `bit`, newest
// first: the run calls these even if a callback changes the list.
Tcl_Obj *snapshotPrefixes(Kiv_RelvarTrace *head, int bit)
{
    Tcl_Obj *prefixes = Tcl_NewListObj(0, nullptr);
    for (Kiv_RelvarTrace *trace = head; trace != nullptr; trace = trace->next) {
        if (trace->flags & bit) {
            Tcl_ListObjAppendElement(nullptr, prefixes, trace->cmdPrefix);
        }
    }
    return prefixes;
}

// Calls a prefix with the words appended, through a private list whose
// words no script can change during the call. A prefix that is not a list
// fails with Tcl's message.
int callPrefix(Tcl_Interp *interp, Tcl_Obj *cmdPrefix, Tcl_Obj *const words[], int count)
{
    int prefixCount;
    Tcl_Obj **prefixWords;
    if (Tcl_ListObjGetElements(interp, cmdPrefix, &prefixCount, &prefixWords) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ObjRef command(Tcl_NewListObj(prefixCount, prefixWords));
    Tcl_ListObjReplace(nullptr, command.get(), prefixCount, 0, count, words);
    int commandCount;
    Tcl_Obj **commandWords;
    Tcl_ListObjGetElements(nullptr, command.get(), &commandCount, &commandWords);
    return Tcl_EvalObjv(interp, commandCount, commandWords, TCL_EVAL_DIRECT);
}

// A callback that ended with break, continue, return or a code of its own
// fails the change like an error, with a message that says so.
void reportTraceCode(Tcl_Interp *interp, const char *relvarName, int code)
{
    static const char *const codeNames[] = {"ok", "error", "return", "break", "continue"};
    Tcl_Obj *message = Tcl_ObjPrintf("trace on relvar \"%s\" returned with code ", relvarName);
    if (code >= 0 && code < 5) {
        Tcl_AppendPrintfToObj(message, "\"%s\"", codeNames[code]);
    } else {
        Tcl_AppendPrintfToObj(message, "%d", code);
    }
    Tcl_SetObjResult(interp, message);
}

// Remembers a relvar by name across callbacks, which may delete it.
class RelvarWatch {
public:
    explicit RelvarWatch(Kiv_Relvar *relvar) : info_(relvar->info), relvar_(relvar)
    {
        name_.append(relvar->name);
    }
    // The relvar, or nullptr once a callback deleted it.
    Kiv_Relvar *get()
    {
        if (relvar_ != nullptr && Kiv_RelvarFind(info_, name_.value()) != relvar_) {
            relvar_ = nullptr;
        }
        return relvar_;
    }

private:
    Kiv_RelvarInfo *info_;
    Kiv_Relvar *relvar_;
    kiv::DString name_;
};

// The run of one operation's traces: traceOp holds its bit meanwhile and is
// cleared afterwards, unless the relvar went.
Tcl_Obj *runOperation(Tcl_Interp *interp, Kiv_Relvar *relvar, int bit, const Tcl_ObjType *resultType,
                      Tcl_Obj *value1, Tcl_Obj *value2)
{
    RelvarWatch watch(relvar);
    relvar->traceOp = bit;
    Tcl_Obj *result = Kiv_RelvarObjExecTraces(interp, relvar, resultType, value1, value2);
    if (Kiv_Relvar *live = watch.get()) {
        live->traceOp = 0;
    }
    return result;
}

// The run of an operation whose traces may replace the running value
// (value2 if given, else value1). It stays away while another run or a
// suspension has the relvar's traceOp: the value then passes unchanged,
// with a new reference for the caller.
Tcl_Obj *runValueOperation(Tcl_Interp *interp, Kiv_Relvar *relvar, int bit, const Tcl_ObjType *resultType,
                           Tcl_Obj *value1, Tcl_Obj *value2)
{
    if (kiv::relvarTracesIdle(relvar)) {
        Tcl_Obj *value = value2 != nullptr ? value2 : value1;
        Tcl_IncrRefCount(value);
        return value;
    }
    return runOperation(interp, relvar, bit, resultType, value1, value2);
}

} // namespace

namespace kiv {

void relvarTraceCleanup(Kiv_RelvarTrace *trace)
{
    Tcl_DecrRefCount(trace->cmdPrefix);
    kiv::free(trace);
}

} // namespace kiv

extern "C" {

void Kiv_RelvarTraceAdd(Kiv_Relvar *relvar, int flags, Tcl_Obj *cmdPrefix)
{
    relvar->traces = newTrace(relvar->traces, flags, cmdPrefix);
}

int Kiv_RelvarTraceRemove(Kiv_Relvar *relvar, int flags, Tcl_Obj *cmdPrefix)
{
    return removeTraces(&relvar->traces, [flags, cmdPrefix](Kiv_RelvarTrace *trace) {
        return trace->flags == flags && samePrefix(trace, cmdPrefix);
    });
}

int Kiv_RelvarObjDecodeTraceOps(Tcl_Interp *interp, Tcl_Obj *opList, int *flags)
{
    int count;
    Tcl_Obj **ops;
    if (Tcl_ListObjGetElements(interp, opList, &count, &ops) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(badOpsMessage, -1));
        return TCL_ERROR;
    }
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        int index;
        if (Tcl_GetIndexFromObjStruct(interp, ops[i], opsTable, sizeof(TraceOpName), "traceOp", 0, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        sum |= opsTable[index].bit;
    }
    *flags = sum;
    return TCL_OK;
}

int Kiv_RelvarObjEncodeTraceFlag(Tcl_Interp *, int flags, Tcl_Obj **listObj)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (const TraceOpName *op = opsTable; op->name != nullptr; ++op) {
        if (flags & op->bit) {
            Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(op->name, -1));
        }
    }
    *listObj = names;
    return TCL_OK;
}

int Kiv_RelvarObjTraceVarAdd(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *opList, Tcl_Obj *cmdPrefix)
{
    int flags;
    if (Kiv_RelvarObjDecodeTraceOps(interp, opList, &flags) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_RelvarTraceAdd(relvar, flags, cmdPrefix);
    return TCL_OK;
}

int Kiv_RelvarObjTraceVarRemove(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *opList, Tcl_Obj *cmdPrefix)
{
    int flags;
    if (Kiv_RelvarObjDecodeTraceOps(interp, opList, &flags) != TCL_OK) {
        return TCL_ERROR;
    }
    Kiv_RelvarTraceRemove(relvar, flags, cmdPrefix);
    return TCL_OK;
}

int Kiv_RelvarObjTraceVarInfo(Tcl_Interp *interp, Kiv_Relvar *relvar)
{
    Tcl_Obj *info = Tcl_NewListObj(0, nullptr);
    for (Kiv_RelvarTrace *trace = relvar->traces; trace != nullptr; trace = trace->next) {
        Tcl_Obj *pair[2];
        Kiv_RelvarObjEncodeTraceFlag(interp, trace->flags, &pair[0]);
        pair[1] = trace->cmdPrefix;
        Tcl_ListObjAppendElement(nullptr, info, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, info);
    return TCL_OK;
}

int Kiv_RelvarObjTraceVarSuspend(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *script)
{
    RelvarWatch watch(relvar);
    kiv::ObjRef body(script);
    relvar->traceOp = KIV_TRACE_SUSPENDED;
    int code = Tcl_EvalObjEx(interp, body.get(), 0);
    if (code == TCL_ERROR) {
        char line[96];
        std::snprintf(line, sizeof line, suspendErrorLine, Tcl_GetErrorLine(interp));
        Tcl_AddObjErrorInfo(interp, line, -1);
    }
    if (Kiv_Relvar *live = watch.get()) {
        live->traceOp = 0;
    }
    return code;
}

int Kiv_RelvarObjTraceEvalAdd(Tcl_Interp *, Kiv_RelvarInfo *info, Tcl_Obj *cmdPrefix)
{
    info->evalTraces = newTrace(info->evalTraces, KIV_TRACE_TRANSACTION, cmdPrefix);
    return TCL_OK;
}

int Kiv_RelvarObjTraceEvalRemove(Tcl_Interp *, Kiv_RelvarInfo *info, Tcl_Obj *cmdPrefix)
{
    removeTraces(&info->evalTraces, [cmdPrefix](Kiv_RelvarTrace *trace) { return samePrefix(trace, cmdPrefix); });
    return TCL_OK;
}

int Kiv_RelvarObjTraceEvalInfo(Tcl_Interp *interp, Kiv_RelvarInfo *info)
{
    Tcl_SetObjResult(interp, snapshotPrefixes(info->evalTraces, KIV_TRACE_TRANSACTION));
    return TCL_OK;
}

Tcl_Obj *Kiv_RelvarObjExecTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, const Tcl_ObjType *resultType,
                                 Tcl_Obj *value1, Tcl_Obj *value2)
{
    kiv::ObjRef values[2] = {kiv::ObjRef(value1), kiv::ObjRef(value2)};
    kiv::ObjRef &running = value2 != nullptr ? values[1] : values[0];
    const int wordCount = 2 + (value1 != nullptr) + (value2 != nullptr);
    Tcl_Obj *opNames;
    Kiv_RelvarObjEncodeTraceFlag(interp, relvar->traceOp, &opNames);
    kiv::ObjRef op(opNames);
    kiv::ObjRef name(Tcl_NewStringObj(relvar->name, -1));
    kiv::ObjRef prefixes(snapshotPrefixes(relvar->traces, relvar->traceOp));
    RelvarWatch watch(relvar);
    kiv::RelvarBracket bracket(relvar->info);

    int count;
    Tcl_Obj **prefixWords;
    Tcl_ListObjGetElements(nullptr, prefixes.get(), &count, &prefixWords);
    // A relvar that a callback deleted (only an unset trace can) has no
    // traces left to run.
    for (int i = 0; i < count && watch.get() != nullptr; ++i) {
        Tcl_Obj *words[4] = {op.get(), name.get(), values[0].get(), values[1].get()};
        int code = callPrefix(interp, prefixWords[i], words, wordCount);
        if (code != TCL_OK) {
            if (code != TCL_ERROR) {
                reportTraceCode(interp, relvar->name, code);
            }
            return nullptr;
        }
        if (resultType != nullptr) {
            kiv::ObjRef result(Tcl_GetObjResult(interp));
            Tcl_ResetResult(interp);
            if (Tcl_ConvertToType(interp, result.get(), resultType) != TCL_OK) {
                return nullptr;
            }
            running.reset(result.get());
        }
    }
    if (bracket.close(interp, "a trace") != TCL_OK) {
        return nullptr;
    }
    return running.release();
}

int Kiv_RelvarObjExecDeleteTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *tupleObj)
{
    Tcl_Obj *passed = runValueOperation(interp, relvar, KIV_TRACE_DELETE, nullptr, tupleObj, nullptr);
    if (passed == nullptr) {
        return TCL_ERROR;
    }
    Tcl_DecrRefCount(passed);
    return TCL_OK;
}

Tcl_Obj *Kiv_RelvarObjExecInsertTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *tupleObj)
{
    return runValueOperation(interp, relvar, KIV_TRACE_INSERT, &Kiv_TupleObjType, tupleObj, nullptr);
}

Tcl_Obj *Kiv_RelvarObjExecUpdateTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *oldTupleObj,
                                       Tcl_Obj *newTupleObj)
{
    return runValueOperation(interp, relvar, KIV_TRACE_UPDATE, &Kiv_TupleObjType, oldTupleObj, newTupleObj);
}

Tcl_Obj *Kiv_RelvarObjExecSetTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *relationObj,
                                    Kiv_ErrorInfo *errInfo)
{
    Tcl_Obj *returned = runValueOperation(interp, relvar, KIV_TRACE_SET, &Kiv_RelationObjType, relationObj, nullptr);
    if (returned == nullptr) {
        return nullptr;
    }
    kiv::ObjRef result;
    kiv::adopt(result, returned);
    // The callbacks may have shimmered the relvar's value and the result.
    Kiv_Relation *own;
    Kiv_Relation *installed;
    if (kiv::relvarRelation(interp, relvar, &own) != TCL_OK ||
        kiv::relationFromObj(interp, result.get(), &installed) != TCL_OK) {
        return nullptr;
    }
    if (!Kiv_TupleHeadingEqual(own->heading, installed->heading)) {
        char *text = Kiv_TupleHeadingStringOf(installed->heading);
        Kiv_ErrorInfoSetError(errInfo, KIV_ERR_HEADING_NOT_EQUAL, text);
        Tcl_Free(text);
        Kiv_InterpSetError(interp, errInfo);
        return nullptr;
    }
    return result.release();
}

void Kiv_RelvarObjExecUnsetTraces(Tcl_Interp *interp, Kiv_Relvar *relvar)
{
    // Unset traces run during a suspension too, but not again from their
    // own callbacks.
    if (relvar->traces == nullptr || (relvar->traceOp != 0 && relvar->traceOp != KIV_TRACE_SUSPENDED)) {
        return;
    }
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    runOperation(interp, relvar, KIV_TRACE_UNSET, nullptr, nullptr, nullptr);
    Tcl_RestoreInterpState(interp, saved);
}

void Kiv_RelvarObjExecEvalTraces(Tcl_Interp *interp, Kiv_RelvarInfo *info, int begin, int depth)
{
    // Transactions that a transaction trace opens are not traced: each eval
    // in a callback would otherwise call the traces twice more, without end.
    if (info->evalTraces == nullptr || Tcl_GetAssocData(interp, evalTraceRunKey, nullptr) != nullptr) {
        return;
    }
    Tcl_SetAssocData(interp, evalTraceRunKey, nullptr, info);
    kiv::ObjRef prefixes(snapshotPrefixes(info->evalTraces, KIV_TRACE_TRANSACTION));
    kiv::ObjRef kind(Tcl_NewStringObj("transaction", -1));
    kiv::ObjRef phase(Tcl_NewStringObj(begin ? "begin" : "end", -1));
    kiv::ObjRef level(Tcl_NewIntObj(depth));
    Tcl_Obj *words[3] = {kind.get(), phase.get(), level.get()};
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    {
        kiv::RelvarBracket bracket(info);
        int count;
        Tcl_Obj **prefixWords;
        Tcl_ListObjGetElements(nullptr, prefixes.get(), &count, &prefixWords);
        for (int i = 0; i < count && !Tcl_InterpDeleted(interp); ++i) {
            callPrefix(interp, prefixWords[i], words, 3);
        }
    }
    Tcl_DeleteAssocData(interp, evalTraceRunKey);
    Tcl_RestoreInterpState(interp, saved);
}

} // extern "C"

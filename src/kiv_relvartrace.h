/*
 * Relvar traces: the records of variable traces (per relvar) and
 * transaction traces (per registry), the coding of operation names, and
 * the executors that call the traces' command prefixes before a change
 * takes effect. A record owns one reference on its command prefix.
 */
#ifndef KIV_RELVARTRACE_H
#define KIV_RELVARTRACE_H

#include <tcl.h>

#include "kiv_relvar.h"
#include "kiv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Kiv_RelvarTrace {
    Kiv_RelvarTrace *next;
    int flags;          /* operation bits, or KIV_TRACE_TRANSACTION */
    Tcl_Obj *cmdPrefix; /* one reference held */
};

/* Operation bits of a variable trace, the flags of a transaction trace, and
 * the traceOp value of a relvar whose traces are suspended. */
enum {
    KIV_TRACE_DELETE = 1,
    KIV_TRACE_INSERT = 2,
    KIV_TRACE_SET = 4,
    KIV_TRACE_UNSET = 8,
    KIV_TRACE_UPDATE = 16,
    KIV_TRACE_TRANSACTION = 32,
    KIV_TRACE_SUSPENDED = 64
};

/* Puts a new record at the head of the relvar's traces. */
void Kiv_RelvarTraceAdd(Kiv_Relvar *relvar, int flags, Tcl_Obj *cmdPrefix);
/* Removes every record whose flags equal `flags` and whose prefix has the
 * same string as cmdPrefix; returns how many went. */
int Kiv_RelvarTraceRemove(Kiv_Relvar *relvar, int flags, Tcl_Obj *cmdPrefix);

/* The sum of the bits of the operations named in the list. */
int Kiv_RelvarObjDecodeTraceOps(Tcl_Interp *interp, Tcl_Obj *opList, int *flags);
/* A new list (reference count 0) of the names whose bits are set, in table
 * order. */
int Kiv_RelvarObjEncodeTraceFlag(Tcl_Interp *interp, int flags, Tcl_Obj **listObj);

/* The management behind "trace add|remove|info|suspend variable"; each
 * returns TCL_OK or TCL_ERROR with the message in interp. */
int Kiv_RelvarObjTraceVarAdd(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *opList, Tcl_Obj *cmdPrefix);
int Kiv_RelvarObjTraceVarRemove(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *opList, Tcl_Obj *cmdPrefix);
int Kiv_RelvarObjTraceVarInfo(Tcl_Interp *interp, Kiv_Relvar *relvar);
/* Evaluates the script with the relvar's traces suspended and returns its
 * code; the script may delete the relvar. */
int Kiv_RelvarObjTraceVarSuspend(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *script);
int Kiv_RelvarObjTraceEvalAdd(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *cmdPrefix);
int Kiv_RelvarObjTraceEvalRemove(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *cmdPrefix);
int Kiv_RelvarObjTraceEvalInfo(Tcl_Interp *interp, Kiv_RelvarInfo *info);

/*
 * Runs the relvar's traces that watch the operation in its traceOp, newest
 * first, each with value1 and value2 as far as given. With a result type,
 * each trace's result, converted to that type, replaces the running value
 * (value2 if given, else value1). Returns the running value with one
 * reference for the caller, or NULL when a trace failed (its error in
 * interp) or no value was given. The values are held during the run, so
 * the caller's references may be borrowed ones. The run is a bracket of
 * its own: a transaction that a callback begins and leaves open is rolled
 * back and fails the run. Only an unset trace's callback can delete the
 * relvar; the run then stops.
 */
Tcl_Obj *Kiv_RelvarObjExecTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, const Tcl_ObjType *resultType,
                                 Tcl_Obj *value1, Tcl_Obj *value2);

/* The executors per operation. Each one that returns a value takes a
 * reference on the value it is given, which passes to the value returned
 * (the caller drops it) or is dropped on an error. None runs while the
 * relvar's traceOp is set (another run, or a suspension), except the unset
 * traces, which always run. */
int Kiv_RelvarObjExecDeleteTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *tupleObj);
Tcl_Obj *Kiv_RelvarObjExecInsertTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *tupleObj);
Tcl_Obj *Kiv_RelvarObjExecUpdateTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *oldTupleObj,
                                       Tcl_Obj *newTupleObj);
/* The relation to install; its heading equals the relvar's (else
 * HEADING_NOT_EQUAL is reported through errInfo). */
Tcl_Obj *Kiv_RelvarObjExecSetTraces(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *relationObj,
                                    Kiv_ErrorInfo *errInfo);
/* Outcome ignored. Should a callback delete the relvar, the run stops;
 * a caller that goes on finds the relvar again by name. */
void Kiv_RelvarObjExecUnsetTraces(Tcl_Interp *interp, Kiv_Relvar *relvar);
/* Transaction traces with "begin" (begin 1) or "end" and the depth; their
 * outcome is ignored and the interpreter's state is kept. */
void Kiv_RelvarObjExecEvalTraces(Tcl_Interp *interp, Kiv_RelvarInfo *info, int begin, int depth);

#ifdef __cplusplus
}

namespace kiv {
// Releases one record: drops its prefix and frees it (not its successors).
void relvarTraceCleanup(Kiv_RelvarTrace *trace);
// True when no value operation's traces can run on the relvar now (none
// set, or a run or suspension holds it): the executors then pass the value
// through, and a value made only for the traces need not be made.
inline bool relvarTracesIdle(Kiv_Relvar *relvar)
{
    return relvar->traces == nullptr || relvar->traceOp != 0;
}
}
#endif

#endif

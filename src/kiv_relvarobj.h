/*
 * Relvars and the interpreter: name resolution, creation and deletion, the
 * write-protected mirroring variable, copy on shared, key tuples from
 * script words, and the ends of commands, brackets and transactions.
 */
#ifndef KIV_RELVAROBJ_H
#define KIV_RELVAROBJ_H

#include <tcl.h>

#include "kiv_error.h"
#include "kiv_relvar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The relvar that the script's name finds (qualified as the caller's
 * namespace rules say), or NULL with UNKNOWN_NAME in the interpreter. */
Kiv_Relvar *Kiv_RelvarObjFindRelvar(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name);
/* Creates the relvar, its identifiers and its mirroring variable. TCL_OK
 * with the empty value as the result; TCL_ERROR with the error reported
 * through errInfo (whose command and option are the caller's) or by Tcl,
 * and no relvar left behind. A heading with a reference count of 0 is
 * consumed either way. */
int Kiv_RelvarObjNew(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *name, Kiv_TupleHeading *heading,
                     int idCount, Tcl_Obj *const idLists[], Kiv_ErrorInfo *errInfo);
/* Deletes the relvar that nameObj names, after its unset traces; refused
 * while a transaction is open or constraints name it. TCL_OK, empty result. */
int Kiv_RelvarObjDelete(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj);
/* Makes relObj a "Relation" that only the relvar and its variable hold,
 * copying it if anything else holds the object or its relation, and
 * recreating the variable (with its write trace) if a script unset it.
 * TCL_ERROR (Tcl's message) if the variable cannot be set; or with
 * UNKNOWN_NAME if a script's own trace on the variable deleted the relvar
 * meanwhile, which the caller must then not touch. */
int Kiv_RelvarObjCopyOnShared(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar);
/* Key tuple from name value words: a new tuple (count 0, for the caller to
 * delete) on the relvar's heading with exactly one identifier's values set,
 * that identifier's number in *idNum when idNum is not NULL; or NULL with
 * the error (BAD_PAIRS_LIST, UNKNOWN_ATTR, a bad value, NOT_AN_IDENTIFIER)
 * reported through errInfo. */
Kiv_Tuple *Kiv_RelvarObjKeyTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[],
                                 int *idNum, Kiv_ErrorInfo *errInfo);

/* Takes back, newest first, every change logged after mark; relvar values
 * a script holds are copied first, so they never change. Fires no trace. */
void Kiv_RelvarObjUndoTo(Tcl_Interp *interp, Kiv_RelvarInfo *info, int mark);
/* Ends the innermost transaction. Unless failed, the constraints of its
 * changed relvars are checked (a violation's message becomes the result and
 * the transaction fails). A failed one takes back everything done in it,
 * also in nested levels; one that ends well hands its changes to the
 * enclosing level (or makes them final when outermost). TCL_ERROR if it
 * failed, or with "end transaction with no beginning" when none is open. */
int Kiv_RelvarObjEndTrans(Tcl_Interp *interp, Kiv_RelvarInfo *info, int failed);
/* Ends a changing command: inside an explicit transaction only gives
 * TCL_ERROR if failed; otherwise ends the command's implicit transaction. */
int Kiv_RelvarObjEndCmd(Tcl_Interp *interp, Kiv_RelvarInfo *info, int failed);
/* TCL_OK if `transaction end` / `rollback` may end the innermost
 * transaction now: one that `transaction begin` opened at the current
 * bracket depth. Otherwise TCL_ERROR with BAD_TRANS_OP (option
 * "transaction" in the error code) saying why, for example "transaction
 * end not allowed inside a running relvar command" (option is "end" or
 * "rollback"), or with "end transaction with no beginning". */
int Kiv_RelvarObjCheckTransEnd(Tcl_Interp *interp, Kiv_RelvarInfo *info, const char *option);

#ifdef __cplusplus
}

#include "kiv_memory.h"

namespace kiv {

// Qualifies a name as relvar names are qualified: relative to the parent
// of the caller's namespace (see the .cpp). relvarGetNamespaceName always
// qualifies and returns 1 when the result is global; relvarResolveName
// keeps a name that is already qualified.
int relvarGetNamespaceName(Tcl_Interp *interp, const char *name, DString &qualified);
void relvarResolveName(Tcl_Interp *interp, const char *name, DString &resolved);

// One bracket: a changing command, an eval body or a trace run. Scripts run
// inside it see a depth one higher, and `transaction end` cannot end what
// was opened outside. close() rolls back every transaction that was begun
// inside and is still open, and then fails with BAD_TRANS_OP "transaction
// begun inside <what> was not ended" (command "relvar", option
// "transaction").
// The destructor closes an open bracket, quietly. An eval opens its
// transaction before its body's bracket, and closes the bracket before it
// ends the transaction (failed if the body or the bracket failed).
class RelvarBracket {
public:
    explicit RelvarBracket(Kiv_RelvarInfo *info);
    ~RelvarBracket();
    RelvarBracket(const RelvarBracket &) = delete;
    RelvarBracket &operator=(const RelvarBracket &) = delete;
    int close(Tcl_Interp *interp, const char *what);

private:
    Kiv_RelvarInfo *info_;
    int depth_;  // 0 once closed
};

// The bracket of one changing subcommand on one relvar. Use:
//   RelvarCommand cmd(info, relvar);
//   if (cmd.open(interp, KIV_OPT_INSERT, objv[2]) != TCL_OK) return TCL_ERROR;
//   ... work, remembering whether it failed ...
//   if (cmd.close(interp, failed) != TCL_OK) return TCL_ERROR;
class RelvarCommand {
public:
    RelvarCommand(Kiv_RelvarInfo *info, Kiv_Relvar *relvar);
    ~RelvarCommand();  // an open command is closed as failed
    RelvarCommand(const RelvarCommand &) = delete;
    RelvarCommand &operator=(const RelvarCommand &) = delete;
    // Refuses a recursive command outside an explicit transaction
    // (ONGOING_CMD) and a second change of the relvar (ONGOING_MODIFICATION),
    // both with command "relvar", option opt and the text of nameObj; then
    // opens the transaction and bracket and sets `modifying`.
    int open(Tcl_Interp *interp, Kiv_ErrorOpt opt, Tcl_Obj *nameObj);
    // Clears `modifying`; on failure takes back everything done since
    // open(), wherever the command ran; ends the implicit transaction with
    // its constraint check. TCL_OK or TCL_ERROR (the error, a violation, or
    // an unended transaction begun inside).
    int close(Tcl_Interp *interp, bool failed);

private:
    Kiv_RelvarInfo *info_;
    Kiv_Relvar *relvar_;
    int undoMark_ = 0;
    int depth_ = 0;  // the command's bracket depth while open, else 0
};

// Kiv_RelvarObjKeyTuple's work into values, the slots of a tuple on the
// relvar's heading (NULL or holding a reference each; each value stored
// takes one): the identifier number, or -1 with the error reported.
int relvarKeyValues(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[], Tcl_Obj **values,
                    Kiv_ErrorInfo *errInfo);

// A key tuple for one lookup, without a record of its own: what
// Kiv_RelvarObjKeyTuple builds, held by the guard, which a lookup by
// identifier takes as its key. Only for lookups: no holder may keep it.
class RelvarKey {
public:
    RelvarKey() = default;
    ~RelvarKey();
    RelvarKey(const RelvarKey &) = delete;
    RelvarKey &operator=(const RelvarKey &) = delete;
    // TCL_OK with tuple() and idNum() set; TCL_ERROR with the error
    // reported as Kiv_RelvarObjKeyTuple reports it. Once per guard.
    int build(Tcl_Interp *interp, Kiv_Relvar *relvar, int objc, Tcl_Obj *const objv[], Kiv_ErrorInfo *errInfo);
    Kiv_Tuple *tuple() { return &tuple_; }
    int idNum() const { return idNum_; }

private:
    Kiv_Tuple tuple_ = {1, nullptr, nullptr};
    Tcl_Obj *local_[8];
    int idNum_ = -1;
};

} // namespace kiv
#endif

#endif

/*
 * The ::kiv::relvar command: dispatch over its subcommand table, the
 * handlers of its subcommands, and the steps that every handler which
 * changes a relvar shares. Handlers take the command's whole argument
 * vector and the interpreter's relvar registry.
 */
#ifndef KIV_RELVARCMD_H
#define KIV_RELVARCMD_H

#include <tcl.h>

#include "kiv_relation.h"
#include "kiv_relvar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command procedure of ::kiv::relvar; its client data is the registry. */
int relvarCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/*
 * One tuple changed through the traces, inside an open command bracket.
 * Iterators point into the relvar's relation as it stands at the call; the
 * operations run scripts, after which the caller must fetch the relation
 * again (kiv::relvarRelation). Errors are reported to interp through
 * errInfo, whose command and option the caller has set.
 */
/* Builds a tuple from the name-value list, runs the insert traces and
 * inserts what they yield. The inserted tuple's object, with one reference
 * for the caller, or NULL. *orderMap (the caller deletes it) maps the
 * relvar's heading to that tuple's; NULL when the orders agree. */
Tcl_Obj *Kiv_RelvarObjInsertTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, Tcl_Obj *nvList, Kiv_IntVector **orderMap,
                                  Kiv_ErrorInfo *errInfo);
/* Evaluates the update script for the tuple at iter (the caller has put
 * the tuple into the script's variable; tupleObj is not used) and stores
 * its result through Kiv_RelvarObjTraceUpdate. The script's code: TCL_OK,
 * TCL_ERROR, or TCL_BREAK and codes above 4, which change nothing. */
int Kiv_RelvarObjUpdateTuple(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_RelationIter iter, Tcl_Obj *script,
                             Tcl_Obj *tupleObj, Kiv_Relation *collected, Kiv_ErrorInfo *errInfo);
/* Replaces the tuple at iter by the value the update traces make of
 * newTupleObj, keeping its position, and adds the new tuple to collected.
 * TCL_OK, or TCL_ERROR with the tuple as it was. */
int Kiv_RelvarObjTraceUpdate(Tcl_Interp *interp, Kiv_Relvar *relvar, Kiv_RelationIter iter, Tcl_Obj *newTupleObj,
                             Kiv_Relation *collected, Kiv_ErrorInfo *errInfo);

#ifdef __cplusplus
}

#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_relvarobj.h"

#include <optional>

namespace kiv {

// Tcl's usage error for a relvar subcommand: the command and subcommand
// words as the script gave them, then `usage`.
inline int relvarUsage(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage)
{
    Tcl_WrongNumArgs(interp, 2, objv, usage);
    return TCL_ERROR;
}

// Hands the one reference that an executor or operation returned with obj
// over to holder.
inline Tcl_Obj *adopt(ObjRef &holder, Tcl_Obj *obj)
{
    holder.reset(obj);
    Tcl_DecrRefCount(obj);
    return obj;
}

// Finds the relvar named by nameObj and prepares it for a change: its value
// a "Relation" again and unshared (copy on shared). nullptr with the error
// in interp.
Kiv_Relvar *relvarForChange(Tcl_Interp *interp, Kiv_RelvarInfo *info, Tcl_Obj *nameObj);

// The frame of a changing subcommand: its error note, its relvar prepared
// for the change, and the command bracket around the work.
//   RelvarChange change(info, KIV_OPT_INSERT);
//   Kiv_Relvar *relvar = change.find(interp, objv[2]);
//   ... checks that change nothing ...
//   if (relvar == nullptr || change.open(interp) != TCL_OK) return TCL_ERROR;
//   ... work, remembering whether it failed ...
//   if (change.close(interp, failed) != TCL_OK) return TCL_ERROR;
// A bracket left open is closed as failed.
class RelvarChange {
public:
    RelvarChange(Kiv_RelvarInfo *info, Kiv_ErrorOpt opt) : info_(info), opt_(opt), note_(KIV_CMD_RELVAR, opt) {}
    RelvarChange(const RelvarChange &) = delete;
    RelvarChange &operator=(const RelvarChange &) = delete;

    // The relvar that nameObj (a word of the command, which outlives this)
    // names, prepared by relvarForChange; nullptr with the error in interp.
    Kiv_Relvar *find(Tcl_Interp *interp, Tcl_Obj *nameObj)
    {
        nameObj_ = nameObj;
        relvar_ = relvarForChange(interp, info_, nameObj);
        return relvar_;
    }
    // Opens the bracket (RelvarCommand::open) on the relvar found.
    int open(Tcl_Interp *interp)
    {
        command_.emplace(info_, relvar_);
        return command_->open(interp, opt_, nameObj_);
    }
    int close(Tcl_Interp *interp, bool failed) { return command_->close(interp, failed); }
    ErrorNote &note() { return note_; }

private:
    Kiv_RelvarInfo *info_;
    Kiv_ErrorOpt opt_;
    ErrorNote note_;
    Tcl_Obj *nameObj_ = nullptr;
    Kiv_Relvar *relvar_ = nullptr;
    std::optional<RelvarCommand> command_;
};
// The relvar's relation, ready to be changed in place, fetched again after
// a script ran: the script may have shimmered the value or kept a
// reference to it.
int relvarWritable(Tcl_Interp *interp, Kiv_RelvarInfo *info, Kiv_Relvar *relvar, Kiv_Relation **relation);

// kiv_relvartuplecmd.cpp: the subcommands that change single tuples.
int RelvarDeleteCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarDeleteOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarUpdateOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);
int RelvarUpdatePerCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info);

} // namespace kiv
#endif

#endif

/*
 * The ::kiv::relation command: dispatch over its subcommand table, and the
 * parser of the join family's arguments, which C callers may use too.
 */
#ifndef KIV_RELATIONCMD_H
#define KIV_RELATIONCMD_H

#include <tcl.h>

#include "kiv_error.h"
#include "kiv_joinmap.h"
#include "kiv_relation.h"

#ifdef __cplusplus
extern "C" {
#endif

int relationCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/*
 * Fills the map's attribute pairs for r1 and r2 from the remaining arguments
 * of a join-family subcommand (*objcPtr, *objvPtr: the arguments after r2's).
 * A leading "-using" and its list are consumed and give the pairs; otherwise
 * nothing is consumed and the attributes of the same name and equal type are
 * paired, in r1's order. TCL_ERROR with the error already reported to interp;
 * errInfo names the subcommand, whose usage string a "-using" without its
 * list is reported with. Splitting the list may take an operand's object
 * from the "Relation" type, so the caller holds r1 and r2 (as handlers do
 * with kiv::RelationArg) rather than borrowing them from their objects.
 */
int Kiv_RelationObjParseJoinArgs(Tcl_Interp *interp, int *objcPtr, Tcl_Obj *const **objvPtr, Kiv_Relation *r1,
                                 Kiv_Relation *r2, Kiv_JoinMap *map, Kiv_ErrorInfo *errInfo);


#ifdef __cplusplus
}
#endif

#endif

/*
 * The ::kiv::relation command: dispatch over its subcommand table.
 */
#ifndef KIV_RELATIONCMD_H
#define KIV_RELATIONCMD_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int relationCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#ifdef __cplusplus
}
#endif

#endif

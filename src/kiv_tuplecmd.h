/*
 * The ::kiv::tuple command: dispatch over its sixteen subcommands.
 */
#ifndef KIV_TUPLECMD_H
#define KIV_TUPLECMD_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int tupleCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#ifdef __cplusplus
}
#endif

#endif

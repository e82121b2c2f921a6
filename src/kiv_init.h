/*
 * Package entry points: loading the library creates ::kiv with its
 * commands and provides the package kiv 0.10.2.
 */
#ifndef KIV_INIT_H
#define KIV_INIT_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

int Kiv_Init(Tcl_Interp *interp);
/* Safe interpreters get the full package. */
int Kiv_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif

// Package initialisation: binds the stubs table, creates the namespace
// ::kiv and its exported commands with the interpreter's relvar registry,
// and provides the package.
#include "kiv_init.h"

#include "kiv_memory.h"
#include "kiv_relationcmd.h"
#include "kiv_relvar.h"
#include "kiv_relvarcmd.h"
#include "kiv_tuplecmd.h"

namespace {

const char kiv_pkgname[] = "kiv";
const char kiv_version[] = "0.10.2";
const char nsSep[] = "::";
const char tupleCmdName[] = "tuple";
const char relationCmdName[] = "relation";
const char relvarCmdName[] = "relvar";

// Creates ::kiv::<name> and exports it. cmdName holds the namespace prefix in
// its first prefixLength characters; whatever an earlier call appended after
// them is cut off before the name is appended.
int createExportedCommand(Tcl_Interp *interp, kiv::DString &cmdName, int prefixLength, const char *name,
                          Tcl_ObjCmdProc *proc, ClientData clientData)
{
    Tcl_DStringSetLength(cmdName.get(), prefixLength);
    cmdName.append(name);
    Tcl_CreateObjCommand(interp, cmdName.value(), proc, clientData, nullptr);

    kiv::DString script;
    script.append("namespace eval ");
    script.append(nsSep);
    script.append(kiv_pkgname);
    script.append(" namespace export ");
    script.append(name);
    return Tcl_Eval(interp, script.value());
}

} // namespace

extern "C" int Kiv_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }

    kiv::DString cmdName;
    cmdName.append(nsSep);
    cmdName.append(kiv_pkgname);

    kiv::DString nsScript;
    nsScript.append("namespace eval ");
    nsScript.append(cmdName.value());
    nsScript.append(" {}");
    if (Tcl_Eval(interp, nsScript.value()) != TCL_OK) {
        return TCL_ERROR;
    }

    cmdName.append(nsSep);
    const int prefixLength = cmdName.length();
    if (createExportedCommand(interp, cmdName, prefixLength, tupleCmdName, tupleCmd, nullptr) != TCL_OK ||
        createExportedCommand(interp, cmdName, prefixLength, relationCmdName, relationCmd, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The registry belongs to the interpreter, which frees it.
    Kiv_RelvarInfo *registry = Kiv_RelvarNewInfo(kiv_pkgname, interp);
    if (createExportedCommand(interp, cmdName, prefixLength, relvarCmdName, relvarCmd, registry) != TCL_OK) {
        return TCL_ERROR;
    }

    Tcl_PkgProvideEx(interp, kiv_pkgname, kiv_version, nullptr);
    return TCL_OK;
}

extern "C" int Kiv_SafeInit(Tcl_Interp *interp)
{
    return Kiv_Init(interp);
}

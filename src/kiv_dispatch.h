// The subcommand dispatch that the library's ensemble commands share: a
// static table of name / handler pairs, ended by a null name, looked up with
// Tcl's unique-abbreviation matching and its standard messages.
#ifndef KIV_DISPATCH_H
#define KIV_DISPATCH_H

#include <tcl.h>

namespace kiv {

template <class Handler>
struct SubCommand {
    const char *name;
    Handler handler;
};

using CmdHandler = int (*)(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// Finds objv[1] in the table and returns its entry, or nullptr with Tcl's
// message for a missing, unknown or ambiguous subcommand left in interp.
template <class Handler>
const SubCommand<Handler> *findSubCommand(const SubCommand<Handler> *table, Tcl_Interp *interp, int objc,
                                          Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg? ...");
        return nullptr;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], table, sizeof(SubCommand<Handler>), "subcommand", 0,
                                  &index) != TCL_OK) {
        return nullptr;
    }
    return &table[index];
}

inline int dispatch(const SubCommand<CmdHandler> *table, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const SubCommand<CmdHandler> *entry = findSubCommand(table, interp, objc, objv);
    return entry ? entry->handler(interp, objc, objv) : TCL_ERROR;
}

} // namespace kiv

#endif

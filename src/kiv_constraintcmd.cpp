// The ::kiv::relvar subcommands that create constraints and the
// `constraint` subcommand that finds, lists, describes and deletes them.
// Each checks its word count and hands the words to kiv_constraintobj.
#include "kiv_constraintobj.h"

#include "kiv_relvarcmd.h"

#include <cstring>

namespace kiv {

// The word count is fixed at nine, the two command words plus seven arguments, so the callee gets
// only a pointer to the name and no count.
int RelvarAssociationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc != 9) {
        return relvarUsage(interp, objv,
                           "name refrngRelvar refrngAttrList refToSpec refToRelvar refToAttrList refrngSpec");
    }
    return Kiv_RelvarObjCreateAssoc(interp, objv + 2, info);
}

int RelvarPartitionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // Two command words, the name, the super relvar and its attributes make five, and each sub
    // adds a pair. So 7, 9 or 11 words pass, while 8 would leave a sub without its attribute list.
    if (objc < 7 || objc % 2 == 0) {
        return relvarUsage(interp, objv, "name super super-attrs sub1 sub1-attrs ?sub2 sub2-attrs sub3 sub3-attrs ...?");
    }
    Tcl_ResetResult(interp);
    return Kiv_RelvarObjCreatePartition(interp, objc - 2, objv + 2, info);
}

int RelvarCorrelationCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // The size test must come first, since objv[2] may not exist. The flag only shifts the
    // expected count here: it stays in the words handed on, so the callee gets 11 with it and 10
    // without.
    bool complete = objc > 2 && std::strcmp(Tcl_GetString(objv[2]), "-complete") == 0;
    if (objc != (complete ? 13 : 12)) {
        return relvarUsage(interp, objv,
                           "?-complete? name corrRelvar corr-attr-list1 relvar1 attr-list1 spec1 corr-attr-list2 "
                           "relvar2 attr-list2 spec2");
    }
    return Kiv_RelvarObjCreateCorrelation(interp, objc - 2, objv + 2, info);
}

int RelvarProceduralCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    if (objc < 5) {
        return relvarUsage(interp, objv, "name relvarName1 ?relvarName2 ...? script");
    }
    // The count covers the name and the relvars but not the script, which goes separately as the
    // last word: five words give a count of 2.
    return Kiv_RelvarObjCreateProcedural(interp, objc - 3, objv + 2, objv[objc - 1], info);
}

int RelvarConstraintCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kiv_RelvarInfo *info)
{
    // The order must match the enum below, because the index found here selects the switch case;
    // the nullptr ends the lookup.
    static const char *const constraintCmds[] = {"delete", "exists", "info", "names", "member", "path", nullptr};
    enum { CONSTRAINT_DELETE, CONSTRAINT_EXISTS, CONSTRAINT_INFO, CONSTRAINT_NAMES, CONSTRAINT_MEMBER,
           CONSTRAINT_PATH };
    if (objc < 3) {
        return relvarUsage(interp, objv, "delete | info | names ?args? | member <relvar> | path <name>");
    }
    int form;
    // Flags of 0 let Tcl accept unique abbreviations, and on failure it leaves the error message
    // in interp.
    if (Tcl_GetIndexFromObjStruct(interp, objv[2], constraintCmds, sizeof(char *), "constraint subcommand", 0,
                                  &form) != TCL_OK) {
        return TCL_ERROR;
    }
    auto formUsage = [interp, objv](const char *usage) {
        Tcl_WrongNumArgs(interp, 3, objv, usage);
        return TCL_ERROR;
    };
    switch (form) {
    case CONSTRAINT_DELETE:
        // Names are handled in order up to the first failure, and this loop restores none already
        // deleted. Without names it succeeds and does nothing.
        for (int i = 3; i < objc; ++i) {
            if (Kiv_RelvarObjConstraintDelete(interp, objv[i], info) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    case CONSTRAINT_EXISTS:
        if (objc != 4) {
            return formUsage("name");
        }
        // An unknown name is an answer here, not an error: the result becomes 0 and the command
        // still returns TCL_OK.
        Tcl_SetObjResult(interp,
                         Tcl_NewBooleanObj(Kiv_RelvarObjFindConstraint(interp, info, Tcl_GetString(objv[3])) != nullptr));
        return TCL_OK;
    case CONSTRAINT_INFO:
        return objc != 4 ? formUsage("name") : Kiv_RelvarObjConstraintInfo(interp, objv[3], info);
    case CONSTRAINT_NAMES:
        if (objc != 3 && objc != 4) {
            return formUsage("?pattern?");
        }
        return Kiv_RelvarObjConstraintNames(interp, objc == 4 ? Tcl_GetString(objv[3]) : "*", info);
    case CONSTRAINT_MEMBER:
        return objc != 4 ? formUsage("relvarName") : Kiv_RelvarObjConstraintMember(interp, objv[3], info);
    case CONSTRAINT_PATH:
        return objc != 4 ? formUsage("name") : Kiv_RelvarObjConstraintPath(interp, objv[3], info);
    default:
        // Reached only if the word table and the enum fall out of step.
        Tcl_Panic("Unknown constraint subcommand, %d", form);
        return TCL_ERROR;
    }
}

} // namespace kiv

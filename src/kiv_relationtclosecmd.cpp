// The tclose subcommand of ::kiv::relation: the transitive closure of a
// binary relation whose two attributes have one type.
#include "kiv_relationhandlers.h"

#include "kiv_attribute.h"
#include "kiv_error.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relationtclose.h"
#include "kiv_tupleheading.h"

namespace kiv {

// Checks the operand's degree and attribute types, which relationTclose leaves unchecked, then
// runs the search under the interpreter's limits and returns its relation as the result.
int RelationTcloseCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    RelationArg relation;
    if (leadingRelation(interp, objc, objv, 3, 3, "relation", relation) != TCL_OK) {
        return TCL_ERROR;
    }
    ErrorNote note(KIV_CMD_RELATION, KIV_OPT_TCLOSE);
    if (Kiv_RelationDegree(relation) != 2) {
        return reportError(interp, note, KIV_ERR_DEGREE_TWO, objv[2]);
    }
    // The degree test must come first, since position 1 is fetched here; vertex numbering compares
    // both columns with the first attribute's equality.
    if (!Kiv_AttributeTypeEqual(Kiv_TupleHeadingFetch(relation->heading, 0),
                                Kiv_TupleHeadingFetch(relation->heading, 1))) {
        return reportError(interp, note, KIV_ERR_TYPE_MISMATCH, objv[2]);
    }
    Work work(interp);
    // Edges 1-2 and 2-3 yield 1-2, 1-3 and 2-3.
    Kiv_Relation *closure = relationTclose(relation.get(), work);
    // Null means limits or memory stopped the search, never an empty closure.
    if (closure == nullptr) {
        return work.report(interp);
    }
    Tcl_SetObjResult(interp, Kiv_RelationObjNew(closure));
    return TCL_OK;
}

} // namespace kiv

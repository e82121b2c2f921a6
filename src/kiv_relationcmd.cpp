// The ::kiv::relation command: its subcommand table and the dispatch over it.
// The table's order is the order in which Tcl lists the choices after a bad
// subcommand word, so it stays alphabetical.
#include "kiv_relationcmd.h"

#include "kiv_dispatch.h"
#include "kiv_relationhandlers.h"

namespace {

// Maps each subcommand word of the relation command to the handler that carries it out, and hands
// a call's whole argument vector to the dispatcher together with this table. The table is constant
// and the code here keeps no state between calls. Adding a subcommand takes a handler of the
// CmdHandler signature and a row in its alphabetical place, before the pair of nulls that closes
// the table.
const kiv::SubCommand<kiv::CmdHandler> cmdTable[] = {
    {"array", kiv::RelationArrayCmd},
    {"assign", kiv::RelationAssignCmd},
    {"attributes", kiv::RelationAttributesCmd},
    {"body", kiv::RelationBodyCmd},
    {"cardinality", kiv::RelationCardinalityCmd},
    {"compose", kiv::RelationComposeCmd},
    {"create", kiv::RelationCreateCmd},
    {"degree", kiv::RelationDegreeCmd},
    {"divide", kiv::RelationDivideCmd},
    {"dunion", kiv::RelationDunionCmd},
    {"eliminate", kiv::RelationEliminateCmd},
    {"emptyof", kiv::RelationEmptyofCmd},
    {"extend", kiv::RelationExtendCmd},
    {"extract", kiv::RelationExtractCmd},
    {"foreach", kiv::RelationForeachCmd},
    {"fromlist", kiv::RelationFromlistCmd},
    {"group", kiv::RelationGroupCmd},
    {"heading", kiv::RelationHeadingCmd},
    {"insert", kiv::RelationInsertCmd},
    {"intersect", kiv::RelationIntersectCmd},
    {"is", kiv::RelationIsCmd},
    {"isempty", kiv::RelationIsemptyCmd},
    {"isnotempty", kiv::RelationIsnotemptyCmd},
    {"issametype", kiv::RelationIssametypeCmd},
    {"join", kiv::RelationJoinCmd},
    {"list", kiv::RelationListCmd},
    {"minus", kiv::RelationMinusCmd},
    {"project", kiv::RelationProjectCmd},
    {"rank", kiv::RelationRankCmd},
    {"rename", kiv::RelationRenameCmd},
    {"restrict", kiv::RelationRestrictCmd},
    {"restrictwith", kiv::RelationRestrictWithCmd},
    {"semijoin", kiv::RelationSemijoinCmd},
    {"semiminus", kiv::RelationSemiminusCmd},
    {"summarize", kiv::RelationSummarizeCmd},
    {"summarizeby", kiv::RelationSummarizebyCmd},
    {"table", kiv::RelationTableCmd},
    {"tag", kiv::RelationTagCmd},
    {"tclose", kiv::RelationTcloseCmd},
    {"times", kiv::RelationTimesCmd},
    {"tuple", kiv::RelationTupleCmd},
    {"uinsert", kiv::RelationUinsertCmd},
    {"ungroup", kiv::RelationUngroupCmd},
    {"union", kiv::RelationUnionCmd},
    {"unwrap", kiv::RelationUnwrapCmd},
    {"update", kiv::RelationUpdateCmd},
    {"wrap", kiv::RelationWrapCmd},
    {nullptr, nullptr},
};

} // namespace

// The client data is left unnamed because handlers work from the interpreter and the words alone.
// Those words still include the command and subcommand, so operands start at objv[2]: for create
// with a heading and two tuples objc is 5, and buildRelation reserves 5 - 3 = 2 tuples.
extern "C" int relationCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The code is returned as it comes, since foreach and update can end with a script's own code,
    // such as TCL_RETURN.
    return kiv::dispatch(cmdTable, interp, objc, objv);
}

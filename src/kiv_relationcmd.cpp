// The ::kiv::relation command: its subcommand table and the dispatch over it.
// The table's order is the order in which Tcl lists the choices after a bad
// subcommand word, so it stays alphabetical.
#include "kiv_relationcmd.h"

#include "kiv_dispatch.h"
#include "kiv_relationcmds.h"

namespace {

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
    {"extract", kiv::RelationExtractCmd},
    {"fromlist", kiv::RelationFromlistCmd},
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
    {"rename", kiv::RelationRenameCmd},
    {"semijoin", kiv::RelationSemijoinCmd},
    {"semiminus", kiv::RelationSemiminusCmd},
    {"table", kiv::RelationTableCmd},
    {"times", kiv::RelationTimesCmd},
    {"tuple", kiv::RelationTupleCmd},
    {"uinsert", kiv::RelationUinsertCmd},
    {"union", kiv::RelationUnionCmd},
    {nullptr, nullptr},
};

} // namespace

extern "C" int relationCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return kiv::dispatch(cmdTable, interp, objc, objv);
}

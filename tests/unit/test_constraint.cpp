// Constraint records over their whole life: deleting constraints and relvars
// in every order the commands allow gives back every record, and deleting
// the interpreter with constraints in place and a transaction open does too.
#include <gtest/gtest.h>

#include <tcl.h>

#include "kiv_memory.h"
#include "kiv_relvarcmd.h"

#include "test_relvar_support.h"

namespace {

using kivtest::RelvarTest;

// Four constraints of the four kinds over five relvars, with values they hold.
const char schema[] = R"(
    relvar create P {pid int} pid
    relvar create A {aid int} aid
    relvar create B {bid int} bid
    relvar create Ref {rid int pid int} rid
    relvar create C {cid int aid int bid int} cid
    relvar eval {
        relvar insert P {pid 1} {pid 2}
        relvar insert A {aid 1}
        relvar insert B {bid 2}
        relvar insert Ref {rid 1 pid 1}
        relvar insert C {cid 1 aid 1 bid 2}
    }
    relvar association As Ref pid * P pid 1
    relvar partition Pa P pid A aid B bid
    relvar correlation -complete Co C aid * A aid bid * B bid
    relvar procedural Pr A B {return 1}
)";

// Deletes the constraints in the given order; after each deletion unsets
// every relvar that no constraint names any more. Gives the relvars left.
const char deleteInOrder[] = R"(
    proc deleteInOrder {order} {
        foreach name $order {
            relvar constraint delete $name
            foreach relvar [relvar names] {
                if {[relvar constraint member $relvar] eq ""} {
                    relvar unset $relvar
                }
            }
        }
        relvar names
    }
    proc permutations {items} {
        if {[llength $items] <= 1} { return [list $items] }
        set out {}
        foreach item $items {
            foreach rest [permutations [lsearch -all -inline -exact -not $items $item]] {
                lappend out [list $item {*}$rest]
            }
        }
        set out
    }
)";

class ConstraintLifeTest : public RelvarTest {
protected:
    void SetUp() override
    {
        RelvarTest::SetUp();
        Tcl_CreateObjCommand(interp, "relvar", relvarCmd, info, nullptr);
        ASSERT_EQ(Tcl_Eval(interp, deleteInOrder), TCL_OK) << result();
    }
};

TEST_F(ConstraintLifeTest, DeletingInEveryOrderReleasesEveryRecord)
{
    ASSERT_EQ(Tcl_Eval(interp, "permutations {As Pa Co Pr}"), TCL_OK) << result();
    Tcl_Obj *orders = keep(Tcl_GetObjResult(interp));
    int count;
    Tcl_Obj **order;
    ASSERT_EQ(Tcl_ListObjGetElements(interp, orders, &count, &order), TCL_OK);
    ASSERT_EQ(count, 24);
    // A first round lets the registry's undo log take the storage it keeps.
    ASSERT_EQ(Tcl_Eval(interp, schema), TCL_OK) << result();
    ASSERT_EQ(Tcl_Eval(interp, "deleteInOrder {As Pa Co Pr}"), TCL_OK) << result();
    for (int i = 0; i < count; ++i) {
        Tcl_ResetResult(interp);
        long live = Kiv_LiveAllocations();
        ASSERT_EQ(Tcl_Eval(interp, schema), TCL_OK) << result();
        Tcl_Obj *call = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, call, Tcl_NewStringObj("deleteInOrder", -1));
        Tcl_ListObjAppendElement(nullptr, call, order[i]);
        ASSERT_EQ(Tcl_EvalObjEx(interp, call, 0), TCL_OK) << result();
        EXPECT_EQ(result(), "") << Tcl_GetString(order[i]);
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kiv_LiveAllocations(), live) << Tcl_GetString(order[i]);
    }
}

TEST_F(ConstraintLifeTest, RefusedCreationsLeaveNoRecord)
{
    ASSERT_EQ(Tcl_Eval(interp, schema), TCL_OK) << result();
    long live = Kiv_LiveAllocations();
    const char *refused[] = {
        "relvar association X Ref pid 1 P pid 1",
        "relvar partition X P pid A aid",
        "relvar partition X P pid A aid B bid P pid",
        "relvar partition X P pid A aid B bidx",
        "relvar correlation X C aid * A aid bid * B bidx",
        "relvar correlation X C aid 1 A aid bid 1 P pid",
        "relvar procedural X A Nope {return 1}",
        "relvar procedural X A {return 0}",
        "relvar procedural As A {return 1}",
    };
    for (const char *script : refused) {
        EXPECT_EQ(Tcl_Eval(interp, script), TCL_ERROR) << script;
        Tcl_ResetResult(interp);
        EXPECT_EQ(Kiv_LiveAllocations(), live) << script;
    }
}

TEST_F(ConstraintLifeTest, DeletingTheInterpreterReleasesConstraintsAndOpenLevels)
{
    // The fixture's teardown deletes the interpreter and checks the count.
    ASSERT_EQ(Tcl_Eval(interp, schema), TCL_OK) << result();
    ASSERT_EQ(Tcl_Eval(interp, "relvar transaction begin; relvar insert P {pid 3}; relvar transaction begin"), TCL_OK)
        << result();
}

} // namespace

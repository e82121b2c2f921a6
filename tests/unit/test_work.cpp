// Long operators stopped half way, by running out of memory (a failing
// attempt-style allocation, at every point in turn) or by the limits of the
// interpreter they count their work for: they return nothing, say why,
// leave the operands as they were and release every record they made.
#include <gtest/gtest.h>

#include <tcl.h>

#include <functional>
#include <string>
#include <vector>

#include "kiv_joinmap.h"
#include "kiv_relationgroup.h"
#include "kiv_relationjoin.h"
#include "kiv_relationsort.h"
#include "kiv_relationtclose.h"
#include "kiv_memory.h"
#include "kiv_work.h"

#include "kiv_test_support.h"

namespace {

using kivtest::form;

class WorkTest : public kivtest::InterpTest {
protected:
    void TearDown() override
    {
        kiv::failAttemptsAfter(-1);
        InterpTest::TearDown();
    }

    // A relation {<from> int <to> int} of the pairs (i, i + 1) for i below n.
    Kiv_Relation *chain(int n, const std::string &from = "a", const std::string &to = "b")
    {
        std::string text = "{" + from + " int " + to + " int} {";
        for (int i = 0; i < n; ++i) {
            text += "{" + from + " " + std::to_string(i) + " " + to + " " + std::to_string(i + 1) + "} ";
        }
        return rel((text + "}").c_str());
    }

    // A stopped operation returned nothing; a finished one is released.
    static bool stoppedAsItShould(Kiv_Relation *result, const kiv::Work &work)
    {
        if (result != nullptr) {
            Kiv_RelationDelete(result);
            return false;
        }
        return work.stopped();
    }
};

struct Operation {
    const char *name;
    const char *message; // what running out of memory reads
    std::function<Kiv_Relation *(Kiv_Relation *, Kiv_Relation *, kiv::Work &)> run;
};

const std::vector<Operation> &operations()
{
    static const std::vector<Operation> ops = {
        {"tclose", "not enough memory to compute the closure of 40 tuples",
         [](Kiv_Relation *r, Kiv_Relation *, kiv::Work &work) { return kiv::relationTclose(r, work); }},
        {"times", "not enough memory to compute the product of 40 and 40 tuples",
         [](Kiv_Relation *r, Kiv_Relation *s, kiv::Work &work) { return kiv::relationTimes(r, s, work); }},
        {"join", "not enough memory to compute the join of 40 and 40 tuples",
         [](Kiv_Relation *r, Kiv_Relation *s, kiv::Work &work) {
             kiv::OwnedJoinMap map(Kiv_JoinMapNew(0, 0));
             Kiv_JoinMapAddAttrMapping(map.get(), 1, 0);
             return kiv::relationJoin(r, s, map.get(), nullptr, work);
         }},
        {"semijoin", "not enough memory to compute the semijoin of 40 and 40 tuples",
         [](Kiv_Relation *r, Kiv_Relation *s, kiv::Work &work) {
             kiv::OwnedJoinMap map(Kiv_JoinMapNew(0, 0));
             Kiv_JoinMapAddAttrMapping(map.get(), 1, 0);
             return kiv::relationSemiJoin(r, s, map.get(), work);
         }},
        {"group", "not enough memory to group 40 tuples",
         [](Kiv_Relation *r, Kiv_Relation *, kiv::Work &work) {
             kiv::OwnedIntVector attrs(kivtest::intVector({1}));
             return kiv::relationGroup(r, "g", attrs.get(), work);
         }},
    };
    return ops;
}

TEST_F(WorkTest, RunningOutOfMemoryAnywhereStopsCleanly)
{
    Kiv_Relation *r = chain(40);
    Kiv_Relation *s = chain(40, "c", "d");
    const std::string before = form(r);
    for (const Operation &op : operations()) {
        // Fails each attempt in turn, until the operation needs no more.
        for (long after = 0;; ++after) {
            long live = Kiv_LiveAllocations();
            kiv::Work work(nullptr);
            kiv::failAttemptsAfter(after);
            Kiv_Relation *result = op.run(r, s, work);
            kiv::failAttemptsAfter(-1);
            if (result != nullptr) {
                EXPECT_FALSE(work.stopped()) << op.name;
                Kiv_RelationDelete(result);
                EXPECT_GT(after, 0) << op.name << ": no attempt failed";
                break;
            }
            EXPECT_TRUE(work.stopped()) << op.name << " after " << after;
            EXPECT_STREQ(work.message(), op.message) << op.name;
            EXPECT_EQ(Kiv_LiveAllocations(), live) << op.name << " after " << after;
            ASSERT_LT(after, 100000) << op.name;
        }
    }
    EXPECT_EQ(form(r), before);
}

TEST_F(WorkTest, SortStopsCleanlyWhenMemoryRunsOut)
{
    Kiv_Relation *r = chain(40);
    kiv::OwnedIntVector attrs(kivtest::intVector({1}));
    for (long after = 0; after < 2; ++after) {
        long live = Kiv_LiveAllocations();
        kiv::Work work(nullptr);
        kiv::failAttemptsAfter(after);
        Kiv_IntVector *order = kiv::relationSort(r, attrs.get(), 1, work);
        kiv::failAttemptsAfter(-1);
        EXPECT_EQ(order, nullptr);
        EXPECT_STREQ(work.message(), "not enough memory to sort 40 tuples");
        EXPECT_EQ(Kiv_LiveAllocations(), live);
    }
}

TEST_F(WorkTest, AProductTooLargeForARelationIsRefusedUpFront)
{
    // 50000 by 50000 tuples: more than a relation can count.
    Kiv_Relation *r = chain(50000);
    Kiv_Relation *s = chain(50000, "c", "d");
    long live = Kiv_LiveAllocations();
    kiv::Work work(nullptr);
    EXPECT_TRUE(stoppedAsItShould(kiv::relationTimes(r, s, work), work));
    EXPECT_STREQ(work.message(), "not enough memory to compute the product of 50000 and 50000 tuples");
    EXPECT_EQ(Kiv_LiveAllocations(), live);
}

TEST_F(WorkTest, AnExceededLimitStopsTheWorkOfItsInterpreter)
{
    Tcl_Interp *child = Tcl_CreateSlave(interp, "child", 0);
    // A time limit already past: the first look at the limits stops.
    Tcl_Time past = {0, 0};
    Tcl_LimitSetTime(child, &past);
    Tcl_LimitTypeSet(child, TCL_LIMIT_TIME);
    Tcl_LimitSetGranularity(child, TCL_LIMIT_TIME, 1);

    Kiv_Relation *r = chain(2000);
    const std::string before = form(r);
    long live = Kiv_LiveAllocations();
    kiv::Work work(child);
    EXPECT_TRUE(stoppedAsItShould(kiv::relationTclose(r, work), work));
    EXPECT_EQ(work.report(child), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(child), "time limit exceeded");
    EXPECT_EQ(kivtest::errorCodeOf(child), "TCL LIMIT TIME");
    EXPECT_EQ(Kiv_LiveAllocations(), live);
    EXPECT_EQ(form(r), before);

    // The same work without an interpreter runs to the end.
    kiv::Work free(nullptr);
    Kiv_Relation *closure = kiv::relationTclose(r, free);
    ASSERT_NE(closure, nullptr);
    EXPECT_EQ(Kiv_RelationCardinality(closure), 2000 * 2001 / 2);
    Kiv_RelationDelete(closure);
}

} // namespace

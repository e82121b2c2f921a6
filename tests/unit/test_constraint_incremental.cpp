// The verdict from changed tuples against the full evaluation: random
// change sequences with fixed seeds over associations of every
// multiplicity, a reflexive one, a partition and correlations with and
// without "-complete", inside transactions that end, fail, roll back and
// nest. After every step both verdicts, and the message the end of a level
// would give, must agree for every constraint.
#include <gtest/gtest.h>

#include <tcl.h>

#include <random>
#include <string>

#include "kiv_constraintcheck.h"
#include "kiv_constraintobj.h"
#include "kiv_memory.h"
#include "kiv_relationcmd.h"
#include "kiv_relvarcmd.h"

#include "test_relvar_support.h"

namespace {

using kivtest::RelvarTest;

const char *const refToSpecs[] = {"1", "+", "?", "*"};
const char *const refrngSpecs[] = {"1", "?"};

struct Target {
    const char *relvar;
    const char *key;     // identifier attribute
    const char *other;   // the attribute that refers, or "" for none
};

class IncrementalCheckTest : public RelvarTest {
protected:
    void SetUp() override
    {
        RelvarTest::SetUp();
        Tcl_CreateObjCommand(interp, "relvar", relvarCmd, info, nullptr);
        Tcl_CreateObjCommand(interp, "relation", relationCmd, nullptr, nullptr);
        std::string schema;
        for (int to = 0; to < 4; ++to) {
            for (int rng = 0; rng < 2; ++rng) {
                std::string n = std::to_string(to * 2 + rng);
                schema += "relvar create T" + n + " {k int} k\n";
                schema += "relvar create R" + n + " {r int k int} r\n";
                schema += "relvar association A" + n + " R" + n + " k " + refToSpecs[to] + " T" + n + " k " +
                          refrngSpecs[rng] + "\n";
                targets.push_back({strdup("T" + n), "k", ""});
                targets.push_back({strdup("R" + n), "r", "k"});
            }
        }
        schema += R"(
            relvar create E {r int k int} r
            relvar association Boss E k * E r ?
            relvar create S {r int} r
            relvar create U {r int} r
            relvar create V {r int k int} r {k}
            relvar partition P S r U r V k
            relvar create A {r int} r
            relvar create B {k int} k
            relvar create K {r int k int} {r k}
            relvar create L {r int k int} {r k}
            relvar correlation C K r * A r k * B k
            relvar correlation -complete D L r * A r k * B k
        )";
        for (const char *name : {"E", "V", "K", "L"}) {
            targets.push_back({name, "r", "k"});
        }
        for (const char *name : {"S", "U", "A"}) {
            targets.push_back({name, "r", ""});
        }
        targets.push_back({"B", "k", ""});
        ASSERT_EQ(Tcl_Eval(interp, schema.c_str()), TCL_OK) << result();
    }

    void TearDown() override
    {
        for (std::string *name : names) {
            delete name;
        }
        RelvarTest::TearDown();
    }

    const char *strdup(const std::string &s)
    {
        names.push_back(new std::string(s));
        return names.back()->c_str();
    }

    // One random changing command on one relvar, values from a small range
    // so that keys meet often.
    std::string randomCommand(std::mt19937 &rng)
    {
        const Target &t = targets[rng() % targets.size()];
        auto value = [&rng]() { return std::to_string(rng() % 4); };
        std::string tuple = std::string(t.key) + " " + value();
        if (*t.other) {
            tuple += std::string(" ") + t.other + " " + value();
        }
        switch (rng() % 13) {
        case 12:
            // A whole-value change: counted again once the constraint holds.
            return std::string("relvar union ") + t.relvar + " [relation create [relation heading $::" + t.relvar +
                   "] {" + tuple + "}]";
        case 0: case 1: case 2: case 3:
            return std::string("relvar insert ") + t.relvar + " {" + tuple + "}";
        case 4: case 5: case 6: case 7:
            return std::string("relvar deleteone ") + t.relvar + " " + t.key + " " + value();
        default:
            return std::string("relvar updateone ") + t.relvar + " " + t.key + " " + value() + " {" +
                   (*t.other ? t.other : t.key) + " " + value() + "}";
        }
    }

    // Both verdicts of every constraint; the number of disagreements.
    int disagreements(const std::string &step)
    {
        int count = 0;
        Tcl_HashSearch search;
        for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->constraintTable, &search); e != nullptr;
             e = Tcl_NextHashEntry(&search)) {
            Kiv_Constraint *c = static_cast<Kiv_Constraint *>(Tcl_GetHashValue(e));
            kiv::DString full;
            int holds = Kiv_RelvarDeclConstraintEval(c, full.get());
            ++(holds ? held : violated);
            int fromChanges = kiv::constraintChangesHold(c);
            if (fromChanges == -1) {
                ++unknown;
                fromChanges = holds;  // only the full evaluation can tell, by design
            }
            Tcl_ResetResult(interp);
            int atLevelEnd = kiv::relvarObjConstraintEval(interp, c);
            if (fromChanges != holds || atLevelEnd != holds || (!holds && result() != full.value())) {
                ADD_FAILURE() << c->name << " after " << step << ": full " << holds << ", from changes "
                              << fromChanges << ", at level end " << atLevelEnd << "\n" << full.value();
                ++count;
            }
        }
        return count;
    }

    std::vector<Target> targets;
    std::vector<std::string *> names;
    long held = 0, violated = 0, unknown = 0;
};

TEST_F(IncrementalCheckTest, AgreesWithTheFullEvaluationOnRandomChanges)
{
    int failures = 0;
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        ASSERT_EQ(Tcl_Eval(interp, "relvar transaction begin"), TCL_OK) << result();
        for (int step = 0; step < 1500; ++step) {
            std::string script;
            switch (rng() % 20) {
            case 0:
                script = "catch {relvar transaction end}; relvar transaction begin";
                break;
            case 1:
                script = "relvar transaction rollback; relvar transaction begin";
                break;
            case 2:
            case 3:
                script = "relvar eval {" + randomCommand(rng) + "; " + randomCommand(rng) + "}";
                break;
            default:
                script = randomCommand(rng);
            }
            if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
                ++failures;
            }
            ASSERT_EQ(disagreements(std::to_string(seed) + "/" + std::to_string(step) + ": " + script), 0);
        }
        ASSERT_EQ(Tcl_Eval(interp, "relvar transaction rollback"), TCL_OK) << result();
    }
    // The sequences must reach both verdicts often, or they show nothing.
    EXPECT_GT(failures, 100);
    EXPECT_GT(held, 2000);
    EXPECT_GT(violated, 2000);
    // Whole-value changes happen, and the counts take over again after them:
    // the verdicts compared above stay in the majority.
    EXPECT_GT(unknown, 0);
    EXPECT_LT(unknown, (held + violated) / 2);
}

} // namespace

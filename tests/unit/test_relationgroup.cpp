// Ungroup and unwrap meeting nested values that cannot be read back as
// relations or tuples: scripts cannot store such a value (every nested value
// is checked on the way in), so the tuples here are filled through the C
// interface. And the four subcommands, failing ones included, leave no
// record behind.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <vector>

#include "kiv_relationgroup.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"

#include "kiv_test_support.h"

namespace {

using kivtest::form;
using kivtest::reportedCode;
using kivtest::reportedWords;

using Flatten = Kiv_Relation *(*)(Kiv_Relation *, const char *, Kiv_ErrorInfo *);

struct Case {
    const char *relation; // one readable tuple; a second gets `bad` as its nested value
    Flatten flatten;
    const char *bad;
};

TEST(RelationGroupTest, unreadableNestedValuesAreFormatErrors)
{
    ASSERT_TRUE(kivtest::tclReady);
    const char *grouped = "{a int s {Relation {x int}}} {{a 1 s {{x 1}}}}";
    const char *wrapped = "{a int s {Tuple {x int}}} {{a 1 s {x 1}}}";
    const Case cases[] = {
        {grouped, Kiv_RelationUngroup, "{x int} {{x 1}"},
        {grouped, Kiv_RelationUngroup, "{y int} {{y 1}}"},
        {grouped, Kiv_RelationUngroup, "{x int} {x 1}"},
        {wrapped, Kiv_RelationUnwrap, "{x int} {x"},
        {wrapped, Kiv_RelationUnwrap, "{y int} {y 1}"},
        {wrapped, Kiv_RelationUnwrap, "{x int} {x abc}"},
    };
    const long liveAtStart = Kiv_LiveAllocations();
    for (const Case &c : cases) {
        Tcl_Obj *source = Tcl_NewStringObj(c.relation, -1);
        Tcl_IncrRefCount(source);
        Kiv_Relation *parsed = nullptr;
        ASSERT_EQ(kiv::relationFromObj(nullptr, source, &parsed), TCL_OK) << c.relation;

        Kiv_Relation *relation = Kiv_RelationShallowCopy(parsed);
        Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
        tuple->values[0] = Tcl_NewIntObj(2);
        tuple->values[1] = Tcl_NewStringObj(c.bad, -1);
        Tcl_IncrRefCount(tuple->values[0]);
        Tcl_IncrRefCount(tuple->values[1]);
        ASSERT_EQ(Kiv_RelationPushBack(relation, tuple, nullptr), 1);

        const bool ungroup = c.flatten == Kiv_RelationUngroup;
        kiv::ErrorNote note(KIV_CMD_RELATION, ungroup ? KIV_OPT_UNGROUP : KIV_OPT_UNWRAP);
        EXPECT_EQ(c.flatten(relation, "s", note.get()), nullptr) << c.bad;
        EXPECT_EQ(reportedWords(note),
                  (std::vector<std::string>{"KIV", "relation", ungroup ? "ungroup" : "unwrap", "FORMAT_ERR", c.bad}));
        // The readable value is still one, and the flattening works once the bad tuple is gone.
        Kiv_RelationErase(relation, Kiv_RelationBegin(relation) + 1, Kiv_RelationEnd(relation));
        kiv::ErrorNote again(KIV_CMD_RELATION, KIV_OPT_NONE);
        Kiv_Relation *flat = c.flatten(relation, "s", again.get());
        ASSERT_NE(flat, nullptr) << reportedCode(again);
        EXPECT_EQ(form(flat), "{a int x int} {{a 1 x 1}}");

        Kiv_RelationDelete(flat);
        Kiv_RelationDelete(relation);
        Tcl_DecrRefCount(source);
    }
    EXPECT_EQ(Kiv_LiveAllocations(), liveAtStart) << "records left behind";
}

// Nested values made, flattened, printed and dropped release every record,
// and so do the failures, which are found before anything is built.
TEST(RelationGroupTest, droppedResultsReleaseEveryRecord)
{
    ASSERT_TRUE(kivtest::tclReady);
    const long start = Kiv_LiveAllocations();
    EXPECT_TRUE(kivtest::runsInOwnInterp(R"(
        namespace import ::kiv::relation
        for {set i 0} {$i < 20} {incr i} {
            set body {}
            for {set j 0} {$j < 30} {incr j} {
                lappend body [list a [expr {$j % 4}] b s$j c [expr {$j % 3}]]
            }
            set r [list {a int b string c int} $body]
            set g [relation group [relation group $r bc b c] n bc]
            set w [relation wrap [relation wrap $r bc c b] w bc]
            set u [relation ungroup [relation ungroup [list [relation heading $g] [relation body $g]] n] bc]
            set v [relation unwrap [relation unwrap $w w] bc]
            set s [string length $g][string length $w][string length $u][string length $v]
            set clash [relation create {b string s {Relation {b string}}} {b x s {{b y}}}]
            catch {relation ungroup $clash s}
            catch {relation group $r a b}
            catch {relation group $r n a b c}
            catch {relation wrap $r n b b}
            catch {relation unwrap [relation wrap $r b b] a}
            unset r g w u v s clash body
        }
    )"));
    EXPECT_EQ(Kiv_LiveAllocations(), start);
}

} // namespace

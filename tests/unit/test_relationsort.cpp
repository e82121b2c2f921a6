// The heap sort of tuple positions: its order by one and several
// attributes, the exact order in which it leaves tied tuples, the refusal
// of attributes that have no order, and the ordering keywords.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <vector>

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_relationsort.h"
#include "kiv_memory.h"

#include "kiv_test_support.h"

namespace {

// Each test turns a relation literal and a list of attribute names into a vector of tuple
// positions, then compares that vector with a fixed order or with the attribute comparison
// function. The shared helper resolves the names against the relation's heading, sorts, and frees
// the attribute vector; element k of its result is the position of the tuple that comes k-th. The
// helper sorts without asking whether the attributes have an order, so the refusal test calls that
// check itself. The keyword test needs no relation.
class RelationSortTest : public kivtest::InterpTest {
protected:
    // The sorted positions for the named attributes.
    std::vector<int> sorted(Kiv_Relation *relation, const char *names, int descending)
    {
        Kiv_IntVector *attrs = Kiv_TupleHeadingAttrsFromObj(relation->heading, interp, str(names));
        // ASSERT_NE cannot stand here, since its bare return does not compile in a function that
        // returns a value; hence the failure is recorded and null handled by hand.
        EXPECT_NE(attrs, nullptr);
        if (attrs == nullptr) {
            return {};
        }
        Kiv_IntVector *order = Kiv_RelationSort(relation, attrs, descending);
        Kiv_IntVectorDelete(attrs);
        return kivtest::take(order);
    }
};

using Order = std::vector<int>;

TEST_F(RelationSortTest, OrdersByTheAttributesInSignificanceOrder)
{
    Kiv_Relation *three = rel("{v int} {{v 3} {v 1} {v 2}}");
    EXPECT_EQ(sorted(three, "v", 0), (Order{1, 2, 0}));
    EXPECT_EQ(sorted(three, "v", 1), (Order{0, 2, 1}));
    // A heap pass over three tied tuples would give {1, 2, 0}, as the tie test shows, so an empty
    // attribute list has to come out without such reordering.
    EXPECT_EQ(sorted(three, "", 0), (Order{0, 1, 2})) << "no attributes: insertion order";

    Kiv_Relation *pairs = rel("{a int b string} {{a 1 b q} {a 0 b z} {a 1 b p} {a 0 b m} {a 10 b a}}");
    EXPECT_EQ(sorted(pairs, "a b", 0), (Order{3, 1, 2, 0, 4}));
    // Descending reverses every attribute, not just the first: a 10 leads, then within a 1 the
    // tuple with q (0) precedes p (2), and within a 0 z (1) precedes m (3).
    EXPECT_EQ(sorted(pairs, "a b", 1), (Order{4, 0, 2, 1, 3}));
    EXPECT_EQ(sorted(pairs, "b", 0), (Order{4, 3, 2, 0, 1}));

    EXPECT_EQ(sorted(rel("{v int} {}"), "v", 0), Order{});
    EXPECT_EQ(sorted(rel("{v int} {{v 5}}"), "v", 1), Order{0});
}

TEST_F(RelationSortTest, TiesComeOutAsTheHeapLeavesThem)
{
    // Swapping the heap's root to the end of a shrinking range gives these orders. Three ties: {0,
    // 1, 2} becomes {2, 1, 0}, then {1, 2, 0}. The sort is therefore not stable, and a change of
    // algorithm or sift order shows up here even if the result is still sorted.
    struct Case {
        const char *relation;
        int descending;
        Order expected;
    } cases[] = {
        {"{k int n int} {{k 7 n 0} {k 7 n 1}}", 0, {1, 0}},
        {"{k int n int} {{k 7 n 0} {k 7 n 1}}", 1, {1, 0}},
        {"{k int n int} {{k 7 n 0} {k 7 n 1} {k 7 n 2}}", 0, {1, 2, 0}},
        {"{k int n int} {{k 1 n 0} {k 0 n 1} {k 1 n 2} {k 0 n 3}}", 0, {1, 3, 2, 0}},
        {"{k int n int} {{k 1 n 0} {k 0 n 1} {k 1 n 2} {k 0 n 3}}", 1, {0, 2, 3, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sorted(rel(c.relation), "k", c.descending), c.expected)
            << c.relation << (c.descending ? " descending" : " ascending");
    }
}

// The sort reads the common types' values ahead; its order must be the one
// that the attribute's own comparison gives, empty values first.
TEST_F(RelationSortTest, OrderAgreesWithTheAttributeComparisonForEveryType)
{
    // Each relation holds one empty value. The wideInt row has both 64-bit limits, where comparing
    // by subtraction would overflow; in the boolean row n keeps tuples with an equal v, such as
    // yes and true, distinct.
    const char *relations[] = {
        "{v int} {{v 10} {v {}} {v -5} {v 0x10} {v 4294967295} {v 3}}",
        "{v long} {{v 4294967296} {v -1} {v {}} {v 0}}",
        "{v wideInt} {{v 9223372036854775807} {v {}} {v -9223372036854775808} {v 7}}",
        "{v double} {{v 1e300} {v -0.5} {v {}} {v 2} {v 1.5} {v -1e-300}}",
        "{v boolean n int} {{v yes n 0} {v {} n 1} {v off n 2} {v true n 3} {v 0 n 4}}",
        "{v string} {{v b} {v {}} {v ab} {v a} {v B}}",
        "{v list} {{v {b c}} {v {}} {v {a  b}} {v {a b}}}",
        "{v bytearray} {{v abc} {v {}} {v ab} {v b}}",
    };
    for (const char *text : relations) {
        Kiv_Relation *r = rel(text);
        ASSERT_NE(r, nullptr) << text;
        Kiv_Attribute *attr = Kiv_TupleHeadingFetch(r->heading, 0);
        for (int descending = 0; descending < 2; ++descending) {
            Order order = sorted(r, "v", descending);
            // Stopping here on a wrong size also protects the indexing below, which reads the
            // first or last element.
            ASSERT_EQ(order.size(), static_cast<size_t>(Kiv_RelationCardinality(r)));
            for (size_t k = 0; k + 1 < order.size(); ++k) {
                // Checking neighbours is enough for a consistent comparison, and ties pass in both
                // directions, so this test does not fix the order of equal values.
                int c = Kiv_AttributeValueCompare(attr, Kiv_RelationBegin(r)[order[k]]->values[0],
                                                  Kiv_RelationBegin(r)[order[k + 1]]->values[0]);
                EXPECT_TRUE(descending ? c >= 0 : c <= 0) << text << " at " << k;
            }
            EXPECT_EQ(Tcl_GetString(Kiv_RelationBegin(r)[order[descending ? order.size() - 1 : 0]]->values[0]),
                      std::string())
                << text;
        }
    }
}

TEST_F(RelationSortTest, AttributesWithoutOrderAreRefusedBeforeSorting)
{
    Kiv_Relation *r = rel("{a int t {Tuple {x int}} r {Relation {y int}}} "
                          "{{a 2 t {x 1} r {}} {a 1 t {x 2} r {{y 1}}}}");
    // On refusal, text is the name of the attribute without an order, whether it stands last ("a
    // t") or first ("r a").
    struct Case {
        const char *names;
        int ok;
        const char *text;
    } cases[] = {
        {"a", 1, nullptr},
        {"a t", 0, "t"},
        {"r a", 0, "r"},
    };
    for (const Case &c : cases) {
        Kiv_IntVector *attrs = Kiv_TupleHeadingAttrsFromObj(r->heading, interp, str(c.names));
        ASSERT_NE(attrs, nullptr);
        kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_LIST);
        EXPECT_EQ(Kiv_RelationSortCheck(r->heading, attrs, note.get()), c.ok) << c.names;
        if (!c.ok) {
            EXPECT_EQ(note.get()->errorCode, KIV_ERR_BAD_RANK_TYPE);
            EXPECT_STREQ(Tcl_DStringValue(&note.get()->param), c.text);
        }
        Kiv_IntVectorDelete(attrs);
    }
    // Unchecked, such attributes compare equal rather than stop the process.
    EXPECT_EQ(sorted(r, "t", 0), (Order{1, 0}));
    // The tie on r passes the decision to a, whose values 2 and 1 put position 1 first.
    EXPECT_EQ(sorted(r, "r a", 0), (Order{1, 0}));
}

TEST_F(RelationSortTest, OrderingKeywordsAcceptUniqueAbbreviations)
{
    // A lone "-" begins both keywords and is thus ambiguous; "ascending" lacks the dash.
    struct Case {
        const char *word;
        int code, descending;
    } cases[] = {
        {"-ascending", TCL_OK, 0},
        {"-desc", TCL_OK, 1},
        {"-", TCL_ERROR, -1},
        {"ascending", TCL_ERROR, -1},
    };
    for (const Case &c : cases) {
        // Neither valid result is -1, so finding it afterwards proves that a refused word leaves
        // the output untouched.
        int descending = -1;
        EXPECT_EQ(Kiv_RelationSortGetOrdering(interp, str(c.word), &descending), c.code) << c.word;
        EXPECT_EQ(descending, c.descending) << c.word;
        if (c.code == TCL_ERROR) {
            EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("ordering"), std::string::npos);
        }
    }
}

} // namespace

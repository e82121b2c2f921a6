// Join maps: refusal codes of attribute pairs, growth, the flag and counter
// maps over tuple pairs, matching sets and sorting.
#include <gtest/gtest.h>

#include <tcl.h>

#include <climits>
#include <utility>
#include <vector>

#include "kiv_joinmap.h"
#include "kiv_memory.h"
#include "kiv_vector.h"

#include "kiv_test_support.h"

namespace {

using kivtest::elements;
using kivtest::take;
using Pairs = std::vector<std::pair<int, int>>;

// Copies the attribute pairs from begin to end in storage order, so a comparison with a literal
// list checks the order of the pairs as well as their values.
Pairs attrPairs(const Kiv_JoinMap *map)
{
    Pairs out;
    for (const Kiv_JoinMapElement *e = Kiv_JoinMapAttrBegin(map); e != Kiv_JoinMapAttrEnd(map); ++e) {
        out.emplace_back(e->m[0], e->m[1]);
    }
    return out;
}

// Owns one map per test.
class JoinMapTest : public kivtest::LeakCheckTest {
protected:
    void SetUp() override
    {
        LeakCheckTest::SetUp();
        map = Kiv_JoinMapNew(0, 0);
    }
    void TearDown() override
    {
        Kiv_JoinMapDelete(map);
        LeakCheckTest::TearDown();
    }

    Kiv_JoinMap *map = nullptr;
};

TEST_F(JoinMapTest, AddAttrMappingRefusesReusedPositions)
{
    ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, 1, 5), 0);
    struct Case {
        int a, b, result;
    };
    const Case cases[] = {
        {1, 2, 1},  // side 0 already used
        {3, 5, 2},  // side 1 already used
        {1, 5, 1},  // both: side 0 is tested first
    };
    // A refusal must store nothing: after each of the three cases the map still holds just (1, 5).
    for (const Case &c : cases) {
        EXPECT_EQ(Kiv_JoinMapAddAttrMapping(map, c.a, c.b), c.result) << c.a << "," << c.b;
        EXPECT_EQ(attrPairs(map), (Pairs{{1, 5}})) << c.a << "," << c.b;
    }
    ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, 3, 4), 0);
    // The first conflicting pair decides: (1, 5) clashes on side 1 before
    // (3, 4) clashes on side 0.
    EXPECT_EQ(Kiv_JoinMapAddAttrMapping(map, 3, 5), 2);
    EXPECT_EQ(attrPairs(map), (Pairs{{1, 5}, {3, 4}}));
}

// The growth formula itself belongs to the vectors (test_vector.cpp); here
// only what a caller sees: pairs stay in order as the map grows, and
// storage that was reserved is filled in place.
TEST_F(JoinMapTest, PairsStayInOrderAsTheMapGrows)
{
    Pairs expectedAttrs, expectedTuples;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, i, i + 100), 0);
        Kiv_JoinMapElement *e = Kiv_JoinMapAddTupleMapping(map, i, 0);
        EXPECT_EQ(e, Kiv_JoinMapTupleEnd(map) - 1);
        EXPECT_EQ(e->m[0], i);
        expectedAttrs.emplace_back(i, i + 100);
        expectedTuples.emplace_back(i, 0);
    }
    EXPECT_EQ(attrPairs(map), expectedAttrs);
    Pairs tuples;
    for (const Kiv_JoinMapElement *e = Kiv_JoinMapTupleBegin(map); e != Kiv_JoinMapTupleEnd(map); ++e) {
        tuples.emplace_back(e->m[0], e->m[1]);
    }
    EXPECT_EQ(tuples, expectedTuples);

    Kiv_JoinMapTupleReserve(map, 100);
    // The address is taken after the reserve, which may itself move the 40 elements. The 60 adds
    // that follow fill the map to exactly the reserved 100.
    const Kiv_JoinMapElement *first = Kiv_JoinMapTupleBegin(map);
    for (int i = 40; i < 100; ++i) {
        Kiv_JoinMapAddTupleMapping(map, i, 1);
    }
    EXPECT_EQ(Kiv_JoinMapTupleBegin(map), first) << "reserved room is filled without moving";
    EXPECT_EQ(Kiv_JoinMapTupleSize(map), 100);
}

TEST_F(JoinMapTest, RefusedAttrMappingLeavesTheMapUsable)
{
    ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, 0, 0), 0);
    EXPECT_EQ(Kiv_JoinMapAddAttrMapping(map, 0, 1), 1);
    EXPECT_EQ(Kiv_JoinMapAttrSize(map), 1);
    ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, 1, 1), 0);
    EXPECT_EQ(attrPairs(map), (Pairs{{0, 0}, {1, 1}}));
}

TEST_F(JoinMapTest, MapsOverNoTuplePairs)
{
    // A 1 in the flag map marks a tuple that no pair uses, so with no pairs all three flags are 1.
    EXPECT_EQ(take(Kiv_JoinMapTupleMap(map, 0, 3)), (std::vector<int>{1, 1, 1}));
    // The counters start at 4 to show that the call adds to what it finds and does not reset it;
    // with no pairs it adds nothing and returns 0.
    Kiv_IntVector *counts = Kiv_IntVectorNew(3, 4);
    EXPECT_EQ(Kiv_JoinMapTupleCounts(map, 1, counts), 0);
    EXPECT_EQ(take(counts), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(take(Kiv_JoinMapMatchingTupleSet(map, 0, 0)), std::vector<int>{});
}

TEST_F(JoinMapTest, TupleFlagsAndCountsPerSide)
{
    Kiv_JoinMapAddTupleMapping(map, 0, 2);
    Kiv_JoinMapAddTupleMapping(map, 0, 1);
    Kiv_JoinMapAddTupleMapping(map, 3, 2);
    // The pairs are (0, 2), (0, 1) and (3, 2). Side 0 uses tuples 0 and 3, which gives flags 0 1 1
    // 0; side 1 uses 1 and 2, which gives 1 0 0 1.
    EXPECT_EQ(take(Kiv_JoinMapTupleMap(map, 0, 4)), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(take(Kiv_JoinMapTupleMap(map, 1, 4)), (std::vector<int>{1, 0, 0, 1}));

    Kiv_IntVector *counts = Kiv_IntVectorNew(4, 0);
    // The return value is the number of pairs counted, 3, not the number of distinct tuples. Tuple
    // 0 occurs twice on side 0, tuple 3 once.
    EXPECT_EQ(Kiv_JoinMapTupleCounts(map, 0, counts), 3);
    EXPECT_EQ(elements(counts), (std::vector<int>{2, 0, 0, 1}));
    EXPECT_EQ(Kiv_JoinMapTupleCounts(map, 1, counts), 3);  // adds on top
    EXPECT_EQ(take(counts), (std::vector<int>{2, 1, 2, 1}));
}

TEST_F(JoinMapTest, AttrFlagsMarkMappedPositions)
{
    Kiv_JoinMapAddAttrMapping(map, 2, 0);
    Kiv_JoinMapAddAttrMapping(map, 0, 3);
    // Mapped positions hold 0 and free ones 1, as in the tuple flags. Side 0 uses 2 and 0, leaving
    // position 1; side 1 uses 0 and 3, leaving 1, 2 and 4.
    EXPECT_EQ(take(Kiv_JoinMapAttrMap(map, 0, 3)), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(take(Kiv_JoinMapAttrMap(map, 1, 5)), (std::vector<int>{0, 1, 1, 0, 1}));
}

TEST_F(JoinMapTest, MatchingTupleSetListsEachPartnerOnce)
{
    const Pairs tuples = {{0, 4}, {1, 4}, {0, 2}, {0, 4}, {2, 0}, {0, 2}};
    for (const auto &t : tuples) {
        Kiv_JoinMapAddTupleMapping(map, t.first, t.second);
    }
    // The partners of tuple 0 on side 0 are 4, 2, 4, 2 in pair order. Repeats are dropped and
    // first-seen order is kept, giving 4 2.
    EXPECT_EQ(take(Kiv_JoinMapMatchingTupleSet(map, 0, 0)), (std::vector<int>{4, 2}));
    EXPECT_EQ(take(Kiv_JoinMapMatchingTupleSet(map, 1, 4)), (std::vector<int>{0, 1}));
    EXPECT_EQ(take(Kiv_JoinMapMatchingTupleSet(map, 1, 3)), std::vector<int>{});
}

TEST_F(JoinMapTest, SortAttrThenGetAttr)
{
    // Extremes: a subtracting comparator would overflow on these.
    const Pairs pairs = {{5, INT_MAX}, {1, -3}, {INT_MAX, INT_MIN}, {INT_MIN, 0}};
    for (const auto &p : pairs) {
        ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, p.first, p.second), 0);
    }
    EXPECT_EQ(take(Kiv_JoinMapGetAttr(map, 0)), (std::vector<int>{5, 1, INT_MAX, INT_MIN}));

    // Whole pairs move when one side is sorted: ordering side 1 as INT_MIN, -3, 0, INT_MAX carries
    // side 0 along as INT_MAX, 1, INT_MIN, 5.
    Kiv_JoinMapSortAttr(map, 1);
    EXPECT_EQ(take(Kiv_JoinMapGetAttr(map, 1)), (std::vector<int>{INT_MIN, -3, 0, INT_MAX}));
    EXPECT_EQ(take(Kiv_JoinMapGetAttr(map, 0)), (std::vector<int>{INT_MAX, 1, INT_MIN, 5}));

    Kiv_JoinMapSortAttr(map, 0);
    EXPECT_EQ(attrPairs(map), (Pairs{{INT_MIN, 0}, {1, -3}, {5, INT_MAX}, {INT_MAX, INT_MIN}}));
}

TEST_F(JoinMapTest, FindAttrLooksUpEitherSide)
{
    Kiv_JoinMapAddAttrMapping(map, 0, 2);
    Kiv_JoinMapAddAttrMapping(map, 3, 1);
    // The side argument says where to search, and the result is the partner on the other side: 3
    // on side 0 gives 1. Position 2 exists only on side 1, so searching side 0 for it gives -1.
    EXPECT_EQ(Kiv_JoinMapFindAttr(map, 0, 3), 1);
    EXPECT_EQ(Kiv_JoinMapFindAttr(map, 1, 2), 0);
    EXPECT_EQ(Kiv_JoinMapFindAttr(map, 0, 2), -1);
    EXPECT_EQ(Kiv_JoinMapFindAttr(map, 1, 3), -1);
}

} // namespace

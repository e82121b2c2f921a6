// The join family at the relation level: the order of tuple pairs and join
// results, semijoin and semiminus as a partition, compose dropping repeats,
// times and divide with their refusals, the "-using" parser, and that every
// record made along the way is released.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <utility>
#include <vector>

#include "kiv_relationcmd.h"
#include "kiv_relationjoin.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"

#include "kiv_test_support.h"

namespace {

using kivtest::form;

// Owns the join maps the tests make: one map may serve several operations, so each made through
// pairs or natural is kept in maps until TearDown.
class RelationJoinTest : public kivtest::InterpTest {
protected:
    void TearDown() override
    {
        // Maps go before the base fixture tears down, since that is where records still alive are
        // checked.
        for (Kiv_JoinMap *map : maps) {
            Kiv_JoinMapDelete(map);
        }
        InterpTest::TearDown();
    }

    // An empty map holding the given attribute pairs.
    Kiv_JoinMap *pairs(std::initializer_list<std::pair<int, int>> attrPairs)
    {
        Kiv_JoinMap *map = Kiv_JoinMapNew(0, 0);
        maps.push_back(map);
        for (const auto &p : attrPairs) {
            EXPECT_EQ(Kiv_JoinMapAddAttrMapping(map, p.first, p.second), 0);
        }
        return map;
    }

    // The map with the natural pairs of r1 and r2.
    Kiv_JoinMap *natural(Kiv_Relation *r1, Kiv_Relation *r2)
    {
        Kiv_JoinMap *map = pairs({});
        // Adds attribute pairs only, those equal in both name and type; the tuple pairs stay
        // empty.
        Kiv_TupleHeadingCommonAttributes(r1->heading, r2->heading, map);
        return map;
    }

    // Copies the tuple pairs in stored order, so comparing vectors checks the order too. m[0] is a
    // tuple's position in the first relation, m[1] in the second.
    static std::vector<std::pair<int, int>> tuplePairs(Kiv_JoinMap *map)
    {
        std::vector<std::pair<int, int>> out;
        for (Kiv_JoinMapElement *e = Kiv_JoinMapTupleBegin(map); e != Kiv_JoinMapTupleEnd(map); ++e) {
            out.emplace_back(e->m[0], e->m[1]);
        }
        return out;
    }

    // Notes the operation's error in a fresh note and gives back its error
    // code list, "OK" when nothing was noted.
    template <class Op>
    static std::string noted(Op op)
    {
        // KIV_OPT_NONE gives the word NONE in the codes expected below. The op itself checks for a
        // null result, so one call covers both the return value and the noted error.
        kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_NONE);
        op(note.get());
        return kivtest::reportedCode(note);
    }

    std::vector<Kiv_JoinMap *> maps;
};

// b 10 stands twice on both sides, b 20 only in the first and b 30 only in the second, so a join
// on b forms a two by two group and drops a tuple from each operand.
const char aRel[] = "{a int b int} {{a 1 b 10} {a 2 b 20} {a 3 b 10}}";
const char bRel[] = "{b int c string} {{b 10 c x} {b 30 c z} {b 10 c y}}";

TEST_F(RelationJoinTest, FindJoinTuplesAppendsPairsInProbeOrder)
{
    Kiv_Relation *a = rel(aRel);
    Kiv_Relation *b = rel(bRel);

    // Pairs attribute 1 of a with attribute 0 of b. The pair 9, 9 names no real tuples; it shows
    // that the search appends to the map without clearing it.
    Kiv_JoinMap *onB = pairs({{1, 0}});
    Kiv_JoinMapAddTupleMapping(onB, 9, 9);
    Kiv_RelationFindJoinTuples(a, b, onB);
    std::vector<std::pair<int, int>> expected = {{9, 9}, {0, 0}, {0, 2}, {2, 0}, {2, 2}};
    EXPECT_EQ(tuplePairs(onB), expected);

    // No attribute pairs: every tuple of r2 matches every tuple of r1.
    Kiv_JoinMap *none = pairs({});
    Kiv_RelationFindJoinTuples(b, a, none);
    EXPECT_EQ(Kiv_JoinMapTupleSize(none), 9);
    // The first relation is the outer loop, so position 3 = 1 * 3 + 0 is the first pair of its
    // second tuple.
    EXPECT_EQ(tuplePairs(none)[3], std::make_pair(1, 0));

    Kiv_JoinMap *empty = pairs({{1, 0}});
    Kiv_RelationFindJoinTuples(rel("{a int b int} {}"), b, empty);
    EXPECT_EQ(Kiv_JoinMapTupleSize(empty), 0);
}

TEST_F(RelationJoinTest, JoinBuildsOnItsOwnHeadingAndSharesTheValues)
{
    Kiv_Relation *a = rel(aRel);
    Kiv_Relation *b = rel(bRel);
    Kiv_Relation *j = own(Kiv_RelationJoin(a, b, natural(a, b), nullptr));
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(form(j), "{a int b int c string} {{a 1 b 10 c x} {a 1 b 10 c y} {a 3 b 10 c x} {a 3 b 10 c y}}");
    Kiv_Tuple *first = *Kiv_RelationBegin(j);
    EXPECT_EQ(first->heading, j->heading);
    // The result points at the operands' own Tcl values. The second b is dropped from the heading,
    // so c moves from position 1 in b to 2 in the result.
    EXPECT_EQ(first->values[0], (*Kiv_RelationBegin(a))->values[0]);
    EXPECT_EQ(first->values[2], (*Kiv_RelationBegin(b))->values[1]);

    // Same name, other type: not paired, so the result would hold a twice.
    Kiv_Relation *s = rel("{a string} {{a 1}}");
    EXPECT_EQ(noted([&](Kiv_ErrorInfo *e) { EXPECT_EQ(Kiv_RelationJoin(a, s, natural(a, s), e), nullptr); }),
              "KIV relation NONE DUPLICATE_ATTR a");
}

TEST_F(RelationJoinTest, SemiJoinAndSemiMinusPartitionTheSecondOperand)
{
    Kiv_Relation *a = rel(aRel);
    Kiv_Relation *b = rel("{b int c string} {{b 30 c z} {b 20 c w} {b 10 c x} {b 10 c y}}");
    Kiv_JoinMap *map = natural(a, b);
    // The b values of a are 10, 20, 10, so tuples 2 and 3 of b match twice, yet the semijoin holds
    // them once.
    Kiv_Relation *in = own(Kiv_RelationSemiJoin(a, b, map));
    Kiv_Relation *out = own(Kiv_RelationSemiMinus(a, b, map));
    EXPECT_EQ(Kiv_JoinMapTupleSize(map), 0) << "the map's tuple pairs are left alone";

    // In the order in which walking a first matches them; the tuples are b's own.
    EXPECT_EQ(form(in), "{b int c string} {{b 10 c x} {b 10 c y} {b 20 c w}}");
    EXPECT_EQ(form(out), "{b int c string} {{b 30 c z}}");
    EXPECT_EQ(in->heading, b->heading);
    EXPECT_EQ(*Kiv_RelationBegin(in), Kiv_RelationBegin(b)[2]);
    EXPECT_EQ(*Kiv_RelationBegin(out), Kiv_RelationBegin(b)[0]);

    // The map still fits, because this relation has the same heading as a.
    Kiv_Relation *none = rel("{a int b int} {}");
    Kiv_Relation *noneIn = own(Kiv_RelationSemiJoin(none, b, map));
    Kiv_Relation *noneOut = own(Kiv_RelationSemiMinus(none, b, map));
    EXPECT_EQ(Kiv_RelationCardinality(noneIn), 0);
    EXPECT_EQ(form(noneOut), form(b));
}

TEST_F(RelationJoinTest, ComposeKeepsEachCombinationOnce)
{
    Kiv_Relation *p = rel("{a int b int} {{a 1 b 1} {a 1 b 2} {a 2 b 2}}");
    Kiv_Relation *q = rel("{b int c int} {{b 1 c 5} {b 2 c 5} {b 2 c 6}}");
    // The join gives five pairs: a 1 reaches c 5 through b 1 and again through b 2. Without b
    // those two are the same tuple, so four remain.
    Kiv_Relation *c = own(Kiv_RelationCompose(p, q, natural(p, q), nullptr));
    EXPECT_EQ(form(c), "{a int c int} {{a 1 c 5} {a 1 c 6} {a 2 c 5} {a 2 c 6}}");

    Kiv_Relation *clash = rel("{b int a int} {}");
    // Only b is paired by hand, so a stays on both sides and collides. With no tuples in clash,
    // the headings alone decide the refusal.
    EXPECT_EQ(noted([&](Kiv_ErrorInfo *e) { EXPECT_EQ(Kiv_RelationCompose(p, clash, pairs({{1, 0}}), e), nullptr); }),
              "KIV relation NONE DUPLICATE_ATTR a");
}

TEST_F(RelationJoinTest, TimesIsRowMajorAndRefusesSharedNames)
{
    Kiv_Relation *x = rel("{x int} {{x 7} {x 8}}");
    Kiv_Relation *y = rel("{y int} {{y 1} {y 2}}");
    EXPECT_EQ(form(own(Kiv_RelationTimes(x, y))), "{x int y int} {{x 7 y 1} {x 7 y 2} {x 8 y 1} {x 8 y 2}}");
    // An empty operand still gives the full heading. The next call is refused although the two x
    // attributes differ in type.
    EXPECT_EQ(form(own(Kiv_RelationTimes(x, rel("{y int} {}")))), "{x int y int} {}");
    EXPECT_EQ(Kiv_RelationTimes(x, rel("{x string} {}")), nullptr);
}

TEST_F(RelationJoinTest, DivideKeepsTuplesPairedWithTheWholeDivisor)
{
    Kiv_Relation *suppliers = rel("{s string} {{s s1} {s s2} {s s3}}");
    Kiv_Relation *parts = rel("{p string} {{p p1} {p p2}}");
    Kiv_Relation *supplies =
        rel("{p string s string} {{s s1 p p1} {s s1 p p2} {s s2 p p1} {s s3 p p2} {s s3 p p1} {s s4 p p1}}");
    // s1 and s3 are paired with both parts, s2 lacks p2, and s4 is not in the dividend. The
    // mediator has p before s, so its attributes must be matched by name, not by position. With an
    // empty divisor nothing can be lacking, so every dividend tuple stays.
    Kiv_Relation *q = own(Kiv_RelationDivide(suppliers, parts, supplies, nullptr));
    EXPECT_EQ(form(q), "{s string} {{s s1} {s s3}}");
    EXPECT_EQ(*Kiv_RelationBegin(q), *Kiv_RelationBegin(suppliers)) << "dividend tuples are shared";
    EXPECT_EQ(form(own(Kiv_RelationDivide(suppliers, rel("{p string} {}"), supplies, nullptr))),
              "{s string} {{s s1} {s s2} {s s3}}");

    // The mediator must have exactly the attributes of dividend and divisor together. In the last
    // row s string and s int count as disjoint, and the mediator has the right number of
    // attributes but t in place of s int, so a count alone would not find the error.
    struct Refusal {
        Kiv_Relation *dividend, *divisor, *mediator;
        const char *code;
    } refusals[] = {
        {suppliers, suppliers, supplies, "KIV relation NONE NOT_DISJOINT {while computing quotient}"},
        {suppliers, parts, rel("{s string} {}"), "KIV relation NONE NOT_UNION {while computing quotient}"},
        {suppliers, parts, rel("{s string p string q int} {}"), "KIV relation NONE NOT_UNION {while computing quotient}"},
        {suppliers, rel("{s int} {}"), rel("{s string t int} {}"), "KIV relation NONE NOT_UNION {while computing quotient}"},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(noted([&](Kiv_ErrorInfo *e) {
                      EXPECT_EQ(Kiv_RelationDivide(r.dividend, r.divisor, r.mediator, e), nullptr);
                  }),
                  r.code);
    }
}

TEST_F(RelationJoinTest, ParseJoinArgsConsumesOnlyAUsingList)
{
    Kiv_Relation *a = rel(aRel);
    Kiv_Relation *b = rel(bRel);
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_SEMIJOIN);

    Tcl_Obj *const withUsing[] = {str("-using"), str("a b"), str("next")};
    int objc = 3;
    Tcl_Obj *const *objv = withUsing;
    Kiv_JoinMap *map = pairs({});
    // The option and its list are consumed, so objc goes from 3 to 1. The first name of "a b" is
    // looked up in a, the second in b; both are at position 0.
    ASSERT_EQ(Kiv_RelationObjParseJoinArgs(interp, &objc, &objv, a, b, map, note.get()), TCL_OK);
    EXPECT_EQ(objc, 1);
    EXPECT_EQ(objv, withUsing + 2);
    EXPECT_EQ(Kiv_JoinMapFindAttr(map, 0, 0), 0);

    // Anything but the exact word leaves the arguments and pairs naturally.
    objv = withUsing + 1;
    objc = 2;
    Kiv_JoinMap *nat = pairs({});
    ASSERT_EQ(Kiv_RelationObjParseJoinArgs(interp, &objc, &objv, a, b, nat, note.get()), TCL_OK);
    EXPECT_EQ(objc, 2);
    EXPECT_EQ(Kiv_JoinMapAttrSize(nat), 1);
    EXPECT_EQ(Kiv_JoinMapFindAttr(nat, 0, 1), 0);

    // Without the handler's words the usage names the command in full.
    objv = withUsing;
    objc = 1;
    EXPECT_EQ(Kiv_RelationObjParseJoinArgs(interp, &objc, &objv, a, b, pairs({}), note.get()), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "wrong # args: should be \"::kiv::relation semijoin relation1 relation2 ?-using joinAttrs?\"");

    // The name b exists in the first relation, but nope is not in the second. On failure the
    // arguments stay unconsumed.
    Tcl_Obj *const unknown[] = {withUsing[0], str("b nope")};
    objv = unknown;
    objc = 2;
    EXPECT_EQ(Kiv_RelationObjParseJoinArgs(interp, &objc, &objv, a, b, pairs({}), note.get()), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unknown attribute name, \"nope\"");
    EXPECT_EQ(errorCode(), "KIV relation semijoin UNKNOWN_ATTR nope");
    EXPECT_EQ(objc, 2);
}

} // namespace

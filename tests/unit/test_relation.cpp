// Relation values: pushes, lookups, erasure and update through the tuple
// index, the set operators and comparisons, projection, renaming, the
// attribute index, the exact string forms, and that dropping relations
// releases every record they made.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <vector>

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tupleobj.h"

#include "kiv_test_support.h"

namespace {

using kivtest::elements;
using kivtest::form;
using kivtest::intVector;
using kivtest::takeText;

// The helpers differ in who holds the result: tuple gives a record nobody holds yet, for a push or
// an update to take over, while probe gives one held by an object, for a lookup that takes nothing
// over. After a change, expectIndexConsistent shows that tuple vector and index still agree.
class RelationTest : public kivtest::InterpTest {
protected:
    // A private copy that a test may change in place.
    Kiv_Relation *mutableRel(const char *text) { return own(Kiv_RelationDup(rel(text))); }

    // A fresh tuple (reference count 0) on the heading from a name-value list.
    Kiv_Tuple *tuple(Kiv_TupleHeading *heading, const char *nvList)
    {
        // Nothing holds the new tuple, so the caller must hand it to a push, to a successful
        // update or to Kiv_TupleDelete.
        Kiv_Tuple *t = Kiv_TupleNew(heading);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns a pointer.
        EXPECT_EQ(Kiv_TupleSetFromObj(t, interp, str(nvList), nullptr), TCL_OK) << Tcl_GetStringResult(interp);
        return t;
    }

    // A tuple held by a kept "Tuple" object, for lookups.
    Kiv_Tuple *probe(Kiv_TupleHeading *heading, const char *nvList)
    {
        Kiv_Tuple *t = tuple(heading, nvList);
        keep(Kiv_TupleObjNew(t));
        return t;
    }

    static std::string body(Kiv_Relation *relation) { return takeText(Kiv_RelationValueStringOf(relation)); }

    // The relation {a int} of the values 0 to 19.
    static std::string twentyInts()
    {
        std::string text = "{a int} {";
        for (int i = 0; i < 20; ++i) {
            text += "{a " + std::to_string(i) + "} ";
        }
        return text + "}";
    }

    // The first value of each tuple, in vector order.
    static std::string firstValues(Kiv_Relation *relation)
    {
        std::string got;
        for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
            got += (got.empty() ? "" : " ") + std::string(Tcl_GetString((*it)->values[0]));
        }
        return got;
    }

    // Every tuple is found at its own slot.
    static void expectIndexConsistent(Kiv_Relation *relation)
    {
        // Equal counts rule out stale entries, which the loop below cannot notice because it looks
        // up just the tuples still in the vector.
        EXPECT_EQ(relation->index.numEntries, Kiv_RelationCardinality(relation));
        for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
            EXPECT_EQ(Kiv_RelationFind(relation, *it, nullptr), it);
            // At least two, not exactly two: the slot and the index entry hold one reference
            // apiece, and a tuple shared with another relation has more.
            EXPECT_EQ((*it)->refCount >= 2, true);
        }
    }
};

TEST_F(RelationTest, PushBackKeepsOneTupleOfEachValueAndConsumesFreshDuplicates)
{
    Kiv_Relation *r = mutableRel("{a int b string} {}");
    EXPECT_EQ(Kiv_RelationPushBack(r, tuple(r->heading, "a 1 b x"), nullptr), 1);

    // Equal under the attribute types: 0x1 is the int 1.
    long before = Kiv_LiveAllocations();
    Kiv_Tuple *dup = tuple(r->heading, "b x a 0x1");
    // PushBack takes over a fresh tuple in either case: it returns 1 and stores it, or returns 0
    // and destroys it. The caller must not touch dup after this call.
    EXPECT_EQ(Kiv_RelationPushBack(r, dup, nullptr), 0);
    EXPECT_EQ(Kiv_LiveAllocations(), before) << "a refused fresh tuple must be destroyed";

    // A tuple whose heading lists the attributes in another order is stored
    // as a copy in the relation's own order.
    Kiv_Relation *other = rel("{b string a int} {{b y a 2}}");
    // The map lets a tuple laid out as b, a be read in r's order a, b. Passing a null map, as
    // above, is for tuples that already follow r's order.
    Kiv_IntVector *map = Kiv_TupleHeadingNewOrderMap(r->heading, other->heading);
    ASSERT_NE(map, nullptr);
    Kiv_Tuple *foreign = *Kiv_RelationBegin(other);
    int refsBefore = foreign->refCount;
    EXPECT_EQ(Kiv_RelationPushBack(r, foreign, map), 1);
    EXPECT_EQ(foreign->refCount, refsBefore) << "the reordered copy is stored, not the caller's tuple";
    EXPECT_EQ(Kiv_RelationPushBack(r, foreign, map), 0);
    Kiv_IntVectorDelete(map);

    EXPECT_EQ(form(r), "{a int b string} {{a 1 b x} {a 2 b y}}");
    expectIndexConsistent(r);
    for (Kiv_RelationIter it = Kiv_RelationBegin(r); it != Kiv_RelationEnd(r); ++it) {
        EXPECT_EQ((*it)->refCount, 2) << "one reference for the slot, one for the index entry";
    }

    // Degree 0: the empty tuple equals every other empty tuple.
    Kiv_Relation *dee = mutableRel("{} {}");
    EXPECT_EQ(Kiv_RelationPushBack(dee, Kiv_TupleNew(dee->heading), nullptr), 1);
    EXPECT_EQ(Kiv_RelationPushBack(dee, Kiv_TupleNew(dee->heading), nullptr), 0);
    EXPECT_EQ(Kiv_RelationCardinality(dee), 1);
}

TEST_F(RelationTest, FindLooksUpByValueWhateverTheAttributeOrder)
{
    Kiv_Relation *r = rel("{a int b string} {{a 1 b x} {a 2 b y}}");
    Kiv_Relation *other = rel("{b string a int} {{b y a 2} {b z a 3}}");
    Kiv_IntVector *map = Kiv_TupleHeadingNewOrderMap(r->heading, other->heading);
    EXPECT_EQ(Kiv_RelationFind(r, Kiv_RelationBegin(other)[0], map), Kiv_RelationBegin(r) + 1);
    EXPECT_EQ(Kiv_RelationFind(r, Kiv_RelationBegin(other)[1], map), Kiv_RelationEnd(r));
    Kiv_IntVectorDelete(map);

    EXPECT_EQ(Kiv_RelationFind(r, probe(r->heading, "a 0x1 b x"), nullptr), Kiv_RelationBegin(r));
}

TEST_F(RelationTest, EraseKeepsOrderAndRenumbersTheIndex)
{
    // Both ways of renumbering: few tuples after the range, and many.
    struct Case {
        // The range is half-open: 1, 3 removes positions 1 and 2, while 5, 20 removes the tail,
        // and 7, 7 is empty and changes nothing.
        int first, last;
        const char *remaining;
    } cases[] = {
        {1, 3, "0 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
        {18, 19, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 19"},
        {0, 1, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
        {5, 20, "0 1 2 3 4"},
        {7, 7, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
    };
    for (const Case &c : cases) {
        Kiv_Relation *r = mutableRel(twentyInts().c_str());
        Kiv_RelationIter first = Kiv_RelationBegin(r) + c.first;
        // The returned iterator equals first because the tuples behind the range move down into
        // the gap; when the tail is erased it is the new end.
        EXPECT_EQ(Kiv_RelationErase(r, first, Kiv_RelationBegin(r) + c.last), first);
        EXPECT_EQ(firstValues(r), c.remaining) << "erase [" << c.first << ", " << c.last << ")";
        expectIndexConsistent(r);
    }
}

TEST_F(RelationTest, EraseUnindexedAtTakesAPositionSetInOnePass)
{
    // Positions count in the vector as it was before the call, so removing 2 does not shift the
    // meaning of 9. The sets are listed in ascending order and without repeats.
    struct Case {
        std::initializer_list<int> positions;
        const char *remaining;
    } cases[] = {
        {{17, 19}, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 18"},
        {{2, 9}, "0 1 3 4 5 6 7 8 10 11 12 13 14 15 16 17 18 19"},
        {{0}, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
        {{0, 1, 2, 3, 10, 19}, "4 5 6 7 8 9 11 12 13 14 15 16 17 18"},
        {{}, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19"},
    };
    for (const Case &c : cases) {
        Kiv_Relation *r = mutableRel(twentyInts().c_str());
        Kiv_IntVector *positions = intVector(c.positions);
        // The index is complete before the erase, so there are entries for the removed tuples that
        // could go stale. The lookups below run before the second EnsureIndex and must already
        // miss these tuples.
        Kiv_RelationEnsureIndex(r);
        Kiv_RelationEraseUnindexedAt(r, positions);
        EXPECT_EQ(firstValues(r), c.remaining) << "erase " << Kiv_IntVectorSize(positions) << " positions";
        for (int position : c.positions) {
            std::string value = "a " + std::to_string(position);
            EXPECT_EQ(Kiv_RelationFind(r, probe(r->heading, value.c_str()), nullptr), Kiv_RelationEnd(r)) << value;
        }
        Kiv_RelationEnsureIndex(r);
        expectIndexConsistent(r);
        Kiv_IntVectorDelete(positions);
    }
}

TEST_F(RelationTest, UpdateReplacesInPlaceOrLeavesTheRelationAsItWas)
{
    Kiv_Relation *r = mutableRel("{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");
    Kiv_RelationIter second = Kiv_RelationBegin(r) + 1;

    // Values equal to the tuple's own: the replacement succeeds.
    EXPECT_EQ(Kiv_RelationUpdate(r, second, tuple(r->heading, "a 2 b y"), nullptr), 1);

    // Values of another tuple: refused, the caller's tuple stays the caller's.
    Kiv_Tuple *clash = tuple(r->heading, "a 3 b z");
    Kiv_Tuple *before = *second;
    // A refused update differs from a refused push: the tuple is left with the caller, count 0,
    // and has to be deleted by hand. The slot must still hold the very same tuple pointer, not an
    // equal one.
    EXPECT_EQ(Kiv_RelationUpdate(r, second, clash, nullptr), 0);
    EXPECT_EQ(*second, before);
    EXPECT_EQ(clash->refCount, 0);
    Kiv_TupleDelete(clash);
    EXPECT_EQ(form(r), "{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");
    expectIndexConsistent(r);

    // New values, given in another attribute order through an order map.
    Kiv_Relation *other = rel("{b string a int} {{b w a 9} {b z a 3}}");
    Kiv_IntVector *map = Kiv_TupleHeadingNewOrderMap(r->heading, other->heading);
    // The first source tuple becomes a 9 b w in r's order. The second reads as a 3 b z, which the
    // third slot holds, so it cannot replace the first slot.
    EXPECT_EQ(Kiv_RelationUpdate(r, second, Kiv_RelationBegin(other)[0], map), 1);
    EXPECT_EQ(Kiv_RelationUpdate(r, Kiv_RelationBegin(r), Kiv_RelationBegin(other)[1], map), 0);
    Kiv_IntVectorDelete(map);
    EXPECT_EQ(form(r), "{a int b string} {{a 1 b x} {a 9 b w} {a 3 b z}}");
    EXPECT_EQ(Kiv_RelationFind(r, probe(r->heading, "a 2 b y"), nullptr), Kiv_RelationEnd(r));
    expectIndexConsistent(r);
}

TEST_F(RelationTest, SetOperatorsFollowTheFirstOperandAndCheckHeadings)
{
    Kiv_Relation *r1 = rel("{a int b string} {{a 1 b x} {a 2 b y}}");
    Kiv_Relation *r2 = rel("{b string a int} {{b y a 2} {b z a 3}}");
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_UNION);

    // The result takes r1's attribute order and r1's tuples first, then those of r2 that are new:
    // a 2 b y is common and appears once, a 3 b z is appended in r1's order.
    EXPECT_EQ(form(own(Kiv_RelationUnion(r1, r2, 0, note.get()))),
              "{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");
    EXPECT_EQ(form(own(Kiv_RelationIntersect(r1, r2, note.get()))), "{a int b string} {{a 2 b y}}");
    EXPECT_EQ(form(own(Kiv_RelationMinus(r1, r2, note.get()))), "{a int b string} {{a 1 b x}}");
    EXPECT_EQ(form(own(Kiv_RelationMinus(r2, r1, note.get()))), "{b string a int} {{b z a 3}}");
    EXPECT_EQ(form(own(Kiv_RelationUnion(r1, r1, 0, note.get()))), form(r1));
    EXPECT_FALSE(note.failed());

    // The disjoint union stops at the first tuple already present.
    EXPECT_EQ(Kiv_RelationUnion(r1, r1, 1, note.get()), nullptr);
    // The note gets the heading and the offending tuple, here the first one of the second operand,
    // since r1 united with itself repeats at once.
    EXPECT_EQ(note.get()->errorCode, KIV_ERR_DUPLICATE_TUPLE);
    EXPECT_STREQ(Tcl_DStringValue(&note.get()->param), "{a int b string} {a 1 b x}");
    Kiv_Relation *empty = rel("{a int b string} {}");
    EXPECT_NE(own(Kiv_RelationUnion(empty, empty, 1, note.get())), nullptr);

    Kiv_Relation *r3 = rel("{a int b int} {}");
    // The three calls run in the order written, and the note keeps the last error. The checks
    // after the loop therefore see what minus reported.
    struct {
        const char *op;
        Kiv_Relation *result;
    } mismatches[] = {
        {"union", Kiv_RelationUnion(r1, r3, 0, note.get())},
        {"intersect", Kiv_RelationIntersect(r1, r3, note.get())},
        {"minus", Kiv_RelationMinus(r1, r3, note.get())},
    };
    for (auto &m : mismatches) {
        EXPECT_EQ(m.result, nullptr) << m.op;
    }
    EXPECT_EQ(note.get()->errorCode, KIV_ERR_HEADING_NOT_EQUAL);
    EXPECT_STREQ(Tcl_DStringValue(&note.get()->param), "a int b string != a int b int");
}

TEST_F(RelationTest, ComparisonsCountCommonTuplesAndRefuseOtherHeadings)
{
    Kiv_Relation *empty = rel("{a int} {}");
    Kiv_Relation *one = rel("{a int} {{a 1}}");
    Kiv_Relation *two = rel("{a int} {{a 2} {a 1}}");
    Kiv_Relation *other = rel("{a int} {{a 3}}");
    Kiv_Relation *strings = rel("{a string} {{a 1}}");
    // The results follow from the count of common tuples against the two cardinalities. For one
    // and two the count is 1: it equals the size of the first, so one is a subset, and falls short
    // of 2, so the subset is proper. Two empty relations have count 0 and are still equal.
    // Headings that differ give -1 throughout, which C treats as true, so a caller must not use
    // these results as plain booleans.
    struct Case {
        Kiv_Relation *r1, *r2;
        int compare, equal, notEqual, subset, properSubset, superset, properSuperset;
    } cases[] = {
        {one, two, 1, 0, 1, 1, 1, 0, 0},
        {two, one, 1, 0, 1, 0, 0, 1, 1},
        {two, rel("{a int} {{a 0x1} {a 2}}"), 2, 1, 0, 1, 0, 1, 0},
        {empty, rel("{a int} {}"), 0, 1, 0, 1, 0, 1, 0},
        {empty, one, 0, 0, 1, 1, 1, 0, 0},
        {one, other, 0, 0, 1, 0, 0, 0, 0},
        {one, strings, -1, -1, -1, -1, -1, -1, -1},
    };
    int row = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(Kiv_RelationCompare(c.r1, c.r2), c.compare) << "row " << row;
        EXPECT_EQ(Kiv_RelationEqual(c.r1, c.r2), c.equal) << "row " << row;
        EXPECT_EQ(Kiv_RelationNotEqual(c.r1, c.r2), c.notEqual) << "row " << row;
        EXPECT_EQ(Kiv_RelationSubsetOf(c.r1, c.r2), c.subset) << "row " << row;
        EXPECT_EQ(Kiv_RelationProperSubsetOf(c.r1, c.r2), c.properSubset) << "row " << row;
        EXPECT_EQ(Kiv_RelationSupersetOf(c.r1, c.r2), c.superset) << "row " << row;
        EXPECT_EQ(Kiv_RelationProperSupersetOf(c.r1, c.r2), c.properSuperset) << "row " << row;
        ++row;
    }
    // Attribute order does not matter.
    EXPECT_EQ(Kiv_RelationEqual(rel("{a int b int} {{a 1 b 2}}"), rel("{b int a int} {{b 2 a 1}}")), 1);
}

TEST_F(RelationTest, ProjectKeepsTheFirstTupleOfEachValue)
{
    Kiv_Relation *r = rel("{a int b string c int} {{a 1 b x c 0} {a 2 b y c 0} {a 3 b x c 1}}");
    // The position list also fixes the order of the result's attributes: 2, 1 puts c before b. An
    // empty list leaves the empty tuple, and the three tuples collapse into one.
    struct Case {
        std::initializer_list<int> attrs;
        const char *expected;
    } cases[] = {
        {{1}, "{b string} {{b x} {b y}}"},
        {{2, 1}, "{c int b string} {{c 0 b x} {c 0 b y} {c 1 b x}}"},
        {{}, "{} {{}}"},
    };
    for (const Case &c : cases) {
        Kiv_IntVector *attrs = intVector(c.attrs);
        EXPECT_EQ(form(own(Kiv_RelationProject(r, attrs))), c.expected);
        Kiv_IntVectorDelete(attrs);
    }
    Kiv_IntVector *none = intVector({});
    EXPECT_EQ(form(own(Kiv_RelationProject(rel("{a int} {}"), none))), "{} {}");
    Kiv_IntVectorDelete(none);
}

TEST_F(RelationTest, RenameChangesTheOwnHeadingAndKeepsTuplesFindable)
{
    Kiv_Relation *r = mutableRel("{a int b string} {{a 1 b x} {a 2 b y}}");
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_RENAME);
    ASSERT_EQ(Kiv_RelationRenameAttribute(r, "a", "n", note.get()), 1);
    EXPECT_EQ(form(r), "{n int b string} {{n 1 b x} {n 2 b y}}");
    expectIndexConsistent(r);
    EXPECT_EQ(Kiv_RelationFind(r, probe(r->heading, "n 2 b y"), nullptr), Kiv_RelationBegin(r) + 1);
    EXPECT_EQ(Kiv_RelationPushBack(r, tuple(r->heading, "n 1 b x"), nullptr), 0);

    // Each failure returns 0, and the note names the attribute at fault: the old name when it is
    // unknown, the new name when it is taken. Renaming n to itself counts as taken.
    struct Case {
        const char *oldName, *newName;
        Kiv_ErrorCode code;
        const char *text;
    } cases[] = {
        {"x", "y", KIV_ERR_UNKNOWN_ATTR, "x"},
        {"n", "b", KIV_ERR_DUPLICATE_ATTR, "b"},
        {"n", "n", KIV_ERR_DUPLICATE_ATTR, "n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Kiv_RelationRenameAttribute(r, c.oldName, c.newName, note.get()), 0);
        EXPECT_EQ(note.get()->errorCode, c.code) << c.oldName << " -> " << c.newName;
        EXPECT_STREQ(Tcl_DStringValue(&note.get()->param), c.text);
    }
    EXPECT_EQ(form(r), "{n int b string} {{n 1 b x} {n 2 b y}}");
}

TEST_F(RelationTest, CopiesShareOrOwnTheirHeading)
{
    Kiv_Relation *r = rel("{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");

    Kiv_Relation *shallow = own(Kiv_RelationShallowCopy(r));
    EXPECT_EQ(shallow->heading, r->heading);
    EXPECT_EQ(Kiv_RelationBegin(shallow)[0], Kiv_RelationBegin(r)[0]);
    // A shallow copy holds its own references: it outlives its source.
    Kiv_Relation *source = Kiv_RelationDup(r);
    Kiv_Relation *survivor = own(Kiv_RelationShallowCopy(source));
    Kiv_RelationDelete(source);
    EXPECT_EQ(form(survivor), "{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");

    Kiv_Relation *deep = own(Kiv_RelationDup(r));
    // A deep copy needs its own heading because a rename edits the heading in place. With a shared
    // one, renaming b in deep would rename it in r as well.
    EXPECT_NE(deep->heading, r->heading);
    ASSERT_EQ(Kiv_RelationRenameAttribute(deep, "b", "c", nullptr), 1);
    EXPECT_EQ(form(r), "{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");
    EXPECT_EQ(form(deep), "{a int c string} {{a 1 c x} {a 2 c y} {a 3 c z}}");

    Kiv_IntVector *picks = intVector({2, 0});
    EXPECT_EQ(form(own(Kiv_RelationExtract(r, picks))), "{a int b string} {{a 3 b z} {a 1 b x}}");
    Kiv_IntVectorDelete(picks);
}

TEST_F(RelationTest, AttributeIndexGroupsPositionsByKeyValues)
{
    Kiv_Relation *r = rel("{a int b int} {{a 1 b 1} {a 2 b 1} {a 3 b 2} {a 4 b 1}}");
    Kiv_IntVector *attrs = intVector({1});
    // The table is the caller's, on the stack: the builder initialises it and the caller deletes
    // it. Column b holds 1, 1, 2, 1, so there are two groups, positions 0, 1, 3 and position 2.
    Tcl_HashTable index;
    Kiv_RelationIndexByAttrs(&index, r, attrs);
    EXPECT_EQ(index.numEntries, 2);

    // Keys of another heading match by position in the key lists.
    Kiv_Relation *probes = rel("{x int y string} {{x 1 y p} {x 2 y q} {x 5 y r}}");
    Kiv_IntVector *probeAttrs = intVector({0});
    // The probe's x is compared with the index's b, by place in the key list and not by name. The
    // list returned stays with the index and must not be deleted here; a value without a group,
    // such as 5, gives null.
    Kiv_IntVector *hits = Kiv_RelationFindByAttrs(&index, Kiv_RelationBegin(probes)[0], probeAttrs);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(elements(hits), (std::vector<int>{0, 1, 3}));
    hits = Kiv_RelationFindByAttrs(&index, Kiv_RelationBegin(probes)[1], probeAttrs);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(elements(hits), (std::vector<int>{2}));
    EXPECT_EQ(Kiv_RelationFindByAttrs(&index, Kiv_RelationBegin(probes)[2], probeAttrs), nullptr);

    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&index, &search); e; e = Tcl_NextHashEntry(&search)) {
        auto *key = reinterpret_cast<Kiv_TupleAttrHashKey *>(Tcl_GetHashKey(&index, e));
        auto *list = static_cast<Kiv_IntVector *>(Tcl_GetHashValue(e));
        EXPECT_EQ(key->tuple, Kiv_RelationBegin(r)[Kiv_IntVectorFront(list)]) << "key is the first such tuple";
    }
    // Deleting the table also releases the keys and position lists, so none is freed by hand; hits
    // must not be used afterwards.
    Tcl_DeleteHashTable(&index);
    Kiv_IntVectorDelete(attrs);
    Kiv_IntVectorDelete(probeAttrs);
}

TEST_F(RelationTest, StringFormsAreExact)
{
    // Input tuples may list attributes in any order, but the output follows the heading: b x a 1
    // is written as a 1 b x. The body form leaves the heading out, and nested relation and tuple
    // values are written that way too, since the outer heading already gives their type.
    struct Case {
        const char *input, *whole, *body;
    } cases[] = {
        {"{} {}", "{} {}", "{}"},
        {"{} {{}}", "{} {{}}", "{{}}"},
        {"{a int b string} {{b x a 1} {a 2 b y}}", "{a int b string} {{a 1 b x} {a 2 b y}}",
         "{{a 1 b x} {a 2 b y}}"},
        {"{a string} {{a {x y}} {a \\{} {a {}}}", "{a string} {{a {x y}} {a \\{} {a {}}}", "{{a {x y}} {a \\{} {a {}}}"},
        {"{r {Relation {x int}} t {Tuple {y int}}} {{t {y 2} r {{x 1} {x 3}}}}",
         "{r {Relation {x int}} t {Tuple {y int}}} {{r {{x 1} {x 3}} t {y 2}}}", "{{r {{x 1} {x 3}} t {y 2}}}"},
    };
    for (const Case &c : cases) {
        Kiv_Relation *r = rel(c.input);
        ASSERT_NE(r, nullptr) << c.input;
        EXPECT_EQ(form(r), c.whole);
        EXPECT_EQ(body(r), c.body);
        // The written form reads back as an equal relation.
        EXPECT_EQ(Kiv_RelationEqual(r, rel(form(r).c_str())), 1) << c.input;
    }
}

TEST_F(RelationTest, DroppingRelationsReleasesEveryRecord)
{
    long start = Kiv_LiveAllocations();
    for (int round = 0; round < 50; ++round) {
        std::string text = "{a int b string r {Relation {x int}}} {";
        for (int i = 0; i < 30; ++i) {
            // The value of a repeats after 20 while b stays distinct, so r has 30 tuples and its
            // projection on a has 20, which sends ten duplicates through the refusal path.
            text += "{a " + std::to_string(i % 20) + " b s" + std::to_string(i) + " r {{x " + std::to_string(i) +
                    "}}} ";
        }
        text += "}";
        Tcl_Obj *obj = Tcl_NewStringObj(text.c_str(), -1);
        Tcl_IncrRefCount(obj);
        Kiv_Relation *r;
        // The relation r is borrowed from obj, so it is not deleted below with the others; it goes
        // when obj does.
        ASSERT_EQ(kiv::relationFromObj(interp, obj, &r), TCL_OK) << Tcl_GetStringResult(interp);
        Kiv_IntVector *attrs = intVector({0});
        Kiv_Relation *p = Kiv_RelationProject(r, attrs);
        Kiv_Relation *u = Kiv_RelationUnion(r, r, 0, nullptr);
        Kiv_Relation *m = Kiv_RelationMinus(u, r, nullptr);
        Kiv_Relation *d = Kiv_RelationDup(r);
        Kiv_RelationErase(d, Kiv_RelationBegin(d) + 3, Kiv_RelationBegin(d) + 7);
        Kiv_RelationRenameAttribute(d, "a", "z", nullptr);
        Tcl_Obj *copy = Tcl_DuplicateObj(obj);
        Tcl_IncrRefCount(copy);
        // Dropping the string makes Tcl_GetString write it afresh from the relation inside the
        // copy. This relies on obj having been converted above, as an object with neither form has
        // nothing to write from.
        Tcl_InvalidateStringRep(copy);
        Tcl_GetString(copy);
        Tcl_HashTable index;
        Kiv_RelationIndexByAttrs(&index, r, attrs);
        Tcl_DeleteHashTable(&index);
        for (Kiv_Relation *x : {p, u, m, d}) {
            Kiv_RelationDelete(x);
        }
        Kiv_IntVectorDelete(attrs);
        Tcl_DecrRefCount(copy);
        Tcl_DecrRefCount(obj);
    }
    // Checked after all rounds against the count taken before the first, so a record lost in a
    // single round is enough to fail.
    EXPECT_EQ(Kiv_LiveAllocations(), start);
}

} // namespace

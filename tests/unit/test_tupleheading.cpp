// Tuple headings: parsing and its errors, lookups, equality regardless of
// order, order maps, the derived headings of the relational operators, and
// attribute lists given by name.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <vector>

#include "kiv_attribute.h"
#include "kiv_joinmap.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#include "kiv_test_support.h"

namespace {

using kivtest::form;
using kivtest::take;

// Parses headings from text and frees them at the end of each test. A heading has no reference to
// begin with, so the fixture stands in as its owner until something else takes it over.
class TupleHeadingTest : public kivtest::InterpTest {
protected:
    void TearDown() override
    {
        // Deletion does not look at the reference count, so a heading that something else will
        // release has to be taken off the list first.
        for (Kiv_TupleHeading *h : headings) {
            Kiv_TupleHeadingDelete(h);
        }
        InterpTest::TearDown();
    }

    // Parses under tuple/create; a parsed heading is deleted at teardown.
    Kiv_TupleHeading *parse(const char *text)
    {
        // Clears what an earlier parse left, so a message read afterwards belongs to this call.
        Tcl_ResetResult(interp);
        kiv::ObjRef obj(Tcl_NewStringObj(text, -1));
        // The note supplies the command and option that begin the expected error codes, "KIV tuple
        // create".
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        Kiv_TupleHeading *h = Kiv_TupleHeadingNewFromObj(interp, obj.get(), note.get());
        return h ? own(h) : nullptr;
    }

    // Hands the heading to the fixture. The test must not delete it as well, nor let its
    // references fall to zero. Returning it allows the call to wrap the one that makes the
    // heading.
    Kiv_TupleHeading *own(Kiv_TupleHeading *h)
    {
        headings.push_back(h);
        return h;
    }

    // Each heading may be listed once only, as every entry is deleted at teardown.
    std::vector<Kiv_TupleHeading *> headings;
};

TEST_F(TupleHeadingTest, ParseAndLookUp)
{
    Kiv_TupleHeading *h = parse("a int b string");
    ASSERT_NE(h, nullptr) << result();
    EXPECT_EQ(h->refCount, 0);
    EXPECT_EQ(Kiv_TupleHeadingSize(h), 2);
    // A parsed heading has no spare room: its capacity equals the number of attributes in the
    // text.
    EXPECT_EQ(Kiv_TupleHeadingCapacity(h), 2);
    // The attribute array follows the record in the same block.
    EXPECT_EQ(static_cast<void *>(Kiv_TupleHeadingBegin(h)), static_cast<void *>(h + 1));
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "a"), 0);
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "b"), 1);
    // A miss is -1 when asking for an index but the end position when asking for an iterator.
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "c"), -1);
    EXPECT_STREQ(Kiv_TupleHeadingFetch(h, 1)->name, "b");
    EXPECT_EQ(Kiv_TupleHeadingFind(h, "b"), Kiv_TupleHeadingBegin(h) + 1);
    // Names are compared with regard to case, so B is not b.
    EXPECT_EQ(Kiv_TupleHeadingFind(h, "B"), Kiv_TupleHeadingEnd(h));

    Kiv_TupleHeading *empty = parse("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Kiv_TupleHeadingSize(empty), 0);
}

// Small headings are searched in order, bigger ones through their name
// index: both must find every name, names that share a prefix, and a
// renamed attribute under its new name only.
TEST_F(TupleHeadingTest, LookUpOnEitherSideOfTheSearchLimit)
{
    const char *names[] = {"a", "ab", "b", "ba", "abc", "c", "ca", "cab", "d", "dd", "e", "ee"};
    // Each size takes the first names of the list, so d is absent at 8 and present at 9. Every
    // size has to give the same answers whichever way the search goes.
    for (int size : {1, 8, 9, 12}) {
        std::string text;
        for (int i = 0; i < size; ++i) {
            text += std::string(names[i]) + " int ";
        }
        Kiv_TupleHeading *h = parse(text.c_str());
        ASSERT_NE(h, nullptr) << text;
        for (int i = 0; i < size; ++i) {
            EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, names[i]), i) << size << " " << names[i];
            EXPECT_EQ(Kiv_TupleHeadingFind(h, names[i]), Kiv_TupleHeadingBegin(h) + i) << size << " " << names[i];
        }
        // Near misses: the empty name, another case, one character more than abc, and names that
        // sort close to present ones.
        for (const char *absent : {"", "A", "abcd", "aa", "e\x01"}) {
            EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, absent), -1) << size << " " << absent;
            EXPECT_EQ(Kiv_TupleHeadingFind(h, absent), Kiv_TupleHeadingEnd(h)) << size << " " << absent;
        }
        Kiv_TupleHeadingIter last = Kiv_TupleHeadingEnd(h) - 1;
        Kiv_Attribute *renamed = Kiv_AttributeRename(*last, "zz");
        // The last attribute is replaced in place. On success the heading takes over the renamed
        // one, and the position returned is the one passed in.
        ASSERT_EQ(Kiv_TupleHeadingStore(h, last, renamed), last);
        EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "zz"), size - 1) << size;
        // A lookup structure that was not brought up to date with the store would still find the
        // old name.
        EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, names[size - 1]), -1) << size;
    }
}

TEST_F(TupleHeadingTest, ParseErrors)
{
    struct Case {
        const char *text;
        const char *message;
        // Null where the list parser of Tcl itself reports the error; then only the message is
        // compared.
        const char *code;
    } cases[] = {
        {"a int a string", "duplicate attribute name, \"a\"", "KIV tuple create DUPLICATE_ATTR a"},
        {"a int b", "bad list of pairs, \"a int b\"", "KIV tuple create BAD_PAIRS_LIST {a int b}"},
        {"a int b Int", "unknown data type, \"Int\"", "KIV tuple create BAD_TYPE Int"},
        {"t {Tuple {x int x int}}", "duplicate attribute name, \"x\"", "KIV tuple create DUPLICATE_ATTR x"},
        {"a {b", "unmatched open brace in list", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), nullptr) << c.text;
        EXPECT_EQ(result(), c.message) << c.text;
        if (c.code != nullptr) {
            EXPECT_EQ(errorCode(), c.code) << c.text;
        }
    }
}

TEST_F(TupleHeadingTest, EqualityIgnoresOrderButNotTypes)
{
    // The nested types are part of the comparison, down to the relation inside the tuple, where z
    // int against z string already makes a difference.
    Kiv_TupleHeading *h = parse("a int b string t {Tuple {x int y {Relation {z int}}}}");
    struct Case {
        const char *other;
        bool equal;
    } cases[] = {
        {"a int b string t {Tuple {x int y {Relation {z int}}}}", true},
        {"t {Tuple {y {Relation {z int}} x int}} b string a int", true},
        {"a int t {Tuple {y {Relation {z int}} x int}} b string", true},
        {"a int t {Tuple {x int y {Relation {z int}}}} b list", false},
        {"a int b string t {Tuple {x int y {Relation {z string}}}}", false},
        {"a int b string t {Relation {x int y {Relation {z int}}}}", false},
        {"a int b string t {Tuple {x int y {Relation {z int}}}} c int", false},
        {"a int b string", false},
        {"a int c string t {Tuple {x int y {Relation {z int}}}}", false},
        {"a int b list t {Tuple {x int y {Relation {z int}}}}", false},
    };
    for (const Case &c : cases) {
        Kiv_TupleHeading *other = parse(c.other);
        ASSERT_NE(other, nullptr) << c.other;
        // Both directions are asked. A heading with an additional c holds every attribute of h, so
        // a test for inclusion alone would accept it one way round.
        EXPECT_EQ(Kiv_TupleHeadingEqual(h, other), c.equal ? 1 : 0) << c.other;
        EXPECT_EQ(Kiv_TupleHeadingEqual(other, h), c.equal ? 1 : 0) << c.other;
    }
}

TEST_F(TupleHeadingTest, OrderMaps)
{
    Kiv_TupleHeading *h1 = parse("a int b string c double");
    Kiv_TupleHeading *h2 = parse("c double a int b string");
    Kiv_TupleHeading *same = parse("a int b string c double");
    // Entry i tells where attribute i of the first heading stands in the second: a at 1, b at 2, c
    // at 0. Swapping the headings gives the inverse map.
    EXPECT_EQ(take(Kiv_TupleHeadingNewOrderMap(h1, h2)), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(take(Kiv_TupleHeadingNewOrderMap(h2, h1)), (std::vector<int>{2, 0, 1}));
    // Null means there is nothing to reorder. It is the answer for equal order, for a heading
    // against itself and for two empty ones.
    EXPECT_EQ(Kiv_TupleHeadingNewOrderMap(h1, same), nullptr);
    EXPECT_EQ(Kiv_TupleHeadingNewOrderMap(h1, h1), nullptr);
    Kiv_TupleHeading *e1 = parse("");
    Kiv_TupleHeading *e2 = parse("");
    EXPECT_EQ(Kiv_TupleHeadingNewOrderMap(e1, e2), nullptr);

    // The vector holds {0, 2}, for a and c of h1.
    Kiv_IntVector *attrs = Kiv_IntVectorNew(2, 0);
    Kiv_IntVectorStore(attrs, 1, 2);
    // The indices are rewritten in place: a is at 1 in h2 and c at 0, so {0, 2} becomes {1, 0}.
    Kiv_TupleHeadingMapIndices(h1, attrs, h2);
    EXPECT_EQ(take(attrs), (std::vector<int>{1, 0}));
}

// The headings a, b and b, c joined over the pair (b, b).
TEST_F(TupleHeadingTest, JoinAndComposeMaps)
{
    Kiv_TupleHeading *h1 = parse("a int b string");
    Kiv_TupleHeading *h2 = parse("b string c int");
    Kiv_JoinMap *map = Kiv_JoinMapNew(0, 0);
    // The call returns the number of shared attributes and enters each pair in the map.
    EXPECT_EQ(Kiv_TupleHeadingCommonAttributes(h1, h2, map), 1);
    ASSERT_EQ(Kiv_JoinMapAttrSize(map), 1);
    // The first number of a pair is the position in the first heading, the second the one in the
    // other: b is at 1 in h1 and at 0 in h2.
    EXPECT_EQ(Kiv_JoinMapAttrBegin(map)->m[0], 1);
    EXPECT_EQ(Kiv_JoinMapAttrBegin(map)->m[1], 0);

    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_JOIN);
    Kiv_IntVector *attrMap = nullptr;
    // The result has all of h1 followed by what h2 adds.
    Kiv_TupleHeading *joined = Kiv_TupleHeadingJoin(h1, h2, map, &attrMap, note.get());
    ASSERT_NE(joined, nullptr);
    own(joined);
    EXPECT_EQ(form(joined), "a int b string c int");
    EXPECT_EQ(Kiv_TupleHeadingCapacity(joined), 3);
    // The map is for the second heading only: its b gets -1, as h1 already supplied it, and its c
    // goes to position 2.
    EXPECT_EQ(take(attrMap), (std::vector<int>{-1, 2}));

    Kiv_IntVector *map1 = nullptr;
    Kiv_IntVector *map2 = nullptr;
    // Composing drops the joined attributes from both sides, so there is one map for each heading,
    // with -1 at b in both. The rest close up: a lands at 0 and c at 1.
    Kiv_TupleHeading *composed = Kiv_TupleHeadingCompose(h1, h2, map, &map1, &map2, note.get());
    ASSERT_NE(composed, nullptr);
    own(composed);
    EXPECT_EQ(form(composed), "a int c int");
    EXPECT_EQ(take(map1), (std::vector<int>{0, -1}));
    EXPECT_EQ(take(map2), (std::vector<int>{-1, 1}));
    EXPECT_FALSE(note.failed());
    // The join map stays the caller's; neither operation releases it.
    Kiv_JoinMapDelete(map);
}

// The headings a, b and b, a joined over (b, b) only: a clashes.
TEST_F(TupleHeadingTest, JoinAndComposeRefuseANameClash)
{
    Kiv_TupleHeading *h1 = parse("a int b string");
    Kiv_TupleHeading *h2 = parse("b string a double");
    // A map made by hand that pairs b only, although a is common by name as well.
    Kiv_JoinMap *map = Kiv_JoinMapNew(1, 0);
    ASSERT_EQ(Kiv_JoinMapAddAttrMapping(map, 1, 0), 0);

    kiv::ErrorNote joinNote(KIV_CMD_RELATION, KIV_OPT_JOIN);
    Kiv_IntVector *attrMap = Kiv_IntVectorNew(1, 0); // must come back null
    // The call overwrites the pointer with null and does not free what it pointed to, so the
    // vector is remembered here and deleted below.
    Kiv_IntVector *stale = attrMap;
    EXPECT_EQ(Kiv_TupleHeadingJoin(h1, h2, map, &attrMap, joinNote.get()), nullptr);
    EXPECT_EQ(attrMap, nullptr);
    Kiv_IntVectorDelete(stale);
    EXPECT_EQ(joinNote.get()->errorCode, KIV_ERR_DUPLICATE_ATTR);
    EXPECT_STREQ(Tcl_DStringValue(&joinNote.get()->param), "a");

    kiv::ErrorNote composeNote(KIV_CMD_RELATION, KIV_OPT_COMPOSE);
    Kiv_IntVector *map1 = nullptr;
    Kiv_IntVector *map2 = nullptr;
    // Dropping b does not help: an a is left on each side, so composing is refused like joining,
    // and neither map is handed out.
    EXPECT_EQ(Kiv_TupleHeadingCompose(h1, h2, map, &map1, &map2, composeNote.get()), nullptr);
    EXPECT_EQ(map1, nullptr);
    EXPECT_EQ(map2, nullptr);
    EXPECT_EQ(composeNote.get()->errorCode, KIV_ERR_DUPLICATE_ATTR);
    EXPECT_STREQ(Tcl_DStringValue(&composeNote.get()->param), "a");
    Kiv_JoinMapDelete(map);
}

TEST_F(TupleHeadingTest, UnionIntersectSubsetAndExtend)
{
    Kiv_TupleHeading *h1 = parse("a int b string");
    Kiv_TupleHeading *h2 = parse("c int d string");
    Kiv_TupleHeading *h3 = parse("d string b int");

    Kiv_TupleHeading *u = Kiv_TupleHeadingUnion(h1, h2);
    ASSERT_NE(u, nullptr);
    own(u);
    EXPECT_EQ(form(u), "a int b string c int d string");
    // Here b is a string on one side and an int on the other, and no union can hold both under one
    // name.
    EXPECT_EQ(Kiv_TupleHeadingUnion(h1, h3), nullptr);

    // Only d is equal in name and type; b differs in type.
    Kiv_TupleHeading *both = own(Kiv_TupleHeadingIntersect(h2, h3));
    EXPECT_EQ(form(both), "d string");
    // With a null map the call only counts. The two b differ in type, so nothing is common.
    EXPECT_EQ(Kiv_TupleHeadingCommonAttributes(h1, h3, nullptr), 0);

    // The vector holds {3, 0}, so the subset has d first and a second, not the order of the union.
    Kiv_IntVector *attrs = Kiv_IntVectorNew(2, 3);
    Kiv_IntVectorStore(attrs, 1, 0);
    Kiv_TupleHeading *sub = own(Kiv_TupleHeadingSubset(u, attrs));
    Kiv_IntVectorDelete(attrs);
    EXPECT_EQ(form(sub), "d string a int");

    // Two more than the two present: the size stays 2 and the capacity becomes 4. Spare room has
    // no part in equality.
    Kiv_TupleHeading *ext = own(Kiv_TupleHeadingExtend(h1, 2));
    EXPECT_EQ(Kiv_TupleHeadingSize(ext), 2);
    EXPECT_EQ(Kiv_TupleHeadingCapacity(ext), 4);
    EXPECT_TRUE(Kiv_TupleHeadingEqual(ext, h1));
    // Copies of attributes share a nested heading, not the heading itself.
    EXPECT_NE(Kiv_TupleHeadingFetch(ext, 0), Kiv_TupleHeadingFetch(h1, 0));
}

TEST_F(TupleHeadingTest, PushBackStoreAndAppendRefuseTakenNames)
{
    // Three places for two attributes, so the third push below fails for its name and not for want
    // of room.
    Kiv_TupleHeading *h = own(Kiv_TupleHeadingNew(3));
    Kiv_Attribute *a = Kiv_AttributeNewTclType("a", "int");
    Kiv_Attribute *b = Kiv_AttributeNewTclType("b", "string");
    EXPECT_EQ(Kiv_TupleHeadingPushBack(h, a), Kiv_TupleHeadingBegin(h));
    EXPECT_EQ(Kiv_TupleHeadingPushBack(h, b), Kiv_TupleHeadingBegin(h) + 1);
    Kiv_Attribute *again = Kiv_AttributeNewTclType("a", "double");
    // A refused attribute stays with the caller, which is why the test deletes it at the end.
    EXPECT_EQ(Kiv_TupleHeadingPushBack(h, again), Kiv_TupleHeadingEnd(h));
    EXPECT_EQ(Kiv_TupleHeadingFetch(h, 0), a);

    // Renaming to the attribute's own name or to another's is refused.
    Kiv_TupleHeadingIter pos = Kiv_TupleHeadingBegin(h);
    Kiv_Attribute *self = Kiv_AttributeRename(a, "a");
    EXPECT_EQ(Kiv_TupleHeadingStore(h, pos, self), Kiv_TupleHeadingEnd(h));
    // Refused by the store, so still the test's to delete. The z stored below is accepted and
    // belongs to the heading from then on.
    Kiv_AttributeDelete(self);
    Kiv_Attribute *taken = Kiv_AttributeRename(a, "b");
    EXPECT_EQ(Kiv_TupleHeadingStore(h, pos, taken), Kiv_TupleHeadingEnd(h));
    Kiv_AttributeDelete(taken);
    Kiv_Attribute *z = Kiv_AttributeRename(a, "z");
    EXPECT_EQ(Kiv_TupleHeadingStore(h, pos, z), pos);
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "z"), 0);
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "a"), -1);
    EXPECT_EQ(Kiv_TupleHeadingIndexOf(h, "b"), 1);

    // Append keeps the copies made before the first clash.
    Kiv_TupleHeading *src = parse("c int b int d int");
    // Extending by three gives room for all of src, so only the clash can stop the append.
    Kiv_TupleHeading *dest = own(Kiv_TupleHeadingExtend(h, 3));
    // c is copied, b is refused and d is not reached. The return is 0, but dest keeps c, so a
    // caller that needs all or nothing has to throw the heading away.
    EXPECT_EQ(Kiv_TupleHeadingAppend(src, Kiv_TupleHeadingBegin(src), Kiv_TupleHeadingEnd(src), dest), 0);
    EXPECT_EQ(form(dest), "z int b string c int");
    Kiv_AttributeDelete(again);
}

TEST_F(TupleHeadingTest, ReferencesDeleteAtZero)
{
    Kiv_TupleHeading *nested = parse("x int");
    headings.pop_back(); // released through the attribute below
    Kiv_Attribute *t = Kiv_AttributeNewTupleType("t", nested);
    // Duplicating the attribute adds a holder to the same nested heading and does not copy it,
    // hence the count of 2.
    Kiv_Attribute *copy = Kiv_AttributeDup(t);
    EXPECT_EQ(nested->refCount, 2);
    Kiv_AttributeDelete(t);
    EXPECT_EQ(nested->refCount, 1);
    Kiv_AttributeDelete(copy); // the last holder: heading and attribute go
    // A null heading is accepted and nothing happens.
    Kiv_TupleHeadingUnreference(nullptr);
}

TEST_F(TupleHeadingTest, AttributeLists)
{
    Kiv_TupleHeading *h = parse("a int b string c int");
    // The second b is dropped: each attribute is listed once, at the place where it was first
    // named, which gives {1, 0}.
    kiv::ObjRef names(Tcl_NewStringObj("b a b", -1));
    EXPECT_EQ(take(Kiv_TupleHeadingAttrsFromObj(h, interp, names.get())), (std::vector<int>{1, 0}));

    // The first name is valid and only the second is not, yet the call returns null and no partial
    // list.
    kiv::ObjRef unknown(Tcl_NewStringObj("c zz", -1));
    EXPECT_EQ(Kiv_TupleHeadingAttrsFromObj(h, interp, unknown.get()), nullptr);
    EXPECT_EQ(result(), "unknown attribute name, \"zz\"");
    // No error note is passed in, so the code names an unknown command and no option.
    EXPECT_EQ(errorCode(), "KIV {unknown command} NONE UNKNOWN_ATTR zz");

    kiv::ObjRef broken(Tcl_NewStringObj("a {b", -1));
    EXPECT_EQ(Kiv_TupleHeadingAttrsFromObj(h, interp, broken.get()), nullptr);
    EXPECT_EQ(result(), "unmatched open brace in list");

    // With a count of 0 the vector pointer is not read and may be null; the result is an empty
    // list, not a failure.
    EXPECT_EQ(take(Kiv_TupleHeadingAttrsFromVect(h, interp, 0, nullptr)), std::vector<int>{});
}

TEST_F(TupleHeadingTest, InternalFaultsPanicWithTheirMessages)
{
    Kiv_TupleHeading *h = parse("a int");
    // With one attribute, offset 1 is the first that is out of range.
    EXPECT_DEATH(Kiv_TupleHeadingFetch(h, 1), "Kiv_TupleHeadingFetch: out of bounds access at offset \"1\"");
    // The name b is free, but a parsed heading is full. Running out of room is a fault of the
    // caller and panics, where a taken name is answered with the end position.
    EXPECT_DEATH(Kiv_TupleHeadingPushBack(h, Kiv_AttributeNewTclType("b", "int")),
                 "Kiv_TupleHeadingPushBack: overflow");
}

} // namespace

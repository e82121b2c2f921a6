// Tuples: copies and what they share, value update with its errors and
// reference counts, equality and hashing across attribute orders, nested
// tuple values and scalar types, and key comparison over attribute subsets.
#include <gtest/gtest.h>

#include <tcl.h>

#include <initializer_list>
#include <set>
#include <string>

#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

#include "kiv_test_support.h"

namespace {

// Holds one reference to a tuple for the guard's lifetime.
using TupleRef = kiv::Held<Kiv_Tuple, Kiv_TupleUnreference>;

// A vector of attribute indices, freed with the guard.
struct IntVec : kiv::OwnedIntVector {
    // There is no default constructor, so empty braces also come here and give an empty vector, as
    // the key without attributes in the last test needs.
    IntVec(std::initializer_list<int> values) : kiv::OwnedIntVector(kivtest::intVector(values)) {}
};

class TupleTest : public kivtest::InterpTest {
protected:
    std::string value(Kiv_Tuple *t, const char *name)
    {
        Tcl_Obj *v = Kiv_TupleGetAttrValue(t, name);
        return v ? Tcl_GetString(v) : "<none>";
    }
};

TEST_F(TupleTest, EmptyHeadingHasDegreeZeroHashesToZeroAndEqualsAnyEmptyTuple)
{
    Kiv_Tuple *t1 = tup("{} {}");
    Kiv_Tuple *t2 = tup("{} {}");
    // The two must be separate tuples, or the equality below could be settled by the pointers
    // alone.
    ASSERT_NE(t1, t2);
    EXPECT_EQ(0, Kiv_TupleDegree(t1));
    EXPECT_EQ(0u, Kiv_TupleHash(t1));
    EXPECT_TRUE(Kiv_TupleEqual(t1, t2));

    // A tuple built directly, not parsed from text, has to compare equal too.
    TupleRef fresh(Kiv_TupleNew(Kiv_TupleHeadingNew(0)));
    EXPECT_TRUE(Kiv_TupleEqual(t1, fresh.get()));
    EXPECT_FALSE(Kiv_TupleEqual(t1, tup("{a int} {a 1}")));
}

TEST_F(TupleTest, NewTupleHasNullSlotsForTheWholeCapacity)
{
    Kiv_TupleHeading *h = Kiv_TupleHeadingNew(3);
    Kiv_Tuple *t = Kiv_TupleNew(h);
    // A new tuple has no holder yet but already holds its heading, so the counts start at 0 and 1.
    EXPECT_EQ(0, t->refCount);
    EXPECT_EQ(1, h->refCount);
    // The value slots lie right behind the record in the same block, so the tuple cannot grow
    // beyond the capacity it was made with.
    EXPECT_EQ(reinterpret_cast<Tcl_Obj **>(t + 1), t->values);
    for (int i = 0; i < 3; ++i) {
        // The heading has room for three attributes but none in it. The slots are cleared for the
        // capacity, not for the present degree.
        EXPECT_EQ(nullptr, t->values[i]);
    }
    Kiv_TupleDelete(t); // takes the heading with it
}

TEST_F(TupleTest, FailedUpdatesNoteTheErrorAndLeaveTheTupleUnchanged)
{
    struct Case {
        const char *name;
        const char *value;
        Kiv_ErrorCode code;
        // The text the note must carry: the offending value for a bad value, the attribute name
        // for an unknown one.
        const char *text;
    } cases[] = {
        {"a", "abc", KIV_ERR_BAD_VALUE, "abc"},
        {"zz", "1", KIV_ERR_UNKNOWN_ATTR, "zz"},
        {"t", "x 1 y 2", KIV_ERR_BAD_VALUE, "x 1 y 2"}, // too many attributes for the nested tuple
        {"t", "x", KIV_ERR_BAD_VALUE, "x"},
    };
    for (const Case &c : cases) {
        // The update panics on a shared tuple, so each case works on a copy that the guard alone
        // holds.
        TupleRef t(Kiv_TupleDupShallow(tup("{a int t {Tuple {x int}}} {a 1 t {x 5}}")));
        Tcl_Obj *aBefore = t->values[0];
        Tcl_Obj *tBefore = t->values[1];
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UPDATE);
        kiv::ObjRef v(Tcl_NewStringObj(c.value, -1));
        EXPECT_EQ(0, Kiv_TupleUpdateAttrValue(t.get(), c.name, v.get(), note.get())) << c.name << " " << c.value;
        EXPECT_EQ(c.code, note.get()->errorCode) << c.name << " " << c.value;
        EXPECT_STREQ(c.text, Tcl_DStringValue(&note.get()->param)) << c.name << " " << c.value;
        // Comparing the pointers shows that the old objects stayed in their slots, where equal
        // text could also come from a replacement.
        EXPECT_EQ(aBefore, t->values[0]);
        EXPECT_EQ(tBefore, t->values[1]);
        EXPECT_EQ("1", value(t.get(), "a"));
    }
}

TEST_F(TupleTest, UpdateStoresTheConvertedValue)
{
    TupleRef t(Kiv_TupleDupShallow(tup("{a int b string} {a 1 b x}")));
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UPDATE);
    kiv::ObjRef v(Tcl_NewStringObj("0x10", -1));
    ASSERT_EQ(1, Kiv_TupleUpdateAttrValue(t.get(), "a", v.get(), note.get()));
    // The slot takes the caller's object itself, not a copy. The guard and the slot are then its
    // two holders.
    EXPECT_EQ(v.get(), t->values[0]);
    EXPECT_EQ(2, v.get()->refCount);
    EXPECT_EQ("x", value(t.get(), "b"));
}

TEST_F(TupleTest, UpdateWithTheValueAlreadyHeldKeepsItsReferenceCount)
{
    TupleRef t(Kiv_TupleDupShallow(tup("{a int} {a 7}")));
    Tcl_Obj *v = t->values[0];
    const int before = v->refCount;
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UPDATE);
    // Old and new value are the same object here. Releasing the old one before taking the new
    // reference could free it when the slot is its last holder, so the count must come out as it
    // went in.
    ASSERT_EQ(1, Kiv_TupleUpdateAttrValue(t.get(), "a", v, note.get()));
    EXPECT_EQ(v, t->values[0]);
    EXPECT_EQ(before, v->refCount);
    EXPECT_EQ("7", value(t.get(), "a"));
}

TEST_F(TupleTest, UpdatingASharedTuplePanics)
{
    Kiv_Tuple *t = tup("{a int} {a 7}");
    TupleRef second(t); // the object and this guard: two holders
    kiv::ObjRef v(Tcl_NewStringObj("8", -1));
    // The statement runs in a child process, so the panic ends only that one and the tuple here is
    // left as it was.
    EXPECT_DEATH(Kiv_TupleUpdateAttrValue(t, "a", v.get(), nullptr),
                 "Kiv_TupleUpdateAttrValue: attempt to update a shared tuple");
}

TEST_F(TupleTest, EqualityAndHashIgnoreAttributeOrder)
{
    Kiv_Tuple *ab = tup("{a int b int} {a 1 b 2}");
    Kiv_Tuple *ba = tup("{b int a int} {b 2 a 1}");
    Kiv_Tuple *swapped = tup("{a int b int} {a 2 b 1}");
    EXPECT_TRUE(Kiv_TupleEqual(ab, ba));
    EXPECT_TRUE(Kiv_TupleEqual(ba, ab));
    EXPECT_EQ(Kiv_TupleHash(ab), Kiv_TupleHash(ba));
    // The same values under the other names are a different tuple.
    EXPECT_FALSE(Kiv_TupleEqual(ab, swapped));
    // A hash over the bare values would see 1 and 2 in both tuples, so the names have to take part
    // in it.
    EXPECT_NE(Kiv_TupleHash(ab), Kiv_TupleHash(swapped));
    // Same names, other type: the headings differ.
    EXPECT_FALSE(Kiv_TupleEqual(ab, tup("{a int b string} {a 1 b 2}")));
    // A first name in the same place leaves the others matched by name.
    EXPECT_TRUE(Kiv_TupleEqual(tup("{a int b int c int} {a 1 b 2 c 3}"), tup("{a int c int b int} {a 1 c 3 b 2}")));
}

TEST_F(TupleTest, NestedValuesHashFromTheirContents)
{
    Kiv_Tuple *t1 = tup("{n int t {Tuple {x int}}} {n 5 t {x 1}}");
    Kiv_Tuple *t2 = tup("{n int t {Tuple {x int}}} {n 5 t {x 2}}");
    // The outer attributes are in another order and x is written 0x1, yet the tuple equals the
    // first: the nested value is compared as an int, not as text.
    Kiv_Tuple *t3 = tup("{t {Tuple {x int}} n int} {t {x 0x1} n 5}");
    EXPECT_NE(Kiv_TupleHash(t1), Kiv_TupleHash(t2));
    EXPECT_FALSE(Kiv_TupleEqual(t1, t2));
    EXPECT_TRUE(Kiv_TupleEqual(t1, t3));
    EXPECT_EQ(Kiv_TupleHash(t1), Kiv_TupleHash(t3));

    // Tuples that differ only in a nested value get hashes of their own, as
    // tuples that differ in a scalar do: of a thousand with nested tuples and
    // a thousand with nested relations, hardly any share one.
    std::set<unsigned int> tupleHashes, relationHashes;
    for (int i = 0; i < 1000; ++i) {
        std::string n = std::to_string(i);
        // The nested value lists y before x, against its heading, and only x differs from one
        // round to the next.
        tupleHashes.insert(Kiv_TupleHash(
            tup(("{n int t {Tuple {x int y string}}} {n 5 t {y a x " + n + "}}").c_str())));
        // The counter runs from 0 to 999, so x -1 is always a second tuple of the relation and not
        // a repeat of the first.
        relationHashes.insert(Kiv_TupleHash(
            tup(("{r {Relation {x int}}} {r {{x " + n + "} {x -1}}}").c_str())));
    }
    // A few chance collisions are allowed for: up to five of the thousand hashes may coincide.
    EXPECT_GE(tupleHashes.size(), 995u);
    EXPECT_GE(relationHashes.size(), 995u);
    // A nested relation is a set, so the order in which its tuples are listed must not reach the
    // hash.
    EXPECT_EQ(Kiv_TupleHash(tup("{r {Relation {x int}}} {r {{x 1} {x 2}}}")),
              Kiv_TupleHash(tup("{r {Relation {x int}}} {r {{x 2} {x 1}}}")));
}

TEST_F(TupleTest, ScalarTypeDecidesValueEquality)
{
    // The same two texts can be equal under one type and different under another: 1 and 0x1 match
    // as int but not as string. An empty int value equals another empty one, but not 0.
    struct Case {
        const char *t1;
        const char *t2;
        bool equal;
    } cases[] = {
        {"{a int} {a 1}", "{a int} {a 0x1}", true},
        {"{a string} {a 1}", "{a string} {a 0x1}", false},
        {"{a double} {a 1.0}", "{a double} {a 1}", true},
        {"{a boolean} {a yes}", "{a boolean} {a true}", true},
        {"{a int} {a {}}", "{a int} {a 0}", false},
        {"{a int} {a {}}", "{a int} {a {}}", true},
    };
    for (const Case &c : cases) {
        Kiv_Tuple *t1 = tup(c.t1);
        Kiv_Tuple *t2 = tup(c.t2);
        EXPECT_EQ(c.equal, Kiv_TupleEqual(t1, t2) != 0) << c.t1 << " vs " << c.t2;
        // Equal tuples must hash alike. The reverse is not required, so unequal pairs are not
        // checked for it.
        if (c.equal) {
            EXPECT_EQ(Kiv_TupleHash(t1), Kiv_TupleHash(t2)) << c.t1 << " vs " << c.t2;
        }
    }
}

TEST_F(TupleTest, CopiesShareValuesAndTakeTheirOwnReferences)
{
    Kiv_Tuple *src = tup("{a int b string c int} {a 1 b x c 3}");
    Tcl_Obj *a = src->values[0];
    // Measured before any copy is made, so the test does not depend on how many holders the parsed
    // value has.
    const int aRefs = a->refCount;

    {
        TupleRef shallow(Kiv_TupleDupShallow(src));
        EXPECT_EQ(src->heading, shallow->heading);
        EXPECT_EQ(a, shallow->values[0]);
        EXPECT_EQ(aRefs + 1, a->refCount);
        EXPECT_TRUE(Kiv_TupleEqual(src, shallow.get()));
    }
    // The guard has deleted the shallow copy, which must give back exactly the one reference it
    // took.
    EXPECT_EQ(aRefs, a->refCount);

    TupleRef dup(Kiv_TupleDup(src));
    // The full copy gets a heading of its own, equal to the source's, where the shallow one shares
    // it. The values are shared either way.
    EXPECT_NE(src->heading, dup->heading);
    EXPECT_TRUE(Kiv_TupleHeadingEqual(src->heading, dup->heading));
    EXPECT_EQ(a, dup->values[0]);
    EXPECT_TRUE(Kiv_TupleEqual(src, dup.get()));

    // The list sets the order as well as the choice: {2, 0} gives c first and then a.
    IntVec attrs{2, 0};
    TupleRef sub(Kiv_TupleSubset(src, Kiv_TupleHeadingSubset(src->heading, attrs.get()), attrs.get()));
    EXPECT_EQ(2, Kiv_TupleDegree(sub.get()));
    EXPECT_EQ("3", value(sub.get(), "c"));
    EXPECT_EQ("1", value(sub.get(), "a"));
    EXPECT_EQ(sub->values[1], a);

    // Two more slots on top of three attributes: the degree stays 3 while slots 3 and 4 are there,
    // empty.
    TupleRef ext(Kiv_TupleExtend(src, Kiv_TupleHeadingExtend(src->heading, 2)));
    EXPECT_EQ(3, Kiv_TupleDegree(ext.get()));
    EXPECT_EQ(a, ext->values[0]);
    EXPECT_EQ(nullptr, ext->values[3]);
    EXPECT_EQ(nullptr, ext->values[4]);
}

TEST_F(TupleTest, DupOrderedPlacesValuesInTheOtherHeadingsOrder)
{
    Kiv_Tuple *abc = tup("{a int b int c int} {a 1 b 2 c 3}");
    Kiv_Tuple *cab = tup("{c int a int b int} {c 0 a 0 b 0}");
    // The map holds, for each attribute of the target heading, its position in the source. For c,
    // a, b over a, b, c that is {2, 0, 1}, so the first slot takes the source's third value, 3.
    Kiv_IntVector *map = Kiv_TupleHeadingNewOrderMap(cab->heading, abc->heading);
    // Null would mean that the two orders already agree.
    ASSERT_NE(nullptr, map);
    TupleRef ordered(Kiv_TupleDupOrdered(abc, cab->heading, map));
    Kiv_IntVectorDelete(map);
    EXPECT_EQ(cab->heading, ordered->heading);
    EXPECT_EQ("3", std::string(Tcl_GetString(ordered->values[0])));
    EXPECT_EQ("1", std::string(Tcl_GetString(ordered->values[1])));
    EXPECT_EQ("2", std::string(Tcl_GetString(ordered->values[2])));
    EXPECT_TRUE(Kiv_TupleEqual(abc, ordered.get()));
}

TEST_F(TupleTest, CopyAppendsAttributesAndRefusesAClash)
{
    Kiv_Tuple *ab = tup("{a int b int} {a 1 b 2}");
    Kiv_Tuple *cd = tup("{c int d int} {c 3 d 4}");
    Kiv_Tuple *ba = tup("{b int a int} {b 5 a 6}");

    // Room for five attributes and none present. Each copy below extends the heading and the
    // values together.
    TupleRef joined(Kiv_TupleNew(Kiv_TupleHeadingNew(5)));
    ASSERT_EQ(1, Kiv_TupleCopy(ab, Kiv_TupleHeadingBegin(ab->heading), Kiv_TupleHeadingEnd(ab->heading),
                               joined.get()));
    // Starting one past the beginning skips c, so only d is appended and joined holds a, b, d.
    ASSERT_EQ(1, Kiv_TupleCopy(cd, Kiv_TupleHeadingBegin(cd->heading) + 1, Kiv_TupleHeadingEnd(cd->heading),
                               joined.get()));
    EXPECT_EQ(3, Kiv_TupleDegree(joined.get()));
    EXPECT_EQ("2", value(joined.get(), "b"));
    EXPECT_EQ("4", value(joined.get(), "d"));
    EXPECT_EQ("<none>", value(joined.get(), "c"));

    // The name b is already taken in joined, so the copy is refused. There would be room for both
    // attributes; only the names stand in the way.
    EXPECT_EQ(0, Kiv_TupleCopy(ba, Kiv_TupleHeadingBegin(ba->heading), Kiv_TupleHeadingEnd(ba->heading),
                               joined.get()));
}

TEST_F(TupleTest, CopyValuesOverwritesAndReleasesTheOldValues)
{
    kiv::ObjRef oldValue(Tcl_NewStringObj("old", -1));
    kiv::ObjRef newValue(Tcl_NewStringObj("new", -1));
    Tcl_Obj *slots[2] = {nullptr, oldValue.get()};
    // The extra reference makes slots[1] a proper holder, for the copy releases whatever it
    // overwrites. Without it the guard would be left with a freed object.
    Tcl_IncrRefCount(oldValue.get());
    Tcl_Obj *source[2] = {newValue.get(), newValue.get()};

    EXPECT_EQ(2, Kiv_TupleCopyValues(source, source + 2, slots));
    EXPECT_EQ(newValue.get(), slots[0]);
    EXPECT_EQ(newValue.get(), slots[1]);
    // Only the guard still holds the old value. The null in the other slot needed no release.
    EXPECT_EQ(1, oldValue.get()->refCount);
    // One reference from the guard and one from each slot.
    EXPECT_EQ(3, newValue.get()->refCount);
    EXPECT_EQ(2, Kiv_TupleCopyValues(slots, slots + 2, slots)); // onto itself: no change
    EXPECT_EQ(3, newValue.get()->refCount);
    // The slots are a plain array with no owner, so their two references are given back by hand.
    Tcl_DecrRefCount(slots[0]);
    Tcl_DecrRefCount(slots[1]);
}

TEST_F(TupleTest, KeysCompareByPositionAcrossHeadings)
{
    Kiv_Tuple *t1 = tup("{a int b string c int} {a 1 b x c 3}");
    Kiv_Tuple *t2 = tup("{p string q int r int} {p x q 0x1 r 9}");
    IntVec key1{0, 1};
    // Keys are paired by their place in the list. a goes with q, 1 against 0x1, and b with p, x
    // against x, so neither the names nor the positions in the headings have to agree.
    IntVec key2{1, 0};
    EXPECT_TRUE(Kiv_TupleAttrEqual(t1, key1.get(), t2, key2.get()));
    EXPECT_EQ(Kiv_TupleHashAttr(t1, key1.get()), Kiv_TupleHashAttr(t2, key2.get()));

    IntVec keyC{2};
    IntVec keyR{2};
    // Here c and r hold 3 and 9, both of type int, so it is the value that tells them apart.
    EXPECT_FALSE(Kiv_TupleAttrEqual(t1, keyC.get(), t2, keyR.get()));

    // The position in the key counts: the same two values swapped hash apart.
    Kiv_Tuple *pair = tup("{a int b int} {a 1 b 2}");
    IntVec ab{0, 1};
    IntVec ba{1, 0};
    EXPECT_NE(Kiv_TupleHashAttr(pair, ab.get()), Kiv_TupleHashAttr(pair, ba.get()));
    IntVec none{};
    // With no attribute to mix in, the hash is 0, the same as for a tuple of degree zero.
    EXPECT_EQ(0u, Kiv_TupleHashAttr(pair, none.get()));
}

} // namespace

// Integer and pointer vectors: growth, the sequence operations at their
// edges, the set operations and the diagnostic print.
#include <gtest/gtest.h>

#include <tcl.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kiv_memory.h"
#include "kiv_vector.h"

#include "kiv_test_support.h"

namespace {

using kivtest::intVector;

// Checks the vectors both through their functions and through the raw start, finish and endStorage
// pointers, which give the elements in use and the room allocated. Iterators are plain pointers
// into that storage, so the tests take positions afresh from the vector after a call that may have
// moved it. The set operations work on the same vectors by searching for elements, not on a
// separate set type. Each test deletes the vectors it made, including those returned by operations
// such as Minus or Dup.
class VectorTest : public kivtest::LeakCheckTest {};

std::vector<int> contents(const Kiv_IntVector *v)
{
    // finish points one past the last element, so an empty vector gives an empty copy. Copying
    // lets a failed comparison print the values.
    return std::vector<int>(v->start, v->finish);
}

// Counts allocated slots, used or not, so it can exceed the size.
int capacity(const Kiv_IntVector *v) { return static_cast<int>(v->endStorage - v->start); }
int capacity(const Kiv_PtrVector *v) { return static_cast<int>(v->endStorage - v->start); }

TEST_F(VectorTest, PushBackGrowsByHalfPlusOne)
{
    // A full vector grows from n to n + n/2 + 1 slots with integer division: 0, 1, 2, 4, 7, 11,
    // 17. Entry i is the capacity after push i + 1, so the third push, finding 2 slots full, moves
    // to 2 + 1 + 1 = 4.
    const std::vector<int> expected = {1, 2, 4, 4, 7, 7, 7, 11, 11, 11, 11, 17};
    Kiv_IntVector *iv = Kiv_IntVectorNew(0, 0);
    Kiv_PtrVector *pv = Kiv_PtrVectorNew(0);
    EXPECT_EQ(Kiv_IntVectorSize(iv), 0);
    EXPECT_EQ(capacity(iv), 0);
    EXPECT_EQ(capacity(pv), 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        Kiv_IntVectorIter end = Kiv_IntVectorPushBack(iv, static_cast<int>(i));
        Kiv_PtrVectorPushBack(pv, &pv);
        // The return value is the new end, not the position of the element just added.
        EXPECT_EQ(end, Kiv_IntVectorEnd(iv));
        EXPECT_EQ(capacity(iv), expected[i]) << "after push " << i + 1;
        EXPECT_EQ(capacity(pv), expected[i]) << "after push " << i + 1;
    }
    EXPECT_EQ(Kiv_IntVectorBack(iv), 11);
    EXPECT_EQ(Kiv_IntVectorFront(iv), 0);
    Kiv_IntVectorDelete(iv);
    Kiv_PtrVectorDelete(pv);
}

TEST_F(VectorTest, CreationAndReserveSizes)
{
    Kiv_IntVector *v = Kiv_IntVectorNew(3, 9);
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(capacity(v), 3);
    Kiv_IntVectorPushBack(v, 1);
    // Three full slots grow by the push rule to 3 + 1 + 1 = 5.
    EXPECT_EQ(capacity(v), 5);

    Kiv_IntVectorReserve(v, 4);  // never shrinks
    EXPECT_EQ(capacity(v), 5);
    // Reserve takes the requested size exactly; the half-plus-one rule applies to pushes.
    Kiv_IntVectorReserve(v, 12);
    EXPECT_EQ(capacity(v), 12);
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9, 1}));

    Kiv_IntVector *d = Kiv_IntVectorDup(v);
    EXPECT_EQ(contents(d), contents(v));
    // The duplicate is allocated for the 4 elements only and doesn't inherit the 12 slots of its
    // source.
    EXPECT_EQ(capacity(d), 4);

    // The argument is a capacity here, while for Kiv_IntVectorNew it is a number of filled
    // elements. The pointer vector starts empty with six slots ready.
    Kiv_PtrVector *p = Kiv_PtrVectorNew(6);
    EXPECT_EQ(Kiv_PtrVectorSize(p), 0);
    ASSERT_EQ(capacity(p), 6);
    for (int i = 0; i < 6; ++i) {
        // These slots lie beyond finish, so they are read directly; unused storage starts out as
        // null.
        EXPECT_EQ(p->start[i], nullptr) << "slot " << i;
    }
    Kiv_IntVectorDelete(v);
    Kiv_IntVectorDelete(d);
    Kiv_PtrVectorDelete(p);
    // Deleting a null vector is allowed and does nothing.
    Kiv_IntVectorDelete(nullptr);
    Kiv_PtrVectorDelete(nullptr);
}

TEST_F(VectorTest, ElementAccess)
{
    Kiv_IntVector *v = Kiv_IntVectorNew(4, 0);
    Kiv_IntVectorFillConsecutive(v, 10);
    EXPECT_EQ(contents(v), (std::vector<int>{10, 11, 12, 13}));
    Kiv_IntVectorStore(v, 3, -1);
    // The store has made the last element -1, giving 10, 11, 12, -1; swapping slots 0 and 3 then
    // gives -1, 11, 12, 10.
    Kiv_IntVectorExchange(v, 0, 3);
    EXPECT_EQ(contents(v), (std::vector<int>{-1, 11, 12, 10}));
    EXPECT_EQ(Kiv_IntVectorFetch(v, 2), 12);
    EXPECT_EQ(Kiv_IntVectorIndexOf(v, 10), 3);
    // A missing value gives -1 as an index but the end as an iterator, so the two searches need
    // different tests for failure.
    EXPECT_EQ(Kiv_IntVectorIndexOf(v, 99), -1);
    EXPECT_EQ(Kiv_IntVectorFind(v, 99), Kiv_IntVectorEnd(v));
    EXPECT_EQ(Kiv_IntVectorOffsetOf(v, Kiv_IntVectorFind(v, 12)), 2);
    Kiv_IntVectorPopBack(v);
    EXPECT_EQ(Kiv_IntVectorBack(v), 12);
    Kiv_IntVectorFill(v, 7);
    EXPECT_EQ(contents(v), (std::vector<int>{7, 7, 7}));
    Kiv_IntVectorDelete(v);

    int a = 0, b = 0;
    Kiv_PtrVector *p = Kiv_PtrVectorNew(0);
    Kiv_PtrVectorPushBack(p, &a);
    Kiv_PtrVectorPushBack(p, &b);
    EXPECT_EQ(Kiv_PtrVectorFind(p, &b), p->start + 1);
    EXPECT_EQ(Kiv_PtrVectorFind(p, nullptr), Kiv_PtrVectorEnd(p));
    Kiv_PtrVectorStore(p, 0, &b);
    EXPECT_EQ(Kiv_PtrVectorFetch(p, 0), &b);
    Kiv_PtrVectorFill(p, &a);
    EXPECT_EQ(Kiv_PtrVectorFront(p), &a);
    EXPECT_EQ(Kiv_PtrVectorBack(p), &a);
    Kiv_PtrVectorPopBack(p);
    EXPECT_EQ(Kiv_PtrVectorSize(p), 1);
    Kiv_PtrVectorDelete(p);
}

TEST_F(VectorTest, EraseKeepsCapacityAndReturnsFirst)
{
    Kiv_IntVector *v = intVector({1, 2, 3, 4, 5});
    // The range excludes its end: slots 1 and 2 go, holding 2 and 3. The returned position is
    // where the 4 has moved up to.
    Kiv_IntVectorIter it = Kiv_IntVectorErase(v, v->start + 1, v->start + 3);
    EXPECT_EQ(it, v->start + 1);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 4, 5}));
    // An empty range removes nothing.
    Kiv_IntVectorErase(v, v->start + 1, v->start + 1);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 4, 5}));
    Kiv_IntVectorErase(v, Kiv_IntVectorBegin(v), Kiv_IntVectorEnd(v));
    EXPECT_EQ(Kiv_IntVectorSize(v), 0);
    EXPECT_EQ(capacity(v), 5);
    Kiv_IntVectorDelete(v);
}

TEST_F(VectorTest, InsertGrowsToExactSize)
{
    Kiv_IntVector *v = intVector({1, 2, 3});
    Kiv_IntVectorIter it = Kiv_IntVectorInsert(v, v->start + 1, 2, 0);
    // Five elements don't fit in three slots, so the storage is reallocated and earlier iterators
    // are void. The returned one has to be used instead.
    EXPECT_EQ(it, v->start + 1);  // valid in the moved storage
    EXPECT_EQ(contents(v), (std::vector<int>{1, 0, 0, 2, 3}));
    EXPECT_EQ(capacity(v), 5);
    it = Kiv_IntVectorInsert(v, Kiv_IntVectorEnd(v), 1, 9);
    EXPECT_EQ(it, v->finish - 1);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 0, 0, 2, 3, 9}));
    // This is where exact growth shows: a push on 5 full slots would have given 5 + 2 + 1 = 8, the
    // insert gives 6.
    EXPECT_EQ(capacity(v), 6);
    Kiv_IntVectorInsert(v, Kiv_IntVectorBegin(v), 1, 8);
    EXPECT_EQ(contents(v), (std::vector<int>{8, 1, 0, 0, 2, 3, 9}));
    Kiv_IntVectorDelete(v);

    int x = 0;
    Kiv_PtrVector *p = Kiv_PtrVectorNew(0);
    // The vector has no storage yet, so its end is the only position there is, and the new
    // elements begin at start.
    Kiv_PtrVectorIter pit = Kiv_PtrVectorInsert(p, Kiv_PtrVectorEnd(p), 3, &x);
    EXPECT_EQ(pit, p->start);
    EXPECT_EQ(Kiv_PtrVectorSize(p), 3);
    EXPECT_EQ(capacity(p), 3);
    EXPECT_EQ(Kiv_PtrVectorBack(p), &x);
    Kiv_PtrVectorDelete(p);
}

TEST_F(VectorTest, CopyBetweenAndWithinVectors)
{
    Kiv_IntVector *src = intVector({7, 8, 9});
    Kiv_IntVector *dst = intVector({1, 2});
    // The copy inserts and does not overwrite: the 2 after the position moves behind the three new
    // elements.
    Kiv_IntVectorIter it = Kiv_IntVectorCopy(src->start, src->finish, dst, dst->start + 1);
    EXPECT_EQ(it, dst->start + 1);
    EXPECT_EQ(contents(dst), (std::vector<int>{1, 7, 8, 9, 2}));
    EXPECT_EQ(capacity(dst), 5);
    EXPECT_EQ(contents(src), (std::vector<int>{7, 8, 9}));

    // An empty source range leaves the target as it was.
    Kiv_IntVectorCopy(src->start, src->start, dst, dst->finish);
    EXPECT_EQ(Kiv_IntVectorSize(dst), 5);

    // The source range moves with the storage and straddles the gap.
    it = Kiv_IntVectorCopy(dst->start + 1, dst->start + 4, dst, dst->start + 2);
    EXPECT_EQ(it, dst->start + 2);
    EXPECT_EQ(contents(dst), (std::vector<int>{1, 7, 7, 8, 9, 8, 9, 2}));

    // Without growth, a source behind the position is shifted by the gap.
    Kiv_IntVector *same = intVector({1, 2, 3, 4});
    Kiv_IntVectorReserve(same, 10);
    // Inserting two elements at the front moves the source 3, 4 from slots 2 and 3 to slots 4 and
    // 5; reading the old slots after the shift would copy 1, 2 instead.
    Kiv_IntVectorCopy(same->start + 2, same->finish, same, same->start);
    EXPECT_EQ(contents(same), (std::vector<int>{3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(capacity(same), 10);
    Kiv_IntVectorDelete(same);
    Kiv_IntVectorDelete(src);
    Kiv_IntVectorDelete(dst);

    int a = 0, b = 0;
    Kiv_PtrVector *p = Kiv_PtrVectorNew(0);
    Kiv_PtrVectorPushBack(p, &a);
    Kiv_PtrVectorPushBack(p, &b);
    Kiv_PtrVector *q = Kiv_PtrVectorNew(0);
    Kiv_PtrVectorCopy(p->start, p->finish, q, q->finish);
    EXPECT_TRUE(Kiv_PtrVectorEqual(p, q));
    Kiv_PtrVectorDelete(p);
    Kiv_PtrVectorDelete(q);
}

TEST_F(VectorTest, EqualAndSort)
{
    Kiv_IntVector *a = intVector({1, 2, 3});
    Kiv_IntVector *b = intVector({3, 2, 1});
    Kiv_IntVector *c = intVector({1, 2});
    EXPECT_FALSE(Kiv_IntVectorEqual(a, b));
    // c is a prefix of a, so the lengths have to be compared as well as the elements.
    EXPECT_FALSE(Kiv_IntVectorEqual(a, c));
    Kiv_IntVectorSort(b);
    EXPECT_TRUE(Kiv_IntVectorEqual(a, b));

    // Extremes: a subtracting comparator would overflow here.
    Kiv_IntVector *e = intVector({INT_MAX, -1, INT_MIN, 0, INT_MAX, INT_MIN});
    Kiv_IntVectorSort(e);
    EXPECT_EQ(contents(e), (std::vector<int>{INT_MIN, INT_MIN, -1, 0, INT_MAX, INT_MAX}));

    // Elements of one array have addresses in a defined order; their contents are never read.
    int cells[3];
    Kiv_PtrVector *p = Kiv_PtrVectorNew(3);
    Kiv_PtrVectorPushBack(p, &cells[2]);
    Kiv_PtrVectorPushBack(p, &cells[0]);
    Kiv_PtrVectorPushBack(p, &cells[1]);
    Kiv_PtrVectorSort(p);
    EXPECT_EQ(Kiv_PtrVectorFetch(p, 0), &cells[0]);
    EXPECT_EQ(Kiv_PtrVectorFetch(p, 2), &cells[2]);
    for (Kiv_IntVector *v : {a, b, c, e}) {
        Kiv_IntVectorDelete(v);
    }
    Kiv_PtrVectorDelete(p);
}

TEST_F(VectorTest, SetAddSubsetAndContains)
{
    Kiv_IntVector *v = Kiv_IntVectorNewEmpty(0);
    EXPECT_EQ(Kiv_IntVectorSetAdd(v, 4), 1);
    EXPECT_EQ(Kiv_IntVectorSetAdd(v, 2), 1);
    EXPECT_EQ(Kiv_IntVectorSetAdd(v, 4), 0);
    // Adding returns 1 for a new element and 0 for one already present, and new elements go at the
    // end, so the set isn't sorted.
    EXPECT_EQ(contents(v), (std::vector<int>{4, 2}));

    Kiv_IntVector *empty = Kiv_IntVectorNewEmpty(0);
    // Only membership counts for a subset: 2, 2, 4 passes against 4, 2 although it is longer.
    Kiv_IntVector *dups = intVector({2, 2, 4});
    // Shares the 2 with v but not the 5, so it overlaps v without being a subset.
    Kiv_IntVector *other = intVector({5, 2});
    EXPECT_TRUE(Kiv_IntVectorSubsetOf(empty, v));
    EXPECT_TRUE(Kiv_IntVectorSubsetOf(empty, empty));
    EXPECT_TRUE(Kiv_IntVectorSubsetOf(dups, v));
    EXPECT_FALSE(Kiv_IntVectorSubsetOf(v, empty));
    EXPECT_FALSE(Kiv_IntVectorSubsetOf(other, v));
    EXPECT_TRUE(Kiv_IntVectorContainsAny(v, other));
    EXPECT_FALSE(Kiv_IntVectorContainsAny(v, empty));
    EXPECT_FALSE(Kiv_IntVectorContainsAny(empty, v));

    int a = 0, b = 0;
    Kiv_PtrVector *p = Kiv_PtrVectorNew(0);
    Kiv_PtrVector *q = Kiv_PtrVectorNew(0);
    EXPECT_EQ(Kiv_PtrVectorSetAdd(p, &a), 1);
    EXPECT_EQ(Kiv_PtrVectorSetAdd(p, &a), 0);
    EXPECT_EQ(Kiv_PtrVectorSize(p), 1);
    Kiv_PtrVectorSetAdd(q, &b);
    Kiv_PtrVectorSetAdd(q, &a);
    EXPECT_TRUE(Kiv_PtrVectorSubsetOf(p, q));
    EXPECT_FALSE(Kiv_PtrVectorSubsetOf(q, p));
    for (Kiv_IntVector *x : {v, empty, dups, other}) {
        Kiv_IntVectorDelete(x);
    }
    Kiv_PtrVectorDelete(p);
    Kiv_PtrVectorDelete(q);
}

TEST_F(VectorTest, MinusAndIntersectKeepDuplicatesInOrder)
{
    struct Case {
        std::vector<int> a, b, minus, intersect;
    };
    // Each element of a lands in exactly one result, by whether b holds it at all. In the first
    // case the single 2 in b claims both 2s of a, leaving 1, 3 for the difference.
    const Case cases[] = {
        {{1, 2, 3, 2}, {2}, {1, 3}, {2, 2}},
        {{3, 1, 3}, {}, {3, 1, 3}, {}},
        {{}, {1}, {}, {}},
        {{5, 4, 5}, {4, 5}, {}, {5, 4, 5}},
    };
    for (const Case &c : cases) {
        Kiv_IntVector *a = Kiv_IntVectorNewEmpty(0);
        Kiv_IntVector *b = Kiv_IntVectorNewEmpty(0);
        for (int x : c.a) Kiv_IntVectorPushBack(a, x);
        for (int x : c.b) Kiv_IntVectorPushBack(b, x);
        Kiv_IntVector *m = Kiv_IntVectorMinus(a, b);
        Kiv_IntVector *i = Kiv_IntVectorIntersect(a, b);
        // c refers into the array, so subtracting its start gives the index of the case.
        EXPECT_EQ(contents(m), c.minus) << "case " << &c - cases;
        EXPECT_EQ(contents(i), c.intersect) << "case " << &c - cases;
        EXPECT_EQ(contents(a), c.a) << "operand changed, case " << &c - cases;
        for (Kiv_IntVector *v : {a, b, m, i}) {
            Kiv_IntVectorDelete(v);
        }
    }
}

TEST_F(VectorTest, SetComplementSortsItsArgument)
{
    struct Case {
        std::vector<int> set;
        int n;
        std::vector<int> complement, sortedSet;
    };
    // The complement is taken over 0 to n - 1: with n = 4, the set 2, 0 leaves 1, 3. An n of 0
    // gives an empty result.
    const Case cases[] = {
        {{}, 3, {0, 1, 2}, {}},
        {{2, 0}, 4, {1, 3}, {0, 2}},
        {{0, 1, 2}, 3, {}, {0, 1, 2}},
        {{3, 1}, 4, {0, 2}, {1, 3}},
        {{}, 0, {}, {}},
    };
    for (const Case &c : cases) {
        Kiv_IntVector *v = Kiv_IntVectorNewEmpty(0);
        for (int x : c.set) Kiv_IntVectorPushBack(v, x);
        Kiv_IntVector *r = Kiv_IntVectorSetComplement(v, c.n);
        EXPECT_EQ(contents(r), c.complement) << "case " << &c - cases;
        // The argument itself ends up sorted, so a caller that needs its order must duplicate it
        // first.
        EXPECT_EQ(contents(v), c.sortedSet) << "case " << &c - cases;
        Kiv_IntVectorDelete(v);
        Kiv_IntVectorDelete(r);
    }
}

TEST_F(VectorTest, BooleanMap)
{
    Kiv_IntVector *v = intVector({0, 2});
    // The result has one slot for each number below 4, set to 1 where v holds that number, so 0, 2
    // becomes 1, 0, 1, 0.
    Kiv_IntVector *m = Kiv_IntVectorBooleanMap(v, 4);
    EXPECT_EQ(contents(m), (std::vector<int>{1, 0, 1, 0}));
    Kiv_IntVector *none = Kiv_IntVectorNewEmpty(0);
    Kiv_IntVector *zeros = Kiv_IntVectorBooleanMap(none, 2);
    EXPECT_EQ(contents(zeros), (std::vector<int>{0, 0}));
    for (Kiv_IntVector *x : {v, m, none, zeros}) {
        Kiv_IntVectorDelete(x);
    }
}

TEST_F(VectorTest, PrintFormat)
{
    Kiv_IntVector *v = intVector({7, 8});
    EXPECT_STREQ(Kiv_IntVectorPrint(v, v->start), "0: 7\n1: 8");
    // Labels count from the vector's start, not from where printing begins. Lines are separated by
    // newlines with none after the last.
    EXPECT_STREQ(Kiv_IntVectorPrint(v, v->start + 1), "1: 8");
    EXPECT_STREQ(Kiv_IntVectorPrint(v, v->finish), "");

    // Far more than fits: the text stops at the buffer's end, terminated.
    Kiv_IntVector *big = Kiv_IntVectorNew(500, -1000000);
    const char *text = Kiv_IntVectorPrint(big, big->start);
    // A line takes at least 12 characters with its newline, so 500 of them need over 6000. The
    // text is cut at 1023, which with the terminator makes 1024 bytes.
    EXPECT_EQ(std::strlen(text), 1023u);
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(std::string(text).rfind("0: -1000000\n1: -1000000\n", 0), 0u);

    Kiv_PtrVector *p = Kiv_PtrVectorNew(2);
    Kiv_PtrVectorPushBack(p, reinterpret_cast<void *>(static_cast<uintptr_t>(0xABCDEF)));
    Kiv_PtrVectorPushBack(p, nullptr);
    EXPECT_STREQ(Kiv_PtrVectorPrint(p, p->start), "0: ABCDEF\n1: 0");
    // The constant below needs more than 32 bits. Its leading 12 is absent from the expected text,
    // as the print shows the low 32 bits in upper-case hex.
    if (sizeof(void *) > 4) {
        Kiv_PtrVectorStore(p, 0, reinterpret_cast<void *>(static_cast<uintptr_t>(0x12DEADBEEFull)));
        EXPECT_STREQ(Kiv_PtrVectorPrint(p, p->start), "0: DEADBEEF\n1: 0");
    }
    Kiv_IntVectorDelete(v);
    Kiv_IntVectorDelete(big);
    Kiv_PtrVectorDelete(p);
}

} // namespace

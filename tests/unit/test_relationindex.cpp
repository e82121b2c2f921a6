// The tuple index built on first need: tuples appended unindexed hold only
// their slot's reference, every reader of the index completes it first, and
// a relation released in any state of its index gives back every record.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"

#include "kiv_test_support.h"

namespace {

using kivtest::form;

class RelationIndexTest : public kivtest::InterpTest {
protected:
    // A fresh tuple (reference count 0) on the heading from a name-value list.
    Kiv_Tuple *tuple(Kiv_TupleHeading *heading, const char *nvList)
    {
        Kiv_Tuple *t = Kiv_TupleNew(heading);
        EXPECT_EQ(Kiv_TupleSetFromObj(t, interp, str(nvList), nullptr), TCL_OK) << result();
        return t;
    }

    // A relation on a's heading whose first `indexed` tuples were pushed
    // with the duplicate check and the others appended without it.
    Kiv_Relation *partlyIndexed(int count, int indexed)
    {
        Kiv_Relation *r = own(Kiv_RelationNew(rel("{a int} {}")->heading));
        for (int i = 0; i < count; ++i) {
            Kiv_Tuple *t = tuple(r->heading, ("a " + std::to_string(i)).c_str());
            if (i < indexed) {
                EXPECT_EQ(Kiv_RelationPushBack(r, t, nullptr), 1);
            } else {
                Kiv_RelationPushBackDistinct(r, t);
            }
        }
        return r;
    }

    static void expectFoundInPlace(Kiv_Relation *r)
    {
        for (Kiv_RelationIter it = Kiv_RelationBegin(r); it != Kiv_RelationEnd(r); ++it) {
            EXPECT_EQ(Kiv_RelationFind(r, *it, nullptr), it);
        }
        EXPECT_EQ(r->index.numEntries, Kiv_RelationCardinality(r));
    }
};

TEST_F(RelationIndexTest, AppendedTuplesAreIndexedOnFirstLookup)
{
    Kiv_Relation *r = partlyIndexed(6, 2);
    EXPECT_EQ(r->index.numEntries, 2);
    EXPECT_EQ(Kiv_RelationBegin(r)[1]->refCount, 2);
    EXPECT_EQ(Kiv_RelationBegin(r)[4]->refCount, 1) << "no index entry yet";

    // A duplicate push completes the index before it checks.
    EXPECT_EQ(Kiv_RelationPushBack(r, tuple(r->heading, "a 0x4"), nullptr), 0);
    EXPECT_EQ(r->index.numEntries, 6);
    EXPECT_EQ(Kiv_RelationBegin(r)[4]->refCount, 2);
    expectFoundInPlace(r);

    // Released with the index incomplete: the fixture checks the records.
    partlyIndexed(5, 3);
    partlyIndexed(4, 0);
}

TEST_F(RelationIndexTest, ChangesInPlaceCompleteTheIndexFirst)
{
    Kiv_Relation *erased = partlyIndexed(8, 3);
    Kiv_RelationErase(erased, Kiv_RelationBegin(erased) + 1, Kiv_RelationBegin(erased) + 2);
    EXPECT_EQ(form(erased), "{a int} {{a 0} {a 2} {a 3} {a 4} {a 5} {a 6} {a 7}}");
    expectFoundInPlace(erased);

    // Replacing an unindexed tuple with the values of another, indexed or not.
    Kiv_Relation *updated = partlyIndexed(6, 2);
    Kiv_Tuple *clash = tuple(updated->heading, "a 5");
    EXPECT_EQ(Kiv_RelationUpdate(updated, Kiv_RelationBegin(updated) + 3, clash, nullptr), 0);
    Kiv_TupleDelete(clash);
    EXPECT_EQ(Kiv_RelationUpdate(updated, Kiv_RelationBegin(updated) + 3, tuple(updated->heading, "a 9"), nullptr),
              1);
    EXPECT_EQ(form(updated), "{a int} {{a 0} {a 1} {a 2} {a 9} {a 4} {a 5}}");
    expectFoundInPlace(updated);

    // A deep copy appends its tuples unindexed; renaming indexes them anew.
    Kiv_Relation *renamed = own(Kiv_RelationDup(partlyIndexed(4, 1)));
    EXPECT_EQ(renamed->index.numEntries, 0);
    ASSERT_EQ(Kiv_RelationRenameAttribute(renamed, "a", "b", nullptr), 1);
    EXPECT_EQ(Kiv_RelationPushBack(renamed, tuple(renamed->heading, "b 2"), nullptr), 0);
    expectFoundInPlace(renamed);
}

TEST_F(RelationIndexTest, OperatorResultsBehaveAsIndexedRelations)
{
    Kiv_Relation *r1 = rel("{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z}}");
    Kiv_Relation *r2 = rel("{b string a int} {{b y a 2} {b w a 4}}");
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_UNION);
    Kiv_Relation *u = own(Kiv_RelationUnion(r1, r2, 0, note.get()));
    ASSERT_NE(u, nullptr);
    EXPECT_LT(u->index.numEntries, Kiv_RelationCardinality(u)) << "a result is indexed only when needed";
    EXPECT_EQ(Kiv_RelationCompare(u, r1), 3);
    expectFoundInPlace(u);
    EXPECT_EQ(form(u), "{a int b string} {{a 1 b x} {a 2 b y} {a 3 b z} {a 4 b w}}");

    Kiv_IntVector *attrs = Kiv_IntVectorNewEmpty(1);
    Kiv_IntVectorPushBack(attrs, 1);
    Kiv_Relation *p = own(Kiv_RelationProject(u, attrs));
    Kiv_IntVectorDelete(attrs);
    EXPECT_EQ(Kiv_RelationPushBack(p, tuple(p->heading, "b z"), nullptr), 0);
    EXPECT_EQ(Kiv_RelationPushBack(p, tuple(p->heading, "b v"), nullptr), 1);
    expectFoundInPlace(p);
}

} // namespace

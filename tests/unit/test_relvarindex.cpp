// The identifier index on its own: random inserts and erases in a table
// small enough that probe runs wrap around its end and erasing shifts
// entries back across it, checked against a plain set after every step.
#include <gtest/gtest.h>

#include <tcl.h>

#include <random>
#include <set>
#include <string>

#include "kiv_relvarindex.h"
#include "kiv_test_support.h"

namespace {

class RelvarIndexTest : public kivtest::InterpTest {
protected:
    void SetUp() override
    {
        kivtest::InterpTest::SetUp();
        attrs = kivtest::intVector({0});
        kiv::idIndexInit(&index);
    }
    void TearDown() override
    {
        kiv::idIndexFree(&index);
        Kiv_IntVectorDelete(attrs);
        kivtest::InterpTest::TearDown();
    }

    Kiv_Tuple *tupleOf(int k, int v)
    {
        std::string text = "{k int v int} {k " + std::to_string(k) + " v " + std::to_string(v) + "}";
        return tup(text.c_str());
    }

    // Every key of the range is found exactly when the model holds it, with
    // the tuple and order key it went in with.
    ::testing::AssertionResult agrees(const std::set<int> &model, int range)
    {
        if (index.numEntries != static_cast<int>(model.size())) {
            return ::testing::AssertionFailure() << index.numEntries << " entries, model " << model.size();
        }
        for (int k = 0; k < range; ++k) {
            Kiv_RelvarIdEntry *entry = kiv::idIndexFind(&index, attrs, tupleOf(k, -1), attrs);
            if ((entry != nullptr) != (model.count(k) > 0)) {
                return ::testing::AssertionFailure() << "key " << k << (entry ? " found" : " missing");
            }
            if (entry != nullptr && (entry->key != static_cast<uintptr_t>(k) * 10 ||
                                     kivtest::takeText(Kiv_TupleStringOf(entry->tuple)) !=
                                         kivtest::takeText(Kiv_TupleStringOf(tupleOf(k, k))))) {
                return ::testing::AssertionFailure() << "key " << k << " holds another entry";
            }
        }
        return ::testing::AssertionSuccess();
    }

    Kiv_RelvarIdIndex index{};
    Kiv_IntVector *attrs = nullptr;
};

TEST_F(RelvarIndexTest, RandomInsertsAndErasesMatchASet)
{
    std::mt19937 random(8);
    std::set<int> model;
    for (int range : {5, 12, 40}) {
        for (int step = 0; step < 600; ++step) {
            int k = static_cast<int>(random() % static_cast<unsigned>(range));
            if (random() % 2 == 0) {
                Kiv_RelvarIdEntry *holder = kiv::idIndexInsert(&index, attrs, tupleOf(k, k), uintptr_t(k) * 10);
                ASSERT_EQ(holder != nullptr, model.count(k) > 0) << "insert " << k;
                model.insert(k);
            } else if (Kiv_RelvarIdEntry *entry = kiv::idIndexFind(&index, attrs, tupleOf(k, 0), attrs)) {
                kiv::idIndexErase(&index, entry);
                model.erase(k);
            }
            ASSERT_TRUE(agrees(model, range)) << "range " << range << ", step " << step;
        }
    }
}

TEST_F(RelvarIndexTest, ReservedTableTakesItsEntriesWithoutGrowing)
{
    kiv::idIndexReserve(&index, 1000);
    Kiv_RelvarIdEntry *entries = index.entries;
    std::set<int> model;
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(kiv::idIndexInsert(&index, attrs, tupleOf(k, k), uintptr_t(k) * 10), nullptr);
        model.insert(k);
    }
    EXPECT_EQ(index.entries, entries);
    EXPECT_TRUE(agrees(model, 1000));
}

} // namespace

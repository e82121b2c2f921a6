// Undo-logged transactions: random nested levels and commands over two
// relvars checked against a plain model after every step, the brackets that
// keep `transaction end` to its own level, and deleting the interpreter in
// the middle of it all.
#include <gtest/gtest.h>

#include <tcl.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kiv_relvar.h"
#include "kiv_relvarobj.h"

#include "test_relvar_support.h"

namespace {

using kivtest::RelvarTest;

// One tuple of R in the order of its heading. Equality compares all three fields, so two rows that
// share an identifier but differ elsewhere still count as different rows.
struct Row {
    int a;
    std::string b;
    int c;
    bool operator==(const Row &o) const { return a == o.a && b == o.b && c == o.c; }
};

// R {a int b string c int} with the identifiers {a} and {b c}; S {k int}.
struct Model {
    // The order of the rows is part of the prediction, since matches() compares position by
    // position: an insert appends, a delete closes the gap and an update stays in its place.
    std::vector<Row> r;
    // Kept in insertion order too, because matches() compares S as one text.
    std::vector<int> s;
};

// Row{1, "x", 0} becomes "a 1 b x c 0". Nothing is quoted, so b has to stay a single plain word
// for the result to be a valid list.
std::string nvList(const Row &row)
{
    return "a " + std::to_string(row.a) + " b " + row.b + " c " + std::to_string(row.c);
}

// Whether R would take `row` in place of the row at `skip` (-1: none).
bool fits(const std::vector<Row> &rows, const Row &row, int skip)
{
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        // Either identifier alone is enough to refuse. With {1, x, 0} present, {1, y, 2} clashes
        // on a and {2, x, 0} on b and c, while {2, x, 1} fits. Skipping the row being replaced
        // lets an update keep its own identifiers.
        if (i != skip && (rows[i].a == row.a || (rows[i].b == row.b && rows[i].c == row.c))) {
            return false;
        }
    }
    return true;
}

class RelvarUndoTest : public RelvarTest {
protected:
    // R gets two identifiers, the second made of two attributes, so a change to R has two indexes
    // to keep in step. The pointers are looked up once and used across every rollback that
    // follows.
    void SetUp() override
    {
        RelvarTest::SetUp();
        ASSERT_EQ(create("R", "a int b string c int", {"a", "b c"}), TCL_OK);
        ASSERT_EQ(create("S", "k int", {"k"}), TCL_OK);
        r = find("::R");
        s = find("::S");
    }

    ::testing::AssertionResult matches(const Model &model)
    {
        Kiv_Relation *relation = relationOf(r);
        // The sizes are compared first, so the loop below can take one tuple of the relation for
        // each row of the model without running past its end.
        if (Kiv_RelationCardinality(relation) != static_cast<int>(model.r.size())) {
            return ::testing::AssertionFailure() << "R: " << value(r);
        }
        for (size_t i = 0; i < model.r.size(); ++i) {
            // The values are read by position as a, b, c. A value assigned with its attributes in
            // another order must therefore have been brought into R's own order, or c would turn
            // up where a is expected.
            Tcl_Obj **values = relation->start[i]->values;
            Row row{std::stoi(Tcl_GetString(values[0])), Tcl_GetString(values[1]), std::stoi(Tcl_GetString(values[2]))};
            if (!(row == model.r[i])) {
                return ::testing::AssertionFailure() << "R at " << i << ": " << value(r);
            }
        }
        // For a model of 1 and 3 the text is "{k int} {{k 1} {k 3}}"; for an empty one it is "{k
        // int} {}".
        std::string expectS = "{k int} {";
        for (size_t i = 0; i < model.s.size(); ++i) {
            expectS += (i ? " {k " : "{k ") + std::to_string(model.s[i]) + "}";
        }
        expectS += "}";
        if (value(s) != expectS) {
            return ::testing::AssertionFailure() << "S: " << value(s) << " expected " << expectS;
        }
        // The pointers are compared, not the texts: the variable has to hold the very object the
        // relvar holds, also after a rollback.
        if (Tcl_GetVar2Ex(interp, "::R", nullptr, 0) != r->relObj) {
            return ::testing::AssertionFailure() << "::R does not hold R's value";
        }
        // The indexes come last, when the values are known to agree, so a failure here speaks of
        // the index alone.
        return indexed(r) && indexed(s) ? ::testing::AssertionSuccess()
                                        : ::testing::AssertionFailure() << "an identifier index disagrees";
    }

    Kiv_Relvar *r = nullptr;
    Kiv_Relvar *s = nullptr;
};

TEST_F(RelvarUndoTest, RandomNestedLevelsAndCommandsRestoreExactly)
{
    // The seed is fixed, so a failing step number can be reached again. Any added or moved pick()
    // shifts all draws after it and makes a different run.
    std::mt19937 rng(20261225);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char *const bs[] = {"x", "y", "z"};
    // Eight values of a and nine pairs of b and c make clashes frequent and keep R at eight rows
    // at most. Initializers in braces are evaluated left to right, so the three draws have a fixed
    // order.
    auto randomRow = [&]() { return Row{pick(8), bs[pick(3)], pick(3)}; };

    Model model;
    std::vector<Model> levels;  // the model when each open level began
    // A value of R taken at some step, with its text of that moment to compare against later.
    struct Held {
        Tcl_Obj *obj;
        std::string text;
    };
    std::vector<Held> held;

    // One change to R or S, predicted by the model.
    auto change = [&](Model &m) {
        // S gets one draw in six and R the rest, with two of them for inserts so that R does not
        // run empty. The assertions in here return from the lambda only, so callers must look at
        // HasFatalFailure() themselves.
        switch (pick(6)) {
        case 0:
        case 1: {
            Row row = randomRow();
            bool expected = fits(m.r, row, -1);
            // A refused insert leaves the model alone, so the next matches() also shows that the
            // refusal changed nothing in R.
            ASSERT_EQ(insert(r, nvList(row).c_str()), expected) << nvList(row) << " " << code;
            if (expected) {
                m.r.push_back(row);
            }
            break;
        }
        case 2: {
            int a = pick(8);
            std::string k = "a " + std::to_string(a);
            bool present = false;
            // At most one row can have this a, as it is an identifier, so the search ends with the
            // first hit.
            for (size_t i = 0; i < m.r.size() && !present; ++i) {
                if (m.r[i].a == a) {
                    m.r.erase(m.r.begin() + static_cast<long>(i));
                    present = true;
                }
            }
            ASSERT_EQ(deleteByKey(r, k.c_str()), present);
            break;
        }
        case 3: {
            int a = pick(8);
            Row row = randomRow();
            int at = -1;
            for (size_t i = 0; i < m.r.size(); ++i) {
                if (m.r[i].a == a) {
                    at = static_cast<int>(i);
                }
            }
            // The update needs a row to replace, and the new row may clash with any row but that
            // one. Changing {1, x, 0} to {1, y, 0} is fine by itself, but not when another row
            // holds y and 0.
            bool expected = at >= 0 && fits(m.r, row, at);
            std::string k = "a " + std::to_string(a);
            ASSERT_EQ(updateByKey(r, k.c_str(), nvList(row).c_str()), expected) << k << " " << nvList(row);
            if (expected) {
                // Written in place: the updated tuple is expected at its old position, not at the
                // end.
                m.r[static_cast<size_t>(at)] = row;
            }
            break;
        }
        case 4: {
            // A whole value, listing the attributes in another order.
            std::vector<Row> rows;
            std::string text = "{c int a int b string} {";
            bool expected = true;
            for (int n = pick(5); n > 0; --n) {
                Row row = randomRow();
                // An exact repeat is left out of text and model alike, so a refusal can only come
                // from two different rows that share an identifier.
                if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
                    continue;
                }
                // One clash spoils the whole value, and the flag stays false from then on. With
                // {1, x, 0} and {1, y, 2} the assignment must fail and leave the old R standing,
                // however many good rows follow.
                expected = expected && fits(rows, row, -1);
                rows.push_back(row);
                text += "{c " + std::to_string(row.c) + " a " + std::to_string(row.a) + " b " + row.b + "} ";
            }
            text += "}";
            ASSERT_EQ(setValue(r, text.c_str()), expected) << text;
            if (expected) {
                m.r = rows;
            }
            break;
        }
        default: {
            int k = pick(4);
            std::string nv = "k " + std::to_string(k);
            // Presence decides between delete and insert, so both calls on S are bound to succeed.
            bool present = std::find(m.s.begin(), m.s.end(), k) != m.s.end();
            if (present) {
                ASSERT_TRUE(deleteByKey(s, nv.c_str()));
                m.s.erase(std::find(m.s.begin(), m.s.end(), k));
            } else {
                ASSERT_TRUE(insert(s, nv.c_str()));
                m.s.push_back(k);
            }
        }
        }
    };

    for (int step = 0; step < 3000; ++step) {
        // 0 begins a level, 1 ends one, 2 runs a command and 3 holds a value. When that is not
        // possible, with four levels open, none open or twenty values held, the step falls through
        // to a plain change.
        int what = pick(10);
        if (what == 0 && levels.size() < 4) {
            Kiv_RelvarStartTransaction(info, 0);
            levels.push_back(model);
        } else if (what == 1 && !levels.empty()) {
            bool failed = pick(2) == 0;
            ASSERT_EQ(Kiv_RelvarObjEndTrans(interp, info, failed), failed ? TCL_ERROR : TCL_OK);
            // A failed level goes back to the model saved at its beginning. A good one only drops
            // that copy: the copies of the enclosing levels are older and so still cover its
            // changes.
            if (failed) {
                model = levels.back();
            }
            levels.pop_back();
        } else if (what == 2) {
            // A changing command: all or nothing, wherever it runs.
            Kiv_Relvar *target = pick(2) ? r : s;
            Model before = model;
            kiv::RelvarCommand cmd(info, target);
            // The command is opened for one relvar, but change() may alter either of them. Closing
            // it as failed has to take back both.
            ASSERT_EQ(cmd.open(interp, KIV_OPT_INSERT, str(target->name)), TCL_OK) << result();
            for (int n = 1 + pick(3); n > 0; --n) {
                change(model);
                // An assertion that fails in the lambda does not leave the test, so it is passed
                // on here.
                ASSERT_FALSE(HasFatalFailure());
            }
            bool failed = pick(2) == 0;
            ASSERT_EQ(cmd.close(interp, failed), failed ? TCL_ERROR : TCL_OK);
            if (failed) {
                model = before;
            }
        } else if (what == 3 && held.size() < 20) {
            // The object is kept beyond later changes and rollbacks of R, none of which may write
            // into it.
            held.push_back(Held{keep(r->relObj), value(r)});
        } else {
            change(model);
            ASSERT_FALSE(HasFatalFailure()) << "step " << step;
        }
        ASSERT_TRUE(matches(model)) << "step " << step;
        for (const Held &h : held) {
            ASSERT_EQ(std::string(Tcl_GetString(h.obj)), h.text) << "a held value changed at step " << step;
        }
    }
    // The levels still open are rolled back from the innermost out, each one to the state it began
    // with.
    while (!levels.empty()) {
        ASSERT_EQ(Kiv_RelvarObjEndTrans(interp, info, 1), TCL_ERROR);
        model = levels.back();
        levels.pop_back();
        ASSERT_TRUE(matches(model));
    }
    // With the outermost level gone nothing may be left to undo: the mark is back at 0, no
    // previous value of R is saved and no bracket is open.
    EXPECT_EQ(Kiv_RelvarUndoMark(info), 0);
    EXPECT_EQ(Kiv_PtrVectorSize(r->prevValues), 0);
    EXPECT_EQ(Kiv_RelvarBracketDepth(info), 0);
}

TEST_F(RelvarUndoTest, ALevelThatEndsWellLeavesItsChangesToTheEnclosingOne)
{
    ASSERT_TRUE(insert(r, "a 1 b x c 0"));
    Kiv_RelvarStartTransaction(info, 0);
    Kiv_RelvarStartTransaction(info, 0);
    ASSERT_TRUE(insert(s, "k 1"));
    ASSERT_TRUE(setValue(r, "{a int b string c int} {{a 2 b y c 0}}"));
    // The inner level ends well, so its insert into S and its new value of R stay visible, but
    // from here on they belong to the outer level, whose failure removes both.
    ASSERT_EQ(Kiv_RelvarObjEndTrans(interp, info, 0), TCL_OK);
    EXPECT_TRUE(matches(Model{{{2, "y", 0}}, {1}}));
    ASSERT_EQ(Kiv_RelvarObjEndTrans(interp, info, 1), TCL_ERROR);
    EXPECT_TRUE(matches(Model{{{1, "x", 0}}, {}}));
    // Two levels were begun and two have ended, so a third end has nothing to match.
    EXPECT_EQ(Kiv_RelvarObjEndTrans(interp, info, 0), TCL_ERROR);
    EXPECT_EQ(result(), "end transaction with no beginning");
}

TEST_F(RelvarUndoTest, ARollbackAfterTheVariableWasUnsetSetsItAgain)
{
    ASSERT_TRUE(insert(r, "a 1 b x c 0"));
    Kiv_RelvarStartTransaction(info, 0);
    ASSERT_TRUE(insert(r, "a 2 b y c 0"));
    // The script keeps a reference to the two-tuple value and removes the variable, so the
    // rollback finds no ::R to write to and must not alter what kept holds.
    ASSERT_EQ(Tcl_Eval(interp, "set kept $::R; unset ::R"), TCL_OK);
    ASSERT_EQ(Kiv_RelvarObjEndTrans(interp, info, 1), TCL_ERROR);
    EXPECT_TRUE(matches(Model{{{1, "x", 0}}, {}}));
    EXPECT_EQ(std::string(Tcl_GetVar(interp, "kept", 0)), "{a int b string c int} {{a 1 b x c 0} {a 2 b y c 0}}");
    // Tcl drops a variable's traces when it is unset. That junk is refused shows that ::R came
    // back guarded and not as an ordinary variable.
    EXPECT_EQ(Tcl_Eval(interp, "set ::R junk"), TCL_ERROR);
}

TEST_F(RelvarUndoTest, CommandsRefuseReentryAndTransactionsLeftOpenInside)
{
    {
        kiv::RelvarCommand outer(info, r);
        ASSERT_EQ(outer.open(interp, KIV_OPT_INSERT, str("R")), TCL_OK);
        ASSERT_TRUE(insert(r, "a 1 b x c 0"));
        kiv::RelvarCommand nested(info, s);
        // Outside an explicit transaction a running command shuts out every other one tried here,
        // even for a different relvar.
        EXPECT_EQ(nested.open(interp, KIV_OPT_UPDATE, str("S")), TCL_ERROR);
        EXPECT_EQ(errorCode(), "KIV relvar update ONGOING_CMD S");
        EXPECT_EQ(Kiv_RelvarObjCheckTransEnd(interp, info, "end"), TCL_ERROR);
        EXPECT_EQ(errorCode(), "KIV relvar transaction BAD_TRANS_OP {transaction end not allowed inside a running relvar command}");

        // A script of the command that begins a transaction may end it
        // itself; one left open is rolled back with the command.
        Kiv_RelvarStartTransaction(info, 0);
        // This only asks whether an end would be allowed. The level stays open, which is what
        // makes the close below fail.
        EXPECT_EQ(Kiv_RelvarObjCheckTransEnd(interp, info, "rollback"), TCL_OK);
        ASSERT_TRUE(insert(s, "k 1"));
        // The command reports success, yet the close turns it into an error and rolls back both
        // the open level and the command's own insert of a 1.
        EXPECT_EQ(outer.close(interp, false), TCL_ERROR);
        EXPECT_EQ(errorCode(),
                  "KIV relvar transaction BAD_TRANS_OP {transaction begun inside a running relvar command was not ended}");
    }
    EXPECT_TRUE(matches(Model{}));
    EXPECT_FALSE(Kiv_RelvarIsTransOnGoing(info));

    // Inside an explicit transaction a failed command takes back its own
    // changes only, and a second change of a relvar being changed is refused.
    Kiv_RelvarTransaction *begun = Kiv_RelvarStartTransaction(info, 0);
    ASSERT_TRUE(insert(r, "a 1 b x c 0"));
    {
        kiv::RelvarCommand cmd(info, r);
        ASSERT_EQ(cmd.open(interp, KIV_OPT_INSERT, str("R")), TCL_OK);
        ASSERT_TRUE(insert(r, "a 2 b x c 1"));
        kiv::RelvarCommand again(info, r);
        // Inside a transaction commands may nest, but not on the relvar already being changed. R
        // and ::R name the same one, and the error repeats the name as the caller wrote it.
        EXPECT_EQ(again.open(interp, KIV_OPT_DELETE, str("::R")), TCL_ERROR);
        EXPECT_EQ(errorCode(), "KIV relvar delete ONGOING_MODIFICATION ::R");
        kiv::RelvarCommand other(info, s);
        ASSERT_EQ(other.open(interp, KIV_OPT_INSERT, str("S")), TCL_OK);
        ASSERT_TRUE(insert(s, "k 5"));
        // The inner command ends well, but cmd around it then fails, so k 5 is taken back together
        // with a 2.
        EXPECT_EQ(other.close(interp, false), TCL_OK);
        // Left without close: the guard closes it as failed.
    }
    EXPECT_TRUE(matches(Model{{{1, "x", 0}}, {}}));
    {
        kiv::RelvarBracket script(info);
        // The bracket marks where the script starts. The transaction is older than that, so the
        // script may not end it.
        EXPECT_EQ(Kiv_RelvarObjCheckTransEnd(interp, info, "end"), TCL_ERROR);
        EXPECT_EQ(errorCode(), "KIV relvar transaction BAD_TRANS_OP "
                               "{transaction end not allowed for a transaction begun outside the running script}");
        EXPECT_EQ(script.close(interp, "a trace"), TCL_OK);
    }
    // Set by hand to put the open transaction in the state of one begun by relvar eval.
    begun->origin = KIV_TRANS_EVAL;
    EXPECT_EQ(Kiv_RelvarObjCheckTransEnd(interp, info, "end"), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relvar transaction BAD_TRANS_OP {transaction end not allowed inside relvar eval}");
    // Ending the level does not repeat the check above: the caller is expected to have asked
    // before.
    EXPECT_EQ(Kiv_RelvarObjEndTrans(interp, info, 0), TCL_OK);
    EXPECT_TRUE(matches(Model{{{1, "x", 0}}, {}}));
}

TEST_F(RelvarUndoTest, DeletingTheInterpreterInTheMiddleReleasesEverything)
{
    ASSERT_TRUE(insert(r, "a 1 b x c 0"));
    Kiv_RelvarStartTransaction(info, 0);
    ASSERT_TRUE(insert(r, "a 2 b x c 1"));
    // An outside reference to R's present value, held while the next level replaces and changes
    // that value.
    keep(r->relObj);
    Kiv_RelvarStartTransaction(info, 0);
    // The inner level collects one change of each kind, a whole value, a delete, an insert and an
    // update, so that records of all of them are pending when the interpreter goes.
    ASSERT_TRUE(setValue(r, "{a int b string c int} {{a 3 b y c 0}}"));
    ASSERT_TRUE(deleteByKey(r, "a 3"));
    ASSERT_TRUE(insert(s, "k 1"));
    ASSERT_TRUE(updateByKey(s, "k 1", "k 2"));
    // Teardown deletes the interpreter with all of this open; the fixture
    // then checks that every record came back.
    Tcl_DeleteInterp(interp);
    // The old pointer is dead, so the member gets a live interpreter for whatever runs after the
    // test body.
    interp = Tcl_CreateInterp();
}

TEST_F(RelvarUndoTest, DeletingTheInterpreterReleasesPendingDeletions)
{
    for (const char *row : {"a 1 b x c 0", "a 2 b y c 0", "a 3 b z c 0"}) {
        ASSERT_TRUE(insert(r, row));
    }
    // Found and deleted as deleteone does, without a read that would carry
    // the deletion out.
    auto defer = [this](const char *keyWords) {
        int idNum;
        Kiv_Tuple *k = key(r, keyWords, &idNum);
        ASSERT_NE(k, nullptr);
        Kiv_RelationIter found = Kiv_RelvarFindById(r, idNum, k);
        // The key tuple serves the search only. It is deleted before the next assertion, so a
        // failed search does not leak it.
        Kiv_TupleDelete(k);
        // The finish position stands for not found and must not be passed on as a tuple to delete.
        ASSERT_NE(found, Kiv_RelationObjGetRelation(r->relObj)->finish);
        Kiv_RelvarDeleteTupleDeferred(r, found);
    };
    // One deletion is pending from before the transaction and one from inside it, so the teardown
    // meets both.
    defer("a 1");
    Kiv_RelvarStartTransaction(info, 0);
    defer("a 2");
    // An insert meets the pending deletions and keeps them by value; the
    // next deletion joins them there. (The fixture's insert would read the
    // value first and so carry them out.)
    Kiv_TupleHeading *heading = Kiv_RelationObjGetRelation(r->relObj)->heading;
    Tcl_Obj *added = keep(Kiv_TuplePartialSetFromObj(heading, interp, str("a 4 b w c 0"), nullptr));
    ASSERT_EQ(Kiv_RelvarInsertTuple(r, Kiv_TupleObjGetTuple(added), nullptr, nullptr), 1);
    defer("a 3");
    // All three deletions are still waiting, a 1, a 2 and a 3: neither the insert nor the searches
    // carried them out.
    EXPECT_EQ(Kiv_RelvarPendingDeletions(r), 3);
    Tcl_DeleteInterp(interp);
    interp = Tcl_CreateInterp();
}

} // namespace

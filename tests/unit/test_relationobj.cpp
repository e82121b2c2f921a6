// The "Relation" object type: parsing relation strings and the errors a bad
// one gets, the string generated from the internal form, duplication, and
// the insertion and update of tuples given as Tcl values.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tupleobj.h"

#include "kiv_test_support.h"

namespace {

class RelationObjTest : public kivtest::InterpTest {
protected:
    // The string that the internal form generates.
    static std::string regenerated(Tcl_Obj *o)
    {
        // Without its string, Tcl_GetString has to call the type's own generator. The object must
        // have an internal form, or nothing is left to build the string from.
        Tcl_InvalidateStringRep(o);
        return Tcl_GetString(o);
    }
};

TEST_F(RelationObjTest, ParsingRefusesBadValuesWithTheirErrors)
{
    // Tuples compare by value: 0x1 is the same int as 1, and on the empty heading any two tuples
    // are equal. The errors quote the text as written. A null field is not checked.
    struct Case {
        const char *value, *errorCode, *message;
    } cases[] = {
        {"{a int} {{a 1} {a 0x1}}", "KIV setfromany NONE DUPLICATE_TUPLE {a 0x1}", "duplicate tuple, \"a 0x1\""},
        {"{} {{} {}}", "KIV setfromany NONE DUPLICATE_TUPLE {}", "duplicate tuple, \"\""},
        {"{a int} {{a 1}} extra", "KIV setfromany NONE FORMAT_ERR {{a int} {{a 1}} extra}",
         "bad value format, \"{a int} {{a 1}} extra\""},
        {"{a int}", "KIV setfromany NONE FORMAT_ERR {{a int}}", "bad value format, \"{a int}\""},
        {"{a int b int} {{a 1}}", "KIV setfromany NONE WRONG_NUM_ATTRS {a 1}", nullptr},
        {"{a int} {{a 1 b 2}}", "KIV setfromany NONE WRONG_NUM_ATTRS {a 1 b 2}", nullptr},
        {"{a int} {{a 1 b}}", "KIV setfromany NONE BAD_PAIRS_LIST {a 1 b}", nullptr},
        {"{a int} {{b 1}}", "KIV setfromany NONE UNKNOWN_ATTR b", nullptr},
        {"{a int} {{a x}}", "KIV setfromany NONE BAD_VALUE x", nullptr},
        {"{a int a string} {}", "KIV setfromany NONE DUPLICATE_ATTR a", nullptr},
        {"{a int} {{a 1} {a 2}", nullptr, "unmatched open brace in list"},
        {"{a int} {{a 1} {a 2}} {", nullptr, "unmatched open brace in list"},
    };
    for (const Case &c : cases) {
        Tcl_Obj *o = str(c.value);
        Kiv_Relation *relation;
        ASSERT_EQ(kiv::relationFromObj(interp, o, &relation), TCL_ERROR) << c.value;
        // The relation form may be set only once the whole value has parsed, or a failed object
        // would pass for a relation on its next use.
        EXPECT_NE(o->typePtr, &Kiv_RelationObjType) << c.value;
        EXPECT_STREQ(Tcl_GetString(o), c.value) << "the string is left as it was";
        if (c.errorCode != nullptr) {
            EXPECT_EQ(errorCode(), c.errorCode) << c.value;
        }
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), c.message) << c.value;
        }
    }
}

TEST_F(RelationObjTest, FailedConversionKeepsAnotherInternalForm)
{
    // Read as a relation, the body "a 1" is a list of two tuples, "a" and "1", and neither is a
    // list of name-value pairs. The tuple form must survive the attempt, down to the same tuple
    // pointer.
    Tcl_Obj *t = str("{a int} {a 1}");
    ASSERT_EQ(Tcl_ConvertToType(interp, t, &Kiv_TupleObjType), TCL_OK);
    Kiv_Tuple *tuple = Kiv_TupleObjGetTuple(t);
    Kiv_Relation *relation;
    EXPECT_EQ(kiv::relationFromObj(interp, t, &relation), TCL_ERROR);
    EXPECT_EQ(t->typePtr, &Kiv_TupleObjType);
    EXPECT_EQ(Kiv_TupleObjGetTuple(t), tuple);
}

TEST_F(RelationObjTest, ParsedValuesGenerateTheirCanonicalString)
{
    // The generated string follows the heading's attribute order, so b 2 a 1 becomes a 1 b 2.
    // Extra spaces between elements go, while the two inside "x  y" belong to the value and stay.
    // The first two rows show that the empty heading allows either no tuple or one.
    struct Case {
        const char *value;
        int degree, cardinality;
        const char *canonical;
    } cases[] = {
        {"{} {}", 0, 0, "{} {}"},
        {"{} {{}}", 0, 1, "{} {{}}"},
        {"{a int} {{a 1} {a 2}}", 1, 2, "{a int} {{a 1} {a 2}}"},
        {"{a int b int} {{b 2 a 1}}", 2, 1, "{a int b int} {{a 1 b 2}}"},
        {"  {a  string}   {  {a {x  y}}  }  ", 1, 1, "{a string} {{a {x  y}}}"},
    };
    for (const Case &c : cases) {
        Tcl_Obj *o = str(c.value);
        Kiv_Relation *relation = rel(o);
        ASSERT_NE(relation, nullptr) << c.value;
        EXPECT_STREQ(Tcl_GetString(o), c.value) << "the parsed string is kept";
        EXPECT_EQ(Kiv_RelationDegree(relation), c.degree) << c.value;
        EXPECT_EQ(Kiv_RelationCardinality(relation), c.cardinality) << c.value;
        EXPECT_EQ(regenerated(o), c.canonical);
    }

    // A pure list converts as well; its elements are not lost with it.
    Tcl_Obj *parts[] = {Tcl_NewStringObj("a int", -1), Tcl_NewStringObj("{a 7}", -1)};
    // A list built this way starts without a string, so its value exists only as the two elements,
    // a heading and a body of one tuple.
    Tcl_Obj *list = keep(Tcl_NewListObj(2, parts));
    ASSERT_NE(rel(list), nullptr);
    EXPECT_EQ(regenerated(list), "{a int} {{a 7}}");
}

TEST_F(RelationObjTest, NewObjectHasNoStringUntilAskedAndDuplicatesAreIndependent)
{
    Kiv_Relation *source = rel("{a int} {{a 1} {a 2}}");
    // The source object keeps its own relation, so the new object is given a duplicate.
    Tcl_Obj *made = keep(Kiv_RelationObjNew(Kiv_RelationDup(source)));
    EXPECT_EQ(made->bytes, nullptr);
    EXPECT_EQ(made->typePtr, &Kiv_RelationObjType);
    EXPECT_STREQ(Tcl_GetString(made), "{a int} {{a 1} {a 2}}");

    Tcl_Obj *copy = keep(Tcl_DuplicateObj(made));
    // Insert and rename below get only the relation, not the object, so they cannot drop its
    // string; regenerated does that before reading. Rename changes the heading, which is why the
    // copy needs a heading of its own.
    Kiv_Relation *mine = Kiv_RelationObjGetRelation(copy);
    ASSERT_NE(mine, Kiv_RelationObjGetRelation(made));
    EXPECT_NE(mine->heading, Kiv_RelationObjGetRelation(made)->heading);
    ASSERT_EQ(Kiv_RelationInsertTupleValue(mine, interp, str("a 3"), nullptr), TCL_OK);
    ASSERT_EQ(Kiv_RelationRenameAttribute(mine, "a", "b", nullptr), 1);
    EXPECT_EQ(regenerated(copy), "{b int} {{b 1} {b 2} {b 3}}");
    EXPECT_EQ(regenerated(made), "{a int} {{a 1} {a 2}}");
}

TEST_F(RelationObjTest, ArgumentGuardOutlivesTheObjectsRelation)
{
    Tcl_Obj *o = str("{a int} {{a 1} {a 2}}");
    kiv::RelationArg held;
    ASSERT_EQ(held.convert(interp, o), TCL_OK);
    EXPECT_EQ(held.get(), Kiv_RelationObjGetRelation(o));
    EXPECT_EQ(held->refCount, 2) << "the object's reference and the guard's";

    int length;
    Tcl_Obj **elements;
    // Asking for list elements makes Tcl replace the relation form with a list form. That gives up
    // the object's reference, so the count falls from 2 to 1 and the guard alone keeps the
    // relation alive.
    ASSERT_EQ(Tcl_ListObjGetElements(interp, o, &length, &elements), TCL_OK);
    ASSERT_NE(o->typePtr, &Kiv_RelationObjType);
    EXPECT_EQ(held->refCount, 1);
    EXPECT_EQ(Kiv_RelationCardinality(held.get()), 2) << "the guard's relation is intact";

    // A failed conversion leaves the guard holding what it held.
    Kiv_Relation *before = held.get();
    EXPECT_EQ(held.convert(interp, str("{a int} {{a x}}")), TCL_ERROR);
    EXPECT_EQ(held.get(), before);
}

TEST_F(RelationObjTest, InsertAndUpdateReportDuplicatesUnderTheCallersCommand)
{
    Tcl_Obj *o = str("{a int b string} {{a 1 b x} {a 2 b y}}");
    Kiv_Relation *relation = rel(o);
    Kiv_ErrorInfo note;
    // The note supplies the command words of the error code, so failures read "relation insert"
    // here instead of "setfromany NONE".
    Kiv_ErrorInfoSetCmd(&note, KIV_CMD_RELATION, KIV_OPT_INSERT);

    // Equal to the first tuple in spite of the other attribute order and the 0x1.
    EXPECT_EQ(Kiv_RelationInsertTupleValue(relation, interp, str("b x a 0x1"), &note), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relation insert DUPLICATE_TUPLE {b x a 0x1}");

    // A tuple object in another attribute order is stored in the relation's.
    Tcl_Obj *reordered = str("{b string a int} {b z a 3}");
    ASSERT_EQ(Kiv_RelationInsertTupleObj(relation, interp, reordered, &note), TCL_OK);
    EXPECT_EQ(Kiv_RelationInsertTupleObj(relation, interp, reordered, &note), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relation insert DUPLICATE_TUPLE {{b string a int} {b z a 3}}");

    EXPECT_EQ(Kiv_RelationInsertTupleObj(relation, interp, str("{a int} {a 1}"), &note), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relation insert HEADING_NOT_EQUAL {a int b string != a int}");

    Kiv_ErrorInfoSetCmd(&note, KIV_CMD_RELATION, KIV_OPT_UPDATE);
    // An update replaces the tuple in its slot, so this position serves both calls. The first new
    // value equals the tuple a 2 b y in another slot and is refused; the second is stored.
    Kiv_RelationIter first = Kiv_RelationBegin(relation);
    EXPECT_EQ(Kiv_RelationUpdateTupleObj(relation, first, interp, str("{b string a int} {b y a 2}"), &note),
              TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relation update DUPLICATE_TUPLE {{b string a int} {b y a 2}}");
    ASSERT_EQ(Kiv_RelationUpdateTupleObj(relation, first, interp, str("{b string a int} {b w a 9}"), &note),
              TCL_OK);
    EXPECT_EQ(regenerated(o), "{a int b string} {{a 9 b w} {a 2 b y} {a 3 b z}}");

    // Errors of the tuple itself come through unchanged.
    EXPECT_EQ(Kiv_RelationInsertTupleValue(relation, interp, str("a 1"), &note), TCL_ERROR);
    // The code says update although the call is an insert, because the note still holds the last
    // command set.
    EXPECT_EQ(errorCode(), "KIV relation update WRONG_NUM_ATTRS {a 1}");
    // Two parsed tuples and one inserted make three; the update and the failures leave the count
    // alone.
    EXPECT_EQ(Kiv_RelationCardinality(relation), 3);
}

TEST_F(RelationObjTest, ConvertFillsATargetOnAGivenHeading)
{
    Tcl_Obj *headingObj = str("a int b int");
    Kiv_ErrorInfo note;
    Kiv_ErrorInfoSetCmd(&note, KIV_CMD_RELATION, KIV_OPT_CREATE);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, headingObj, &note);
    ASSERT_NE(heading, nullptr);
    // The test's own reference keeps the heading alive whatever the relations do, so its count can
    // still be read after the failure.
    ++heading->refCount;

    Tcl_Obj *target = str("whatever");
    // The value is a body without a heading, and its tuples are stored in the order of the given
    // one. Only the internal form of the target is set, so its string does not match until it is
    // invalidated.
    ASSERT_EQ(Kiv_RelationObjConvert(heading, interp, str("{b 1 a 2} {a 3 b 4}"), target, &note), TCL_OK);
    EXPECT_STREQ(Tcl_GetString(target), "whatever") << "the target's string is left as it was";
    EXPECT_EQ(Kiv_RelationObjGetRelation(target)->heading, heading);
    EXPECT_EQ(regenerated(target), "{a int b int} {{a 2 b 1} {a 3 b 4}}");

    // Counted after the first conversion, so the target's references are included. In the next
    // value the first tuple is good and the second repeats it, so a relation already begun has to
    // give back the references it took.
    int holders = heading->refCount;
    Tcl_Obj *untouched = str("x");
    EXPECT_EQ(Kiv_RelationObjConvert(heading, interp, str("{a 1 b 1} {a 1 b 0x1}"), untouched, &note), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relation create DUPLICATE_TUPLE {a 1 b 0x1}");
    EXPECT_EQ(untouched->typePtr, nullptr);
    EXPECT_EQ(heading->refCount, holders) << "the failed relation and its tuples released the heading";
    Kiv_TupleHeadingUnreference(heading);
}

// Values that scripts build, change and drop release every record, nested
// relation values and failed conversions included.
TEST(RelationScriptMemory, DroppedValuesReleaseEveryRecord)
{
    ASSERT_TRUE(kivtest::tclReady);
    long start = Kiv_LiveAllocations();
    // The 25 tuples differ in b, while a takes only 0 to 6, so the projection has 7 tuples: a 100
    // is new to it and a 1 is a repeat. In the cardinality call 01 equals 1. Taking string lengths
    // forces the strings of n and q to be built.
    EXPECT_TRUE(kivtest::runsInOwnInterp(R"(
        for {set i 0} {$i < 40} {incr i} {
            set body {}
            for {set j 0} {$j < 25} {incr j} {
                lappend body [list a [expr {$j % 7}] b s$j r [list [list x $j] [list x [expr {$j + 1}]]]]
            }
            set r [list {a int b string r {Relation {x int}}} $body]
            set u [::kiv::relation union $r $r]
            set p [::kiv::relation project $u a]
            set m [::kiv::relation minus $r $u]
            set n [::kiv::relation rename $r a z]
            set l [::kiv::relation list $p a -descending a]
            set q [::kiv::relation insert $p {a 100}]
            catch {::kiv::relation insert $p {a 1}}
            catch {::kiv::relation union $r $p}
            catch {::kiv::relation cardinality [list {a int} {{a 1} {a 01}}]}
            set s [string length $n][string length $q]
            unset r u p m n l q s body
        }
    )"));
    EXPECT_EQ(Kiv_LiveAllocations(), start);
}

} // namespace

// The "Tuple" object type and the tuple string forms: exact forms and
// quoting round trips, conversion errors with their error code lists, the
// representation a failed conversion leaves, and the builders and the
// variable assignment that work from Tcl lists.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>

#include "kiv_memory.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"

#include "kiv_test_support.h"

namespace {

using kivtest::listOf;
using kivtest::takeText;

// Feeds texts and lists through the tuple conversion in a live interpreter and reads back the
// regenerated string, the object's typePtr or the error code list. regenerated() and
// conversionError() boil one conversion down to a string, so tables of cases can compare it
// directly. heading() supplies a bare heading for the builders that take only values or pairs.
// Those builders get an ErrorNote, whose command and option show up in the error code; a plain
// conversion reports setfromany instead. Tuples are handed to kept objects, which own them from
// then on.
class TupleObjTest : public kivtest::InterpTest {
protected:
    // The string that the tuple form of `text` regenerates once the
    // original string is dropped.
    std::string regenerated(const char *text)
    {
        Tcl_Obj *obj = str(text);
        if (tup(obj) == nullptr) {
            return "<conversion failed>";
        }
        // With the string gone, Tcl_GetString has to ask the type to write a new one, so the
        // result shows what the tuple holds and not what was typed.
        Tcl_InvalidateStringRep(obj);
        return Tcl_GetString(obj);
    }

    // A heading that lives until TearDown (through the tuple made on it).
    Kiv_TupleHeading *heading(const char *text)
    {
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        Kiv_TupleHeading *h = Kiv_TupleHeadingNewFromObj(interp, str(text), note.get());
        EXPECT_NE(nullptr, h) << text;
        keep(Kiv_TupleObjNew(Kiv_TupleNew(h)));
        return h;
    }

    // The error code list of converting `text`, or "ok".
    std::string conversionError(const char *text)
    {
        Tcl_Obj *obj = str(text);
        // Clears what an earlier case left in the interpreter, so a stale result can't pass for
        // this conversion's.
        Tcl_ResetResult(interp);
        if (Tcl_ConvertToType(interp, obj, &Kiv_TupleObjType) == TCL_OK) {
            return "ok";
        }
        // The object starts as a plain string. Splitting it through Tcl's list calls would turn it
        // into a list even when the tuple is rejected, so a null typePtr shows that the failed
        // conversion left no such trace.
        EXPECT_STREQ(text, Tcl_GetString(obj)) << "string changed";
        EXPECT_EQ(nullptr, obj->typePtr) << text;
        return errorCode();
    }
};

TEST_F(TupleObjTest, StringFormsAreExact)
{
    // Values come back in heading order whatever order they were given in: {b 2 a x} under {a
    // string b int} becomes {a x b 2}. The same holds one level down, where {y z x 2} becomes {x 2
    // y z}.
    struct Case {
        const char *input;
        const char *form;
    } cases[] = {
        {"{a int} {a 1}", "{a int} {a 1}"},
        {"{} {}", "{} {}"},
        {"{a string b int} {b 2 a x}", "{a string b int} {a x b 2}"},
        {"{a string} {a {hello world}}", "{a string} {a {hello world}}"},
        {"{a int} {a {}}", "{a int} {a {}}"},
        {"{{my name} string} {{my name} v}", "{{my name} string} {{my name} v}"},
        {"{a string} {a x\\{y}", "{a string} {a x\\{y}"},
        {"{a int t {Tuple {x int y string}}} {t {y z x 2} a 1}",
         "{a int t {Tuple {x int y string}}} {a 1 t {x 2 y z}}"},
        {"{t {Tuple {}}} {t {}}", "{t {Tuple {}}} {t {}}"},
        {"{r {Relation {x int}}} {r {{x 1} {x 2}}}", "{r {Relation {x int}}} {r {{x 1} {x 2}}}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.form, regenerated(c.input)) << c.input;
    }
}

TEST_F(TupleObjTest, HeadingAndValueStringsOmitTheOtherHalf)
{
    Kiv_Tuple *t = tup(str("{a int t {Tuple {x int}} r {Relation {y string}}} {a 1 t {x 2} r {{y {p q}}}}"));
    ASSERT_NE(nullptr, t);
    // The heading string comes without outer braces, the value string with them. The nested {x 2}
    // carries no heading of its own, since its type already stands in the outer heading.
    EXPECT_EQ("a int t {Tuple {x int}} r {Relation {y string}}", takeText(Kiv_TupleHeadingStringOf(t->heading)));
    EXPECT_EQ("{a 1 t {x 2} r {{y {p q}}}}", takeText(Kiv_TupleValueStringOf(t)));

    Kiv_Tuple *empty = tup(str("{} {}"));
    // With no attributes the two forms still differ: the heading gives an empty string, the value
    // a pair of braces.
    EXPECT_EQ("", takeText(Kiv_TupleHeadingStringOf(empty->heading)));
    EXPECT_EQ("{}", takeText(Kiv_TupleValueStringOf(empty)));
}

TEST_F(TupleObjTest, NamesAndValuesSurviveTheRoundTripUnchanged)
{
    const char *texts[] = {
        "hello world", "x{y", "}x", "{", "}", "a\\b", "\\", "trail\\", "\"quoted\"", "", "#hash",
        "line\nbreak", "[cmd]", "$var", "{balanced}", "a;b", " lead", "tab\there",
    };
    for (const char *text : texts) {
        // The text as attribute name and, under another name, as value.
        Tcl_Obj *headingObj = keep(listOf({text, "string", "other", "string"}));
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        Kiv_TupleHeading *h = Kiv_TupleHeadingNewFromObj(interp, headingObj, note.get());
        ASSERT_NE(nullptr, h) << text;
        Kiv_Tuple *built = Kiv_TupleNew(h);
        // Wrapped and kept before any value is set, so an assertion that ends the test early still
        // leaves the tuple with an owner.
        Tcl_Obj *builtObj = keep(Kiv_TupleObjNew(built));
        // The pairs run against heading order: "other" receives the text, and the attribute named
        // by the text receives "v". The values must be matched by name to land correctly.
        ASSERT_EQ(TCL_OK, Kiv_TupleSetFromObj(built, interp, keep(listOf({"other", text, text, "v"})), note.get()))
            << text << ": " << Tcl_GetStringResult(interp);

        // The first request for builtObj's string comes after the values are set, so it is written
        // from the finished tuple.
        Tcl_Obj *copy = str(Tcl_GetString(builtObj));
        Kiv_Tuple *back = tup(copy);
        ASSERT_NE(nullptr, back) << text << ": " << Tcl_GetString(builtObj);
        EXPECT_STREQ(text, Kiv_TupleHeadingFetch(back->heading, 0)->name) << Tcl_GetString(builtObj);
        EXPECT_STREQ(text, Tcl_GetString(Kiv_TupleGetAttrValue(back, "other"))) << Tcl_GetString(builtObj);
        EXPECT_TRUE(Kiv_TupleEqual(built, back)) << Tcl_GetString(builtObj);

        // Each half is a well-formed list too.
        int count = 0;
        // This must stay the last check: asking for the list length turns copy into a list and
        // drops the tuple that back points to.
        EXPECT_EQ(TCL_OK, Tcl_ListObjLength(interp, copy, &count));
        EXPECT_EQ(2, count);
    }
}

TEST_F(TupleObjTest, ConversionErrorsNameSetfromanyAndLeaveTheObjectAlone)
{
    // The last element of each code is the piece at fault: the whole string for FORMAT_ERR, one
    // half for a wrong count or an odd list, a single name or value otherwise. {a 1 a 2} has the
    // right number of pairs for two attributes, so it gets past the count and fails as a
    // duplicate. A bad nested tuple is reported whole, as BAD_VALUE {x q}, not by its inner cause.
    struct Case {
        const char *input;
        const char *code;
    } cases[] = {
        {"a b c", "KIV setfromany NONE FORMAT_ERR {a b c}"},
        {"{a int}", "KIV setfromany NONE FORMAT_ERR {{a int}}"},
        {"", "KIV setfromany NONE FORMAT_ERR {}"},
        {"{a int} {}", "KIV setfromany NONE WRONG_NUM_ATTRS {}"},
        {"{a int b int} {a 1}", "KIV setfromany NONE WRONG_NUM_ATTRS {a 1}"},
        {"{a int b int} {a 1 a 2}", "KIV setfromany NONE DUPLICATE_ATTR a"},
        {"{a int} {b 1}", "KIV setfromany NONE UNKNOWN_ATTR b"},
        {"{a int} {a 1 b}", "KIV setfromany NONE BAD_PAIRS_LIST {a 1 b}"},
        {"{a int} {a x}", "KIV setfromany NONE BAD_VALUE x"},
        {"{a int b} {a 1}", "KIV setfromany NONE BAD_PAIRS_LIST {a int b}"},
        {"{a int a string} {a 1}", "KIV setfromany NONE DUPLICATE_ATTR a"},
        {"{a Int} {a 1}", "KIV setfromany NONE BAD_TYPE Int"},
        {"{t {Tuple {x int}}} {t {x q}}", "KIV setfromany NONE BAD_VALUE {x q}"},
        {"{t {Tuple {x int}}} {t {x 1 y 2}}", "KIV setfromany NONE BAD_VALUE {x 1 y 2}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, conversionError(c.input)) << c.input;
    }

    // The message names the error and quotes the whole string.
    conversionError("a b c");
    EXPECT_STREQ("bad value format, \"a b c\"", Tcl_GetStringResult(interp));

    // A malformed list fails with Tcl's own message.
    EXPECT_NE("ok", conversionError("{a int} {a 1"));
    EXPECT_STREQ("unmatched open brace in list", Tcl_GetStringResult(interp));
}

TEST_F(TupleObjTest, FailedConversionKeepsAnotherInternalRepresentation)
{
    Tcl_Obj *number = keep(Tcl_NewIntObj(5));
    const Tcl_ObjType *intType = number->typePtr;
    // A null type would make the later comparison meaningless, as it would also match an object
    // reduced to a plain string.
    ASSERT_NE(nullptr, intType);
    EXPECT_EQ(TCL_ERROR, Tcl_ConvertToType(interp, number, &Kiv_TupleObjType));
    EXPECT_EQ(intType, number->typePtr);
    EXPECT_STREQ("5", Tcl_GetString(number));

    // A list keeps its elements: the list is split without change.
    Tcl_Obj *list = keep(listOf({"a int", "a x"}));
    const Tcl_ObjType *listType = list->typePtr;
    EXPECT_EQ(TCL_ERROR, Tcl_ConvertToType(interp, list, &Kiv_TupleObjType));
    EXPECT_EQ(listType, list->typePtr);
    EXPECT_EQ(errorCode(), "KIV setfromany NONE BAD_VALUE x");
}

TEST_F(TupleObjTest, PureListConvertsAndHoldsItsValues)
{
    // No string form: the elements come from the list representation that
    // the conversion replaces.
    Tcl_Obj *list = keep(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("a int b string", -1));
    Tcl_ListObjAppendElement(nullptr, list, listOf({"a", "1", "b", "x y"}));
    Kiv_Tuple *t = tup(list);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(&Kiv_TupleObjType, list->typePtr);
    // Read once the list representation is gone, so the value survives only through a reference
    // held by the tuple.
    EXPECT_STREQ("x y", Tcl_GetString(Kiv_TupleGetAttrValue(t, "b")));
    EXPECT_STREQ("{a int b string} {a 1 b {x y}}", Tcl_GetString(list));
}

TEST_F(TupleObjTest, ObjConvertIntoTheSourceItself)
{
    Kiv_TupleHeading *h = heading("a int b string");
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);

    // A string object keeps its string; a list object's elements outlive its rep.
    Tcl_Obj *text = str("a 1 b x");
    Tcl_Obj *list = keep(listOf({"b", "y", "a", "2"}));
    for (Tcl_Obj *obj : {text, list}) {
        // Source and target are the same object, so the representation being replaced is the one
        // that supplies the values; they must be held before it is freed.
        ASSERT_EQ(TCL_OK, Kiv_TupleObjConvert(h, interp, obj, obj, note.get())) << Tcl_GetStringResult(interp);
        ASSERT_EQ(&Kiv_TupleObjType, obj->typePtr);
        Kiv_Tuple *t = Kiv_TupleObjGetTuple(obj);
        // The object is the tuple's sole holder, and the tuple sits on the very heading passed in,
        // not on a copy.
        EXPECT_EQ(1, t->refCount);
        EXPECT_EQ(h, t->heading);
    }
    // This string has no heading half, which a regenerated one would have. It matches because the
    // conversion leaves an existing string in place.
    EXPECT_STREQ("a 1 b x", Tcl_GetString(text));
    EXPECT_STREQ("y", Tcl_GetString(Kiv_TupleGetAttrValue(Kiv_TupleObjGetTuple(list), "b")));

    // A failure leaves the target as it was, string and representation.
    Tcl_Obj *bad = str("a q b x");
    EXPECT_EQ(TCL_ERROR, Kiv_TupleObjConvert(h, interp, bad, bad, note.get()));
    EXPECT_EQ(nullptr, bad->typePtr);
    EXPECT_STREQ("a q b x", Tcl_GetString(bad));
    // The code names the command and option from the note, since this call is given one.
    EXPECT_EQ("KIV tuple create BAD_VALUE q", errorCode());
}

TEST_F(TupleObjTest, DuplicateObjCopiesTheHeading)
{
    Tcl_Obj *obj = str("{a int b string} {a 1 b x}");
    Kiv_Tuple *t = tup(obj);
    kiv::ObjRef dup(Tcl_DuplicateObj(obj));
    ASSERT_EQ(&Kiv_TupleObjType, dup.get()->typePtr);
    Kiv_Tuple *d = Kiv_TupleObjGetTuple(dup.get());
    EXPECT_NE(t, d);
    // The heading is copied but the value objects are shared: values[0] is the same pointer in
    // both tuples. A value must therefore be replaced, not edited in place, or the other tuple
    // would change too.
    EXPECT_NE(t->heading, d->heading);
    EXPECT_EQ(1, d->refCount);
    EXPECT_EQ(t->values[0], d->values[0]);
    EXPECT_TRUE(Kiv_TupleEqual(t, d));
}

TEST_F(TupleObjTest, NewObjectHasNoStringUntilAsked)
{
    Kiv_Tuple *t = tup(str("{a int} {a 1}"));
    // t already belongs to the object it was converted in, so the new object gets a duplicate, of
    // which it is the only holder.
    Tcl_Obj *obj = keep(Kiv_TupleObjNew(Kiv_TupleDupShallow(t)));
    EXPECT_EQ(nullptr, obj->bytes);
    EXPECT_EQ(1, Kiv_TupleObjGetTuple(obj)->refCount);
    EXPECT_STREQ("{a int} {a 1}", Tcl_GetString(obj));
    // Seven characters for {a int}, one space and five for {a 1}; the terminator isn't counted.
    EXPECT_EQ(13, obj->length);
}

TEST_F(TupleObjTest, UpdateFromObjReplacesNamedValuesOrNothing)
{
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_UPDATE);
    Kiv_Tuple *base = tup(str("{a int b int c string} {a 1 b 2 c x}"));

    Kiv_Tuple *t = Kiv_TupleDupShallow(base);
    Tcl_Obj *obj = keep(Kiv_TupleObjNew(t));
    // A repeated name is allowed in an update and the last one wins, so a ends as 6. The unnamed b
    // keeps its 2.
    ASSERT_EQ(TCL_OK, Kiv_TupleUpdateFromObj(t, interp, str("c y a 5 a 6"), note.get()));
    EXPECT_STREQ("{a int b int c string} {a 6 b 2 c y}", Tcl_GetString(obj));

    struct Case {
        const char *list;
        const char *code;
    } cases[] = {
        {"a 7 b x", "KIV tuple update BAD_VALUE x"},
        {"a 7 z 1", "KIV tuple update UNKNOWN_ATTR z"},
        {"a 7 b", "KIV tuple update BAD_PAIRS_LIST {a 7 b}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TCL_ERROR, Kiv_TupleUpdateFromObj(t, interp, str(c.list), note.get()));
        EXPECT_EQ(c.code, errorCode()) << c.list;
        // Each list opens with the valid pair a 7, yet a is still 6. The pairs must all be
        // accepted before the first one is stored.
        EXPECT_STREQ("6", Tcl_GetString(Kiv_TupleGetAttrValue(t, "a"))) << c.list;
    }
}

TEST_F(TupleObjTest, SetFromValueListFillsInHeadingOrder)
{
    kiv::ErrorNote note(KIV_CMD_RELATION, KIV_OPT_TUPLE);
    Kiv_TupleHeading *h = heading("a int t {Tuple {x int}}");

    // The nested value is converted for its attribute; the list it came
    // from keeps its string.
    Tcl_Obj *values = keep(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, values, Tcl_NewStringObj("3", -1));
    Tcl_ListObjAppendElement(nullptr, values, Tcl_NewStringObj("x 4", -1));
    // Forces the string into being now; otherwise the check below would write it afresh from the
    // elements after the conversion.
    Tcl_GetString(values);
    Kiv_Tuple *t = Kiv_TupleNew(h);
    Tcl_Obj *obj = keep(Kiv_TupleObjNew(t));
    ASSERT_EQ(TCL_OK, Kiv_TupleSetFromValueList(t, interp, values, note.get())) << Tcl_GetStringResult(interp);
    EXPECT_STREQ("{a int t {Tuple {x int}}} {a 3 t {x 4}}", Tcl_GetString(obj));
    EXPECT_STREQ("3 {x 4}", Tcl_GetString(values));

    // Unlike the setfromany cases, a nested value with too many attributes is reported by its own
    // cause, WRONG_NUM_ATTRS {x 4 y 5}.
    struct Case {
        const char *list;
        const char *code;
    } cases[] = {
        {"3", "KIV relation tuple WRONG_NUM_ATTRS 3"},
        {"q {x 4}", "KIV relation tuple BAD_VALUE q"},
        {"3 {x 4 y 5}", "KIV relation tuple WRONG_NUM_ATTRS {x 4 y 5}"},
    };
    for (const Case &c : cases) {
        // Every case starts from an unset tuple on the shared heading, and its object takes
        // ownership before the call that is meant to fail.
        Kiv_Tuple *fresh = Kiv_TupleNew(h);
        keep(Kiv_TupleObjNew(fresh));
        EXPECT_EQ(TCL_ERROR, Kiv_TupleSetFromValueList(fresh, interp, str(c.list), note.get()));
        EXPECT_EQ(c.code, errorCode()) << c.list;
    }
}

TEST_F(TupleObjTest, PartialSetKeepsTheNamedAttributesInListOrder)
{
    kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_INSERT);
    Kiv_TupleHeading *h = heading("a int b string c int");

    Tcl_Obj *partial = Kiv_TuplePartialSetFromObj(h, interp, str("c 3 a 0x1"), note.get());
    ASSERT_NE(nullptr, partial) << Tcl_GetStringResult(interp);
    keep(partial);
    // The result's heading follows the list, c before a, with types taken from h and b left out.
    // 0x1 is accepted as an int but keeps its spelling.
    EXPECT_STREQ("{c int a int} {c 3 a 0x1}", Tcl_GetString(partial));

    // Leaving attributes out is fine here, but naming one twice is an error, where an update would
    // take the last value. In the final case b accepts x as a string and the int c rejects y.
    struct Case {
        const char *list;
        const char *code;
    } cases[] = {
        {"a 1 z 2", "KIV relvar insert UNKNOWN_ATTR z"},
        {"a 1 a 2", "KIV relvar insert DUPLICATE_ATTR a"},
        {"a 1 b", "KIV relvar insert BAD_PAIRS_LIST {a 1 b}"},
        {"b x c y", "KIV relvar insert BAD_VALUE y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nullptr, Kiv_TuplePartialSetFromObj(h, interp, str(c.list), note.get()));
        EXPECT_EQ(c.code, errorCode()) << c.list;
    }
}

TEST_F(TupleObjTest, AssignSetsVariablesFromSpecifications)
{
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_ASSIGN);
    Kiv_Tuple *t = tup(str("{a int b string} {a 1 b {x y}}"));
    auto var = [this](const char *name) {
        Tcl_Obj *v = Tcl_GetVar2Ex(interp, name, nullptr, 0);
        return std::string(v ? Tcl_GetString(v) : "<unset>");
    };

    // With no specifications, each attribute goes to a variable of its own name, and the result is
    // the number of variables set.
    ASSERT_EQ(TCL_OK, Kiv_TupleAssignToVars(t, interp, 0, nullptr, note.get()));
    EXPECT_STREQ("2", Tcl_GetStringResult(interp));
    EXPECT_EQ("1", var("a"));
    EXPECT_EQ("x y", var("b"));

    Tcl_Obj *varSpecs[] = {str("a x"), str("b")};
    // The call above set b too; without this, its old value would satisfy the check even if the
    // specification "b" did nothing.
    Tcl_UnsetVar(interp, "b", 0);
    ASSERT_EQ(TCL_OK, Kiv_TupleAssignToVars(t, interp, 2, varSpecs, note.get()));
    EXPECT_STREQ("2", Tcl_GetStringResult(interp));
    EXPECT_EQ("1", var("x"));
    EXPECT_EQ("x y", var("b"));

    // A specification is an attribute, optionally followed by a variable name. The empty one has
    // no attribute at all, and "z w" fails on the attribute z before w matters.
    struct Case {
        const char *varSpec;
        const char *code;
    } cases[] = {
        {"a x y", "KIV tuple assign BAD_PAIRS_LIST {a x y}"},
        {"", "KIV tuple assign BAD_PAIRS_LIST {}"},
        {"z", "KIV tuple assign UNKNOWN_ATTR z"},
        {"z w", "KIV tuple assign UNKNOWN_ATTR z"},
    };
    for (const Case &c : cases) {
        Tcl_Obj *bad[] = {str("a before"), str(c.varSpec)};
        EXPECT_EQ(TCL_ERROR, Kiv_TupleAssignToVars(t, interp, 2, bad, note.get()));
        EXPECT_EQ(c.code, errorCode()) << c.varSpec;
        EXPECT_EQ("1", var("before")) << c.varSpec; // set before the failing specification
        // Removed so that the next case has to set it again itself.
        Tcl_UnsetVar(interp, "before", 0);
    }
}

} // namespace

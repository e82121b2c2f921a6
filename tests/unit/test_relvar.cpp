// Relvar records: creation with its identifier checks and errors, names
// resolved against the caller's namespace, the mirroring variable and copy
// on shared, and the identifier indexes kept in step by the primitives.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>

#include "kiv_relvar.h"
#include "kiv_relvarobj.h"

#include "test_relvar_support.h"

namespace {

using kivtest::RelvarTest;

// These tests drive relvars through the fixture's helpers, which copy a shared value before a
// change, run one tuple primitive and record its error code. After a change or a refusal they
// compare three things that must stay in step: the relation's string form, the Tcl variable of the
// same name, and the identifier indexes. Steps within a test build on each other, so a relvar's
// contents at any line depend on the inserts, deletions and refusals before it. One test registers
// a Tcl command instead, because name lookup depends on the namespace a script runs in.
TEST_F(RelvarTest, CreationRefusesBadIdentifiersAndLeavesNothingBehind)
{
    // A null errorCode or message skips that check. Of two overlapping identifiers the later one
    // is reported, whether it is the subset ("a" after "a b") or the superset ("b a" after "a"),
    // and equal identifiers count as a subset. The lists in ids stay valid because aggregate
    // initialisation extends their backing arrays to the lifetime of cases.
    struct Case {
        std::initializer_list<const char *> ids;
        const char *errorCode, *message;
    } cases[] = {
        {{"a b", "a"}, "KIV relvar create IDENTIFIER_SUBSET a", nullptr},
        {{"a", "b a"}, "KIV relvar create IDENTIFIER_SUBSET {b a}", nullptr},
        {{"a", "a"}, "KIV relvar create IDENTIFIER_SUBSET a", nullptr},
        {{"a a"}, "KIV relvar create DUP_ATTR_IN_ID {a a}", nullptr},
        {{""}, "KIV relvar create IDENTIFIER_FORMAT {}", "identifiers must have at least one attribute, \"\""},
        {{"a", "x"}, "KIV relvar create UNKNOWN_ATTR x", nullptr},
        {{"a", "b \""}, nullptr, "unmatched open quote in list"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(create("R", "a int b string", c.ids), TCL_ERROR);
        if (c.errorCode != nullptr) {
            EXPECT_EQ(errorCode(), c.errorCode);
        }
        if (c.message != nullptr) {
            EXPECT_EQ(result(), c.message);
        }
        // Every case reuses the name R, so a relvar left in the registry would also turn the next
        // case's error into DUP_NAME.
        EXPECT_EQ(find("::R"), nullptr) << result();
        EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), nullptr);
    }

    // The identifier is valid here; what fails is setting the variable, with Tcl's own message.
    // The relvar must not stay registered without its variable.
    EXPECT_EQ(create("::nowhere::R", "a int", {"a"}), TCL_ERROR);
    EXPECT_EQ(result(), "can't set \"::nowhere::R\": parent namespace doesn't exist");
    EXPECT_EQ(find("::nowhere::R"), nullptr);
}

TEST_F(RelvarTest, CreationGivesTheEmptyValueInTheVariable)
{
    ASSERT_EQ(create("R", "a int b string c int", {"a", "c b"}), TCL_OK) << result();
    Kiv_Relvar *relvar = find("::R");
    ASSERT_NE(relvar, nullptr);
    // These compare pointers, not text: the command result, the variable and the relvar share one
    // object.
    EXPECT_EQ(Tcl_GetObjResult(interp), relvar->relObj);
    EXPECT_EQ(result(), "{a int b string c int} {}");
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), relvar->relObj);
    // The identifier was given as "c b" but is held as ascending heading positions, b being 1 and
    // c 2.
    EXPECT_EQ(kivtest::elements(relvar->identifiers[1].idAttrs), (std::vector<int>{1, 2}));

    // "R" and "::R" name the same relvar when called from the global namespace.
    EXPECT_EQ(create("::R", "a int", {"a"}), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relvar create DUP_NAME ::R");

    // Creation and deletion are both refused while a transaction is open. The deletion below
    // succeeds only because the transaction has been ended first.
    Kiv_RelvarStartTransaction(info, 0);
    EXPECT_EQ(create("S", "a int", {"a"}), TCL_ERROR);
    EXPECT_EQ(result(), "operation is not allowed during \"eval\" command, "
                        "\"relvar creation not allowed during a transaction\"");
    EXPECT_EQ(Kiv_RelvarObjDelete(interp, info, str("R")), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relvar unset BAD_TRANS_OP unset");
    EXPECT_EQ(Kiv_RelvarObjEndTrans(interp, info, 0), TCL_OK);

    ASSERT_EQ(Kiv_RelvarObjDelete(interp, info, str("R")), TCL_OK);
    EXPECT_EQ(find("::R"), nullptr);
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), nullptr);
    // A failed lookup reports the name as the caller typed it, "R", not the qualified "::R".
    EXPECT_EQ(Kiv_RelvarObjDelete(interp, info, str("R")), TCL_ERROR);
    EXPECT_EQ(errorCode(), "KIV relvar NONE UNKNOWN_NAME R");
}

// Runs `op name` from scripts, so that names are resolved in the namespace
// the script runs in: op "create" makes a relvar {a int}, "path" gives the
// name the lookup finds.
int relvarTestCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kiv_RelvarInfo *info = static_cast<Kiv_RelvarInfo *>(clientData);
    if (objc != 3) {
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    if (std::string(Tcl_GetString(objv[1])) == "create") {
        kiv::ErrorNote note(KIV_CMD_RELVAR, KIV_OPT_CREATE);
        kiv::ObjRef headingWords(Tcl_NewStringObj("a int", -1));
        Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, headingWords.get(), note.get());
        Tcl_Obj *id = Tcl_NewStringObj("a", -1);
        // The call below takes an array of object pointers, so the plain variable id serves as a
        // one-element array while idRef looks after the object.
        kiv::ObjRef idRef(id);
        return Kiv_RelvarObjNew(interp, info, name, heading, 1, &id, note.get());
    }
    Kiv_Relvar *relvar = Kiv_RelvarObjFindRelvar(interp, info, name);
    // No message is set here; the lookup has already left "unknown relvar name" in the
    // interpreter, which the test compares.
    if (relvar == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(relvar->name, -1));
    return TCL_OK;
}

TEST_F(RelvarTest, NamesResolveAgainstTheParentOfTheCallersNamespace)
{
    Tcl_CreateObjCommand(interp, "rv", relvarTestCmd, info, nullptr);
    // The rows run in order and use relvars made by earlier ones. R created from ::app::ui becomes
    // ::app::R, beside the existing ::R. S likewise becomes ::app::S, so a script in ::app, whose
    // parent is the global namespace, does not find it by the short name. T is created with its
    // full name inside ::app::ui and is not found from there as "T" either.
    struct Case {
        const char *script, *result;
    } cases[] = {
        {"rv create R", "{a int} {}"},
        {"namespace eval ::app {rv path R}", "::R"},
        {"namespace eval ::app::ui {rv create R}", "{a int} {}"},
        {"namespace eval ::app::ui {rv path R}", "::app::R"},
        {"namespace eval ::app::ui {rv create S}", "{a int} {}"},
        {"namespace eval ::app {rv path S}", "unknown relvar name, \"S\""},
        {"namespace eval ::app::ui {rv path ::app::S}", "::app::S"},
        {"rv path ::R", "::R"},
        {"rv create ::app::ui::T", "{a int} {}"},
        {"namespace eval ::app::ui {rv path T}", "unknown relvar name, \"T\""},
        {"rv path ::", "unknown relvar name, \"::\""},
    };
    ASSERT_EQ(Tcl_Eval(interp, "namespace eval ::app::ui {}"), TCL_OK);
    for (const Case &c : cases) {
        // The status is ignored on purpose: some rows are meant to fail, and the interpreter's
        // result holds the value or the error message in both cases.
        Tcl_Eval(interp, c.script);
        EXPECT_EQ(result(), c.result) << c.script;
    }
    // Deleting the interpreter at teardown drops the command; the relvars go
    // with the registry.
}

TEST_F(RelvarTest, TheVariableRefusesWritesAndIsRecreatedAfterAnUnset)
{
    ASSERT_EQ(create("R", "a int", {"a"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    ASSERT_TRUE(insert(relvar, "a 1"));

    EXPECT_EQ(Tcl_Eval(interp, "set ::R junk"), TCL_ERROR);
    EXPECT_EQ(result(), "can't set \"::R\": relvar may only be modified using \"::kiv::relvar\" command");
    // Tcl runs a write trace after the new value is stored, so refusing the write is not enough;
    // the relvar's value must also be put back.
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), relvar->relObj);
    // Through an upvar alias a trace is told the name used for the access, here alias, so the
    // restored variable must still be ::R. The catch absorbs the expected error.
    ASSERT_EQ(Tcl_Eval(interp, "namespace eval ::app {upvar #0 ::R alias; catch {set alias junk}}"), TCL_OK);
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), relvar->relObj);

    // A script that unset the variable, or put another value in its place,
    // finds the relvar's value there again after the next change.
    ASSERT_EQ(Tcl_Eval(interp, "unset ::R; set ::R other"), TCL_OK);
    ASSERT_TRUE(insert(relvar, "a 2"));
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), relvar->relObj);
    // One reference belongs to the relvar and one to the variable. A value with just these two
    // counts as unshared; a leaked or missing reference would show here.
    EXPECT_EQ(relvar->relObj->refCount, 2);
    // Unsetting a variable removes its traces, so this refusal shows that the insert restored the
    // protection as well as the value.
    EXPECT_EQ(Tcl_Eval(interp, "set ::R junk"), TCL_ERROR);
    EXPECT_EQ(value(relvar), "{a int} {{a 1} {a 2}}");
}

TEST_F(RelvarTest, AChangeCopiesAValueThatAScriptHolds)
{
    ASSERT_EQ(create("R", "a int", {"a"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    ASSERT_TRUE(insert(relvar, "a 1"));
    // Assigning shares the object instead of copying it, which gives it one more reference than
    // the relvar and its variable account for.
    ASSERT_EQ(Tcl_Eval(interp, "set held $::R"), TCL_OK);
    Tcl_Obj *held = Tcl_GetVar2Ex(interp, "held", nullptr, 0);
    ASSERT_TRUE(insert(relvar, "a 2"));
    EXPECT_NE(held, relvar->relObj);
    EXPECT_EQ(std::string(Tcl_GetString(held)), "{a int} {{a 1}}");
    EXPECT_EQ(value(relvar), "{a int} {{a 1} {a 2}}");
    EXPECT_EQ(Tcl_GetVar2Ex(interp, "::R", nullptr, 0), relvar->relObj);
    // The indexes must now answer with positions in the new relation, not in the one left to the
    // script.
    EXPECT_TRUE(indexed(relvar));

    // A handler that holds the relation itself, as an argument guard does,
    // keeps seeing it unchanged as well.
    {
        kiv::HeldRelation argument(relationOf(relvar));
        ASSERT_TRUE(insert(relvar, "a 4"));
        // The guard holds the relation, not the Tcl object around it, so the object's reference
        // count alone could not reveal this reader.
        EXPECT_NE(relationOf(relvar), argument.get());
        EXPECT_EQ(Kiv_RelationCardinality(argument.get()), 2);
        // Removing the extra tuple returns the relvar to a 1 and a 2, which the final value below
        // relies on.
        ASSERT_TRUE(deleteByKey(relvar, "a 4"));
    }

    // A value that lost its internal form to a script is parsed again.
    ASSERT_EQ(Tcl_Eval(interp, "llength $::R"), TCL_OK);
    ASSERT_TRUE(insert(relvar, "a 3"));
    EXPECT_EQ(value(relvar), "{a int} {{a 1} {a 2} {a 3}}");
    EXPECT_TRUE(indexed(relvar));
}

TEST_F(RelvarTest, IdentifierIndexesRefuseClashesAndFindTuples)
{
    ASSERT_EQ(create("R", "a int b string c int", {"a", "b c"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    // Neither b nor c is unique alone (x and 1 both repeat), but their pairs x 1, y 1 and x 2 are,
    // so the second identifier holds.
    ASSERT_TRUE(insert(relvar, "a 1 b x c 1"));
    ASSERT_TRUE(insert(relvar, "a 2 b y c 1"));
    ASSERT_TRUE(insert(relvar, "a 3 b x c 2"));
    struct Refused {
        const char *tuple, *code;
    } refused[] = {
        {"a 1 b z c 9", "KIV relvar insert IDENTITY_CONSTRAINT {{a int b string c int} {a 1 b z c 9}}"},
        // The clash on the second identifier takes the first one's new
        // entry out again.
        {"a 4 b y c 1", "KIV relvar insert IDENTITY_CONSTRAINT {{a int b string c int} {a 4 b y c 1}}"},
        {"a 2 b y c 1", "KIV relvar insert DUPLICATE_TUPLE {{a int b string c int} {a 2 b y c 1}}"},
    };
    for (const Refused &r : refused) {
        EXPECT_FALSE(insert(relvar, r.tuple));
        EXPECT_EQ(code, r.code);
        // An entry left behind by a refused insert would make an index hold 4 entries for 3
        // tuples, which the count check catches.
        EXPECT_TRUE(indexed(relvar)) << r.tuple;
    }
    EXPECT_EQ(value(relvar), "{a int b string c int} {{a 1 b x c 1} {a 2 b y c 1} {a 3 b x c 2}}");

    // A well-formed key without a match gives the end iterator, while words that name no
    // identifier give null. Pairs may come in any order, but must cover one identifier exactly: "b
    // x" is part of one, and "a 1 a 1" repeats an attribute.
    struct Key {
        const char *words;
        int position;  // -1: no tuple; -2: refused with `code`
        const char *code;
    } keys[] = {
        {"a 3", 2, nullptr},
        {"c 1 b y", 1, nullptr},
        {"b y c 1", 1, nullptr},
        {"a 9", -1, nullptr},
        {"a 1 a 1", -2, "KIV relvar deleteone NOT_AN_IDENTIFIER {during identifier construction operation}"},
        {"b x", -2, "KIV relvar deleteone NOT_AN_IDENTIFIER {during identifier construction operation}"},
        {"a", -2, "KIV relvar deleteone BAD_PAIRS_LIST a"},
        {"x 1", -2, "KIV relvar deleteone UNKNOWN_ATTR x"},
        {"a one", -2, "KIV relvar deleteone BAD_VALUE one"},
    };
    Kiv_Relation *relation = relationOf(relvar);
    for (const Key &k : keys) {
        Kiv_RelationIter found = lookUp(relvar, k.words);
        if (k.position == -2) {
            EXPECT_EQ(found, nullptr) << k.words;
            EXPECT_EQ(code, k.code) << k.words;
        } else {
            EXPECT_EQ(found, k.position < 0 ? relation->finish : relation->start + k.position) << k.words;
        }
    }

    // Deleting the first tuple moves the others down and renumbers nothing
    // that a lookup could see.
    ASSERT_TRUE(deleteByKey(relvar, "a 1"));
    // The tuple a 3 has moved from position 2 to 1. The relation is fetched again because the
    // change may have replaced the one read earlier.
    EXPECT_EQ(lookUp(relvar, "a 3"), relationOf(relvar)->start + 1);
    EXPECT_TRUE(indexed(relvar));

    // Each row looks up a 2, which works because refused updates leave that tuple alone and the
    // last row is the one that renames it. The fourth row writes the tuple over itself, so an
    // update must not clash with the entries of the tuple it replaces.
    struct Update {
        const char *key, *tuple, *code;
    } updates[] = {
        {"a 2", "a 3 b q c 0", "KIV relvar updateone IDENTITY_CONSTRAINT {{a int b string c int} {a 3 b q c 0}}"},
        {"a 2", "a 7 b x c 2", "KIV relvar updateone IDENTITY_CONSTRAINT {{a int b string c int} {a 7 b x c 2}}"},
        {"a 2", "a 3 b x c 2", "KIV relvar updateone DUPLICATE_TUPLE {{a int b string c int} {a 3 b x c 2}}"},
        {"a 2", "a 2 b y c 1", "OK"},
        {"a 2", "a 5 b w c 1", "OK"},
    };
    for (const Update &u : updates) {
        updateByKey(relvar, u.key, u.tuple);
        EXPECT_EQ(code, u.code) << u.tuple;
        EXPECT_TRUE(indexed(relvar)) << u.tuple;
    }
    // The updated tuple keeps its place: a 5 stands first, where a 2 was.
    EXPECT_EQ(value(relvar), "{a int b string c int} {{a 5 b w c 1} {a 3 b x c 2}}");
}

TEST_F(RelvarTest, ChangesLeaveTheRelationIndexToItsReaders)
{
    ASSERT_EQ(create("R", "a int b string", {"a"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    for (const char *t : {"a 1 b x", "a 2 b y", "a 3 b z", "a 4 b w"}) {
        ASSERT_TRUE(insert(relvar, t));
    }
    // A reader that builds the relation's own index finds every tuple where
    // it stands, before and after the relvar changes again.
    Kiv_Relation *relation = relationOf(relvar);
    // This lookup comes before the changes so that the relation's own index already exists when
    // they happen and could go stale.
    EXPECT_EQ(Kiv_RelationFind(relation, relation->start[2], nullptr), relation->start + 2);
    ASSERT_TRUE(deleteByKey(relvar, "a 2"));
    ASSERT_TRUE(updateByKey(relvar, "a 4", "a 5 b v"));
    EXPECT_FALSE(insert(relvar, "a 3 b z"));
    EXPECT_EQ(code, "KIV relvar insert DUPLICATE_TUPLE {{a int b string} {a 3 b z}}");
    relation = relationOf(relvar);
    for (Kiv_RelationIter iter = relation->start; iter != relation->finish; ++iter) {
        // The positions have shifted: a 3 is now at 1 and a 5, formerly a 4, at 2. An index still
        // holding the earlier positions would fail here.
        EXPECT_EQ(Kiv_RelationFind(relation, *iter, nullptr), iter);
    }
    EXPECT_EQ(value(relvar), "{a int b string} {{a 1 b x} {a 3 b z} {a 5 b v}}");
    EXPECT_TRUE(indexed(relvar));
}

TEST_F(RelvarTest, LookupsFindEveryTupleAfterUnevenDeletions)
{
    // Lookups start where evenly spread order keys would put a tuple; runs
    // of deletions spread them anything but evenly.
    ASSERT_EQ(create("R", "a int", {"a"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    // Both ranges exclude their upper end. An ASSERT inside a lambda leaves just the lambda, so
    // the test itself continues after a failure.
    auto insertRange = [&](int from, int to) {
        for (int a = from; a < to; ++a) {
            ASSERT_TRUE(insert(relvar, ("a " + std::to_string(a)).c_str()));
        }
    };
    auto deleteRange = [&](int from, int to) {
        for (int a = from; a < to; ++a) {
            ASSERT_TRUE(deleteByKey(relvar, ("a " + std::to_string(a)).c_str()));
        }
    };
    insertRange(0, 400);
    // This leaves 0 to 4 and 390 to 399, 15 tuples with a wide gap between the order in which they
    // were inserted and where they now stand.
    deleteRange(5, 390);
    EXPECT_TRUE(indexed(relvar));
    insertRange(1000, 1300);
    deleteRange(1001, 1299);
    deleteRange(0, 4);
    EXPECT_TRUE(indexed(relvar));
    // What remains is 13 tuples: a 4, the ten from 390 to 399, and the two ends 1000 and 1299 of
    // the second run.
    EXPECT_EQ(value(relvar), "{a int} {{a 4} {a 390} {a 391} {a 392} {a 393} {a 394} {a 395} {a 396} {a 397} "
                             "{a 398} {a 399} {a 1000} {a 1299}}");
}

TEST_F(RelvarTest, SettingTheValueKeepsTheAttributeOrderOrRefusesAClash)
{
    ASSERT_EQ(create("R", "a int b string", {"a"}), TCL_OK);
    Kiv_Relvar *relvar = find("::R");
    ASSERT_TRUE(insert(relvar, "a 1 b x"));
    // The new value lists b before a. Its tuples are rearranged to the relvar's own heading, and
    // the old tuple a 1 is gone, since setting replaces the whole value.
    EXPECT_TRUE(setValue(relvar, "{b string a int} {{b y a 2} {b z a 3}}"));
    EXPECT_EQ(value(relvar), "{a int b string} {{a 2 b y} {a 3 b z}}");
    EXPECT_TRUE(indexed(relvar));
    EXPECT_EQ(lookUp(relvar, "a 3"), relationOf(relvar)->start + 1);

    // As a relation this value is valid, because its tuples differ in b; it is the identifier a
    // that they break. The error names the second of the two, the one that met the clash.
    EXPECT_FALSE(setValue(relvar, "{a int b string} {{a 1 b x} {a 1 b y}}"));
    EXPECT_EQ(code, "KIV relvar set IDENTITY_CONSTRAINT {{a int b string} {a 1 b y}}");
    EXPECT_EQ(value(relvar), "{a int b string} {{a 2 b y} {a 3 b z}}");
    // The refusal must leave the old indexes as well as the old value, even though the first new
    // tuple had no clash.
    EXPECT_TRUE(indexed(relvar));
}

} // namespace

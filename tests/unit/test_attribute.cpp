// Attributes: type specifications and their errors, the scalar type table
// (checks, equality, order, hash), tuple- and relation-typed values, and
// the type and value forms written for string building.
#include <gtest/gtest.h>

#include <tcl.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv_attribute.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"

#include "kiv_test_support.h"

namespace {

using kivtest::takeText;

// Builds attributes from type names or type specifications, feeds Tcl values through them, and
// checks what comes back together with the message and error code left in the interpreter. The
// parsing helper clears old errors first and hands a new attribute to the caller, who must delete
// it before teardown counts the live records. Scalar tests use table rows or compare with Tcl's
// own conversions. Nested tests keep one tuple and one relation attribute for the whole test, and
// convert strings into stored objects that are then compared, hashed, turned into lists and
// written out again.
class AttributeTest : public kivtest::InterpTest {
protected:
    void resetErrors()
    {
        Tcl_ResetResult(interp);
    }

    // Parses "name" with the type specification, under tuple/create.
    Kiv_Attribute *parse(const char *name, const char *type)
    {
        resetErrors();
        kiv::ObjRef nameObj(Tcl_NewStringObj(name, -1));
        kiv::ObjRef typeObj(Tcl_NewStringObj(type, -1));
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        return Kiv_AttributeNewFromObjs(interp, nameObj.get(), typeObj.get(), note.get());
    }
};

// Owns one attribute for the length of a scope, so a test that leaves early through an ASSERT
// still releases it before the fixture's leak check. A null attribute is accepted, which lets a
// failed parse be held first and asserted on afterwards. Copying is disabled because two holders
// of one attribute would delete it twice.
struct AttrHolder {
    explicit AttrHolder(Kiv_Attribute *a) : attr(a) {}
    ~AttrHolder()
    {
        if (attr) Kiv_AttributeDelete(attr);
    }
    AttrHolder(const AttrHolder &) = delete;
    AttrHolder &operator=(const AttrHolder &) = delete;
    Kiv_Attribute *attr;
};

TEST_F(AttributeTest, TypeTableIsSortedAndFoundExactly)
{
    // Strictly ascending neighbours prove both that the table is in strcmp order and that no type
    // name occurs twice.
    for (int i = 0; i + 1 < KIV_SCALAR_TYPE_COUNT; ++i) {
        EXPECT_LT(std::strcmp(Kiv_Types[i].typeName, Kiv_Types[i + 1].typeName), 0) << Kiv_Types[i].typeName;
    }
    for (const Kiv_ScalarType &row : Kiv_Types) {
        AttrHolder a(Kiv_AttributeNewTclType("x", row.typeName));
        ASSERT_NE(a.attr, nullptr) << row.typeName;
        // This compares addresses, not text: the attribute must point at the table's own name
        // rather than at a copy of it.
        EXPECT_EQ(a.attr->typeName, row.typeName);
        EXPECT_EQ(a.attr->attrType, Tcl_Type);
        EXPECT_EQ(a.attr->heading, nullptr);
        EXPECT_STREQ(a.attr->name, "x");
        // The name lives right behind the record.
        EXPECT_EQ(static_cast<const void *>(a.attr->name), static_cast<const void *>(a.attr + 1));
    }
    // Near misses that a loose lookup would let through: other letter case, a prefix of a name
    // ("in"), a name with something behind it ("stringx") and the empty string. "Tuple" is a
    // keyword of type specifications but no scalar type, so it must fail here too.
    for (const char *unknown : {"INT", "Int", "integer", "in", "stringx", "", "Tuple"}) {
        EXPECT_EQ(Kiv_AttributeNewTclType("x", unknown), nullptr) << unknown;
    }
}

TEST_F(AttributeTest, TypeSpecificationErrors)
{
    // The codes are the string forms of Tcl lists, so an empty element reads {} and one with
    // spaces is braced. An error inside a nested heading names the inner culprit: "Tuple {a Int}"
    // reports Int, not the whole specification. With several words and no valid type, the first
    // word is reported, as in "int string". A null code marks the row whose message comes from
    // Tcl's list parser; its error code is not checked.
    struct Case {
        const char *type;
        const char *message;
        const char *code;
    } cases[] = {
        {"Int", "unknown data type, \"Int\"", "KIV tuple create BAD_TYPE Int"},
        {"integer", "unknown data type, \"integer\"", "KIV tuple create BAD_TYPE integer"},
        {"tuple", "unknown data type, \"tuple\"", "KIV tuple create BAD_TYPE tuple"},
        {"int string", "unknown data type, \"int\"", "KIV tuple create BAD_TYPE int"},
        {"", "unknown data type, \"\"", "KIV tuple create BAD_TYPE {}"},
        {"Tuple", "bad heading format, \"Tuple\"", "KIV tuple create HEADING_ERR Tuple"},
        {"Relation {a int} x", "bad heading format, \"Relation\"", "KIV tuple create HEADING_ERR Relation"},
        {"Tuple {a Int}", "unknown data type, \"Int\"", "KIV tuple create BAD_TYPE Int"},
        {"Tuple {a int b}", "bad list of pairs, \"a int b\"", "KIV tuple create BAD_PAIRS_LIST {a int b}"},
        {"Relation {a int a string}", "duplicate attribute name, \"a\"", "KIV tuple create DUPLICATE_ATTR a"},
        {"{int", "unmatched open brace in list", nullptr},
    };
    // Failed parses return null, so there is nothing to delete, and parse clears the previous
    // row's error before it starts.
    for (const Case &c : cases) {
        EXPECT_EQ(parse("a", c.type), nullptr) << c.type;
        EXPECT_EQ(result(), c.message) << c.type;
        if (c.code != nullptr) {
            EXPECT_EQ(errorCode(), c.code) << c.type;
        }
    }
}

TEST_F(AttributeTest, TypeFormsOfEveryKind)
{
    // The expected form is a two-element list of name and type. A name with a space is therefore
    // braced, and a nested type gains a level of braces for being one element: "Tuple {x int y
    // string}" under the name t becomes "t {Tuple {x int y string}}".
    struct Case {
        const char *name;
        const char *type;
        Kiv_AttributeType kind;
        const char *form;
    } cases[] = {
        {"a", "int", Tcl_Type, "a int"},
        {"a b", "wideInt", Tcl_Type, "{a b} wideInt"},
        {"t", "Tuple {x int y string}", Tuple_Type, "t {Tuple {x int y string}}"},
        {"r", "Relation {}", Relation_Type, "r {Relation {}}"},
        {"n", "Tuple {x {Relation {{y z} {Tuple {q boolean}}}}}", Tuple_Type,
         "n {Tuple {x {Relation {{y z} {Tuple {q boolean}}}}}}"},
    };
    for (const Case &c : cases) {
        AttrHolder a(parse(c.name, c.type));
        ASSERT_NE(a.attr, nullptr) << c.type << ": " << result();
        EXPECT_EQ(a.attr->attrType, c.kind);
        EXPECT_EQ(takeText(Kiv_AttributeToString(a.attr)), c.form);
        if (c.kind == Tuple_Type) {
            // Address comparison again: tuple and relation attributes share one constant name for
            // their kind, so code can tell the kinds apart by pointer.
            EXPECT_EQ(a.attr->typeName, kiv_tupleTypeName);
        } else if (c.kind == Relation_Type) {
            EXPECT_EQ(a.attr->typeName, kiv_relationTypeName);
        }
    }
}

TEST_F(AttributeTest, AttributeAndTypeEquality)
{
    // The name is "a" throughout, so a difference between two of these comes from the type alone.
    // deep1 and deep3 list the inner attributes in opposite order and must be equal, while deep2
    // has y as double instead of int, which has to be noticed two headings down.
    AttrHolder i(parse("a", "int"));
    AttrHolder s(parse("a", "string"));
    AttrHolder t(parse("a", "Tuple {x int}"));
    AttrHolder t2(parse("a", "Tuple {x int}"));
    AttrHolder deep1(parse("a", "Tuple {x {Tuple {y int z string}}}"));
    AttrHolder deep2(parse("a", "Tuple {x {Tuple {z string y double}}}"));
    AttrHolder deep3(parse("a", "Tuple {x {Tuple {z string y int}}}"));
    AttrHolder r(parse("a", "Relation {x int}"));
    AttrHolder renamed(Kiv_AttributeRename(i.attr, "b"));
    AttrHolder dup(Kiv_AttributeDup(t.attr));

    EXPECT_FALSE(Kiv_AttributeEqual(i.attr, t.attr));
    EXPECT_FALSE(Kiv_AttributeTypeEqual(i.attr, t.attr));
    EXPECT_FALSE(Kiv_AttributeTypeEqual(i.attr, s.attr));
    EXPECT_TRUE(Kiv_AttributeEqual(t.attr, t2.attr));
    EXPECT_FALSE(Kiv_AttributeTypeEqual(t.attr, r.attr));
    EXPECT_FALSE(Kiv_AttributeEqual(deep1.attr, deep2.attr));
    EXPECT_TRUE(Kiv_AttributeEqual(deep1.attr, deep3.attr));
    // The pair of checks separates the two notions of equality: renaming keeps the type equal but
    // makes the attribute as a whole unequal.
    EXPECT_TRUE(Kiv_AttributeTypeEqual(i.attr, renamed.attr));
    EXPECT_FALSE(Kiv_AttributeEqual(i.attr, renamed.attr));
    EXPECT_STREQ(renamed.attr->name, "b");
    // Copies share the nested heading.
    EXPECT_EQ(dup.attr->heading, t.attr->heading);
    // One reference belongs to t and one to its duplicate. Each holder's delete gives back one, so
    // the heading must survive the first of the two.
    EXPECT_EQ(t.attr->heading->refCount, 2);
}

TEST_F(AttributeTest, ScalarValueChecks)
{
    // The empty string is accepted by int, boolean and double, where Tcl's own number parsing
    // would refuse it. 4294967296 is 2 to the power of 32: too large for int, but accepted as
    // long, which therefore has to be wider than 32 bits here. "{a" is no valid list, yet it is a
    // fine string and byte array.
    struct Case {
        const char *type;
        const char *value;
        bool accepted;
    } cases[] = {
        {"int", "abc", false},      {"int", "", true},          {"boolean", "", true},
        {"double", "", true},       {"int", "0x10", true},      {"int", "1.5", false},
        {"long", "4294967296", true}, {"int", "4294967296", false}, {"wideInt", "9223372036854775807", true},
        {"boolean", "yes", true},   {"boolean", "maybe", false}, {"double", "1e3", true},
        {"double", "NaN", false},   {"string", "{a", true},     {"bytearray", "{a", true},
        {"list", "{a", false},      {"list", "a {b c}", true},
    };
    for (const Case &c : cases) {
        AttrHolder a(Kiv_AttributeNewTclType("a", c.type));
        kiv::ObjRef value(Tcl_NewStringObj(c.value, -1));
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        resetErrors();
        Tcl_Obj *stored = Kiv_AttributeConvertValueToType(interp, a.attr, value.get(), note.get());
        if (c.accepted) {
            // An accepted scalar comes back as the very object passed in, with no copy made, so
            // there is no second object to release.
            EXPECT_EQ(stored, value.get()) << c.type << " " << c.value;
        } else {
            EXPECT_EQ(stored, nullptr) << c.type << " " << c.value;
            EXPECT_EQ(result(), std::string("bad value type for value, \"") + c.value + "\"");
            // Tcl builds the expected code, so that a value such as "{a" is quoted by the same
            // rules as in the real error list.
            kiv::ObjRef expected(kivtest::listOf({"KIV", "tuple", "create", "BAD_VALUE", c.value}));
            EXPECT_EQ(errorCode(), Tcl_GetString(expected.get()));
        }
    }
}

TEST_F(AttributeTest, ConversionWithoutInterpreterOnlyNotes)
{
    AttrHolder a(Kiv_AttributeNewTclType("a", "int"));
    kiv::ObjRef value(Tcl_NewStringObj("abc", -1));
    kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
    // With a null interpreter there is nowhere to put a message, so the failure has to be readable
    // from the note itself: the code and the offending text as its parameter.
    EXPECT_EQ(Kiv_AttributeConvertValueToType(nullptr, a.attr, value.get(), note.get()), nullptr);
    EXPECT_EQ(note.get()->errorCode, KIV_ERR_BAD_VALUE);
    EXPECT_STREQ(Tcl_DStringValue(&note.get()->param), "abc");
}

// Equality, order and hash of every scalar type, including the empty value.
TEST_F(AttributeTest, ScalarEqualityOrderAndHash)
{
    // The rows at the ends of a range catch a comparison done by subtraction: 2147483647 minus
    // -2147483648 is 4294967295, which does not fit in a 32-bit int and would give the wrong sign.
    // The empty value sorts before all others, even before -2147483648. Lists are compared by
    // their text, so "a b" follows "a  b" because the letter b is greater than a space.
    struct Case {
        const char *type;
        const char *v1;
        const char *v2;
        bool equal;
        int order; // sign of the comparison
    } cases[] = {
        {"int", "1", "0x1", true, 0},
        {"int", "0x10", "16", true, 0},
        {"string", "0x10", "16", false, -1},
        {"int", "-5", "3", false, -1},
        {"int", "2147483647", "-2147483648", false, 1},
        {"long", "4294967296", "0", false, 1},
        {"long", "-9223372036854775807", "9223372036854775807", false, -1},
        {"wideInt", "9223372036854775807", "-9223372036854775808", false, 1},
        {"wideInt", "1", "0x1", true, 0},
        {"double", "0.0", "-0.0", true, 0},
        {"double", "1.0", "1", true, 0},
        {"double", "1.5", "2.5", false, -1},
        {"double", "1e300", "-1e300", false, 1},
        {"boolean", "yes", "true", true, 0},
        {"boolean", "no", "on", false, -1},
        {"boolean", "1", "0", false, 1},
        {"bytearray", "ab", "abc", false, -1},
        {"bytearray", "abd", "abc", false, 1},
        {"bytearray", "abc", "abc", true, 0},
        {"list", "a b", "a  b", false, 1},
        {"list", "a b", "a b", true, 0},
        {"string", "b", "a", false, 1},
        {"int", "", "", true, 0},
        {"int", "", "0", false, -1},
        {"int", "-2147483648", "", false, 1},
        {"boolean", "", "false", false, -1},
        {"double", "", "-1e300", false, -1},
        {"wideInt", "", "-9223372036854775808", false, -1},
        {"string", "", "a", false, -1},
        {"bytearray", "", "", true, 0},
    };
    for (const Case &c : cases) {
        AttrHolder a(Kiv_AttributeNewTclType("a", c.type));
        kiv::ObjRef v1(Tcl_NewStringObj(c.v1, -1));
        kiv::ObjRef v2(Tcl_NewStringObj(c.v2, -1));
        const std::string label = std::string(c.type) + " '" + c.v1 + "' '" + c.v2 + "'";
        EXPECT_EQ(Kiv_AttributeValueEqual(a.attr, v1.get(), v2.get()), c.equal ? 1 : 0) << label;
        EXPECT_EQ(Kiv_AttributeValueEqual(a.attr, v2.get(), v1.get()), c.equal ? 1 : 0) << label;
        int order = Kiv_AttributeValueCompare(a.attr, v1.get(), v2.get());
        int reverse = Kiv_AttributeValueCompare(a.attr, v2.get(), v1.get());
        // The size of a comparison result means nothing, so it is reduced to its sign: -7 gives 0
        // - 1 = -1. The swapped call must give the opposite sign, without which sorting would be
        // unreliable.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << label;
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << label;
        // Equal values must hash alike or a hash lookup would miss them, for example int 1 and
        // 0x1. Unequal values may collide, so nothing is demanded of them.
        if (c.equal) {
            EXPECT_EQ(Kiv_AttributeHashValue(a.attr, v1.get()), Kiv_AttributeHashValue(a.attr, v2.get())) << label;
        }
        // The empty value has the fixed hash 0 whatever the type.
        if (*c.v1 == '\0') {
            EXPECT_EQ(Kiv_AttributeHashValue(a.attr, v1.get()), 0u) << label;
        }
    }
}

// The numeric types read Tcl's internal forms directly when an object holds
// one. Every representation of a text (pure string, converted by Tcl as an
// integer or as a double, the same without a string form) must give what
// Tcl's own conversion of the plain text gives: acceptance, equality, order,
// and the hash of the slow path.
TEST_F(AttributeTest, NumericReadsAgreeWithTclAcrossRepresentations)
{
    // The texts sit on both sides of the 32-bit and 64-bit limits and include several spellings of
    // 16, signed zeros, and words that are not ordinary numbers. No answers are written down:
    // whatever Tcl makes of a text such as 4294967295 for a given type is the expected result.
    const char *texts[] = {
        "0",          "-0",         "16",          "0x10",       "0b10000",   " 16 ",
        "-1",         "4294967295", "-4294967295", "1",          "2147483647", "2147483648",
        "-2147483648", "-2147483649", "4294967296", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "18446744073709551615", "18446744073709551616", "1.5", "16.0",
        "-0.0",       "1e300",      "Inf",         "NaN",        "abc",
    };
    // Tcl's reading of a fresh pure string: whether it is accepted and the value.
    struct Reading {
        // w holds the reading of the three integer types and d that of double; the flag says
        // whether Tcl accepted the text at all.
        bool ok;
        Tcl_WideInt w;
        double d;
    };
    auto tclReading = [](const char *type, const char *text) {
        // A new object for each reading, because Tcl's conversions cache an internal form in the
        // object and a used one would no longer be a pure string.
        kiv::ObjRef obj(Tcl_NewStringObj(text, -1));
        Reading r{false, 0, 0.0};
        if (std::strcmp(type, "int") == 0) {
            int i;
            r.ok = Tcl_GetIntFromObj(nullptr, obj.get(), &i) == TCL_OK;
            r.w = i;
        } else if (std::strcmp(type, "long") == 0) {
            long l;
            r.ok = Tcl_GetLongFromObj(nullptr, obj.get(), &l) == TCL_OK;
            r.w = l;
        } else if (std::strcmp(type, "wideInt") == 0) {
            r.ok = Tcl_GetWideIntFromObj(nullptr, obj.get(), &r.w) == TCL_OK;
        } else {
            r.ok = Tcl_GetDoubleFromObj(nullptr, obj.get(), &r.d) == TCL_OK;
        }
        return r;
    };
    // The representations of one text, each a separate object held by the fixture.
    auto representations = [this](const char *text) {
        // Gives three to five objects: the untouched string, the two that Tcl tried to convert,
        // and a copy without a string for each of those that gained an internal form. The
        // conversions' return codes do not matter, since an object is used in whatever form the
        // attempt left it.
        std::vector<Tcl_Obj *> reps;
        reps.push_back(str(text));
        Tcl_WideInt w;
        double d;
        Tcl_Obj *asInteger = str(text);
        Tcl_GetWideIntFromObj(nullptr, asInteger, &w);
        Tcl_Obj *asDouble = str(text);
        Tcl_GetDoubleFromObj(nullptr, asDouble, &d);
        for (Tcl_Obj *converted : {asInteger, asDouble}) {
            reps.push_back(converted);
            // An object without a type has nothing but its string, and dropping that would leave
            // it with no value. The string is dropped from a duplicate so that the converted
            // object with its string is tested as well. For 0x10 the bare copy knows only the
            // number 16, no longer how it was spelled.
            if (converted->typePtr != nullptr) {
                Tcl_Obj *bare = keep(Tcl_DuplicateObj(converted));
                Tcl_InvalidateStringRep(bare);
                reps.push_back(bare);
            }
        }
        return reps;
    };
    auto sign = [](auto a, auto b) { return (a > b) - (a < b); };

    for (const char *type : {"int", "long", "wideInt", "double"}) {
        AttrHolder a(Kiv_AttributeNewTclType("a", type));
        const bool isDouble = std::strcmp(type, "double") == 0;
        for (const char *t1 : texts) {
            const Reading r1 = tclReading(type, t1);
            std::vector<Tcl_Obj *> reps1 = representations(t1);
            kiv::ObjRef fresh(Tcl_NewStringObj(t1, -1));
            // Taken from an object that no one has converted, so it is the hash reached through
            // the text. A rejected text has no hash to check, and its 0 is never compared.
            const unsigned int slowHash = r1.ok ? Kiv_AttributeHashValue(a.attr, fresh.get()) : 0;
            for (size_t k = 0; k < reps1.size(); ++k) {
                const std::string label = std::string(type) + " '" + t1 + "' rep " + std::to_string(k);
                kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
                // The interpreter is null and the note is new for each representation, so one
                // rejection cannot colour the next.
                Tcl_Obj *stored = Kiv_AttributeConvertValueToType(nullptr, a.attr, reps1[k], note.get());
                EXPECT_EQ(stored != nullptr, r1.ok) << label;
                if (r1.ok) {
                    EXPECT_EQ(Kiv_AttributeHashValue(a.attr, reps1[k]), slowHash) << label;
                }
            }
            // With 27 texts and 4 types this makes 2916 pairs, each with up to 25 combinations of
            // representations. The right-hand objects are built anew for each pair, so even a text
            // paired with itself is compared through separate objects.
            for (const char *t2 : texts) {
                const Reading r2 = tclReading(type, t2);
                // A rejected text equals nothing, not even itself: "abc" against "abc" as int must
                // give 0. The type decides the precision too: 9223372036854775807 and
                // 9223372036854775808 round to the same double and so are equal there.
                const bool equal = r1.ok && r2.ok && (isDouble ? r1.d == r2.d : r1.w == r2.w);
                const int order = isDouble ? sign(r1.d, r2.d) : sign(r1.w, r2.w);
                std::vector<Tcl_Obj *> reps2 = representations(t2);
                for (size_t k1 = 0; k1 < reps1.size(); ++k1) {
                    for (size_t k2 = 0; k2 < reps2.size(); ++k2) {
                        const std::string label = std::string(type) + " '" + t1 + "' rep " + std::to_string(k1) +
                                                  " vs '" + t2 + "' rep " + std::to_string(k2);
                        EXPECT_EQ(Kiv_AttributeValueEqual(a.attr, reps1[k1], reps2[k2]), equal ? 1 : 0) << label;
                        // Order is defined only between values that the type accepts; equality is
                        // asked of rejected texts as well.
                        if (r1.ok && r2.ok) {
                            int got = Kiv_AttributeValueCompare(a.attr, reps1[k1], reps2[k2]);
                            EXPECT_EQ((got > 0) - (got < 0), order) << label;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(AttributeTest, HashesAreWellSpread)
{
    AttrHolder i(Kiv_AttributeNewTclType("a", "int"));
    AttrHolder s(Kiv_AttributeNewTclType("a", "string"));
    std::unordered_set<unsigned int> intHashes;
    std::unordered_set<unsigned int> stringHashes;
    for (int n = 1; n <= 100000; ++n) {
        // This object is created from a number and has no string yet, so the integer hash is
        // exercised from the internal form, while the names below are hashed as text.
        kiv::ObjRef iv(Tcl_NewIntObj(n));
        intHashes.insert(Kiv_AttributeHashValue(i.attr, iv.get()));
        kiv::ObjRef sv(Tcl_ObjPrintf("name%d", n));
        stringHashes.insert(Kiv_AttributeHashValue(s.attr, sv.get()));
    }
    // Up to 1000 collisions among 100000 values are tolerated. An even 32-bit hash would show
    // about one, since 100000 squared / 2 / 4294967296 is roughly 1.2, so this bound catches
    // clustering and not bad luck.
    EXPECT_GE(intHashes.size(), 99000u);
    EXPECT_GE(stringHashes.size(), 99000u);
}

// A tuple-typed attribute {x int y string}.
class AttributeNestedValueTest : public AttributeTest {
protected:
    void SetUp() override
    {
        // The base goes first: it creates the interpreter that parse needs and records the live
        // count before the two attributes are added to it.
        AttributeTest::SetUp();
        tupleAttr = parse("t", "Tuple {x int y string}");
        relationAttr = parse("r", "Relation {x int y string}");
        ASSERT_NE(tupleAttr, nullptr);
        ASSERT_NE(relationAttr, nullptr);
    }
    void TearDown() override
    {
        // Both attributes must go before the base teardown, which ends with the leak check.
        // Objects given to keep() are dropped in the base, so stored values outlive the attributes
        // they were converted for.
        Kiv_AttributeDelete(tupleAttr);
        Kiv_AttributeDelete(relationAttr);
        AttributeTest::TearDown();
    }

    // The result is either the value itself or a new object with a reference count of 0, so the
    // caller must take a reference to it, or a new one would leak. Null means refusal, with the
    // reason in the interpreter.
    Tcl_Obj *convert(Kiv_Attribute *attr, Tcl_Obj *value)
    {
        kiv::ErrorNote note(KIV_CMD_TUPLE, KIV_OPT_CREATE);
        resetErrors();
        return Kiv_AttributeConvertValueToType(interp, attr, value, note.get());
    }

    // The stored value made from a string; the fixture holds both objects.
    Tcl_Obj *stored(Kiv_Attribute *attr, const char *text)
    {
        Tcl_Obj *source = str(text);
        Tcl_Obj *value = convert(attr, source);
        // When the conversion returns the source itself, the fixture holds two references to it
        // and drops both at teardown.
        return value ? keep(value) : nullptr;
    }

    Kiv_Attribute *tupleAttr = nullptr;
    Kiv_Attribute *relationAttr = nullptr;
};

TEST_F(AttributeNestedValueTest, NameValueListConvertsIntoAFreshTupleObject)
{
    kiv::ObjRef source(Tcl_NewStringObj("y a x 1", -1));
    Tcl_Obj *stored = convert(tupleAttr, source.get());
    ASSERT_NE(stored, nullptr) << result();
    kiv::ObjRef hold(stored);
    EXPECT_NE(stored, source.get());
    EXPECT_EQ(stored->typePtr, &Kiv_TupleObjType);
    EXPECT_EQ(stored->refCount, 1); // ours: it came back with none
    EXPECT_STREQ(Tcl_GetString(source.get()), "y a x 1");
    // Its string is the whole tuple form, in the attribute's heading order.
    EXPECT_STREQ(Tcl_GetString(stored), "{x int y string} {x 1 y a}");
    EXPECT_EQ(takeText(Kiv_TupleValueStringOf(Kiv_TupleObjGetTuple(stored))), "{x 1 y a}");
}

TEST_F(AttributeNestedValueTest, ConvertingAListElementLeavesTheListAlone)
{
    kiv::ObjRef list(Tcl_NewStringObj("t {x 1 y a}", -1));
    int count;
    Tcl_Obj **elems;
    ASSERT_EQ(Tcl_ListObjGetElements(nullptr, list.get(), &count, &elems), TCL_OK);
    // The list holds the sole reference to its element, so the element looks unshared and free to
    // be changed in place. That is the tempting case, and the test is void without it.
    ASSERT_EQ(elems[1]->refCount, 1);
    Tcl_Obj *stored = convert(tupleAttr, elems[1]);
    ASSERT_NE(stored, nullptr);
    kiv::ObjRef hold(stored);
    // Dropping the string makes Tcl rebuild it from the elements. Had the element been turned into
    // a tuple in place, its whole form with the heading would now show up inside the list.
    Tcl_InvalidateStringRep(list.get());
    EXPECT_STREQ(Tcl_GetString(list.get()), "t {x 1 y a}");
}

TEST_F(AttributeNestedValueTest, TupleValuesOfOtherHeadings)
{
    // Same attributes in another order: accepted as it is.
    kiv::ObjRef reordered(Tcl_NewStringObj("{y string x int} {y a x 1}", -1));
    ASSERT_EQ(Tcl_ConvertToType(interp, reordered.get(), &Kiv_TupleObjType), TCL_OK) << result();
    EXPECT_EQ(convert(tupleAttr, reordered.get()), reordered.get());

    // One attribute too many is enough for a refusal, although x and y match; the value is not
    // projected onto the attribute's heading.
    kiv::ObjRef extra(Tcl_NewStringObj("{x int y string z int} {x 1 y a z 2}", -1));
    ASSERT_EQ(Tcl_ConvertToType(interp, extra.get(), &Kiv_TupleObjType), TCL_OK) << result();
    EXPECT_EQ(convert(tupleAttr, extra.get()), nullptr);
    EXPECT_EQ(result(), "headings not equal, \"{x int y string z int} {x 1 y a z 2}\"");
    EXPECT_EQ(errorCode(), "KIV tuple create HEADING_NOT_EQUAL {{x int y string z int} {x 1 y a z 2}}");

    kiv::ObjRef badValue(Tcl_NewStringObj("x one y a", -1));
    EXPECT_EQ(convert(tupleAttr, badValue.get()), nullptr);
    // The code names the inner value that failed, "one", and not the list around it.
    EXPECT_EQ(errorCode(), "KIV tuple create BAD_VALUE one");
    EXPECT_STREQ(Tcl_GetString(badValue.get()), "x one y a");
}

TEST_F(AttributeNestedValueTest, TupleEqualitySurvivesShimmering)
{
    Tcl_Obj *a = stored(tupleAttr, "x 1 y a");
    Tcl_Obj *b = stored(tupleAttr, "y a x 0x1");
    Tcl_Obj *c = stored(tupleAttr, "x 2 y a");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(Kiv_AttributeValueEqual(tupleAttr, a, b));
    EXPECT_FALSE(Kiv_AttributeValueEqual(tupleAttr, a, c));
    EXPECT_EQ(Kiv_AttributeHashValue(tupleAttr, a), Kiv_AttributeHashValue(tupleAttr, b));
    // Differing hashes are not a general promise, but for these fixed values they show that the
    // contents of the tuple enter the hash.
    EXPECT_NE(Kiv_AttributeHashValue(tupleAttr, a), Kiv_AttributeHashValue(tupleAttr, c));

    // A script used the whole form as a list: it is read back as a tuple.
    int length;
    ASSERT_EQ(Tcl_ListObjLength(nullptr, b, &length), TCL_OK);
    // Confirms that the list call really replaced the tuple form; otherwise the next comparison
    // would not test reading it back.
    ASSERT_NE(b->typePtr, &Kiv_TupleObjType);
    EXPECT_TRUE(Kiv_AttributeValueEqual(tupleAttr, a, b));

    // A value whose string is only the name-value list reads through the
    // attribute's heading, and the shared object keeps its string.
    kiv::ObjRef nvList(Tcl_NewStringObj("y a x 1", -1));
    // A second reference makes the object shared, and Tcl's rule is that a shared object's value
    // must not be changed.
    kiv::ObjRef otherHolder(nvList.get());
    ASSERT_EQ(Tcl_ListObjLength(nullptr, nvList.get(), &length), TCL_OK);
    EXPECT_TRUE(Kiv_AttributeValueEqual(tupleAttr, nvList.get(), a));
    EXPECT_FALSE(Kiv_AttributeValueEqual(tupleAttr, nvList.get(), c));
    EXPECT_STREQ(Tcl_GetString(nvList.get()), "y a x 1");

    kiv::ObjRef form(Kiv_AttributeValueObj(interp, tupleAttr, nvList.get()));
    ASSERT_NE(form.get(), nullptr);
    // The value form leaves out the heading and follows the attribute's order, so x comes first
    // although the list began with y.
    EXPECT_STREQ(Tcl_GetString(form.get()), "{x 1 y a}");
}

TEST_F(AttributeNestedValueTest, RelationValues)
{
    // r1 and r2 hold the same two tuples in opposite order, with attributes swapped and 1 spelled
    // 0x1, so equality and hash may depend on none of these.
    Tcl_Obj *r1 = stored(relationAttr, "{x 1 y a} {y b x 2}");
    Tcl_Obj *r2 = stored(relationAttr, "{x 2 y b} {x 0x1 y a}");
    Tcl_Obj *r3 = stored(relationAttr, "{x 2 y b}");
    ASSERT_TRUE(r1 && r2 && r3) << result();
    EXPECT_EQ(r1->typePtr, &Kiv_RelationObjType);
    EXPECT_TRUE(Kiv_AttributeValueEqual(relationAttr, r1, r2));
    EXPECT_FALSE(Kiv_AttributeValueEqual(relationAttr, r1, r3));
    // Equal whatever order the tuples and their attributes come in.
    EXPECT_EQ(Kiv_AttributeHashValue(relationAttr, r1), Kiv_AttributeHashValue(relationAttr, r2));
    EXPECT_NE(Kiv_AttributeHashValue(relationAttr, r1), Kiv_AttributeHashValue(relationAttr, r3));

    int length;
    // Counting the elements turns r2 into a list, so the comparison after it has to read the
    // relation back from the string.
    ASSERT_EQ(Tcl_ListObjLength(nullptr, r2, &length), TCL_OK);
    EXPECT_TRUE(Kiv_AttributeValueEqual(relationAttr, r1, r2));

    kiv::ObjRef form(Kiv_AttributeValueObj(interp, relationAttr, r1));
    EXPECT_STREQ(Tcl_GetString(form.get()), "{{x 1 y a} {x 2 y b}}");

    kiv::ObjRef wrong(Tcl_NewStringObj("{x int} {{x 1}}", -1));
    ASSERT_EQ(Tcl_ConvertToType(interp, wrong.get(), &Kiv_RelationObjType), TCL_OK) << result();
    EXPECT_EQ(convert(relationAttr, wrong.get()), nullptr);
    EXPECT_EQ(errorCode(), "KIV tuple create HEADING_NOT_EQUAL {{x int} {{x 1}}}");
}

// Nested values whose heading lists the attributes in another order are
// written in the attribute's order, with the attribute's quoting records.
TEST_F(AttributeNestedValueTest, ValueFormsFollowTheAttributesOrder)
{
    AttrHolder quoted(parse("t", "Tuple {{long name} string x int}"));
    ASSERT_NE(quoted.attr, nullptr);
    kiv::ObjRef value(Tcl_NewStringObj("{x int {long name} string} {x 1 {long name} {a b}}", -1));
    ASSERT_EQ(Tcl_ConvertToType(interp, value.get(), &Kiv_TupleObjType), TCL_OK) << result();

    Kiv_AttributeTypeScanFlags typeFlags;
    Kiv_AttributeValueScanFlags valueFlags;
    // The scan records start out zeroed, and the checks at the end expect their nested pointers to
    // be null again once freed.
    std::memset(&typeFlags, 0, sizeof typeFlags);
    std::memset(&valueFlags, 0, sizeof valueFlags);
    // Writing takes two passes. The scans return an upper bound on the length and fill the flag
    // records, and the conversions then write with those same records. The type is scanned before
    // the value because the value scan takes the type's flags as input.
    int bound = Kiv_AttributeScanType(quoted.attr, &typeFlags);
    bound += Kiv_AttributeScanValue(quoted.attr, value.get(), &typeFlags, &valueFlags);
    std::string out(bound + 1, '\0');
    int written = Kiv_AttributeConvertType(quoted.attr, &out[0], &typeFlags);
    // The value is written right where the type ended, which is why the expected text has no space
    // between the two.
    written += Kiv_AttributeConvertValue(quoted.attr, value.get(), &out[written], &typeFlags, &valueFlags);
    ASSERT_LE(written, bound);
    out.resize(written);
    EXPECT_EQ(out, "{Tuple {{long name} string x int}}{{long name} {a b} x 1}");

    Kiv_AttributeValueScanFlagsFree(&valueFlags);
    Kiv_AttributeTypeScanFlagsFree(&typeFlags);
    EXPECT_EQ(valueFlags.flags.compoundFlags.flags, nullptr);
    EXPECT_EQ(typeFlags.flags.compoundFlags.flags, nullptr);
}

TEST_F(AttributeNestedValueTest, OrderingTupleValuesIsAnInternalFault)
{
    Tcl_Obj *a = stored(tupleAttr, "x 1 y a");
    // The process is expected to stop, so the call runs in a child process and its error output is
    // matched against the text. Even a tuple compared with itself must fail: the refusal depends
    // on the type, not on the values.
    EXPECT_DEATH(Kiv_AttributeValueCompare(tupleAttr, a, a),
                 "Kiv_AttributeValueCompare: attempt to compare Tuple types");
}

} // namespace

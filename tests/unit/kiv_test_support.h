// What the unit test files share: fixtures that check every test gives back
// each record it took from the library (one of them with an interpreter that
// holds the test's objects and relations until teardown), and the readers of
// string forms, integer vectors and error codes that several files use.
#ifndef KIV_TEST_SUPPORT_H
#define KIV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <tcl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kiv_init.h"
#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"
#include "kiv_vector.h"

namespace kivtest {

// Tcl learns where it lives before main, ahead of any test's first
// interpreter or allocation. Always true; tests assert it so that a reader
// sees the dependence.
inline const bool tclReady = (Tcl_FindExecutable(nullptr), true);

// Takes a text that the library made with Tcl_Alloc (the *StringOf
// functions) and frees it.
inline std::string takeText(char *text)
{
    std::string s(text);
    Tcl_Free(text);
    return s;
}

// The whole string form of a relation, "(null)" for none.
inline std::string form(Kiv_Relation *relation)
{
    return relation ? takeText(Kiv_RelationStringOf(relation)) : "(null)";
}

inline std::string form(Kiv_TupleHeading *heading) { return takeText(Kiv_TupleHeadingStringOf(heading)); }

// A new vector of the values in order; the caller deletes it.
inline Kiv_IntVector *intVector(std::initializer_list<int> values)
{
    Kiv_IntVector *v = Kiv_IntVectorNewEmpty(static_cast<int>(values.size()));
    for (int value : values) {
        Kiv_IntVectorPushBack(v, value);
    }
    return v;
}

// The elements of a vector, none for a null one.
inline std::vector<int> elements(const Kiv_IntVector *v)
{
    return v ? std::vector<int>(Kiv_IntVectorBegin(v), Kiv_IntVectorEnd(v)) : std::vector<int>();
}

// The elements of a vector that the caller owned; the vector is deleted.
inline std::vector<int> take(Kiv_IntVector *v)
{
    std::vector<int> out = elements(v);
    Kiv_IntVectorDelete(v);
    return out;
}

// A new list of string elements, with a reference count of 0.
inline Tcl_Obj *listOf(std::initializer_list<const char *> elems)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *e : elems) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(e, -1));
    }
    return list;
}

// The -errorcode of the interpreter's pending error, "" when it has none.
// Read from the return options: the global variable is only filled once an
// error passes through script evaluation.
inline std::string errorCodeOf(Tcl_Interp *interp)
{
    kiv::ObjRef options(Tcl_GetReturnOptions(interp, TCL_ERROR));
    kiv::ObjRef key(Tcl_NewStringObj("-errorcode", -1));
    Tcl_Obj *code = nullptr;
    Tcl_DictObjGet(nullptr, options.get(), key.get(), &code);
    return code ? Tcl_GetString(code) : "";
}

// The same error code list split into its elements, none when it is not a list.
inline std::vector<std::string> errorWordsOf(Tcl_Interp *interp)
{
    kiv::ObjRef code(Tcl_NewStringObj(errorCodeOf(interp).c_str(), -1));
    int count;
    Tcl_Obj **elems;
    std::vector<std::string> out;
    if (Tcl_ListObjGetElements(nullptr, code.get(), &count, &elems) == TCL_OK) {
        for (int i = 0; i < count; ++i) {
            out.emplace_back(Tcl_GetString(elems[i]));
        }
    }
    return out;
}

// Reports the note into an interpreter of its own and gives back what
// `read` takes from it; the note counts as reported afterwards.
template <class Read>
auto readReported(kiv::ErrorNote &note, Read read)
{
    Tcl_Interp *scratch = Tcl_CreateInterp();
    note.report(scratch);
    auto out = read(scratch);
    Tcl_DeleteInterp(scratch);
    return out;
}

// The -errorcode that the note reports, "OK" when nothing was noted.
inline std::string reportedCode(kiv::ErrorNote &note)
{
    return note.failed() ? readReported(note, errorCodeOf) : "OK";
}

// The same split into its elements, none when nothing was noted.
inline std::vector<std::string> reportedWords(kiv::ErrorNote &note)
{
    return note.failed() ? readReported(note, errorWordsOf) : std::vector<std::string>();
}

// Runs the script in an interpreter of its own with the package loaded, then
// deletes the interpreter and everything it held. Fails with the
// interpreter's message when loading or the script fails.
inline ::testing::AssertionResult runsInOwnInterp(const char *script)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ::testing::AssertionResult outcome = ::testing::AssertionSuccess();
    if (Kiv_Init(interp) != TCL_OK) {
        outcome = ::testing::AssertionFailure() << "Kiv_Init: " << Tcl_GetStringResult(interp);
    } else if (Tcl_Eval(interp, script) != TCL_OK) {
        outcome = ::testing::AssertionFailure() << Tcl_GetStringResult(interp);
    }
    Tcl_DeleteInterp(interp);
    return outcome;
}

// Fails a test that leaves a library record behind. A derived fixture
// releases what it holds before it calls this TearDown.
class LeakCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tclReady);
        liveAtStart = Kiv_LiveAllocations();
    }
    void TearDown() override { EXPECT_EQ(Kiv_LiveAllocations(), liveAtStart) << "records left behind"; }

    long liveAtStart = 0;
};

// A test with an interpreter of its own. Objects given to keep() and
// relations given to own() live until teardown, which drops them and deletes
// the interpreter (its result and variables may hold values too) before the
// leak check.
class InterpTest : public LeakCheckTest {
protected:
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        LeakCheckTest::SetUp();
    }
    void TearDown() override
    {
        for (Kiv_Relation *relation : owned_) {
            Kiv_RelationDelete(relation);
        }
        owned_.clear();
        for (Tcl_Obj *obj : kept_) {
            Tcl_DecrRefCount(obj);
        }
        kept_.clear();
        Tcl_DeleteInterp(interp);
        interp = nullptr;
        LeakCheckTest::TearDown();
    }

    // Holds one reference to the object until teardown; returns it.
    Tcl_Obj *keep(Tcl_Obj *obj)
    {
        Tcl_IncrRefCount(obj);
        kept_.push_back(obj);
        return obj;
    }

    // A string object held until teardown.
    Tcl_Obj *str(const char *text) { return keep(Tcl_NewStringObj(text, -1)); }

    // The relation or tuple of an object, which owns it; null, and the test
    // failed, when the object is not one.
    Kiv_Relation *rel(Tcl_Obj *obj) { return convert(kiv::relationFromObj, obj); }
    Kiv_Relation *rel(const char *text) { return rel(str(text)); }
    Kiv_Tuple *tup(Tcl_Obj *obj) { return convert(kiv::tupleFromObj, obj); }
    Kiv_Tuple *tup(const char *text) { return tup(str(text)); }

    // Deletes the relation at teardown; returns it, null included.
    Kiv_Relation *own(Kiv_Relation *relation)
    {
        if (relation != nullptr) {
            owned_.push_back(relation);
        }
        return relation;
    }

    std::string result() const { return Tcl_GetStringResult(interp); }
    std::string errorCode() const { return errorCodeOf(interp); }
    std::vector<std::string> errorWords() const { return errorWordsOf(interp); }

    Tcl_Interp *interp = nullptr;

private:
    template <class Record>
    Record *convert(int (*fromObj)(Tcl_Interp *, Tcl_Obj *, Record **), Tcl_Obj *obj)
    {
        Record *record = nullptr;
        EXPECT_EQ(fromObj(interp, obj, &record), TCL_OK) << Tcl_GetString(obj) << ": " << Tcl_GetStringResult(interp);
        return record;
    }

    std::vector<Tcl_Obj *> kept_;
    std::vector<Kiv_Relation *> owned_;
};

} // namespace kivtest

#endif

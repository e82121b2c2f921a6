// libFuzzer target over the string forms of headings, tuples and relations.
// The first byte of an input picks the form (its value modulo 3: heading,
// tuple, relation); the rest is the text, read as a script would give it.
// Whatever parses must write a form that parses again to an equal value and
// writes the same text; whatever is refused must leave a message and its
// text unchanged; and no input may leave a library record behind.
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv.h"
#include "kiv_memory.h"

namespace {

Tcl_Interp *interp;
Tcl_Encoding utf8;

[[noreturn]] void fail(const char *what, const std::string &text)
{
    std::fprintf(stderr, "kiv_fuzz_parsers: %s\n  text: %s\n  interpreter result: %s\n", what, text.c_str(),
                 Tcl_GetStringResult(interp));
    std::abort();
}

void require(bool holds, const char *what, const std::string &text)
{
    if (!holds) {
        fail(what, text);
    }
}

std::string takeText(char *text)
{
    std::string s(text);
    Tcl_Free(text);
    return s;
}

class ParsedHeading {
public:
    explicit ParsedHeading(Tcl_Obj *text)
    {
        kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
        heading_.reset(Kiv_TupleHeadingNewFromObj(interp, text, note.get()));
    }
    bool ok() const { return heading_.get() != nullptr; }
    std::string write() { return takeText(Kiv_TupleHeadingStringOf(heading_.get())); }
    bool equals(const ParsedHeading &other) const
    {
        return Kiv_TupleHeadingEqual(heading_.get(), other.heading_.get()) == 1;
    }

private:
    kiv::OwnedHeading heading_;
};

// A tuple or relation parsed the way commands parse their arguments: by
// converting a string object (held by the caller) to the library's object
// type. Writing goes through the object too, as a script reading the value
// would.
template <class Record, Tcl_ObjType *Type, int (*Equal)(Record *, Record *)>
class ParsedValue {
public:
    explicit ParsedValue(Tcl_Obj *text) : obj_(text)
    {
        if (Tcl_ConvertToType(interp, text, Type) == TCL_OK) {
            record_ = static_cast<Record *>(text->internalRep.otherValuePtr);
        } else {
            require(text->typePtr != Type, "a refused text took the type anyway", Tcl_GetString(text));
        }
    }
    bool ok() const { return record_ != nullptr; }
    std::string write()
    {
        Tcl_InvalidateStringRep(obj_);
        return Tcl_GetString(obj_);
    }
    bool equals(const ParsedValue &other) const { return Equal(record_, other.record_) == 1; }

private:
    Tcl_Obj *obj_;
    Record *record_ = nullptr;
};

using ParsedTuple = ParsedValue<Kiv_Tuple, &Kiv_TupleObjType, Kiv_TupleEqual>;
using ParsedRelation = ParsedValue<Kiv_Relation, &Kiv_RelationObjType, Kiv_RelationEqual>;

template <class Parsed>
void roundTrip(const std::string &text)
{
    kiv::ObjRef input(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    Parsed first(input.get());
    if (!first.ok()) {
        require(*Tcl_GetStringResult(interp) != '\0', "a refused text leaves no message", text);
        require(text == Tcl_GetString(input.get()), "a refused text has changed", text);
        return;
    }
    const std::string written = first.write();
    kiv::ObjRef again(Tcl_NewStringObj(written.data(), static_cast<int>(written.size())));
    Parsed second(again.get());
    require(second.ok(), "the written form does not parse", text + "\n  written: " + written);
    require(second.write() == written, "the written form does not write itself", text + "\n  written: " + written);
    require(first.equals(second), "the written form parses to another value", text + "\n  written: " + written);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    if (Kiv_Init(interp) != TCL_OK) {
        fail("Kiv_Init failed", "");
    }
    utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const long liveAtStart = Kiv_LiveAllocations();
    // Tcl's own form of the bytes, as a script would hold them: NUL and
    // invalid sequences become the characters Tcl makes of them.
    kiv::DString converted;
    Tcl_ExternalToUtfDString(utf8, reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1),
                             converted.get());
    const std::string text(converted.value(), converted.length());
    switch (data[0] % 3) {
    case 0:
        roundTrip<ParsedHeading>(text);
        break;
    case 1:
        roundTrip<ParsedTuple>(text);
        break;
    default:
        roundTrip<ParsedRelation>(text);
        break;
    }
    Tcl_ResetResult(interp);
    require(Kiv_LiveAllocations() == liveAtStart, "records left behind", text);
    return 0;
}

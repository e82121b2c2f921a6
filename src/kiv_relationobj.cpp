// The "Relation" Tcl object type: an object holds one reference to its
// relation, and duplicating the object deep-copies it. Also the parser of the relation
// string form and the insertion of tuples given as Tcl values.
#include "kiv_relationobj.h"

#include "kiv_memory.h"
#include "kiv_tupleobj.h"

#include <cstring>

namespace {

void FreeRelationInternalRep(Tcl_Obj *objPtr);
void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr);
void UpdateStringOfRelation(Tcl_Obj *objPtr);
int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr);

// The callers are meant to check the headings; a mismatch that slips through
// still gets an error, not a failed assertion.
int checkTupleHeading(Kiv_Relation *relation, Kiv_Tuple *tuple, Tcl_Interp *interp, Kiv_ErrorInfo *errInfo)
{
    if (tuple->heading == relation->heading || Kiv_TupleHeadingEqual(tuple->heading, relation->heading)) {
        return TCL_OK;
    }
    kiv::DString text;
    kiv::appendHeadingMismatch(text, relation->heading, tuple->heading);
    return kiv::reportError(interp, errInfo, KIV_ERR_HEADING_NOT_EQUAL, text.value());
}

// Converts the object to a tuple whose heading equals the relation's and
// returns the order map that a push or an update needs (NULL when the
// attribute orders agree).
int tupleForRelation(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *tupleObj, Kiv_ErrorInfo *errInfo,
                     Kiv_Tuple **tuple, Kiv_IntVector **orderMap)
{
    if (Tcl_ConvertToType(interp, tupleObj, &Kiv_TupleObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *tuple = Kiv_TupleObjGetTuple(tupleObj);
    if (checkTupleHeading(relation, *tuple, interp, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    *orderMap = (*tuple)->heading == relation->heading
                    ? nullptr
                    : Kiv_TupleHeadingNewOrderMap(relation->heading, (*tuple)->heading);
    return TCL_OK;
}

// --- Reading a string form straight from its text -------------------------
//
// Tcl's list parsing makes an object for every element of the body and of
// every tuple in it, names included, only for them to be freed again. The
// forms this library writes use plain words and braced words alone, and
// those are read here in place: only the values become objects. Text that
// holds anything else (backslashes, quotes, braces inside a plain word) and
// every kind of error are left to Tcl's parser and the checks behind it, so
// that messages and edge cases stay exactly theirs.

// What a character means to the scanner below.
enum : unsigned char {
    plainChar = 0,
    spaceChar = 1, // the blanks that separate list elements
    openChar = 2,
    closeChar = 4,
    oddChar = 8 // needs Tcl's parser: backslash, quote, NUL
};

struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses()
    {
        of[static_cast<unsigned char>(' ')] = spaceChar;
        for (int c = '\t'; c <= '\r'; ++c) {
            of[c] = spaceChar;
        }
        of[static_cast<unsigned char>('{')] = openChar;
        of[static_cast<unsigned char>('}')] = closeChar;
        of[static_cast<unsigned char>('\\')] = oddChar;
        of[static_cast<unsigned char>('"')] = oddChar;
        of[0] = oddChar;
    }
};
constexpr CharClasses charClasses;

inline unsigned char classOf(char c)
{
    return charClasses.of[static_cast<unsigned char>(c)];
}

// The characters of one list element, [first, last).
struct Word {
    const char *first;
    const char *last;
    int length() const { return static_cast<int>(last - first); }
};

enum class Scan { Word, End, Irregular };

// Reads the element that starts at or after p (and p past it); End when only
// blanks remain, Irregular when the element needs Tcl's parser.
Scan nextWord(const char *&p, const char *end, Word &word)
{
    while (p < end && classOf(*p) == spaceChar) {
        ++p;
    }
    if (p == end) {
        return Scan::End;
    }
    const char *q = p;
    if (*p == '{') {
        int depth = 1;
        for (++q; q < end; ++q) {
            unsigned char kind = classOf(*q);
            if (kind <= spaceChar) {
                continue;
            }
            if (kind == openChar) {
                ++depth;
            } else if (kind == closeChar) {
                if (--depth == 0) {
                    break;
                }
            } else if (*q != '"') {
                return Scan::Irregular;
            }
        }
        if (q == end || (q + 1 < end && classOf(q[1]) != spaceChar)) {
            return Scan::Irregular;
        }
        word = Word{p + 1, q};
        p = q + 1;
        return Scan::Word;
    }
    // A plain word: braces and quotes inside it are left to Tcl.
    for (; q < end; ++q) {
        unsigned char kind = classOf(*q);
        if (kind != plainChar) {
            if (kind != spaceChar) {
                return Scan::Irregular;
            }
            break;
        }
    }
    word = Word{p, q};
    p = q;
    return Scan::Word;
}

// The heading position of the attribute named by the word, -1 if none. Names
// usually come in heading order, so the expected position is tried first.
int attrIndexOf(Kiv_TupleHeading *heading, const Word &name, int expected)
{
    const int degree = Kiv_TupleHeadingSize(heading);
    const size_t length = static_cast<size_t>(name.length());
    auto named = [&](int i) {
        const char *attrName = Kiv_TupleHeadingBegin(heading)[i]->name;
        return std::strncmp(attrName, name.first, length) == 0 && attrName[length] == '\0';
    };
    if (expected < degree && named(expected)) {
        return expected;
    }
    for (int i = 0; i < degree; ++i) {
        if (named(i)) {
            return i;
        }
    }
    return -1;
}

// Fills a new tuple from the text of a name-value list, whose names must
// come in heading order if headingOrder; false on anything the slow path
// must see (the tuple then holds what was placed so far).
bool tupleFromText(Kiv_Tuple *tuple, const Word &text, bool headingOrder)
{
    Kiv_TupleHeading *heading = tuple->heading;
    const int degree = Kiv_TupleHeadingSize(heading);
    const char *p = text.first;
    int pairs = 0;
    for (;;) {
        Word name, value;
        Scan scan = nextWord(p, text.last, name);
        if (scan == Scan::End) {
            return pairs == degree;
        }
        if (scan == Scan::Irregular || nextWord(p, text.last, value) != Scan::Word || pairs == degree) {
            return false;
        }
        int index = attrIndexOf(heading, name, pairs++);
        if (index < 0 || tuple->values[index] != nullptr || (headingOrder && index != pairs - 1)) {
            return false;
        }
        kiv::ObjRef raw(Tcl_NewStringObj(value.first, value.length()));
        Tcl_Obj *converted =
            Kiv_AttributeConvertValueToType(nullptr, Kiv_TupleHeadingBegin(heading)[index], raw.get(), nullptr);
        if (converted == nullptr) {
            return false;
        }
        Tcl_IncrRefCount(converted);
        tuple->values[index] = converted;
    }
}

// Fills an empty relation from the text of a body; false when the slow path
// must read it, the relation then holding the tuples read so far.
bool bodyFromText(Kiv_Relation *relation, const char *text, int length)
{
    const char *p = text;
    const char *end = text + length;
    for (;;) {
        Word tupleText;
        Scan scan = nextWord(p, end, tupleText);
        if (scan != Scan::Word) {
            return scan == Scan::End;
        }
        Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
        if (!tupleFromText(tuple, tupleText, false)) {
            Kiv_TupleDelete(tuple);
            return false;
        }
        // A duplicate is consumed by the push.
        if (!Kiv_RelationPushBack(relation, tuple, nullptr)) {
            return false;
        }
    }
}

void installRelation(Tcl_Obj *target, Kiv_Relation *relation)
{
    if (target->typePtr != nullptr && target->typePtr->freeIntRepProc != nullptr) {
        target->typePtr->freeIntRepProc(target);
    }
    ++relation->refCount;
    target->typePtr = &Kiv_RelationObjType;
    target->internalRep.otherValuePtr = relation;
}

// SetRelationFromAny for an object that is a string only: TCL_OK or
// TCL_ERROR when done, -1 when the text must go through the slow path.
int relationFromText(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    int length;
    const char *text = Tcl_GetStringFromObj(objPtr, &length);
    const char *p = text;
    const char *end = text + length;
    Word headingText, bodyText, extra;
    if (nextWord(p, end, headingText) != Scan::Word || nextWord(p, end, bodyText) != Scan::Word ||
        nextWord(p, end, extra) != Scan::End) {
        return -1;
    }
    // A bad heading fails the slow path in the same way.
    kiv::ObjRef headingObj(Tcl_NewStringObj(headingText.first, headingText.length()));
    kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, headingObj.get(), note.get());
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    Kiv_Relation *relation = Kiv_RelationNew(heading);
    if (!bodyFromText(relation, bodyText.first, bodyText.length())) {
        Kiv_RelationDelete(relation);
        return -1;
    }
    installRelation(objPtr, relation);
    return TCL_OK;
}

void FreeRelationInternalRep(Tcl_Obj *objPtr)
{
    Kiv_RelationUnreference(Kiv_RelationObjGetRelation(objPtr));
    objPtr->internalRep.otherValuePtr = nullptr;
    objPtr->typePtr = nullptr;
}

void DupRelationInternalRep(Tcl_Obj *srcPtr, Tcl_Obj *dupPtr)
{
    KIV_ASSERT(srcPtr->typePtr == &Kiv_RelationObjType);
    Kiv_Relation *copy = Kiv_RelationDup(Kiv_RelationObjGetRelation(srcPtr));
    ++copy->refCount;
    dupPtr->internalRep.otherValuePtr = copy;
    dupPtr->typePtr = &Kiv_RelationObjType;
}

void UpdateStringOfRelation(Tcl_Obj *objPtr)
{
    char *text = Kiv_RelationStringOf(Kiv_RelationObjGetRelation(objPtr));
    objPtr->bytes = text;
    objPtr->length = static_cast<int>(std::strlen(text));
}

// A failed conversion must leave an object's internal form alone; one that
// holds another kind of value (a tuple, say) is therefore split from a copy
// of its string rather than turned into a list.
Tcl_Obj *listSource(Tcl_Obj *objPtr)
{
    static const Tcl_ObjType *listType = Tcl_GetObjType("list");
    if (objPtr->typePtr == nullptr || objPtr->typePtr == listType) {
        return objPtr;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objPtr, &length);
    return Tcl_NewStringObj(text, length);
}

int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    if (objPtr->typePtr == nullptr) {
        int status = relationFromText(interp, objPtr);
        if (status != -1) {
            return status;
        }
    }
    kiv::ObjRef source(listSource(objPtr));
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, source.get(), &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    kiv::ErrorNote note(KIV_CMD_SETFROMANY, KIV_OPT_NONE);
    if (elemc != 2) {
        return kiv::reportError(interp, note, KIV_ERR_FORMAT_ERR, objPtr);
    }
    // The elements belong to the object's list form, which the conversion
    // replaces; they are held until it is done with them.
    kiv::ObjRef headingObj(elemv[0]);
    kiv::ObjRef bodyObj(elemv[1]);
    Kiv_TupleHeading *heading = Kiv_TupleHeadingNewFromObj(interp, headingObj.get(), note.get());
    if (heading == nullptr) {
        return TCL_ERROR;
    }
    return Kiv_RelationObjConvert(heading, interp, bodyObj.get(), objPtr, note.get());
}

} // namespace

Tcl_ObjType Kiv_RelationObjType = {
    kiv_relationTypeName, FreeRelationInternalRep, DupRelationInternalRep, UpdateStringOfRelation,
    SetRelationFromAny,
};

extern "C" {

Tcl_Obj *Kiv_RelationObjNew(Kiv_Relation *relation)
{
    Tcl_Obj *obj = Tcl_NewObj();
    ++relation->refCount;
    obj->internalRep.otherValuePtr = relation;
    obj->typePtr = &Kiv_RelationObjType;
    obj->bytes = nullptr;
    obj->length = 0;
    return obj;
}

int Kiv_RelationObjConvert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *body, Tcl_Obj *target,
                           Kiv_ErrorInfo *errInfo)
{
    // Taking the heading first means a failure below releases a heading that
    // nothing else holds.
    Kiv_Relation *relation = Kiv_RelationNew(heading);
    kiv::ObjRef bodyRef(body);
    if (body->typePtr == nullptr) {
        int length;
        const char *text = Tcl_GetStringFromObj(body, &length);
        if (bodyFromText(relation, text, length)) {
            installRelation(target, relation);
            return TCL_OK;
        }
        // Emptied rather than deleted: the relation holds the heading.
        Kiv_RelationErase(relation, Kiv_RelationBegin(relation), Kiv_RelationEnd(relation));
    }
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, body, &elemc, &elemv) != TCL_OK) {
        Kiv_RelationDelete(relation);
        return TCL_ERROR;
    }
    Kiv_RelationReserve(relation, elemc);
    for (int i = 0; i < elemc; ++i) {
        if (Kiv_RelationInsertTupleValue(relation, interp, elemv[i], errInfo) != TCL_OK) {
            Kiv_RelationDelete(relation);
            return TCL_ERROR;
        }
    }
    installRelation(target, relation);
    return TCL_OK;
}

int Kiv_RelationInsertTupleValue(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *nvList,
                                 Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple = Kiv_TupleNew(relation->heading);
    if (Kiv_TupleSetFromObj(tuple, interp, nvList, errInfo) != TCL_OK) {
        Kiv_TupleDelete(tuple);
        return TCL_ERROR;
    }
    if (!Kiv_RelationPushBack(relation, tuple, nullptr)) {
        kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, nvList);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Kiv_RelationInsertTupleObj(Kiv_Relation *relation, Tcl_Interp *interp, Tcl_Obj *tupleObj,
                               Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple;
    Kiv_IntVector *orderMap;
    if (tupleForRelation(relation, interp, tupleObj, errInfo, &tuple, &orderMap) != TCL_OK) {
        return TCL_ERROR;
    }
    int added = Kiv_RelationPushBack(relation, tuple, orderMap);
    Kiv_IntVectorDelete(orderMap);
    if (!added) {
        kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Kiv_RelationUpdateTupleObj(Kiv_Relation *relation, Kiv_RelationIter pos, Tcl_Interp *interp,
                               Tcl_Obj *tupleObj, Kiv_ErrorInfo *errInfo)
{
    Kiv_Tuple *tuple;
    Kiv_IntVector *orderMap;
    if (tupleForRelation(relation, interp, tupleObj, errInfo, &tuple, &orderMap) != TCL_OK) {
        return TCL_ERROR;
    }
    int replaced = Kiv_RelationUpdate(relation, pos, tuple, orderMap);
    Kiv_IntVectorDelete(orderMap);
    if (!replaced) {
        kiv::reportError(interp, errInfo, KIV_ERR_DUPLICATE_TUPLE, tupleObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // extern "C"

namespace kiv {

int relationFromObj(Tcl_Interp *interp, Tcl_Obj *obj, Kiv_Relation **relation)
{
    if (Tcl_ConvertToType(interp, obj, &Kiv_RelationObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    *relation = Kiv_RelationObjGetRelation(obj);
    return TCL_OK;
}

int RelationArg::convert(Tcl_Interp *interp, Tcl_Obj *obj)
{
    Kiv_Relation *relation;
    if (relationFromObj(interp, obj, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    reset(relation);
    return TCL_OK;
}

Kiv_Tuple *tupleFromNameValueText(Kiv_TupleHeading *heading, Tcl_Obj *nvList)
{
    // Tcl would parse the same string for any type but its list's. A list
    // held elsewhere too (a variable, a literal) may come again, and then
    // the list that Tcl's parse leaves on it is the cheaper path.
    static const Tcl_ObjType *const listType = Tcl_GetObjType("list");
    if (nvList->bytes == nullptr || nvList->typePtr == listType || nvList->refCount > 1) {
        return nullptr;
    }
    Kiv_Tuple *tuple = Kiv_TupleNew(heading);
    if (!tupleFromText(tuple, Word{nvList->bytes, nvList->bytes + nvList->length}, true)) {
        Kiv_TupleDelete(tuple);
        return nullptr;
    }
    return tuple;
}

} // namespace kiv

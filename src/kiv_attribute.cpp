// Attributes: the named, typed slots of headings. Holds the table of the
// eight scalar Tcl types (check, equality, order, hash), the parser of type
// specifications, value conversion and the attribute's share of string forms.
// An attribute owns its name (same block) and one reference to a nested heading.
#include "kiv_attribute.h"

#include <tcl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kiv_relation.h"
#include "kiv_relationobj.h"
#include "kiv_memory.h"
#include "kiv_stringform.h"
#include "kiv_tuple.h"
#include "kiv_tupleheading.h"
#include "kiv_tupleobj.h"
#include "kiv_error.h"

extern "C" {
const char kiv_tupleTypeName[] = "Tuple";
const char kiv_relationTypeName[] = "Relation";
}

namespace {

// Tcl's own object types for numbers, which Tcl registers at its start and
// never changes. NULL if this Tcl has no such type.
const Tcl_ObjType *tclIntType()
{
    static const Tcl_ObjType *const type = Tcl_GetObjType("int");
    return type;
}

const Tcl_ObjType *tclDoubleType()
{
    static const Tcl_ObjType *const type = Tcl_GetObjType("double");
    return type;
}

bool hasType(Tcl_Obj *value, const Tcl_ObjType *type)
{
    return type != nullptr && value->typePtr == type;
}

// Tcl_GetStringFromObj without the call when the form exists already.
const char *stringOf(Tcl_Obj *value, int *length)
{
    if (value->bytes != nullptr) {
        *length = value->length;
        return value->bytes;
    }
    return Tcl_GetStringFromObj(value, length);
}

// A number of Tcl's never has the empty string form, so its form need not
// be made to tell.
bool isEmptyWithoutForm(Tcl_Obj *value)
{
    if (hasType(value, tclIntType()) || hasType(value, tclDoubleType())) {
        return false;
    }
    int length;
    Tcl_GetStringFromObj(value, &length);
    return length == 0;
}

inline bool isEmptyValue(Tcl_Obj *value)
{
    return value->bytes != nullptr ? value->length == 0 : isEmptyWithoutForm(value);
}

/*
 * The readers below skip Tcl's conversion when the object already holds
 * Tcl's own number form, asking Tcl for the value through its documented
 * getters, which then return it without parsing; anything else goes through
 * the conversion, so results never differ. The int reader takes only longs
 * within int range: wider ones that Tcl still accepts (up to UINT_MAX
 * either way, cast) take the slow path.
 */
bool fastLong(Tcl_Obj *value, long *out)
{
    return hasType(value, tclIntType()) && Tcl_GetLongFromObj(nullptr, value, out) == TCL_OK;
}

bool fastInt(Tcl_Obj *value, int *out)
{
    long l;
    if (!fastLong(value, &l) || l < INT_MIN || l > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(l);
    return true;
}

bool fastWideInt(Tcl_Obj *value, Tcl_WideInt *out)
{
    return hasType(value, tclIntType()) && Tcl_GetWideIntFromObj(nullptr, value, out) == TCL_OK;
}

// Tcl refuses a NaN that it holds, so that one takes the slow path to the
// same refusal.
bool fastDouble(Tcl_Obj *value, double *out)
{
    if (hasType(value, tclDoubleType())) {
        return Tcl_GetDoubleFromObj(nullptr, value, out) == TCL_OK;
    }
    long l;
    if (fastLong(value, &l)) {
        *out = static_cast<double>(l);
        return true;
    }
    return false;
}

// Rows meet the empty value (valid for every scalar type) only if a caller
// skips the attribute-level checks; it orders first and hashes to 0 there too.
int emptyOrder(Tcl_Obj *v1, Tcl_Obj *v2)
{
    bool e1 = isEmptyValue(v1);
    bool e2 = isEmptyValue(v2);
    return e1 == e2 ? 0 : (e1 ? -1 : 1);
}

using kiv::threeWay;

// The five types that Tcl reads as numbers or truth values share one body.
// Each supplies its reader (a fast path for values already in Tcl's own
// form, then Tcl's conversion) and the canonical bytes that it hashes, so
// that values the type calls equal hash alike.
template <class Traits>
struct NumberType {
    using Value = typename Traits::Value;

    static int read(Tcl_Interp *interp, Tcl_Obj *value, Value *out)
    {
        return Traits::fast(value, out) ? TCL_OK : Traits::get(interp, value, out);
    }

    static int isA(Tcl_Interp *interp, Tcl_Obj *value)
    {
        Value v;
        return read(interp, value, &v);
    }

    static int equal(Tcl_Obj *v1, Tcl_Obj *v2)
    {
        Value a, b;
        if (read(nullptr, v1, &a) != TCL_OK || read(nullptr, v2, &b) != TCL_OK) {
            return 0;
        }
        return a == b;
    }

    static int compare(Tcl_Obj *v1, Tcl_Obj *v2)
    {
        Value a, b;
        if (read(nullptr, v1, &a) != TCL_OK || read(nullptr, v2, &b) != TCL_OK) {
            if (isEmptyValue(v1) || isEmptyValue(v2)) {
                return emptyOrder(v1, v2);
            }
            Tcl_Panic("%sCompare: cannot convert values to \"%s\"", Traits::name, Traits::name);
        }
        return threeWay(a, b);
    }

    static unsigned int hash(Tcl_Obj *value)
    {
        Value v;
        if (read(nullptr, value, &v) != TCL_OK) {
            if (isEmptyValue(value)) {
                return 0;
            }
            Tcl_Panic("%sHash: cannot convert, \"%s\"", Traits::name, Tcl_GetString(value));
        }
        return Traits::hashOf(v);
    }
};

bool noFastPath(Tcl_Obj *, int *) { return false; }

struct BooleanTraits {
    using Value = int;
    static constexpr const char *name = "boolean";
    static constexpr auto fast = noFastPath;
    static int get(Tcl_Interp *interp, Tcl_Obj *value, int *out) { return Tcl_GetBooleanFromObj(interp, value, out); }
    static unsigned int hashOf(int b)
    {
        unsigned char byte = b ? 1 : 0;
        return kiv::hashBytes(&byte, 1);
    }
};

struct DoubleTraits {
    using Value = double;
    static constexpr const char *name = "double";
    static constexpr auto fast = fastDouble;
    static int get(Tcl_Interp *interp, Tcl_Obj *value, double *out) { return Tcl_GetDoubleFromObj(interp, value, out); }
    static unsigned int hashOf(double d)
    {
        // 0.0 and -0.0 are equal, so they must hash alike.
        if (d == 0.0) {
            d = 0.0;
        }
        return kiv::hashBytes(&d, sizeof d);
    }
};

struct IntTraits {
    using Value = int;
    static constexpr const char *name = "int";
    static constexpr auto fast = fastInt;
    static int get(Tcl_Interp *interp, Tcl_Obj *value, int *out) { return Tcl_GetIntFromObj(interp, value, out); }
    static unsigned int hashOf(int i)
    {
        int32_t canonical = i;
        return kiv::hashBytes(&canonical, sizeof canonical);
    }
};

struct LongTraits {
    using Value = long;
    static constexpr const char *name = "long";
    static constexpr auto fast = fastLong;
    static int get(Tcl_Interp *interp, Tcl_Obj *value, long *out) { return Tcl_GetLongFromObj(interp, value, out); }
    static unsigned int hashOf(long l) { return kiv::hashBytes(&l, sizeof l); }
};

struct WideIntTraits {
    using Value = Tcl_WideInt;
    static constexpr const char *name = "wideInt";
    static constexpr auto fast = fastWideInt;
    static int get(Tcl_Interp *interp, Tcl_Obj *value, Tcl_WideInt *out) { return Tcl_GetWideIntFromObj(interp, value, out); }
    static unsigned int hashOf(Tcl_WideInt w)
    {
        int64_t canonical = w;
        return kiv::hashBytes(&canonical, sizeof canonical);
    }
};

using BooleanType = NumberType<BooleanTraits>;
using DoubleType = NumberType<DoubleTraits>;
using IntType = NumberType<IntTraits>;
using LongType = NumberType<LongTraits>;
using WideIntType = NumberType<WideIntTraits>;

// --- bytearray -------------------------------------------------------------

int bytearrayIsA(Tcl_Interp *, Tcl_Obj *)
{
    return TCL_OK;
}

int bytearrayEqual(Tcl_Obj *v1, Tcl_Obj *v2)
{
    int len1, len2;
    const unsigned char *b1 = Tcl_GetByteArrayFromObj(v1, &len1);
    const unsigned char *b2 = Tcl_GetByteArrayFromObj(v2, &len2);
    return len1 == len2 && std::memcmp(b1, b2, len1) == 0;
}

int bytearrayCompare(Tcl_Obj *v1, Tcl_Obj *v2)
{
    int len1, len2;
    const unsigned char *b1 = Tcl_GetByteArrayFromObj(v1, &len1);
    const unsigned char *b2 = Tcl_GetByteArrayFromObj(v2, &len2);
    int result = std::memcmp(b1, b2, len1 < len2 ? len1 : len2);
    return result != 0 ? threeWay(result, 0) : threeWay(len1, len2);
}

unsigned int bytearrayHash(Tcl_Obj *value)
{
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(value, &length);
    return kiv::hashBytes(bytes, length);
}

// --- list and string: compared and hashed by their string forms ------------

int listIsA(Tcl_Interp *interp, Tcl_Obj *value)
{
    int objc;
    Tcl_Obj **objv;
    return Tcl_ListObjGetElements(interp, value, &objc, &objv);
}

int stringIsA(Tcl_Interp *, Tcl_Obj *)
{
    return TCL_OK;
}

int stringEqual(Tcl_Obj *v1, Tcl_Obj *v2)
{
    int len1, len2;
    const char *s1 = stringOf(v1, &len1);
    const char *s2 = stringOf(v2, &len2);
    return len1 == len2 && std::memcmp(s1, s2, len1) == 0;
}

int stringCompare(Tcl_Obj *v1, Tcl_Obj *v2)
{
    int len1, len2;
    const char *s1 = stringOf(v1, &len1);
    const char *s2 = stringOf(v2, &len2);
    return threeWay(std::strcmp(s1, s2), 0);
}

unsigned int stringHash(Tcl_Obj *value)
{
    int length;
    const char *s = stringOf(value, &length);
    return kiv::hashBytes(s, length);
}

int typeNameCmp(const void *key, const void *row)
{
    return std::strcmp(static_cast<const char *>(key), static_cast<const Kiv_ScalarType *>(row)->typeName);
}

const Kiv_ScalarType *findScalarType(const char *typeName)
{
    return static_cast<const Kiv_ScalarType *>(
        std::bsearch(typeName, Kiv_Types, KIV_SCALAR_TYPE_COUNT, sizeof(Kiv_ScalarType), typeNameCmp));
}

// The name is the first nameLength characters at `name`.
Kiv_Attribute *newAttribute(const char *name, size_t nameLength, const char *typeName, Kiv_AttributeType attrType,
                            Kiv_TupleHeading *heading, const Kiv_ScalarType *scalarType)
{
    Kiv_Attribute *attr = static_cast<Kiv_Attribute *>(kiv::alloc(sizeof(Kiv_Attribute) + nameLength + 1));
    char *nameCopy = reinterpret_cast<char *>(attr + 1);
    std::memcpy(nameCopy, name, nameLength);
    nameCopy[nameLength] = '\0';
    attr->name = nameCopy;
    attr->typeName = typeName;
    attr->attrType = attrType;
    attr->heading = heading;
    attr->scalarType = scalarType;
    attr->nameHash = kiv::hashBytes(nameCopy, nameLength);
    if (heading != nullptr) {
        ++heading->refCount;
    }
    return attr;
}

Kiv_Attribute *newAttribute(const char *name, const char *typeName, Kiv_AttributeType attrType,
                            Kiv_TupleHeading *heading, const Kiv_ScalarType *scalarType)
{
    return newAttribute(name, std::strlen(name), typeName, attrType, heading, scalarType);
}

// --- Nested values ----------------------------------------------------------
//
// The two nested kinds, and everything an attribute asks of their values.
// Attributes reach the tuple and relation object types (whose parsers come
// back to headings and attributes) through this table alone.

struct TupleKind {
    using Record = Kiv_Tuple;
    static const Tcl_ObjType *objType() { return &Kiv_TupleObjType; }
    static Kiv_Tuple *of(Tcl_Obj *obj) { return Kiv_TupleObjGetTuple(obj); }
    static int convert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *obj, Kiv_ErrorInfo *errInfo)
    {
        return Kiv_TupleObjConvert(heading, interp, obj, obj, errInfo);
    }
    // A copy listing the values in the heading's order.
    static Kiv_Tuple *reordered(Kiv_Tuple *tuple, Kiv_TupleHeading *heading, Kiv_IntVector *orderMap)
    {
        return Kiv_TupleDupOrdered(tuple, heading, orderMap);
    }
    static void release(Kiv_Tuple *copy) { Kiv_TupleDelete(copy); }
    static Tcl_Obj *fromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const kiv::ListItem &item,
                             Kiv_ErrorInfo *errInfo)
    {
        return kiv::tupleObjFromItem(heading, interp, item, errInfo);
    }
    static int equal(Kiv_Tuple *t1, Kiv_Tuple *t2) { return Kiv_TupleEqualValues(t1, t2); }
    static unsigned int hash(Kiv_Tuple *tuple, int levels) { return kiv::tupleHashTo(tuple, levels); }
    static char *valueStringOf(Kiv_Tuple *tuple) { return Kiv_TupleValueStringOf(tuple); }
    static int scanValue(Kiv_Tuple *tuple, Kiv_AttributeTypeScanFlags *typeFlags,
                         Kiv_AttributeValueScanFlags *valueFlags)
    {
        return Kiv_TupleScanValue(tuple, typeFlags, valueFlags);
    }
    static int convertValue(Kiv_Tuple *tuple, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                            Kiv_AttributeValueScanFlags *valueFlags)
    {
        return Kiv_TupleConvertValue(tuple, dst, typeFlags, valueFlags);
    }
};

struct RelationKind {
    using Record = Kiv_Relation;
    static const Tcl_ObjType *objType() { return &Kiv_RelationObjType; }
    static Kiv_Relation *of(Tcl_Obj *obj) { return Kiv_RelationObjGetRelation(obj); }
    static int convert(Kiv_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *obj, Kiv_ErrorInfo *errInfo)
    {
        return Kiv_RelationObjConvert(heading, interp, obj, obj, errInfo);
    }
    static Kiv_Relation *reordered(Kiv_Relation *relation, Kiv_TupleHeading *heading, Kiv_IntVector *orderMap)
    {
        Kiv_Relation *copy = Kiv_RelationNew(heading);
        Kiv_RelationUnionCopy(Kiv_RelationBegin(relation), Kiv_RelationEnd(relation), copy, orderMap);
        return copy;
    }
    static void release(Kiv_Relation *copy) { Kiv_RelationDelete(copy); }
    static Tcl_Obj *fromItem(Kiv_TupleHeading *heading, Tcl_Interp *interp, const kiv::ListItem &item,
                             Kiv_ErrorInfo *errInfo)
    {
        return kiv::relationObjFromItem(heading, interp, item, errInfo);
    }
    static int equal(Kiv_Relation *r1, Kiv_Relation *r2) { return Kiv_RelationEqual(r1, r2) == 1; }
    // A sum over the tuples, like the tuple hash over attributes, does not
    // depend on the order in which the relation lists them.
    static unsigned int hash(Kiv_Relation *relation, int levels)
    {
        unsigned int hash = static_cast<unsigned int>(Kiv_RelationCardinality(relation));
        for (Kiv_RelationIter it = Kiv_RelationBegin(relation); it != Kiv_RelationEnd(relation); ++it) {
            hash += kiv::mixHash(kiv::tupleHashTo(*it, levels));
        }
        return hash;
    }
    static char *valueStringOf(Kiv_Relation *relation) { return Kiv_RelationValueStringOf(relation); }
    static int scanValue(Kiv_Relation *relation, Kiv_AttributeTypeScanFlags *typeFlags,
                         Kiv_AttributeValueScanFlags *valueFlags)
    {
        return Kiv_RelationScanValue(relation, typeFlags, valueFlags);
    }
    static int convertValue(Kiv_Relation *relation, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                            Kiv_AttributeValueScanFlags *valueFlags)
    {
        return Kiv_RelationConvertValue(relation, dst, typeFlags, valueFlags);
    }
};

// Calls `use` with the kind of a nested attribute.
template <class Use>
auto withNestedKind(const Kiv_Attribute *attr, Use use)
{
    KIV_ASSERT(attr->attrType == Tuple_Type || attr->attrType == Relation_Type);
    return attr->attrType == Tuple_Type ? use(TupleKind{}) : use(RelationKind{});
}

bool sameHeading(const Kiv_Attribute *attr, Kiv_TupleHeading *heading)
{
    return heading == attr->heading || Kiv_TupleHeadingEqual(attr->heading, heading);
}

/*
 * Brings a stored nested value back to its internal form after a script
 * made it another kind of Tcl value. Its string is either a whole value
 * form (heading included) or, for values built from a name-value list, the
 * nested value form that only the attribute's heading can read. The full
 * form is tried first: it cannot be mistaken for a nested form of an equal
 * heading. An object that others hold is converted through a duplicate kept
 * alive by `hold`, so that no holder sees a changed string.
 */
template <class Kind>
typename Kind::Record *recordOfValue(Tcl_Interp *interp, const Kiv_Attribute *attr, Tcl_Obj *value,
                                     kiv::ObjRef &hold)
{
    if (value->typePtr == Kind::objType()) {
        return Kind::of(value);
    }
    if (Tcl_ConvertToType(nullptr, value, Kind::objType()) == TCL_OK && sameHeading(attr, Kind::of(value)->heading)) {
        return Kind::of(value);
    }
    Tcl_Obj *target = value;
    if (value->refCount > 1) {
        hold.reset(Tcl_DuplicateObj(value));
        target = hold.get();
    }
    kiv::ErrorNote note(KIV_CMD_UNKNOWN, KIV_OPT_NONE);
    if (Kind::convert(attr->heading, interp, target, note.get()) != TCL_OK) {
        return nullptr;
    }
    return Kind::of(target);
}

// A value the library stored itself, which must read as its kind.
template <class Kind>
typename Kind::Record *storedRecord(const Kiv_Attribute *attr, Tcl_Obj *value, kiv::ObjRef &hold,
                                    const char *operation)
{
    typename Kind::Record *record = recordOfValue<Kind>(nullptr, attr, value, hold);
    if (record == nullptr) {
        Tcl_Panic("%s: cannot convert a stored %s value", operation, attr->typeName);
    }
    return record;
}

/*
 * The nested scan records follow the attribute's heading order, so a value
 * whose heading lists the same attributes in another order is written from
 * a reordered copy, held for one scan or convert call.
 */
template <class Kind>
class Ordered {
public:
    using Record = typename Kind::Record;
    Ordered(const Kiv_Attribute *attr, Record *record) : record_(record)
    {
        if (record->heading == attr->heading) {
            return;
        }
        Kiv_IntVector *orderMap = Kiv_TupleHeadingNewOrderMap(attr->heading, record->heading);
        if (orderMap != nullptr) {
            copy_ = Kind::reordered(record, attr->heading, orderMap);
            Kiv_IntVectorDelete(orderMap);
            record_ = copy_;
        }
    }
    ~Ordered()
    {
        if (copy_ != nullptr) {
            Kind::release(copy_);
        }
    }
    Ordered(const Ordered &) = delete;
    Ordered &operator=(const Ordered &) = delete;
    Record *get() const { return record_; }

private:
    Record *record_;
    Record *copy_ = nullptr;
};

/*
 * A value handed in for a nested attribute is converted in a fresh
 * duplicate, never in place: a list element (held only by its list) would
 * otherwise get the whole value form as its string and change the list it
 * came from once that list is regenerated.
 */
// Kept out of line: the scalar conversion beside it runs per value.
[[gnu::noinline]] Tcl_Obj *convertNestedValue(Tcl_Interp *interp, const Kiv_Attribute *attr, Tcl_Obj *value,
                                              Kiv_ErrorInfo *errInfo)
{
    return withNestedKind(attr, [&](auto kind) -> Tcl_Obj * {
        using Kind = decltype(kind);
        Tcl_Obj *result = value;
        kiv::ObjRef converted;
        if (value->typePtr != Kind::objType()) {
            converted.reset(Tcl_DuplicateObj(value));
            if (Kind::convert(attr->heading, interp, converted.get(), errInfo) != TCL_OK) {
                return nullptr;
            }
            // Its string was the nested value form; the whole form replaces it.
            Tcl_InvalidateStringRep(converted.get());
            result = converted.get();
        }
        if (!Kiv_TupleHeadingEqual(attr->heading, Kind::of(result)->heading)) {
            kiv::reportError(interp, errInfo, KIV_ERR_HEADING_NOT_EQUAL, value);
            return nullptr;
        }
        if (converted.get() != nullptr) {
            // The copy goes to the caller with a reference count of 0, as a
            // new Tcl object would; the guard's reference is given up
            // without a free.
            converted.release();
            --result->refCount;
        }
        return result;
    });
}

} // namespace

extern "C" {

const Kiv_ScalarType Kiv_Types[KIV_SCALAR_TYPE_COUNT] = {
    {"boolean", BooleanType::isA, BooleanType::equal, BooleanType::compare, BooleanType::hash},
    {"bytearray", bytearrayIsA, bytearrayEqual, bytearrayCompare, bytearrayHash},
    {"double", DoubleType::isA, DoubleType::equal, DoubleType::compare, DoubleType::hash},
    {"int", IntType::isA, IntType::equal, IntType::compare, IntType::hash},
    {"list", listIsA, stringEqual, stringCompare, stringHash},
    {"long", LongType::isA, LongType::equal, LongType::compare, LongType::hash},
    {"string", stringIsA, stringEqual, stringCompare, stringHash},
    {"wideInt", WideIntType::isA, WideIntType::equal, WideIntType::compare, WideIntType::hash},
};

Kiv_Attribute *Kiv_AttributeNewTclType(const char *name, const char *typeName)
{
    const Kiv_ScalarType *row = findScalarType(typeName);
    if (row == nullptr) {
        return nullptr;
    }
    return newAttribute(name, row->typeName, Tcl_Type, nullptr, row);
}

Kiv_Attribute *Kiv_AttributeNewTupleType(const char *name, Kiv_TupleHeading *heading)
{
    KIV_ASSERT(heading != NULL);
    return newAttribute(name, kiv_tupleTypeName, Tuple_Type, heading, nullptr);
}

Kiv_Attribute *Kiv_AttributeNewRelationType(const char *name, Kiv_TupleHeading *heading)
{
    KIV_ASSERT(heading != NULL);
    return newAttribute(name, kiv_relationTypeName, Relation_Type, heading, nullptr);
}

Kiv_Attribute *Kiv_AttributeNewFromObjs(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *typeObj,
                                        Kiv_ErrorInfo *errInfo)
{
    return kiv::attributeFromItems(interp, kiv::ListItem::reusedArg(nameObj), kiv::ListItem::reusedArg(typeObj), errInfo, 0);
}

Kiv_Attribute *Kiv_AttributeDup(const Kiv_Attribute *attr)
{
    return newAttribute(attr->name, attr->typeName, attr->attrType, attr->heading, attr->scalarType);
}

Kiv_Attribute *Kiv_AttributeRename(const Kiv_Attribute *attr, const char *newName)
{
    return newAttribute(newName, attr->typeName, attr->attrType, attr->heading, attr->scalarType);
}

void Kiv_AttributeDelete(Kiv_Attribute *a)
{
    switch (a->attrType) {
    case Tcl_Type:
        KIV_ASSERT(a->heading == NULL);
        break;
    case Tuple_Type:
    case Relation_Type:
        KIV_ASSERT(a->heading != NULL);
        Kiv_TupleHeadingUnreference(a->heading);
        break;
    default:
        Tcl_Panic("Kiv_AttributeDelete: unknown attribute type: %d", a->attrType);
    }
    kiv::free(a);
}

int Kiv_AttributeTypeEqual(const Kiv_Attribute *a1, const Kiv_Attribute *a2)
{
    if (a1->attrType != a2->attrType) {
        return 0;
    }
    switch (a1->attrType) {
    case Tcl_Type:
        return a1->scalarType == a2->scalarType || std::strcmp(a1->typeName, a2->typeName) == 0;
    case Tuple_Type:
    case Relation_Type:
        return Kiv_TupleHeadingEqual(a1->heading, a2->heading);
    default:
        Tcl_Panic("Kiv_AttributeTypeEqual: unknown attribute type: %d", a1->attrType);
    }
    return 0;
}

int Kiv_AttributeEqual(const Kiv_Attribute *a1, const Kiv_Attribute *a2)
{
    if (a1 == a2) {
        return 1;
    }
    return std::strcmp(a1->name, a2->name) == 0 && Kiv_AttributeTypeEqual(a1, a2);
}

Tcl_Obj *Kiv_AttributeConvertValueToType(Tcl_Interp *interp, const Kiv_Attribute *attr, Tcl_Obj *value,
                                         Kiv_ErrorInfo *errInfo)
{
    switch (attr->attrType) {
    case Tcl_Type: {
        const Kiv_ScalarType *row = attr->scalarType;
        if (row == nullptr || isEmptyValue(value) || row->isA(interp, value) == TCL_OK) {
            return value;
        }
        kiv::reportError(interp, errInfo, KIV_ERR_BAD_VALUE, value);
        return nullptr;
    }
    case Tuple_Type:
    case Relation_Type:
        return convertNestedValue(interp, attr, value, errInfo);
    default:
        Tcl_Panic("Kiv_AttributeConvertValueToType: unknown attribute type: %d", attr->attrType);
    }
    return nullptr;
}

int Kiv_AttributeValueEqual(const Kiv_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2)
{
    switch (attr->attrType) {
    case Tcl_Type: {
        bool e1 = isEmptyValue(v1);
        bool e2 = isEmptyValue(v2);
        if (e1 || e2) {
            return e1 && e2;
        }
        const Kiv_ScalarType *row = attr->scalarType;
        return row != nullptr ? row->isEqual(v1, v2) : stringEqual(v1, v2);
    }
    case Tuple_Type:
    case Relation_Type:
        if (v1 == v2) {
            return 1;
        }
        return withNestedKind(attr, [&](auto kind) {
            using Kind = decltype(kind);
            kiv::ObjRef hold1, hold2;
            return Kind::equal(storedRecord<Kind>(attr, v1, hold1, "Kiv_AttributeValueEqual"),
                               storedRecord<Kind>(attr, v2, hold2, "Kiv_AttributeValueEqual"));
        });
    default:
        Tcl_Panic("Kiv_AttributeValueEqual: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kiv_AttributeValueCompare(const Kiv_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2)
{
    switch (attr->attrType) {
    case Tcl_Type: {
        bool e1 = isEmptyValue(v1);
        bool e2 = isEmptyValue(v2);
        if (e1 || e2) {
            return e1 == e2 ? 0 : (e1 ? -1 : 1);
        }
        const Kiv_ScalarType *row = attr->scalarType;
        return row != nullptr ? row->compare(v1, v2) : stringCompare(v1, v2);
    }
    case Tuple_Type:
        Tcl_Panic("Kiv_AttributeValueCompare: attempt to compare Tuple types");
        break;
    case Relation_Type:
        Tcl_Panic("Kiv_AttributeValueCompare: attempt to compare Relation types");
        break;
    default:
        Tcl_Panic("Kiv_AttributeValueCompare: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

unsigned int Kiv_AttributeHashValue(const Kiv_Attribute *attr, Tcl_Obj *value)
{
    return kiv::attributeHashValueTo(attr, value, kiv::hashedNestingLevels);
}

Tcl_Obj *Kiv_AttributeValueObj(Tcl_Interp *interp, const Kiv_Attribute *attr, Tcl_Obj *value)
{
    if (attr->attrType == Tcl_Type) {
        return value;
    }
    char *text = withNestedKind(attr, [&](auto kind) -> char * {
        using Kind = decltype(kind);
        kiv::ObjRef hold;
        auto *record = recordOfValue<Kind>(interp, attr, value, hold);
        return record != nullptr ? Kind::valueStringOf(record) : nullptr;
    });
    if (text == nullptr) {
        return nullptr;
    }
    Tcl_Obj *result = Tcl_NewStringObj(text, -1);
    Tcl_Free(text);
    return result;
}

int Kiv_AttributeScanName(const Kiv_Attribute *attr, Kiv_AttributeTypeScanFlags *flags)
{
    flags->attrType = attr->attrType;
    flags->nameLength = Tcl_ScanElement(attr->name, &flags->nameFlags);
    return flags->nameLength;
}

int Kiv_AttributeConvertName(const Kiv_Attribute *attr, char *dst, Kiv_AttributeTypeScanFlags *flags)
{
    return Tcl_ConvertElement(attr->name, dst, flags->nameFlags);
}

int Kiv_AttributeScanType(const Kiv_Attribute *attr, Kiv_AttributeTypeScanFlags *flags)
{
    flags->attrType = attr->attrType;
    switch (attr->attrType) {
    case Tcl_Type:
        return Tcl_ScanElement(attr->typeName, &flags->flags.simpleFlags);
    case Tuple_Type:
    case Relation_Type:
        return Kiv_TupleHeadingScan(attr->heading, flags) + static_cast<int>(std::strlen(attr->typeName)) +
               kiv::nestedTypeFrame;
    default:
        Tcl_Panic("Kiv_AttributeScanType: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kiv_AttributeConvertType(const Kiv_Attribute *attr, char *dst, Kiv_AttributeTypeScanFlags *flags)
{
    if (attr->attrType == Tcl_Type) {
        return Tcl_ConvertElement(attr->typeName, dst, flags->flags.simpleFlags);
    }
    if (attr->attrType != Tuple_Type && attr->attrType != Relation_Type) {
        Tcl_Panic("Kiv_AttributeConvertType: unknown attribute type: %d", attr->attrType);
    }
    // {Tuple {heading}} or {Relation {heading}}
    char *p = dst;
    *p++ = '{';
    size_t keywordLength = std::strlen(attr->typeName);
    std::memcpy(p, attr->typeName, keywordLength);
    p += keywordLength;
    *p++ = ' ';
    *p++ = '{';
    p += Kiv_TupleHeadingConvert(attr->heading, p, flags);
    *p++ = '}';
    *p++ = '}';
    return static_cast<int>(p - dst);
}

int Kiv_AttributeScanValue(const Kiv_Attribute *attr, Tcl_Obj *value, Kiv_AttributeTypeScanFlags *typeFlags,
                           Kiv_AttributeValueScanFlags *valueFlags)
{
    valueFlags->attrType = attr->attrType;
    switch (attr->attrType) {
    case Tcl_Type: {
        int length;
        const char *s = stringOf(value, &length);
        return Tcl_ScanCountedElement(s, length, &valueFlags->flags.simpleFlags);
    }
    case Tuple_Type:
    case Relation_Type:
        return withNestedKind(attr, [&](auto kind) {
            using Kind = decltype(kind);
            kiv::ObjRef hold;
            Ordered<Kind> record(attr, storedRecord<Kind>(attr, value, hold, "Kiv_AttributeScanValue"));
            return Kind::scanValue(record.get(), typeFlags, valueFlags);
        });
    default:
        Tcl_Panic("Kiv_AttributeScanValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kiv_AttributeConvertValue(const Kiv_Attribute *attr, Tcl_Obj *value, char *dst,
                              Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags)
{
    switch (attr->attrType) {
    case Tcl_Type: {
        int length;
        const char *s = stringOf(value, &length);
        return Tcl_ConvertCountedElement(s, length, dst, valueFlags->flags.simpleFlags);
    }
    case Tuple_Type:
    case Relation_Type:
        return withNestedKind(attr, [&](auto kind) {
            using Kind = decltype(kind);
            kiv::ObjRef hold;
            Ordered<Kind> record(attr, storedRecord<Kind>(attr, value, hold, "Kiv_AttributeConvertValue"));
            return Kind::convertValue(record.get(), dst, typeFlags, valueFlags);
        });
    default:
        Tcl_Panic("Kiv_AttributeConvertValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

void Kiv_AttributeTypeScanFlagsFree(Kiv_AttributeTypeScanFlags *flags)
{
    if (flags->attrType == Tcl_Type || flags->flags.compoundFlags.flags == nullptr) {
        return;
    }
    for (int i = 0; i < flags->flags.compoundFlags.count; ++i) {
        Kiv_AttributeTypeScanFlagsFree(&flags->flags.compoundFlags.flags[i]);
    }
    kiv::free(flags->flags.compoundFlags.flags);
    flags->flags.compoundFlags.flags = nullptr;
}

void Kiv_AttributeValueScanFlagsFree(Kiv_AttributeValueScanFlags *flags)
{
    if (flags->attrType == Tcl_Type || flags->flags.compoundFlags.flags == nullptr) {
        return;
    }
    for (int i = 0; i < flags->flags.compoundFlags.count; ++i) {
        Kiv_AttributeValueScanFlagsFree(&flags->flags.compoundFlags.flags[i]);
    }
    kiv::free(flags->flags.compoundFlags.flags);
    flags->flags.compoundFlags.flags = nullptr;
}

char *Kiv_AttributeToString(const Kiv_Attribute *attr)
{
    Kiv_AttributeTypeScanFlags flags;
    std::memset(&flags, 0, sizeof flags);
    flags.attrType = attr->attrType;
    int scanLen = Kiv_AttributeScanName(attr, &flags) + 1 + Kiv_AttributeScanType(attr, &flags);
    char *text = Tcl_Alloc(scanLen + 1);
    int length = Kiv_AttributeConvertName(attr, text, &flags);
    text[length++] = ' ';
    length += Kiv_AttributeConvertType(attr, text + length, &flags);
    KIV_ASSERT(length <= scanLen);
    text[length] = '\0';
    Kiv_AttributeTypeScanFlagsFree(&flags);
    return text;
}

} // extern "C"

namespace {

using kiv::ItemString;
using kiv::ListItems;

// The attribute named by the item, whose name ends where a C string of its
// characters would.
Kiv_Attribute *attributeNamed(const kiv::ListItem &name, const char *typeName, Kiv_AttributeType attrType,
                              Kiv_TupleHeading *heading, const Kiv_ScalarType *scalarType)
{
    int length;
    const char *chars = name.chars(&length);
    const void *nul = std::memchr(chars, '\0', static_cast<size_t>(length));
    size_t nameLength = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - chars)
                                       : static_cast<size_t>(length);
    return newAttribute(chars, nameLength, typeName, attrType, heading, scalarType);
}

// Kept out of the frames of the recursion through nested headings: the
// error path copies the keyword.
[[gnu::noinline]] Kiv_Attribute *scalarAttribute(Tcl_Interp *interp, const kiv::ListItem &name,
                                                 const ListItems &typev, Kiv_ErrorInfo *errInfo)
{
    if (typev.size() == 1) {
        int length;
        const char *keyword = typev[0].chars(&length);
        for (const Kiv_ScalarType &row : Kiv_Types) {
            if (kiv::ListItem::sameCString(keyword, length, row.typeName)) {
                return attributeNamed(name, row.typeName, Tcl_Type, nullptr, &row);
            }
        }
    }
    ItemString keyword(typev[0]);
    kiv::reportError(interp, errInfo, KIV_ERR_BAD_TYPE, keyword.get());
    return nullptr;
}

} // namespace

namespace kiv {

const char nestingTooDeep[] = "nesting too deep";

Kiv_Attribute *attributeFromItems(Tcl_Interp *interp, const ListItem &name, const ListItem &type,
                                  Kiv_ErrorInfo *errInfo, int depth)
{
    ListItems typev;
    if (typev.split(interp, type) != TCL_OK) {
        return nullptr;
    }
    if (typev.size() == 0) {
        kiv::reportError(interp, errInfo, KIV_ERR_BAD_TYPE, "");
        return nullptr;
    }
    bool isTuple = typev[0].is(kiv_tupleTypeName);
    if (!isTuple && !typev[0].is(kiv_relationTypeName)) {
        return scalarAttribute(interp, name, typev, errInfo);
    }
    const char *keyword = isTuple ? kiv_tupleTypeName : kiv_relationTypeName;
    if (typev.size() != 2) {
        kiv::reportError(interp, errInfo, KIV_ERR_HEADING_ERR, keyword);
        return nullptr;
    }
    if (depth >= maxTypeNesting) {
        kiv::reportError(interp, errInfo, KIV_ERR_HEADING_ERR, nestingTooDeep);
        return nullptr;
    }
    Kiv_TupleHeading *heading = headingFromItem(interp, typev[1], errInfo, depth + 1);
    if (heading == nullptr) {
        return nullptr;
    }
    return isTuple ? attributeNamed(name, kiv_tupleTypeName, Tuple_Type, heading, nullptr)
                   : attributeNamed(name, kiv_relationTypeName, Relation_Type, heading, nullptr);
}

Tcl_Obj *convertValueItem(Tcl_Interp *interp, const Kiv_Attribute *attr, const ListItem &value,
                          Kiv_ErrorInfo *errInfo)
{
    if (value.obj != nullptr) {
        return Kiv_AttributeConvertValueToType(interp, attr, value.obj, errInfo);
    }
    if (attr->attrType != Tcl_Type) {
        // Read straight from the text: a nested value's own object would copy it.
        return withNestedKind(attr, [&](auto kind) {
            return decltype(kind)::fromItem(attr->heading, interp, value, errInfo);
        });
    }
    ObjRef raw(itemValue(value));
    if (Kiv_AttributeConvertValueToType(interp, attr, raw.get(), errInfo) == nullptr) {
        return nullptr;
    }
    // Handed on with a reference count of 0, as a new object would be.
    Tcl_Obj *result = raw.release();
    --result->refCount;
    return result;
}

unsigned int attributeHashValueTo(const Kiv_Attribute *attr, Tcl_Obj *value, int levels)
{
    switch (attr->attrType) {
    case Tcl_Type: {
        if (isEmptyValue(value)) {
            return 0;
        }
        const Kiv_ScalarType *row = attr->scalarType;
        return row != nullptr ? row->hash(value) : stringHash(value);
    }
    case Tuple_Type:
    case Relation_Type:
        if (levels == 0) {
            return 0;
        }
        // A value that does not read as its type (only C code can store
        // one) hashes by its text, the same on every call.
        return withNestedKind(attr, [&](auto kind) {
            using Kind = decltype(kind);
            kiv::ObjRef hold;
            auto *record = recordOfValue<Kind>(nullptr, attr, value, hold);
            if (record == nullptr || !sameHeading(attr, record->heading)) {
                return stringHash(value);
            }
            return Kind::hash(record, levels - 1);
        });
    default:
        Tcl_Panic("Kiv_AttributeHashValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

} // namespace kiv

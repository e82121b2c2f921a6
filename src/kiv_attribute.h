/*
 * Attribute types: the attribute record (a named slot of a heading), the
 * table of the eight scalar Tcl types with their equality, order and hash
 * (and the hash functions values share), type specifications parsed from
 * Tcl values, value conversion, and the attribute's share of the two-pass
 * building of string forms.
 */
#ifndef KIV_ATTRIBUTE_H
#define KIV_ATTRIBUTE_H

#include <tcl.h>

#include "kiv_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Kiv_TupleHeading Kiv_TupleHeading;

typedef enum Kiv_AttributeType {
    Tcl_Type = 0,
    Tuple_Type = 1,
    Relation_Type = 2
} Kiv_AttributeType;

/* One row of the scalar type table. The check leaves Tcl's conversion
 * message in the interpreter when one is given. */
typedef struct Kiv_ScalarType {
    const char *typeName;
    int (*isA)(Tcl_Interp *interp, Tcl_Obj *value);
    int (*isEqual)(Tcl_Obj *v1, Tcl_Obj *v2);
    int (*compare)(Tcl_Obj *v1, Tcl_Obj *v2);
    unsigned int (*hash)(Tcl_Obj *value);
} Kiv_ScalarType;

typedef struct Kiv_Attribute {
    const char *name;          /* lives in the same block, right behind the record */
    const char *typeName;      /* a Kiv_Types row name, kiv_tupleTypeName or kiv_relationTypeName */
    Kiv_AttributeType attrType;
    Kiv_TupleHeading *heading; /* tuple and relation types only; one reference held */
    /* Derived from the fields above when the record is made, so that the
     * per-value operations need no lookup by name: */
    const Kiv_ScalarType *scalarType; /* the Kiv_Types row named by typeName; NULL for tuple and relation types */
    unsigned int nameHash;            /* kiv::hashBytes of the name's bytes */
} Kiv_Attribute;

#define KIV_SCALAR_TYPE_COUNT 8
/* Rows in byte order of their names, found by binary search. */
extern const Kiv_ScalarType Kiv_Types[KIV_SCALAR_TYPE_COUNT];

extern const char kiv_tupleTypeName[];    /* "Tuple" */
extern const char kiv_relationTypeName[]; /* "Relation" */

/* Quoting record for one attribute of a heading (first pass of a string
 * form). Starts zeroed with attrType set by the caller; compound arrays are
 * allocated by the scan and freed by Kiv_AttributeTypeScanFlagsFree. */
typedef struct Kiv_AttributeTypeScanFlags {
    Kiv_AttributeType attrType;
    int nameFlags;
    int nameLength;
    union {
        int simpleFlags;
        struct {
            int count;
            struct Kiv_AttributeTypeScanFlags *flags;
        } compoundFlags;
    } flags;
} Kiv_AttributeTypeScanFlags;

/* Quoting record for one value: for a tuple one entry per attribute, for a
 * relation degree times cardinality entries, tuple after tuple. */
typedef struct Kiv_AttributeValueScanFlags {
    Kiv_AttributeType attrType;
    union {
        int simpleFlags;
        struct {
            int count;
            struct Kiv_AttributeValueScanFlags *flags;
        } compoundFlags;
    } flags;
} Kiv_AttributeValueScanFlags;

/* New scalar attribute, or NULL if typeName is not a row of Kiv_Types. */
Kiv_Attribute *Kiv_AttributeNewTclType(const char *name, const char *typeName);
/* New tuple- or relation-typed attribute; takes a reference to the heading. */
Kiv_Attribute *Kiv_AttributeNewTupleType(const char *name, Kiv_TupleHeading *heading);
Kiv_Attribute *Kiv_AttributeNewRelationType(const char *name, Kiv_TupleHeading *heading);
/* Parses a type specification; NULL with the error reported to interp
 * (noted only, when interp is NULL). */
Kiv_Attribute *Kiv_AttributeNewFromObjs(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *typeObj,
                                        Kiv_ErrorInfo *errInfo);
/* Copies share the nested heading by reference. */
Kiv_Attribute *Kiv_AttributeDup(const Kiv_Attribute *attr);
Kiv_Attribute *Kiv_AttributeRename(const Kiv_Attribute *attr, const char *newName);
/* Releases the heading reference and frees the record with its name. */
void Kiv_AttributeDelete(Kiv_Attribute *attr);

int Kiv_AttributeTypeEqual(const Kiv_Attribute *a1, const Kiv_Attribute *a2);
int Kiv_AttributeEqual(const Kiv_Attribute *a1, const Kiv_Attribute *a2);

/* Returns the object to store for this attribute: the given object or a
 * converted copy (reference count 0 if new). NULL with the error reported
 * to interp (noted only, when interp is NULL). */
Tcl_Obj *Kiv_AttributeConvertValueToType(Tcl_Interp *interp, const Kiv_Attribute *attr,
                                         Tcl_Obj *value, Kiv_ErrorInfo *errInfo);
int Kiv_AttributeValueEqual(const Kiv_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2);
/* Scalars only: negative, zero or positive. The empty value orders before
 * every non-empty value of any type. */
int Kiv_AttributeValueCompare(const Kiv_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2);
/* Values that the type calls equal hash alike; the empty scalar value hashes
 * to 0. Tuple values hash from their attributes' values, relation values
 * from their tuples, neither depending on attribute or tuple order. */
unsigned int Kiv_AttributeHashValue(const Kiv_Attribute *attr, Tcl_Obj *value);
/* An object holding the value in its attribute-value string form (a scalar
 * value itself, else a new string object); NULL if it cannot be read, with
 * the error reported to interp under "unknown command". */
Tcl_Obj *Kiv_AttributeValueObj(Tcl_Interp *interp, const Kiv_Attribute *attr, Tcl_Obj *value);

int Kiv_AttributeScanName(const Kiv_Attribute *attr, Kiv_AttributeTypeScanFlags *flags);
int Kiv_AttributeConvertName(const Kiv_Attribute *attr, char *dst, Kiv_AttributeTypeScanFlags *flags);
int Kiv_AttributeScanType(const Kiv_Attribute *attr, Kiv_AttributeTypeScanFlags *flags);
int Kiv_AttributeConvertType(const Kiv_Attribute *attr, char *dst, Kiv_AttributeTypeScanFlags *flags);
int Kiv_AttributeScanValue(const Kiv_Attribute *attr, Tcl_Obj *value,
                           Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags);
int Kiv_AttributeConvertValue(const Kiv_Attribute *attr, Tcl_Obj *value, char *dst,
                              Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags);
void Kiv_AttributeTypeScanFlagsFree(Kiv_AttributeTypeScanFlags *flags);
void Kiv_AttributeValueScanFlagsFree(Kiv_AttributeValueScanFlags *flags);
/* Name as a list element, a blank, the type form; caller frees with Tcl_Free. */
char *Kiv_AttributeToString(const Kiv_Attribute *attr);

#ifdef __cplusplus
}

#include "kiv_listscan.h"
#include "kiv_memory.h"

#include <cstddef>

namespace kiv {

// An attribute that no heading has taken yet, deleted on every exit.
using OwnedAttribute = Owned<Kiv_Attribute, Kiv_AttributeDelete>;

// 32-bit FNV-1a over a value's canonical bytes: well mixed, so that the
// hash tables behind relations, joins and identifiers keep short chains.
inline unsigned int hashBytes(const void *bytes, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    unsigned int h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

// Avalanche step used when hashes are combined by addition, so that sums of
// related values (the same numbers under different attributes) stay apart.
inline unsigned int mixHash(unsigned int h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// -1, 0 or 1 as a is below, equal to or above b: the order the scalar types
// and the sort report.
template <class T>
int threeWay(T a, T b)
{
    return (a > b) - (a < b);
}
// Levels of tuple and relation types that may nest inside one another.
// Nested types are parsed, compared, written and freed by recursion, so a
// deeper one is refused with HEADING_ERR and the text nestingTooDeep before
// it can exhaust the C stack.
constexpr int maxTypeNesting = 1000;
extern const char nestingTooDeep[];

// Kiv_AttributeNewFromObjs for a type specification that stands inside
// `depth` levels of nested types; reports its errors as that does.
Kiv_Attribute *attributeFromItems(Tcl_Interp *interp, const ListItem &name, const ListItem &type,
                                  Kiv_ErrorInfo *errInfo, int depth);
// Kiv_AttributeConvertValueToType for a value read from a list: the same
// result and errors, a nested value being read from the list's text.
Tcl_Obj *convertValueItem(Tcl_Interp *interp, const Kiv_Attribute *attr, const ListItem &value,
                          Kiv_ErrorInfo *errInfo);

// strcmp(n1, n2) == 0 without a call, for the short texts of names.
inline bool sameName(const char *n1, const char *n2)
{
    while (*n1 != '\0' && *n1 == *n2) {
        ++n1;
        ++n2;
    }
    return *n1 == *n2;
}

// Whether the two attributes have the same name; the cached hashes settle
// most unequal pairs without reading the names.
inline bool sameAttributeName(const Kiv_Attribute *a1, const Kiv_Attribute *a2)
{
    return a1->name == a2->name || (a1->nameHash == a2->nameHash && sameName(a1->name, a2->name));
}

// Hashes look this many levels into nested values and no further: equal
// values still hash alike, and a value nested a thousand levels deep costs
// its top levels to hash, not the whole of it again at every level that
// holds it.
constexpr int hashedNestingLevels = 4;

// Kiv_AttributeHashValue looking `levels` levels into a nested value; at 0
// every nested value hashes alike.
unsigned int attributeHashValueTo(const Kiv_Attribute *attr, Tcl_Obj *value, int levels);

// Kiv_AttributeHashValue and Kiv_AttributeValueEqual with their common case
// inline: scalar values whose string forms exist and are not empty go
// straight to the type's row.
inline unsigned int attributeHashValue(const Kiv_Attribute *attr, Tcl_Obj *value, int levels = hashedNestingLevels)
{
    if (attr->scalarType != nullptr && value->bytes != nullptr && value->length != 0) {
        return attr->scalarType->hash(value);
    }
    return attributeHashValueTo(attr, value, levels);
}

inline int attributeValueEqual(const Kiv_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2)
{
    // Operands built from the same Tcl values share their objects.
    if (v1 == v2) {
        return 1;
    }
    if (attr->scalarType != nullptr && v1->bytes != nullptr && v1->length != 0 && v2->bytes != nullptr &&
        v2->length != 0) {
        return attr->scalarType->isEqual(v1, v2);
    }
    return Kiv_AttributeValueEqual(attr, v1, v2);
}

// Kiv_AttributeTypeEqual, settled without a call when a1 is scalar (its
// row is unique to its type name).
inline bool sameAttributeType(const Kiv_Attribute *a1, const Kiv_Attribute *a2)
{
    if (a1->scalarType != nullptr) {
        return a1->scalarType == a2->scalarType;
    }
    return Kiv_AttributeTypeEqual(a1, a2) != 0;
}
}
#endif

#endif

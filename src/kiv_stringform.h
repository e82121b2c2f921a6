// The two-pass writer that headings, tuples and relations share for their
// string forms: the scan records of a form, the lengths its punctuation
// adds, a text whose writes are checked against the scanned bound before
// they are made, and the "{heading} body" form of tuples and relations.
#ifndef KIV_STRINGFORM_H
#define KIV_STRINGFORM_H

#include <tcl.h>

#include <cstring>

#include "kiv_attribute.h"
#include "kiv_error.h"
#include "kiv_memory.h"
#include "kiv_tupleheading.h"

namespace kiv {

// Characters that punctuation adds to a form, beyond its names and values.
constexpr int braces = 2;          // the opening and closing brace of a list
constexpr int pairBlanks = 2;      // after a name, and after its type or value
constexpr int wholeFormFrame = 3;  // "{" heading "} " body
constexpr int nestedTypeFrame = 5; // "{" keyword " {" heading "}}"

// A zeroed array of `count` nested scan records (NULL for none), which the
// record's free function releases.
template <class Flags>
Flags *newScanArray(int count)
{
    if (count == 0) {
        return nullptr;
    }
    Flags *array = allocArray<Flags>(static_cast<size_t>(count));
    std::memset(array, 0, sizeof(Flags) * static_cast<size_t>(count));
    return array;
}

// The type and value scan records of one form of the given kind (Tuple_Type
// or Relation_Type), zeroed at the start and freed on every exit.
class ScanRecords {
public:
    explicit ScanRecords(Kiv_AttributeType kind)
    {
        std::memset(&type, 0, sizeof type);
        std::memset(&value, 0, sizeof value);
        type.attrType = kind;
        value.attrType = kind;
    }
    ~ScanRecords()
    {
        Kiv_AttributeValueScanFlagsFree(&value);
        Kiv_AttributeTypeScanFlagsFree(&type);
    }
    ScanRecords(const ScanRecords &) = delete;
    ScanRecords &operator=(const ScanRecords &) = delete;

    Kiv_AttributeTypeScanFlags type;
    Kiv_AttributeValueScanFlags value;
};

// A text from Tcl_Alloc with room for `bound` characters and a terminator.
// Every write is checked against the room left before it is made: a single
// character, or a piece that its scan bounded by `bound` characters.
class BoundedText {
public:
    explicit BoundedText(int bound) : text_(Tcl_Alloc(static_cast<unsigned>(bound) + 1)), out_(text_), end_(text_ + bound)
    {
    }
    BoundedText(const BoundedText &) = delete;
    BoundedText &operator=(const BoundedText &) = delete;

    void put(char c)
    {
        KIV_ASSERT(end_ - out_ >= 1);
        *out_++ = c;
    }
    // `write` returns the number of characters it wrote at the pointer given.
    template <class Write>
    void piece(int bound, Write write)
    {
        KIV_ASSERT(end_ - out_ >= bound);
        int written = write(out_);
        KIV_ASSERT(written <= bound);
        out_ += written;
    }
    // The terminated text, for the caller to Tcl_Free.
    char *finish()
    {
        *out_ = '\0';
        return text_;
    }

private:
    char *text_;
    char *out_;
    char *end_;
};

// One tuple's name-value list, "{name value ...}", in heading order: the
// values of `values` with the heading's type records and one value record
// per attribute from `valueFlags` on. Scan fills the value records and
// returns the bound; Convert returns the characters written.
inline int scanPairs(Kiv_TupleHeading *heading, Tcl_Obj *const values[], Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags)
{
    const int degree = Kiv_TupleHeadingSize(heading);
    int length = braces;
    for (int i = 0; i < degree; ++i) {
        Kiv_Attribute *attr = Kiv_TupleHeadingBegin(heading)[i];
        KIV_ASSERT(values[i] != nullptr);
        valueFlags[i].attrType = attr->attrType;
        length += typeFlags[i].nameLength + Kiv_AttributeScanValue(attr, values[i], typeFlags + i, valueFlags + i) +
                  pairBlanks;
    }
    return length;
}

inline int convertPairs(Kiv_TupleHeading *heading, Tcl_Obj *const values[], char *dst,
                        Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags)
{
    const int degree = Kiv_TupleHeadingSize(heading);
    char *out = dst;
    *out++ = '{';
    for (int i = 0; i < degree; ++i) {
        Kiv_Attribute *attr = Kiv_TupleHeadingBegin(heading)[i];
        out += Kiv_AttributeConvertName(attr, out, typeFlags + i);
        *out++ = ' ';
        out += Kiv_AttributeConvertValue(attr, values[i], out, typeFlags + i, valueFlags + i);
        *out++ = ' ';
    }
    // The closing brace takes the place of the blank after the last pair.
    if (degree > 0) {
        out[-1] = '}';
    } else {
        *out++ = '}';
    }
    return static_cast<int>(out - dst);
}

// The body of a tuple's or relation's form, its two passes bound to the
// record, for the writers below.
template <class Record, int (*Scan)(Record *, Kiv_AttributeTypeScanFlags *, Kiv_AttributeValueScanFlags *),
          int (*Convert)(Record *, char *, Kiv_AttributeTypeScanFlags *, Kiv_AttributeValueScanFlags *)>
struct FormBody {
    Record *record;
    int operator()(Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags) const
    {
        return Scan(record, typeFlags, valueFlags);
    }
    int operator()(char *dst, Kiv_AttributeTypeScanFlags *typeFlags, Kiv_AttributeValueScanFlags *valueFlags) const
    {
        return Convert(record, dst, typeFlags, valueFlags);
    }
};

// The whole form of a tuple or relation on `heading`: "{", the heading, "}",
// a blank and the body. `scanBody` and `convertBody` are the body's two
// passes over the records, whose type record the heading scan fills first.
template <class ScanBody, class ConvertBody>
char *wholeFormString(Kiv_TupleHeading *heading, Kiv_AttributeType kind, ScanBody scanBody, ConvertBody convertBody)
{
    ScanRecords records(kind);
    const int headingBound = Kiv_TupleHeadingScan(heading, &records.type);
    const int bodyBound = scanBody(&records.type, &records.value);
    BoundedText text(headingBound + bodyBound + wholeFormFrame);
    text.put('{');
    text.piece(headingBound, [&](char *out) { return Kiv_TupleHeadingConvert(heading, out, &records.type); });
    text.put('}');
    text.put(' ');
    text.piece(bodyBound, [&](char *out) { return convertBody(out, &records.type, &records.value); });
    return text.finish();
}

// The body alone (a tuple's name-value list, a relation's list of tuples):
// the heading is scanned only for its name and type records.
template <class ScanBody, class ConvertBody>
char *bodyFormString(Kiv_TupleHeading *heading, Kiv_AttributeType kind, ScanBody scanBody, ConvertBody convertBody)
{
    ScanRecords records(kind);
    Kiv_TupleHeadingScan(heading, &records.type);
    const int bodyBound = scanBody(&records.type, &records.value);
    BoundedText text(bodyBound);
    text.piece(bodyBound, [&](char *out) { return convertBody(out, &records.type, &records.value); });
    return text.finish();
}

// The C interface's whole-form pair, Kiv_TupleScan / Kiv_TupleConvert and
// Kiv_RelationScan / Kiv_RelationConvert. Convert writes into a buffer that
// its caller sized from Scan, whose bound it is not told; it frees both
// records, as the StringOf functions do.
template <class ScanBody>
int scanWholeForm(Kiv_TupleHeading *heading, Kiv_AttributeTypeScanFlags *typeFlags,
                  Kiv_AttributeValueScanFlags *valueFlags, ScanBody scanBody)
{
    const int headingBound = Kiv_TupleHeadingScan(heading, typeFlags);
    return headingBound + scanBody(typeFlags, valueFlags) + wholeFormFrame;
}

template <class ConvertBody>
int convertWholeForm(Kiv_TupleHeading *heading, char *dst, Kiv_AttributeTypeScanFlags *typeFlags,
                     Kiv_AttributeValueScanFlags *valueFlags, ConvertBody convertBody)
{
    char *out = dst;
    *out++ = '{';
    out += Kiv_TupleHeadingConvert(heading, out, typeFlags);
    *out++ = '}';
    *out++ = ' ';
    out += convertBody(out, typeFlags, valueFlags);
    Kiv_AttributeValueScanFlagsFree(valueFlags);
    Kiv_AttributeTypeScanFlagsFree(typeFlags);
    return static_cast<int>(out - dst);
}

} // namespace kiv

#endif

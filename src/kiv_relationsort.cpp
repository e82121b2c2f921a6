// The heap sort of a relation's tuple positions. It is not stable, and the
// order it leaves tied tuples in shows in list, foreach and tag, so the
// steps and their tie rules are kept exactly.
#include "kiv_relationsort.h"

#include "kiv_memory.h"
#include "kiv_vector.h"

#include <cstring>
#include <utility>

namespace {

using kiv::OwnedIntVector;

struct OrderOption {
    const char *keyword;
    int value;
};

const char sortText[] = "sort %d tuples";

const OrderOption orderOptions[] = {
    {"-ascending", 0},
    {"-descending", 1},
    {nullptr, 0},
};

// How a sort attribute's values are compared. The scalar types whose order
// is numeric or byte-wise over the string form are read once per tuple
// before sorting, so that a comparison touches no Tcl object; any other
// type goes through the attribute's own comparison.
enum class KeyKind { Generic, Int, Long, WideInt, Boolean, Double, Text };

union KeyValue {
    Tcl_WideInt integer;
    double real;
    const char *text;
};

struct KeyCell {
    KeyValue value;
    bool empty;
};

struct SortKey {
    int position;
    const Kiv_Attribute *attr;
    KeyKind kind;
    KeyCell *cells; // one per tuple position, for the kinds read in advance
};

struct SortContext {
    Kiv_RelationIter tuples;
    const SortKey *keys;
    int keyCount;
    Kiv_IntValueType *order;
    int descending;
};

KeyKind keyKindOf(const Kiv_Attribute *attr)
{
    static const struct {
        const char *typeName;
        KeyKind kind;
    } kinds[] = {
        {"int", KeyKind::Int},         {"long", KeyKind::Long},     {"wideInt", KeyKind::WideInt},
        {"boolean", KeyKind::Boolean}, {"double", KeyKind::Double}, {"string", KeyKind::Text},
        {"list", KeyKind::Text},
    };
    for (const auto &k : kinds) {
        if (std::strcmp(attr->typeName, k.typeName) == 0) {
            return k.kind;
        }
    }
    return KeyKind::Generic;
}

// Reads a value with the reader that its type compares by (an "int" must
// read as 32 bits, not 64); false if it does not read.
bool readCell(KeyKind kind, Tcl_Obj *value, const char *text, KeyValue *out)
{
    switch (kind) {
    case KeyKind::Int: {
        int i;
        if (Tcl_GetIntFromObj(nullptr, value, &i) != TCL_OK) return false;
        out->integer = i;
        return true;
    }
    case KeyKind::Long: {
        long l;
        if (Tcl_GetLongFromObj(nullptr, value, &l) != TCL_OK) return false;
        out->integer = l;
        return true;
    }
    case KeyKind::WideInt:
        return Tcl_GetWideIntFromObj(nullptr, value, &out->integer) == TCL_OK;
    case KeyKind::Boolean: {
        int b;
        if (Tcl_GetBooleanFromObj(nullptr, value, &b) != TCL_OK) return false;
        out->integer = b != 0;
        return true;
    }
    case KeyKind::Double:
        return Tcl_GetDoubleFromObj(nullptr, value, &out->real) == TCL_OK;
    case KeyKind::Text:
        out->text = text;
        return true;
    case KeyKind::Generic:
        break;
    }
    return false;
}

// Fills the key's cells; a value that does not read leaves the whole key to
// the attribute's own comparison, which decides such cases. False if the
// cells cannot be had or the limits stop it.
bool readKey(SortKey &key, Kiv_RelationIter tuples, int n, kiv::Work &work)
{
    if (key.kind == KeyKind::Generic) {
        return true;
    }
    key.cells = kiv::tryAllocArray<KeyCell>(static_cast<size_t>(n));
    if (key.cells == nullptr) {
        return false;
    }
    for (int p = 0; p < n; ++p) {
        if (!work.step()) {
            return false;
        }
        Tcl_Obj *value = tuples[p]->values[key.position];
        KeyCell &cell = key.cells[p];
        int length;
        const char *text = Tcl_GetStringFromObj(value, &length);
        cell.empty = length == 0;
        if (!cell.empty && !readCell(key.kind, value, text, &cell.value)) {
            kiv::free(key.cells);
            key.cells = nullptr;
            key.kind = KeyKind::Generic;
            return true;
        }
    }
    return true;
}

using kiv::threeWay;

int compareKey(const SortKey &key, int p1, int p2, const SortContext &ctx)
{
    if (key.kind == KeyKind::Generic) {
        int result = Kiv_AttributeValueCompare(key.attr, ctx.tuples[p1]->values[key.position],
                                               ctx.tuples[p2]->values[key.position]);
        return threeWay(result, 0);
    }
    const KeyCell &c1 = key.cells[p1];
    const KeyCell &c2 = key.cells[p2];
    if (c1.empty || c2.empty) {
        return threeWay(c2.empty, c1.empty);
    }
    switch (key.kind) {
    case KeyKind::Double:
        return threeWay(c1.value.real, c2.value.real);
    case KeyKind::Text:
        return threeWay(std::strcmp(c1.value.text, c2.value.text), 0);
    default:
        return threeWay(c1.value.integer, c2.value.integer);
    }
}

int Kiv_TupleCompare(int i, int j, const SortContext &ctx)
{
    int p1 = ctx.order[i];
    int p2 = ctx.order[j];
    for (int k = 0; k < ctx.keyCount; ++k) {
        int result = compareKey(ctx.keys[k], p1, p2, ctx);
        if (result != 0) {
            return ctx.descending ? -result : result;
        }
    }
    return 0;
}

void Kiv_DownHeap(int k, int n, const SortContext &ctx)
{
    int child = 2 * k + 1;
    while (child < n) {
        if (child + 1 < n && Kiv_TupleCompare(child + 1, child, ctx) > 0) {
            ++child;
        }
        if (Kiv_TupleCompare(k, child, ctx) >= 0) {
            break;
        }
        std::swap(ctx.order[k], ctx.order[child]);
        k = child;
        child = 2 * k + 1;
    }
}

// The sort keys of one sort, released on every exit.
class SortKeys {
public:
    explicit SortKeys(int capacity) : keys_(kiv::allocArray<SortKey>(static_cast<size_t>(capacity))) {}
    ~SortKeys()
    {
        for (int k = 0; k < count_; ++k) {
            kiv::free(keys_[k].cells);
        }
        kiv::free(keys_);
    }
    SortKeys(const SortKeys &) = delete;
    SortKeys &operator=(const SortKeys &) = delete;

    SortKey &add(const SortKey &key) { return keys_[count_++] = key; }
    const SortKey *data() const { return keys_; }
    int count() const { return count_; }

private:
    SortKey *keys_;
    int count_ = 0;
};

} // namespace

namespace kiv {

Kiv_IntVector *relationSort(Kiv_Relation *relation, Kiv_IntVector *attrs, int descending, Work &work)
{
    const int n = Kiv_RelationCardinality(relation);
    OwnedIntVector order(intVectorTryNew(n));
    if (!order) {
        work.outOfMemory(sortText, n);
        return nullptr;
    }
    Kiv_IntVectorFillConsecutive(order.get(), 0);
    if (Kiv_IntVectorSize(attrs) == 0 || n < 2) {
        return order.release();
    }

    // Attributes without an order are left out, so that they compare as equal.
    SortKeys keys(Kiv_IntVectorSize(attrs));
    for (Kiv_IntVectorIter iter = Kiv_IntVectorBegin(attrs); iter != Kiv_IntVectorEnd(attrs); ++iter) {
        Kiv_Attribute *attr = Kiv_TupleHeadingFetch(relation->heading, *iter);
        if (attr->attrType == Tcl_Type &&
            !readKey(keys.add(SortKey{*iter, attr, keyKindOf(attr), nullptr}), Kiv_RelationBegin(relation), n, work)) {
            if (!work.stopped()) {
                work.outOfMemory(sortText, n);
            }
            return nullptr;
        }
    }
    SortContext ctx = {Kiv_RelationBegin(relation), keys.data(), keys.count(), Kiv_IntVectorBegin(order.get()),
                       descending};

    for (int k = n / 2 - 1; k >= 0; --k) {
        Kiv_DownHeap(k, n, ctx);
        if (!work.step()) {
            return nullptr;
        }
    }
    for (int m = n - 1; m >= 1; --m) {
        std::swap(ctx.order[0], ctx.order[m]);
        Kiv_DownHeap(0, m, ctx);
        if (!work.step()) {
            return nullptr;
        }
    }
    return order.release();
}

int relationSortForInterp(Tcl_Interp *interp, Kiv_Relation *relation, Kiv_IntVector *attrs, int descending,
                          OwnedIntVector &order)
{
    Work work(interp);
    order.reset(relationSort(relation, attrs, descending, work));
    return order ? TCL_OK : work.report(interp);
}

} // namespace kiv

extern "C" {

int Kiv_RelationSortCheck(Kiv_TupleHeading *heading, Kiv_IntVector *attrs, Kiv_ErrorInfo *errInfo)
{
    for (Kiv_IntVectorIter iter = Kiv_IntVectorBegin(attrs); iter != Kiv_IntVectorEnd(attrs); ++iter) {
        Kiv_Attribute *attr = Kiv_TupleHeadingFetch(heading, *iter);
        if (attr->attrType != Tcl_Type) {
            Kiv_ErrorInfoSetError(errInfo, KIV_ERR_BAD_RANK_TYPE, attr->name);
            return 0;
        }
    }
    return 1;
}

Kiv_IntVector *Kiv_RelationSort(Kiv_Relation *relation, Kiv_IntVector *attrs, int descending)
{
    kiv::Work work(nullptr);
    return work.orPanic(kiv::relationSort(relation, attrs, descending, work), "Kiv_RelationSort");
}

int Kiv_RelationSortGetOrdering(Tcl_Interp *interp, Tcl_Obj *word, int *descending)
{
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, word, orderOptions, sizeof(OrderOption), "ordering", 0, &index) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    *descending = orderOptions[index].value;
    return TCL_OK;
}

} // extern "C"

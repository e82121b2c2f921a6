// The integer and pointer vectors: one template body over the element type,
// exported through thin C wrappers under the plain names. Records and
// storage come from the counted Tcl allocator.
#include "kiv_vector.h"

#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kiv_memory.h"

namespace {

// What Vec needs to know about integer elements: their types, the prefix for panic messages, an
// ordering and a print format.
struct IntTraits {
    using Value = Kiv_IntValueType;
    using Vector = Kiv_IntVector;
    // Put before the operation's name in panic messages, so a failed fetch reads
    // "Kiv_IntVectorFetch: ...", the name the C caller used.
    static constexpr const char *name = "Kiv_IntVector";
    static constexpr bool zeroFill = false;

    static int compare(const void *a, const void *b)
    {
        Value x = *static_cast<const Value *>(a);
        Value y = *static_cast<const Value *>(b);
        // Yields 1, 0 or -1 without subtracting the values, because a difference such as INT_MIN -
        // 1 would overflow and give the wrong order.
        return (x > y) - (x < y);
    }
    static int printLine(char *buf, size_t room, int index, Value value)
    {
        return std::snprintf(buf, room, "%d: %d\n", index, static_cast<int>(value));
    }
};

struct PtrTraits {
    using Value = Kiv_PtrValueType;
    using Vector = Kiv_PtrVector;
    static constexpr const char *name = "Kiv_PtrVector";
    // Makes newEmpty write null to every reserved slot up to endStorage, although none of them is
    // in use yet.
    static constexpr bool zeroFill = true;

    static int compare(const void *a, const void *b)
    {
        // Ordered as integers, since comparing unrelated pointers with < has no specified result.
        // The order follows addresses, not what they point to.
        uintptr_t x = reinterpret_cast<uintptr_t>(*static_cast<const Value *>(a));
        uintptr_t y = reinterpret_cast<uintptr_t>(*static_cast<const Value *>(b));
        return (x > y) - (x < y);
    }
    static int printLine(char *buf, size_t room, int index, Value value)
    {
        // %X takes an unsigned int, so only the low 32 bits are printed: 0x7F001234ABCD appears as
        // 1234ABCD, and two pointers that differ only above those bits print alike.
        unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(value) & 0xFFFFFFFFu);
        return std::snprintf(buf, room, "%d: %X\n", index, low);
    }
};

// Static operations over a plain C record: [start, finish) holds the elements and [finish,
// endStorage) is spare room. Iterators are raw element pointers, so an operation that grows the
// storage can leave earlier ones dangling; use the iterator it returns. Members of a class
// template are compiled only when used, which lets integer-only operations such as fillConsecutive
// sit beside the pointer instantiation.
template <class Traits>
struct Vec : kiv::VectorStorage<typename Traits::Vector> {
    using T = typename Traits::Value;
    using V = typename Traits::Vector;
    using Storage = kiv::VectorStorage<V>;
    using Storage::capacity;
    using Storage::reserve;
    using Storage::size;

    // Iterators handed in by callers may point anywhere; std::less and the
    // integer difference keep the range checks themselves well defined.
    static bool before(const T *a, const T *b) { return std::less<const T *>()(a, b); }
    // Half-open test: p must address an existing element, so finish itself is refused.
    static bool inUse(const V *v, const T *p) { return !before(p, v->start) && before(p, v->finish); }
    // Also accepts finish, which is a valid place to insert and a valid end of a range.
    static bool inUseOrEnd(const V *v, const T *p) { return !before(p, v->start) && !before(v->finish, p); }
    // Used for panic messages, where p may be unrelated to base. The byte distance is divided by
    // the element size, so with 4-byte elements a pointer 8 bytes before base gives -2.
    static int offset(const T *base, const T *p)
    {
        return static_cast<int>((reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(base)) /
                                static_cast<intptr_t>(sizeof(T)));
    }

    // Creates a vector with room for cap elements but none in use; make and dup then set finish
    // themselves.
    static V *newEmpty(int cap)
    {
        V *v = static_cast<V *>(kiv::alloc(sizeof(V)));
        Storage::init(v, cap);
        if constexpr (Traits::zeroFill) {
            std::fill(v->start, v->endStorage, T());
        }
        return v;
    }

    static V *make(int count, T value)
    {
        V *v = newEmpty(count);
        // Takes the whole reserved storage as in use, so the vector's size is whatever capacity
        // Storage::init provided for count.
        v->finish = v->endStorage;
        std::fill(v->start, v->finish, value);
        return v;
    }

    static void destroy(V *v)
    {
        if (v != nullptr) {
            // The storage has to go first, because its address is kept in the record that is freed
            // next.
            Storage::release(v);
            kiv::free(v);
        }
    }

    // Reserves only the elements in use, so spare capacity is not carried over. For pointers the
    // copy is shallow: both vectors then refer to the same targets.
    static V *dup(const V *v)
    {
        V *copy = newEmpty(size(v));
        copy->finish = std::copy(v->start, v->finish, copy->start);
        return copy;
    }

    static void fill(V *v, T value) { std::fill(v->start, v->finish, value); }

    // Overwrites the existing elements and leaves the size alone: three elements with first 5
    // become 5, 6, 7. An empty vector stays empty.
    static void fillConsecutive(V *v, T first)
    {
        for (T *p = v->start; p != v->finish; ++p) {
            *p = first + static_cast<T>(p - v->start);
        }
    }

    static T fetch(const V *v, int index)
    {
        // Checked against the size and not the capacity, so a reserved but unused slot is out of
        // bounds too. Tcl_Panic does not return, which is what keeps the access below from
        // running.
        if (index < 0 || index >= size(v)) {
            Tcl_Panic("%sFetch: out of bounds access at offset \"%d\"", Traits::name, index);
        }
        return v->start[index];
    }

    static void store(V *v, int index, T value)
    {
        if (index < 0 || index >= size(v)) {
            Tcl_Panic("%sStore: out of bounds access at offset \"%d\"", Traits::name, index);
        }
        v->start[index] = value;
    }

    static T front(const V *v)
    {
        if (v->start == v->finish) {
            Tcl_Panic("%sFront: access to empty vector", Traits::name);
        }
        return v->start[0];
    }

    static T back(const V *v)
    {
        if (v->start == v->finish) {
            Tcl_Panic("%sBack: access to empty vector", Traits::name);
        }
        return v->finish[-1];
    }

    // Returns the new finish, one past the added element, and not the element's own position.
    static T *pushBack(V *v, T value)
    {
        // Must come before the write: in a full vector finish equals endStorage and there is no
        // slot to write to.
        Storage::growIfFull(v);
        *v->finish++ = value;
        return v->finish;
    }

    static void popBack(V *v)
    {
        if (v->start == v->finish) {
            Tcl_Panic("%sPopBack: access to empty vector", Traits::name);
        }
        --v->finish;
    }

    static void exchange(V *v, int a, int b)
    {
        int n = size(v);
        // Both indexes are checked before anything is swapped. The message names the first bad
        // one: with three elements, a = 1 and b = 7 report 7.
        if (a < 0 || a >= n || b < 0 || b >= n) {
            Tcl_Panic("%sExchange: out of bounds access at offset \"%d\"", Traits::name,
                      (a < 0 || a >= n) ? a : b);
        }
        std::swap(v->start[a], v->start[b]);
    }

    // Linear search for the first match. A missing value gives finish, which must be compared
    // against and not dereferenced.
    static T *find(const V *v, T value) { return std::find(v->start, v->finish, value); }

    static bool contains(const V *v, T value) { return find(v, value) != v->finish; }

    static int indexOf(const V *v, T value)
    {
        T *p = find(v, value);
        return p == v->finish ? -1 : static_cast<int>(p - v->start);
    }

    // The iterator must address an element, so passing on the finish that a failed find returned
    // panics; indexOf answers -1 for a missing value instead.
    static int offsetOf(const V *v, const T *iter)
    {
        if (!inUse(v, iter)) {
            Tcl_Panic("%sOffsetOf: out of bounds access", Traits::name);
        }
        return static_cast<int>(iter - v->start);
    }

    static int equal(const V *v1, const V *v2)
    {
        // The sizes are compared first because std::equal reads as many elements from v2 as v1
        // has. Order counts: {1,2} and {2,1} are not equal.
        return size(v1) == size(v2) && std::equal(v1->start, v1->finish, v2->start);
    }

    static void sort(V *v) { std::qsort(v->start, static_cast<size_t>(size(v)), sizeof(T), Traits::compare); }

    static T *erase(V *v, T *first, T *last)
    {
        if (!inUseOrEnd(v, first)) {
            Tcl_Panic("%sErase: out of bounds access at offset \"%d\"", Traits::name, offset(v->start, first));
        }
        // Together with the check on first, this ensures start <= first <= last <= finish before
        // any element moves.
        if (!inUseOrEnd(v, last) || before(last, first)) {
            Tcl_Panic("%sErase: out of bounds access at offset \"%d\"", Traits::name, offset(v->start, last));
        }
        // Closes the gap by moving the tail down: erasing indexes 1 and 2 of {1,2,3,4} leaves
        // {1,4}. The returned first then addresses the 4, or equals finish if the tail was erased.
        // Capacity is unchanged.
        T *tail = std::copy(last, v->finish, first);
        v->finish = tail;
        return first;
    }

    // Opens a gap of `count` elements before `pos`, growing to exactly the
    // size needed; returns the gap in the possibly moved storage.
    static T *openGap(V *v, T *pos, int count)
    {
        // Kept as an index because reserve may move the storage and leave pos pointing into the
        // old block.
        int at = static_cast<int>(pos - v->start);
        reserve(v, size(v) + count);
        pos = v->start + at;
        // Source and target may overlap, hence memmove. The tail length comes from the old finish,
        // so finish is advanced only afterwards. With {1,2,3}, index 1 and count 2, the 2 and 3
        // move to indexes 3 and 4; indexes 1 and 2 hold stale data until the caller fills them.
        std::memmove(pos + count, pos, sizeof(T) * static_cast<size_t>(v->finish - pos));
        v->finish += count;
        return pos;
    }

    static T *insert(V *v, T *pos, int count, T value)
    {
        if (!inUseOrEnd(v, pos)) {
            Tcl_Panic("%sInsert: out of bounds access at offset \"%d\"", Traits::name, offset(v->start, pos));
        }
        // A zero or negative count changes nothing, but the position has already been checked, so
        // a bad one panics even then.
        if (count <= 0) {
            return pos;
        }
        pos = openGap(v, pos, count);
        std::fill_n(pos, count, value);
        return pos;
    }

    static T *copy(const T *first, const T *last, V *dest, T *destPos)
    {
        if (before(last, first)) {
            Tcl_Panic("%sCopy: out of bounds access at source offset \"%d\"", Traits::name, offset(first, last));
        }
        if (!inUseOrEnd(dest, destPos)) {
            Tcl_Panic("%sCopy: out of bounds access at dest offset \"%d\"", Traits::name,
                      offset(dest->start, destPos));
        }
        // The count is taken while first and last still belong to the same array; first may be
        // redirected to the scratch copy below, and last is not used after that.
        int count = static_cast<int>(last - first);
        if (count == 0) {
            return destPos;
        }
        // A source inside the destination would move under the gap (or with
        // the storage): take it aside first.
        T *scratch = nullptr;
        // Example: inserting element 2 of {1,2,3} at index 0 shifts the elements to 1..3, so slot
        // 2 would then hold 2 instead of 3. Read from the scratch copy, the result is {3,1,2,3}.
        if (!before(first, dest->start) && before(first, dest->endStorage)) {
            scratch = kiv::allocArray<T>(static_cast<size_t>(count));
            std::copy(first, last, scratch);
            first = scratch;
        }
        destPos = openGap(dest, destPos, count);
        std::copy(first, first + count, destPos);
        kiv::free(scratch);
        return destPos;
    }

    // Appends only a value not yet present and returns 1, or 0 if it was there. Each call searches
    // the whole vector, and uniqueness holds only while other operations add no duplicates.
    static int setAdd(V *v, T value)
    {
        if (contains(v, value)) {
            return 0;
        }
        pushBack(v, value);
        return 1;
    }

    // Tests membership, not counts: {2,2} is a subset of {2}. An empty v1 gives 1.
    static int subsetOf(const V *v1, const V *v2)
    {
        for (const T *p = v1->start; p != v1->finish; ++p) {
            if (!contains(v2, *p)) {
                return 0;
            }
        }
        return 1;
    }

    // Returns 0 when either vector is empty.
    static int containsAny(const V *v1, const V *v2)
    {
        for (const T *p = v2->start; p != v2->finish; ++p) {
            if (contains(v1, *p)) {
                return 1;
            }
        }
        return 0;
    }

    // Elements of v1, in order, whose membership in v2 equals `wanted`.
    static V *select(const V *v1, const V *v2, bool wanted)
    {
        // The result cannot exceed v1, so this room suffices for all pushes. Duplicates in v1
        // survive: for v1 {3,1,3} and v2 {1}, false selects {3,3} and true selects {1}.
        V *result = newEmpty(size(v1));
        for (const T *p = v1->start; p != v1->finish; ++p) {
            if (contains(v2, *p) == wanted) {
                pushBack(result, *p);
            }
        }
        return result;
    }

    // Makes n flags with a 1 at each index listed in v: {1,3} with n = 4 gives {0,1,0,1}. Repeated
    // values are harmless; a value outside 0..n-1 panics in store.
    static V *booleanMap(const V *v, int n)
    {
        V *map = make(n, 0);
        for (const T *p = v->start; p != v->finish; ++p) {
            store(map, *p, 1);
        }
        return map;
    }

    // Returns the values of 0..n-1 missing from v, in ascending order. For {4,1} and n = 5, v is
    // sorted to {1,4}; 0 is pushed before the 1, then 2 and 3 before the 4, giving {0,2,3}.
    static V *setComplement(V *v, int n)
    {
        // The walk below needs ascending order. This reorders the caller's own vector, so
        // positions and iterators noted earlier refer to other values afterwards.
        sort(v);
        V *result = newEmpty(n - size(v));
        T next = 0;
        for (const T *p = v->start; p != v->finish; ++p) {
            while (next < *p && next < n) {
                pushBack(result, next++);
            }
            // The maximum keeps next from going backwards: a negative element such as -3 would
            // otherwise reset it to -2 and put negative values in the result.
            next = std::max(next, static_cast<T>(*p + 1));
        }
        while (next < n) {
            pushBack(result, next++);
        }
        return result;
    }

    static const char *print(const V *v, const T *from)
    {
        // One buffer per element type, overwritten by the next print of that type; callers that
        // need the text longer must copy it.
        static char buffer[1024];
        if (!inUseOrEnd(v, from)) {
            Tcl_Panic("%sPrint: out of bounds access", Traits::name);
        }
        char *out = buffer;
        size_t room = sizeof buffer;
        *out = '\0';
        for (const T *p = from; p != v->finish && room > 1; ++p) {
            // The index counts from the start of the vector, not from `from`, so printing from the
            // third element begins with "2: ".
            int n = Traits::printLine(out, room, static_cast<int>(p - v->start), *p);
            if (n < 0) {
                break;
            }
            // snprintf returns the length it wanted to write. With room 5 and the 8 characters of
            // "12: 345\n", only "12: " fits; out moves to the terminator and printing ends.
            if (static_cast<size_t>(n) >= room) {
                out += room - 1;
                room = 1;
                break;
            }
            out += n;
            room -= static_cast<size_t>(n);
        }
        // Drops the newline after the last complete line. A line that was cut short has already
        // lost its newline, so its text stays as it is.
        if (out != buffer && out[-1] == '\n') {
            out[-1] = '\0';
        }
        return buffer;
    }
};

using IntVec = Vec<IntTraits>;
using PtrVec = Vec<PtrTraits>;

} // namespace

extern "C" {

// --- Integer vector --------------------------------------------------------

Kiv_IntVector *Kiv_IntVectorNew(int size, Kiv_IntValueType value) { return IntVec::make(size, value); }
// Unlike Kiv_IntVectorNew, the argument is only room: the size is 0, and Fetch or Store panics
// until elements have been added.
Kiv_IntVector *Kiv_IntVectorNewEmpty(int capacity) { return IntVec::newEmpty(capacity); }
void Kiv_IntVectorDelete(Kiv_IntVector *v) { IntVec::destroy(v); }
Kiv_IntVector *Kiv_IntVectorDup(const Kiv_IntVector *v) { return IntVec::dup(v); }
void Kiv_IntVectorReserve(Kiv_IntVector *v, int count) { IntVec::reserve(v, count); }
void Kiv_IntVectorFill(Kiv_IntVector *v, Kiv_IntValueType value) { IntVec::fill(v, value); }
void Kiv_IntVectorFillConsecutive(Kiv_IntVector *v, Kiv_IntValueType first) { IntVec::fillConsecutive(v, first); }
Kiv_IntValueType Kiv_IntVectorFetch(const Kiv_IntVector *v, int index) { return IntVec::fetch(v, index); }
void Kiv_IntVectorStore(Kiv_IntVector *v, int index, Kiv_IntValueType value) { IntVec::store(v, index, value); }
Kiv_IntValueType Kiv_IntVectorFront(const Kiv_IntVector *v) { return IntVec::front(v); }
Kiv_IntValueType Kiv_IntVectorBack(const Kiv_IntVector *v) { return IntVec::back(v); }
Kiv_IntVectorIter Kiv_IntVectorPushBack(Kiv_IntVector *v, Kiv_IntValueType value) { return IntVec::pushBack(v, value); }
void Kiv_IntVectorPopBack(Kiv_IntVector *v) { IntVec::popBack(v); }
void Kiv_IntVectorExchange(Kiv_IntVector *v, int a, int b) { IntVec::exchange(v, a, b); }
Kiv_IntVectorIter Kiv_IntVectorFind(const Kiv_IntVector *v, Kiv_IntValueType value) { return IntVec::find(v, value); }
int Kiv_IntVectorIndexOf(const Kiv_IntVector *v, Kiv_IntValueType value) { return IntVec::indexOf(v, value); }
int Kiv_IntVectorOffsetOf(const Kiv_IntVector *v, Kiv_IntVectorIter iter) { return IntVec::offsetOf(v, iter); }
int Kiv_IntVectorEqual(const Kiv_IntVector *v1, const Kiv_IntVector *v2) { return IntVec::equal(v1, v2); }
void Kiv_IntVectorSort(Kiv_IntVector *v) { IntVec::sort(v); }

Kiv_IntVectorIter Kiv_IntVectorErase(Kiv_IntVector *v, Kiv_IntVectorIter first, Kiv_IntVectorIter last)
{
    return IntVec::erase(v, first, last);
}

Kiv_IntVectorIter Kiv_IntVectorInsert(Kiv_IntVector *v, Kiv_IntVectorIter pos, int count, Kiv_IntValueType value)
{
    return IntVec::insert(v, pos, count, value);
}

Kiv_IntVectorIter Kiv_IntVectorCopy(Kiv_IntVectorIter first, Kiv_IntVectorIter last, Kiv_IntVector *dest,
                                    Kiv_IntVectorIter destPos)
{
    return IntVec::copy(first, last, dest, destPos);
}

int Kiv_IntVectorSetAdd(Kiv_IntVector *v, Kiv_IntValueType value) { return IntVec::setAdd(v, value); }
int Kiv_IntVectorSubsetOf(const Kiv_IntVector *v1, const Kiv_IntVector *v2) { return IntVec::subsetOf(v1, v2); }
int Kiv_IntVectorContainsAny(const Kiv_IntVector *v1, const Kiv_IntVector *v2) { return IntVec::containsAny(v1, v2); }

Kiv_IntVector *Kiv_IntVectorMinus(const Kiv_IntVector *v1, const Kiv_IntVector *v2)
{
    return IntVec::select(v1, v2, false);
}

Kiv_IntVector *Kiv_IntVectorIntersect(const Kiv_IntVector *v1, const Kiv_IntVector *v2)
{
    return IntVec::select(v1, v2, true);
}

Kiv_IntVector *Kiv_IntVectorBooleanMap(const Kiv_IntVector *v, int size) { return IntVec::booleanMap(v, size); }
// Sorts v in place as a side effect, which is why v is not const here.
Kiv_IntVector *Kiv_IntVectorSetComplement(Kiv_IntVector *v, int size) { return IntVec::setComplement(v, size); }
const char *Kiv_IntVectorPrint(const Kiv_IntVector *v, Kiv_IntVectorIter start) { return IntVec::print(v, start); }

// --- Pointer vector --------------------------------------------------------

Kiv_PtrVector *Kiv_PtrVectorNew(int capacity) { return PtrVec::newEmpty(capacity); }
void Kiv_PtrVectorDelete(Kiv_PtrVector *v) { PtrVec::destroy(v); }
Kiv_PtrVector *Kiv_PtrVectorDup(const Kiv_PtrVector *v) { return PtrVec::dup(v); }
void Kiv_PtrVectorReserve(Kiv_PtrVector *v, int count) { PtrVec::reserve(v, count); }
void Kiv_PtrVectorFill(Kiv_PtrVector *v, Kiv_PtrValueType value) { PtrVec::fill(v, value); }
Kiv_PtrValueType Kiv_PtrVectorFetch(const Kiv_PtrVector *v, int index) { return PtrVec::fetch(v, index); }
void Kiv_PtrVectorStore(Kiv_PtrVector *v, int index, Kiv_PtrValueType value) { PtrVec::store(v, index, value); }
Kiv_PtrValueType Kiv_PtrVectorFront(const Kiv_PtrVector *v) { return PtrVec::front(v); }
Kiv_PtrValueType Kiv_PtrVectorBack(const Kiv_PtrVector *v) { return PtrVec::back(v); }
Kiv_PtrVectorIter Kiv_PtrVectorPushBack(Kiv_PtrVector *v, Kiv_PtrValueType value) { return PtrVec::pushBack(v, value); }
void Kiv_PtrVectorPopBack(Kiv_PtrVector *v) { PtrVec::popBack(v); }
Kiv_PtrVectorIter Kiv_PtrVectorFind(const Kiv_PtrVector *v, Kiv_PtrValueType value) { return PtrVec::find(v, value); }
int Kiv_PtrVectorEqual(const Kiv_PtrVector *v1, const Kiv_PtrVector *v2) { return PtrVec::equal(v1, v2); }
void Kiv_PtrVectorSort(Kiv_PtrVector *v) { PtrVec::sort(v); }

Kiv_PtrVectorIter Kiv_PtrVectorErase(Kiv_PtrVector *v, Kiv_PtrVectorIter first, Kiv_PtrVectorIter last)
{
    return PtrVec::erase(v, first, last);
}

Kiv_PtrVectorIter Kiv_PtrVectorInsert(Kiv_PtrVector *v, Kiv_PtrVectorIter pos, int count, Kiv_PtrValueType value)
{
    return PtrVec::insert(v, pos, count, value);
}

Kiv_PtrVectorIter Kiv_PtrVectorCopy(Kiv_PtrVectorIter first, Kiv_PtrVectorIter last, Kiv_PtrVector *dest,
                                    Kiv_PtrVectorIter destPos)
{
    return PtrVec::copy(first, last, dest, destPos);
}

int Kiv_PtrVectorSetAdd(Kiv_PtrVector *v, Kiv_PtrValueType value) { return PtrVec::setAdd(v, value); }
int Kiv_PtrVectorSubsetOf(const Kiv_PtrVector *v1, const Kiv_PtrVector *v2) { return PtrVec::subsetOf(v1, v2); }
const char *Kiv_PtrVectorPrint(const Kiv_PtrVector *v, Kiv_PtrVectorIter start) { return PtrVec::print(v, start); }

} // extern "C"

namespace kiv {

// Makes a vector of `size` elements, but reports storage that cannot be reserved with a null
// result, so callers must check it.
Kiv_IntVector *intVectorTryNew(int size)
{
    // Starts without room for elements so that the requested size goes through tryReserve; the
    // owner disposes of the record on the early return.
    OwnedIntVector v(Kiv_IntVectorNewEmpty(0));
    if (!VectorStorage<Kiv_IntVector>::tryReserve(v.get(), size)) {
        return nullptr;
    }
    // Marks the slots as elements without assigning them values here, so the caller should write
    // each one before reading it.
    v->finish = v->start + size;
    return v.release();
}

} // namespace kiv

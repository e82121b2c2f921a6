// Memory and ownership for the library's sources: the counted record
// allocator, an allocator adaptor for standard containers and the scratch
// vector built on it, and guards that pair Tcl reference counts, dynamic
// strings and the library's own records on every exit path.
#ifndef KIV_MEMORY_H
#define KIV_MEMORY_H

#include <tcl.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

extern "C" {
// Number of blocks allocated through kiv::alloc and not yet freed, over the
// whole process. Diagnostics only: tests use it to show that dropping values
// releases every record the library made.
long Kiv_LiveAllocations(void);
}

namespace kiv {

// All library records and their storage go through these, so that the live
// count above stays exact. Blocks come from the Tcl allocator.
void *alloc(size_t bytes);
void *realloc(void *block, size_t bytes);
void free(void *block);

template <class T>
T *allocArray(size_t count) { return static_cast<T *>(alloc(sizeof(T) * (count ? count : 1))); }

// As alloc and realloc, but NULL when the block cannot be had (the old block
// then stays as it was): for the large blocks whose size a script chooses,
// so that running out of memory is reported rather than fatal.
void *tryAlloc(size_t bytes);
void *tryRealloc(void *block, size_t bytes);

// For tests of the paths that running out of memory takes: after `count`
// more successful tryAlloc and tryRealloc calls, every later one fails; a
// negative count (the default) ends the failures.
void failAttemptsAfter(long count);

// Room for `count` elements of T, or NULL; a count whose size in bytes does
// not fit is refused too.
template <class T>
T *tryAllocArray(size_t count)
{
    if (count > static_cast<size_t>(-1) / sizeof(T)) {
        return nullptr;
    }
    return static_cast<T *>(tryAlloc(sizeof(T) * (count ? count : 1)));
}

// A fixed-size scratch array of plain elements, released on every exit;
// empty until allocate() succeeds.
template <class T>
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { kiv::free(data_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Room for `count` elements, the old ones dropped and the new ones not
    // set; false (the buffer then empty) if the block cannot be had.
    bool allocate(size_t count)
    {
        kiv::free(data_);
        size_ = 0;
        data_ = tryAllocArray<T>(count);
        if (data_ == nullptr) {
            return false;
        }
        size_ = count;
        return true;
    }
    // The same with every element set to `fill`.
    bool allocate(size_t count, T fill)
    {
        if (!allocate(count)) {
            return false;
        }
        std::fill(data_, data_ + count, fill);
        return true;
    }
    void swap(Buffer &other)
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
    T *data() const { return data_; }
    size_t size() const { return size_; }
    T &operator[](size_t i) const { return data_[i]; }
    T *begin() const { return data_; }
    T *end() const { return data_ + size_; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
};

// Lets a standard container draw its storage from the counted Tcl allocator.
template <class T>
struct TclAllocator {
    using value_type = T;
    TclAllocator() = default;
    template <class U>
    TclAllocator(const TclAllocator<U> &) {}
    T *allocate(size_t n) { return allocArray<T>(n); }
    void deallocate(T *p, size_t) { kiv::free(p); }
    template <class U>
    bool operator==(const TclAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const TclAllocator<U> &) const { return false; }
};

// A standard vector on the counted allocator, for an operation's scratch.
template <class T>
using Scratch = std::vector<T, TclAllocator<T>>;

// Holds one reference to a Tcl object for the guard's lifetime.
class ObjRef {
public:
    explicit ObjRef(Tcl_Obj *obj = nullptr) : obj_(obj) { if (obj_) Tcl_IncrRefCount(obj_); }
    ~ObjRef() { if (obj_) Tcl_DecrRefCount(obj_); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *get() const { return obj_; }
    // Gives the reference up without dropping it: the caller now owns it.
    Tcl_Obj *release() { Tcl_Obj *o = obj_; obj_ = nullptr; return o; }
    void reset(Tcl_Obj *obj) {
        if (obj) Tcl_IncrRefCount(obj);
        if (obj_) Tcl_DecrRefCount(obj_);
        obj_ = obj;
    }
private:
    Tcl_Obj *obj_;
};

// Owns a record that no holder has taken yet (a relation or tuple under
// construction, a scratch vector): released through `Release` on every exit
// unless handed on with release(). The aliases for each record stand next to
// its declarations.
template <class T, void (*Release)(T *)>
class Owned {
public:
    explicit Owned(T *record = nullptr) : record_(record) {}
    ~Owned() { reset(nullptr); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *get() const { return record_; }
    T *operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    // Gives the record up without releasing it: the caller now owns it.
    T *release()
    {
        T *r = record_;
        record_ = nullptr;
        return r;
    }
    // Releases the record held so far, unless it is `record` itself.
    void reset(T *record = nullptr)
    {
        if (record_ != nullptr && record_ != record) {
            Release(record_);
        }
        record_ = record;
    }

private:
    T *record_;
};

// Holds one holder's reference to a reference-counted record (a tuple, a
// heading) for the guard's lifetime: the reference is taken by raising the
// record's refCount on the way in, and dropped as an owned record is
// released, through `Unreference`, which deletes the record when no holder
// is left.
template <class T, void (*Unreference)(T *)>
class Held : public Owned<T, Unreference> {
public:
    explicit Held(T *record = nullptr) : Owned<T, Unreference>(take(record)) {}
    // The new reference is taken before the old one is dropped.
    void reset(T *record)
    {
        if (record != this->get()) {
            Owned<T, Unreference>::reset(take(record));
        }
    }

private:
    static T *take(T *record)
    {
        if (record != nullptr) {
            ++record->refCount;
        }
        return record;
    }
};

// A Tcl dynamic string released on every exit.
class DString {
public:
    DString() { Tcl_DStringInit(&ds_); }
    ~DString() { Tcl_DStringFree(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    Tcl_DString *get() { return &ds_; }
    const char *value() { return Tcl_DStringValue(&ds_); }
    int length() { return Tcl_DStringLength(&ds_); }
    void append(const char *s, int len = -1) { Tcl_DStringAppend(&ds_, s, len); }
private:
    Tcl_DString ds_;
};

} // namespace kiv

#endif

// C++ support shared by the library's sources: the counted record allocator,
// an allocator adaptor for standard containers, and guards that pair Tcl
// reference counts and dynamic strings on every exit path.
#ifndef KIV_SUPPORT_H
#define KIV_SUPPORT_H

#include <tcl.h>

#include <cstddef>
#include <new>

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

/*
 * Tcl lists read in place: a list nested in another is split from the outer
 * one's text, without the copy of the rest of the text that a Tcl object per
 * element costs, so that reading nested headings and values is linear in
 * their length however deep they nest.
 */
#ifndef KIV_LISTSCAN_H
#define KIV_LISTSCAN_H

#include <tcl.h>

#include "kiv_memory.h"

namespace kiv {

// A text that lists are split from, and the table that finds the brace
// closing any opening brace of it in constant time. The table is built in
// one pass on first use and serves every braced word of the text, nested
// ones included: the content of a braced word is the text itself.
class ListText {
public:
    ListText() = default;
    ~ListText();
    ListText(const ListText &) = delete;
    ListText &operator=(const ListText &) = delete;

    // The text must outlive this.
    void reset(const char *bytes, int length);
    // The brace that closes the unescaped opening brace at `open`, or NULL
    // if none does.
    const char *closeOf(const char *open);

private:
    const char *bytes_ = nullptr;
    int length_ = 0;
    int *close_ = nullptr;
};

/*
 * A list, or one of its elements: a Tcl object, or a word of a ListText
 * that reads as its own characters (a braced word's content, a quoted or
 * plain word without backslashes). Readers that want a C string see the
 * characters up to a first NUL, as Tcl_GetString's readers would.
 */
struct ListItem {
    // Plain fields, so that the items of a split cost nothing to set up.
    Tcl_Obj *obj;
    ListText *text;
    const char *first;
    const char *last;
    bool reused;

    // The object is the caller's, and must outlive the item.
    static ListItem of(Tcl_Obj *obj) { return ListItem{obj, nullptr, nullptr, nullptr, false}; }
    // An argument that may come again (a literal, a variable's value): if
    // it is a short string that others hold too, Tcl splits it and keeps
    // the list on it (and so on, for the elements), and the next use finds
    // its elements made. Long text is read in place all the same, so that
    // nested levels are not copied.
    static ListItem reusedArg(Tcl_Obj *obj)
    {
        ListItem item = of(obj);
        item.reused = true;
        return item;
    }
    // The characters; for an object, its string form.
    const char *chars(int *length) const
    {
        if (obj == nullptr) {
            *length = static_cast<int>(last - first);
            return first;
        }
        if (obj->bytes != nullptr) {
            *length = obj->length;
            return obj->bytes;
        }
        return Tcl_GetStringFromObj(obj, length);
    }
    // Whether the item, read as a C string, equals `s`.
    bool is(const char *s) const
    {
        int length;
        const char *p = chars(&length);
        return sameCString(p, length, s);
    }
    // Whether the `length` characters at `p`, read as a C string, equal `s`.
    static bool sameCString(const char *p, int length, const char *s)
    {
        for (int i = 0; i < length; ++i, ++s) {
            if (p[i] != *s) {
                return false;
            }
            if (*s == '\0') {
                return true;
            }
        }
        return *s == '\0';
    }
};

// The elements of a list, each alive as long as this is.
class ListItems {
public:
    ListItems() = default;
    ~ListItems();
    ListItems(const ListItems &) = delete;
    ListItems &operator=(const ListItems &) = delete;

    // Splits the list as Tcl_ListObjGetElements would, giving the same
    // elements; the list's object keeps its representation, but for the
    // list form that a short reused string gets. TCL_ERROR with Tcl's own
    // message in interp (when given) if it is not a list. Call once.
    int split(Tcl_Interp *interp, const ListItem &list);
    // For a command's argument, as ListItem::reusedArg.
    int split(Tcl_Interp *interp, Tcl_Obj *list) { return split(interp, ListItem::reusedArg(list)); }
    int size() const { return count_; }
    const ListItem &operator[](int i) const { return items_[i]; }

private:
    int splitText(Tcl_Interp *interp, ListText *text, const char *first, const char *last);
    int splitByTcl(Tcl_Interp *interp, Tcl_Obj *list, bool reused);
    bool addSubstituted(const char *first, const char *last);
    void add(const ListItem &item);
    void clear();

    static constexpr int inlineCount = 8;
    ListItem inline_[inlineCount];
    ListItem *items_ = inline_;
    int count_ = 0;
    int capacity_ = inlineCount;
    ListText ownText_; // the text of a list given as an object
    ObjRef ownObj_;    // that object
};

// The item as a Tcl object (the object itself, or a new one holding its
// characters), held for the guard's lifetime.
class ItemObj {
public:
    explicit ItemObj(const ListItem &item);
    ItemObj(const ItemObj &) = delete;
    ItemObj &operator=(const ItemObj &) = delete;
    Tcl_Obj *get() const { return ref_.get(); }

private:
    ObjRef ref_;
};

// The item as a NUL-terminated string.
class ItemString {
public:
    explicit ItemString(const ListItem &item);
    ItemString(const ItemString &) = delete;
    ItemString &operator=(const ItemString &) = delete;
    const char *get() { return item_.obj != nullptr ? Tcl_GetString(item_.obj) : copy_.value(); }

private:
    const ListItem &item_;
    DString copy_;
};

// An object for a value read from the item: the item's own object, else a
// new string object (reference count 0).
Tcl_Obj *itemValue(const ListItem &item);

} // namespace kiv

#endif

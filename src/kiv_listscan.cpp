// Tcl lists split over ranges of one text. Words that read as their own
// characters stay ranges; a word that needs backslash substitution is
// handed to Tcl alone, and a list that is not well formed is handed to Tcl
// whole, so that values and error messages are always Tcl's own.
#include "kiv_listscan.h"

#include <cstring>

namespace {

const Tcl_ObjType *tclListType()
{
    static const Tcl_ObjType *const type = Tcl_GetObjType("list");
    return type;
}

// The blanks that separate list elements.
inline bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Past the backslash sequence at `p`, as far as telling where a word ends
// needs: a backslash-newline takes the blanks and tabs after it along.
const char *escapeEnd(const char *p, const char *last)
{
    if (p + 1 >= last) {
        return last;
    }
    if (p[1] != '\n') {
        return p + 2;
    }
    for (p += 2; p < last && (*p == ' ' || *p == '\t'); ++p) {
    }
    return p;
}

} // namespace

namespace kiv {

ListText::~ListText()
{
    if (close_ != nullptr) {
        kiv::free(close_);
    }
}

void ListText::reset(const char *bytes, int length)
{
    bytes_ = bytes;
    length_ = length;
}

/*
 * The brace matching an opening brace depends only on the text after it
 * (a backslash hides the character after it), so one pass over the whole
 * text answers for every word. While a brace waits for its match, its entry
 * links to the brace below it on the stack.
 */
const char *ListText::closeOf(const char *open)
{
    if (close_ == nullptr) {
        close_ = allocArray<int>(static_cast<size_t>(length_));
        std::memset(close_, 0xff, sizeof(int) * static_cast<size_t>(length_));
        int top = -1;
        for (int i = 0; i < length_; ++i) {
            char c = bytes_[i];
            if (c == '\\') {
                ++i;
            } else if (c == '{') {
                close_[i] = top;
                top = i;
            } else if (c == '}' && top >= 0) {
                int below = close_[top];
                close_[top] = i;
                top = below;
            }
        }
        while (top >= 0) {
            int below = close_[top];
            close_[top] = -1;
            top = below;
        }
    }
    int close = close_[open - bytes_];
    return close >= 0 ? bytes_ + close : nullptr;
}

ListItems::~ListItems()
{
    clear();
    if (items_ != inline_) {
        kiv::free(items_);
    }
}

void ListItems::clear()
{
    // Only object items hold a reference.
    for (int i = 0; i < count_; ++i) {
        if (items_[i].obj != nullptr) {
            Tcl_DecrRefCount(items_[i].obj);
        }
    }
    count_ = 0;
}

void ListItems::add(const ListItem &item)
{
    if (count_ == capacity_) {
        ListItem *grown = allocArray<ListItem>(2 * static_cast<size_t>(capacity_));
        std::memcpy(static_cast<void *>(grown), items_, sizeof(ListItem) * static_cast<size_t>(count_));
        if (items_ != inline_) {
            kiv::free(items_);
        }
        items_ = grown;
        capacity_ *= 2;
    }
    items_[count_++] = item;
}

int ListItems::split(Tcl_Interp *interp, const ListItem &list)
{
    if (list.obj == nullptr) {
        return splitText(interp, list.text, list.first, list.last);
    }
    // Tcl has split a list object already; reading its string again would
    // make new element objects where the list holds its own.
    if (list.obj->typePtr == tclListType()) {
        return splitByTcl(interp, list.obj, list.reused);
    }
    int length;
    const char *bytes = Tcl_GetStringFromObj(list.obj, &length);
    // Short enough for the copies of its nested levels to cost little.
    constexpr int keptListLength = 256;
    if (list.reused && list.obj->typePtr == nullptr && list.obj->refCount > 1 && length <= keptListLength) {
        return splitByTcl(interp, list.obj, true);
    }
    ownObj_.reset(list.obj);
    ownText_.reset(bytes, length);
    return splitText(interp, &ownText_, bytes, bytes + length);
}

// The elements of a list that may come again may come again too.
int ListItems::splitByTcl(Tcl_Interp *interp, Tcl_Obj *list, bool reused)
{
    clear();
    int count;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, list, &count, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < count; ++i) {
        Tcl_IncrRefCount(elems[i]);
        add(ListItem{elems[i], nullptr, nullptr, nullptr, reused});
    }
    return TCL_OK;
}

// Tcl substitutes the word alone, as the one element of a list of its
// characters; false if Tcl does not read it so.
bool ListItems::addSubstituted(const char *first, const char *last)
{
    ObjRef word(Tcl_NewStringObj(first, static_cast<int>(last - first)));
    int count;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(nullptr, word.get(), &count, &elems) != TCL_OK || count != 1) {
        return false;
    }
    Tcl_IncrRefCount(elems[0]);
    add(ListItem::of(elems[0]));
    return true;
}

int ListItems::splitText(Tcl_Interp *interp, ListText *text, const char *first, const char *last)
{
    auto byTcl = [&] {
        ObjRef copy(Tcl_NewStringObj(first, static_cast<int>(last - first)));
        return splitByTcl(interp, copy.get(), false);
    };
    auto endsWord = [&](const char *p) { return p == last || isSpace(*p); };
    const char *p = first;
    for (;;) {
        while (p < last && isSpace(*p)) {
            ++p;
        }
        if (p == last) {
            return TCL_OK;
        }
        if (*p == '{') {
            const char *close = text->closeOf(p);
            if (close == nullptr || close >= last || !endsWord(close + 1)) {
                return byTcl();
            }
            add(ListItem{nullptr, text, p + 1, close, false});
            p = close + 1;
            continue;
        }
        bool quoted = *p == '"';
        bool substituted = false;
        const char *q = quoted ? p + 1 : p;
        while (q < last && (quoted ? *q != '"' : !isSpace(*q))) {
            if (*q == '\\') {
                substituted = true;
                q = escapeEnd(q, last);
            } else {
                ++q;
            }
        }
        if (quoted) {
            if (q == last || !endsWord(q + 1)) {
                return byTcl();
            }
            ++q;
        }
        if (!substituted) {
            add(quoted ? ListItem{nullptr, text, p + 1, q - 1, false} : ListItem{nullptr, text, p, q, false});
        } else if (!addSubstituted(p, q)) {
            return byTcl();
        }
        p = q;
    }
}

ItemObj::ItemObj(const ListItem &item) : ref_(itemValue(item)) {}

ItemString::ItemString(const ListItem &item) : item_(item)
{
    if (item.obj == nullptr) {
        copy_.append(item.first, static_cast<int>(item.last - item.first));
    }
}

Tcl_Obj *itemValue(const ListItem &item)
{
    if (item.obj != nullptr) {
        return item.obj;
    }
    return Tcl_NewStringObj(item.first, static_cast<int>(item.last - item.first));
}

} // namespace kiv

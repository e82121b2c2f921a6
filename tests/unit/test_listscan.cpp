// Lists read in place: the same elements, or the same error, as Tcl's own
// list parser gives for the same characters, at the top of a text and for
// lists nested in it.
#include <gtest/gtest.h>

#include <tcl.h>

#include <string>
#include <vector>

#include "kiv_listscan.h"
#include "kiv_memory.h"

#include "kiv_test_support.h"

namespace {

class ListScanTest : public kivtest::InterpTest {
protected:
    // What Tcl makes of the characters: the elements, or "error: <message>".
    std::vector<std::string> tclSplit(const std::string &text)
    {
        kiv::ObjRef list(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
        int count;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, list.get(), &count, &elems) != TCL_OK) {
            return {"error: " + result()};
        }
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            int length;
            const char *chars = Tcl_GetStringFromObj(elems[i], &length);
            out.emplace_back(chars, static_cast<size_t>(length));
        }
        return out;
    }

    // Splits the item and compares with Tcl, then does the same for each
    // element, `levels` deep; adds a line per difference to `broken`.
    void compare(const kiv::ListItem &item, int levels, std::vector<std::string> &broken)
    {
        int length;
        const char *chars = item.chars(&length);
        std::string text(chars, static_cast<size_t>(length));
        std::vector<std::string> expected = tclSplit(text);
        kiv::ListItems items;
        std::vector<std::string> got;
        if (items.split(interp, item) != TCL_OK) {
            got.push_back("error: " + result());
        } else {
            for (int i = 0; i < items.size(); ++i) {
                const char *elem = items[i].chars(&length);
                got.emplace_back(elem, static_cast<size_t>(length));
            }
        }
        if (got != expected) {
            broken.push_back(text);
            return;
        }
        for (int i = 0; levels > 0 && i < items.size(); ++i) {
            compare(items[i], levels - 1, broken);
        }
    }
};

TEST_F(ListScanTest, SplitsAsTclDoesAtEveryLevel)
{
    const std::vector<std::string> texts = {
        "", " \t\n ", "a b c", "{a b} c", "{a {b {c d}} e} f", "a{b c", "a}b c", "a\"b c",
        "\"a b\" c", "\"a{b\" {c}", "\"{a b} c\" d", "{a}b", "\"a\"b", "{a", "\"a", "{a} {b",
        "a\\ b c", "a\\\n \t b", "a\\\n\vb", "\"a\\\"b\" c", "{a\\}b} c", "{a\\{b} c", "{\\}",
        "\\{a b\\}", "a\\", "{a\\", "x\t\n\r\f\vy", "{a b}\t{c d}\n", "{{{{}}}}", "{}{}", "{} {}",
        "\"\"", "\"\" x", "a\\x41 \\u00e9b", "{a \"b} c\"}", "{a {\"b} c}", "{a {b \\{c} d}",
        "{a {b {c} d}x}", "{a \"b c\" {d \"e}}", "\\\\\\\\ {\\\\}", "\"a {b\" \"c} d\"",
        std::string("a\0b {c\0d} \"e\0\"", 15),
    };
    std::vector<std::string> broken;
    for (const std::string &text : texts) {
        kiv::ObjRef obj(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
        compare(kiv::ListItem::of(obj.get()), 3, broken);
    }
    EXPECT_EQ(broken, std::vector<std::string>{});
}

// Reading a string's text leaves the object as it was; a short string that
// others hold is left with Tcl's list form for its next use.
TEST_F(ListScanTest, ObjectsKeepTheirFormButForShortReusedStrings)
{
    kiv::ObjRef once(Tcl_NewStringObj("a {b c}", -1));
    kiv::ObjRef shared(Tcl_NewStringObj("a {b c}", -1));
    kiv::ObjRef other(shared.get());
    {
        kiv::ListItems fromOnce, fromShared, fromArg;
        ASSERT_EQ(fromOnce.split(interp, kiv::ListItem::reusedArg(once.get())), TCL_OK);
        ASSERT_EQ(fromShared.split(interp, kiv::ListItem::of(shared.get())), TCL_OK);
        EXPECT_EQ(once.get()->typePtr, nullptr);
        EXPECT_EQ(shared.get()->typePtr, nullptr);
        ASSERT_EQ(fromArg.split(interp, kiv::ListItem::reusedArg(shared.get())), TCL_OK);
    }
    EXPECT_EQ(shared.get()->typePtr, Tcl_GetObjType("list"));
}

} // namespace

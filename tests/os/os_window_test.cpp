// Windows, message boxes, right-to-left rules and the small window helpers, read back from real
// windows under Xvfb.
#include <gtest/gtest.h>

#include "base/utf8_buf.h"
#include "os/os_window.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_window_test {

namespace {

// The union of WS_EX_LAYOUTRTL, WS_EX_RTLREADING, WS_EX_RIGHT and WS_EX_LEFTSCROLLBAR, the four
// bits that edit_ex spells out further down.
constexpr DWORD rtl_ex_mask = 0x00407000;

TEST(OsWindow, ChildOfMirroredParentLosesInheritedMirroring)
{
    TestWindow parent(WS_EX_LAYOUTRTL);
    ASSERT_TRUE(GetWindowLongW(parent.get(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // Made with the plain Windows call as a control: it proves that the inheritance really takes
    // place here, so the check on the next child cannot pass by accident.
    HWND inherited = CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, parent.get(), nullptr,
                                     os_instance, nullptr);
    // Without the clearing rule the child would carry the parent's mirroring.
    EXPECT_TRUE(GetWindowLongW(inherited, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);

    HWND child = os_create_window(0, "Static", "", WS_CHILD, 0, 0, 10, 10, parent.get(), nullptr, os_instance,
                                  nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetWindowLongW(child, GWL_EXSTYLE) & rtl_ex_mask, 0);

    // Clearing applies only to mirroring that the caller didn't ask for; a style passed explicitly
    // has to survive.
    HWND asked = os_create_window(WS_EX_LAYOUTRTL, "Static", "", WS_CHILD, 0, 0, 10, 10, parent.get(),
                                  nullptr, os_instance, nullptr);
    EXPECT_TRUE(GetWindowLongW(asked, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
}

TEST(OsWindow, Create96ScalesPositionAndSizeByDpi)
{
    struct Case {
        int dpi;
        RECT expected;
    };
    // Scaling is by dpi / 96 and fractions are dropped. At 120 the left edge 10 becomes 12.5 and
    // ends as 12, and the bottom edge 43 becomes 53.75 and ends as 53. At 144 the bottom edge is
    // 64.5 and ends as 64.
    const Case cases[] = {{96, {10, 20, 110, 43}}, {120, {12, 25, 137, 53}}, {144, {15, 30, 165, 64}}};
    TestWindow parent;
    for (const Case &c : cases) {
        // The DPI holds for one pass of the loop, so the child has to be created and measured
        // while this object lives.
        ScopedDpi dpi(c.dpi);
        HWND child = os_create_window_96(0, "Static", "", WS_CHILD, 10, 20, 100, 23, parent.get(), nullptr,
                                         os_instance, nullptr);
        RECT rect = rect_in_parent(child);
        EXPECT_EQ(rect.left, c.expected.left) << c.dpi;
        EXPECT_EQ(rect.top, c.expected.top) << c.dpi;
        EXPECT_EQ(rect.right, c.expected.right) << c.dpi;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.dpi;
        DestroyWindow(child);
    }
}

TEST(OsWindow, Create96MirrorsInRightToLeftInterface)
{
    TestWindow parent;
    ScopedUiStrings strings({}, true);
    // Neither the parent nor the style argument asks for mirroring, so the bit can only come from
    // the interface direction set above.
    HWND child = os_create_window_96(0, "Static", "", WS_CHILD, 0, 0, 10, 10, parent.get(), nullptr,
                                     os_instance, nullptr);
    EXPECT_TRUE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
}

TEST(OsWindow, RegisteringAClassTwiceKeepsTheFirst)
{
    ui_test_start_up();
    os_register_class(0, "CorvenlakeTwice", DefWindowProcW, nullptr, nullptr, nullptr);
    // The second call differs in its style only, so a style of 0 read back below shows that it
    // changed nothing.
    os_register_class(CS_DBLCLKS, "CorvenlakeTwice", DefWindowProcW, nullptr, nullptr, nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExW(os_instance, L"CorvenlakeTwice", &wc));
    EXPECT_EQ(wc.style, 0u);
    // No brush was passed, so this is the default. A class names a system colour as its index plus
    // one, which keeps index 0 apart from a null brush.
    EXPECT_EQ(wc.hbrBackground, (HBRUSH)(COLOR_BTNFACE + 1));
}

TEST(OsWindow, TextRoundTripsAsUtf8)
{
    TestWindow window;
    // Covers both hard lengths: the accented letter takes two bytes in UTF-8 and one UTF-16 unit,
    // the last character four bytes and a surrogate pair.
    os_window_set_text(window.get(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(window.get(), &text);
    EXPECT_STREQ(text.buf, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // The buffer still holds the longer text, so this also checks that reading an empty title
    // replaces the old content instead of leaving or extending it.
    os_window_set_text(window.get(), "");
    os_window_get_text(window.get(), &text);
    EXPECT_STREQ(text.buf, "");
    utf8_buf_kill(&text);
}

TEST(OsWindow, ChangeStyleKeepsBitsOutsideTheMask)
{
    TestWindow window;
    DWORD before = os_window_get_style(window.get());
    // The second argument is the mask of bits that may change and the third their new values: the
    // maximize box is in the mask but not in the values, so it must end up cleared.
    os_window_change_style(window.get(), WS_MAXIMIZEBOX | WS_MINIMIZEBOX, WS_MINIMIZEBOX);
    DWORD after = os_window_get_style(window.get());
    EXPECT_EQ(after & ~(DWORD)(WS_MAXIMIZEBOX | WS_MINIMIZEBOX),
              before & ~(DWORD)(WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
    EXPECT_EQ(after & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX), (DWORD)WS_MINIMIZEBOX);
}

TEST(OsWindow, ForceLtrClearsOnlyInRightToLeftInterface)
{
    TestWindow parent;
    const DWORD edit_ex = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR;
    for (bool rtl : {false, true}) {
        ScopedUiStrings strings({}, rtl);
        HWND edit = CreateWindowExW(edit_ex, L"Edit", L"", WS_CHILD | ES_RIGHT, 0, 0, 50, 20, parent.get(),
                                    nullptr, os_instance, nullptr);
        HWND combo = CreateWindowExW(WS_EX_LAYOUTRTL | WS_EX_RIGHT, L"ComboBox", L"", WS_CHILD | CBS_DROPDOWN,
                                     0, 30, 80, 100, parent.get(), nullptr, os_instance, nullptr);
        // The edit and the list inside a combo box are windows of their own, reachable through
        // this message. cbSize must be set before the call.
        COMBOBOXINFO info = {};
        info.cbSize = sizeof(info);
        ASSERT_TRUE(SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, (LPARAM)&info));
        ASSERT_NE(info.hwndItem, nullptr);
        // The bits are forced on after creation, so the inner windows start with all of them
        // whatever the combo box passed on. Otherwise a cleared bit might just never have been
        // set.
        SetWindowLongW(info.hwndItem, GWL_EXSTYLE, GetWindowLongW(info.hwndItem, GWL_EXSTYLE) | edit_ex);
        SetWindowLongW(info.hwndItem, GWL_STYLE, GetWindowLongW(info.hwndItem, GWL_STYLE) | ES_RIGHT);
        SetWindowLongW(info.hwndList, GWL_EXSTYLE, GetWindowLongW(info.hwndList, GWL_EXSTYLE) | rtl_ex_mask);

        os_edit_force_ltr(edit);
        os_combo_force_ltr(combo);

        DWORD edit_left = GetWindowLongW(edit, GWL_EXSTYLE) & edit_ex;
        DWORD inner_left = GetWindowLongW(info.hwndItem, GWL_EXSTYLE) & edit_ex;
        // In a left-to-right interface both calls must change nothing. The combo box shows just
        // the two bits it was created with, while its list keeps all four.
        if (!rtl) {
            EXPECT_EQ(edit_left, edit_ex);
            EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_RIGHT);
            EXPECT_EQ(GetWindowLongW(combo, GWL_EXSTYLE) & rtl_ex_mask,
                      (LONG)(WS_EX_LAYOUTRTL | WS_EX_RIGHT));
            EXPECT_EQ(GetWindowLongW(info.hwndList, GWL_EXSTYLE) & rtl_ex_mask, (LONG)rtl_ex_mask);
        } else {
            // An edit keeps its scroll bar side.
            EXPECT_EQ(edit_left, (DWORD)WS_EX_LEFTSCROLLBAR);
            EXPECT_EQ(inner_left, (DWORD)WS_EX_LEFTSCROLLBAR);
            EXPECT_FALSE(GetWindowLongW(edit, GWL_STYLE) & ES_RIGHT);
            EXPECT_FALSE(GetWindowLongW(info.hwndItem, GWL_STYLE) & ES_RIGHT);
            // Unlike the edits, the combo box itself and its list lose all four bits, the scroll
            // bar side included.
            EXPECT_EQ(GetWindowLongW(combo, GWL_EXSTYLE) & rtl_ex_mask, 0);
            EXPECT_EQ(GetWindowLongW(info.hwndList, GWL_EXSTYLE) & rtl_ex_mask, 0);
        }
        DestroyWindow(combo);
        DestroyWindow(edit);
    }
}

TEST(OsWindow, MessageInsidePopupOnlyFailsForClicksOutside)
{
    TestWindow popup(0, WS_POPUP | WS_VISIBLE);
    TestWindow other(0, WS_POPUP | WS_VISIBLE);
    // Places the popup at (100,100) to (300,200) on the screen, so the table's point (150,150)
    // lies inside it and (5,5) outside.
    SetWindowPos(popup.get(), nullptr, 100, 100, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    struct Case {
        UINT message;
        bool to_popup;
        POINT pt;
        int inside;
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, true, {5, 5}, 1},   // on the popup itself, wherever the point
        {WM_LBUTTONDOWN, false, {5, 5}, 0},  // another window, outside
        {WM_NCRBUTTONDOWN, false, {5, 5}, 0},
        {WM_MBUTTONDOWN, false, {150, 150}, 1},  // another window, but inside the popup's rectangle
        {WM_MOUSEMOVE, false, {5, 5}, 1},        // not a click
        {WM_LBUTTONUP, false, {5, 5}, 1},
    };
    // Only button presses, in the client or the non-client area, can count as outside. A move or a
    // button release is reported as inside even over the other window.
    for (const Case &c : cases) {
        MSG msg = {};
        msg.hwnd = c.to_popup ? popup.get() : other.get();
        msg.message = c.message;
        msg.pt = c.pt;
        EXPECT_EQ(os_window_msg_inside(popup.get(), &msg), c.inside) << std::hex << c.message;
    }
}

TEST(OsWindow, RelationsStopAtPopups)
{
    TestWindow top;
    HWND child =
        CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 5, 5, top.get(), nullptr, os_instance, nullptr);
    HWND grandchild =
        CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 5, 5, child, nullptr, os_instance, nullptr);
    TestWindow owned_popup(0, WS_POPUP);
    // For a popup this index sets the owner, not a parent, so the window stays top-level while
    // being tied to top.
    SetWindowLongPtrW(owned_popup.get(), GWLP_HWNDPARENT, (LONG_PTR)top.get());
    EXPECT_TRUE(os_window_is_descendant(top.get(), grandchild));
    // The ancestor comes first in the arguments. A window counts as its own descendant, but the
    // relation doesn't hold upwards, as the next check shows.
    EXPECT_TRUE(os_window_is_descendant(top.get(), top.get()));
    EXPECT_FALSE(os_window_is_descendant(child, top.get()));
    EXPECT_TRUE(os_window_is_in_same_popup(top.get(), grandchild));
    // The two functions part here: ownership is followed when looking for descendants, but an
    // owned popup begins a popup group of its own.
    EXPECT_TRUE(os_window_is_descendant(top.get(), owned_popup.get()));
    EXPECT_FALSE(os_window_is_in_same_popup(top.get(), owned_popup.get()));
}

TEST(OsWindow, RegionMirrorFlipsEveryRectangle)
{
    HRGN region = CreateRectRgn(10, 0, 30, 10);
    HRGN second = CreateRectRgn(60, 20, 90, 40);
    CombineRgn(region, region, second, RGN_OR);
    // Each x becomes 100 - x, which also swaps the left and right edges: 10 to 30 turns into 70 to
    // 90, and 60 to 90 into 10 to 40. Vertical positions stay the same.
    HRGN mirrored = os_region_mirror(region, 100);
    ASSERT_NE(mirrored, nullptr);
    HRGN expected = CreateRectRgn(70, 0, 90, 10);
    HRGN expected_second = CreateRectRgn(10, 20, 40, 40);
    CombineRgn(expected, expected, expected_second, RGN_OR);
    EXPECT_TRUE(EqualRgn(mirrored, expected));
    // The mirrored region is a handle separate from its source, so the caller has to delete both.
    for (HRGN r : {region, second, mirrored, expected, expected_second}) DeleteObject(r);
}

TEST(OsWindow, LocaleReadingDirection)
{
    struct Case {
        LCID locale;
        int rtl;
    };
    const Case cases[] = {{0x0409, 0}, {0x0407, 0}, {0x040D, 1}, {0x0401, 1}};
    for (const Case &c : cases) EXPECT_EQ(os_locale_is_rtl(c.locale), c.rtl) << std::hex << c.locale;
}

TEST(OsWindow, KeyboardWithLeftToRightLayoutsOnlyFindsNoPair)
{
    HKL ltr = nullptr;
    // A marker value that is never used as a layout; it shows below that the output for a
    // direction that was not found is left untouched.
    HKL rtl = (HKL)(intptr_t)0x1234;
    // Needs a system whose keyboard layouts all read left to right. The result is false because
    // only half of the pair exists, yet the half that was found is still stored.
    EXPECT_FALSE(os_keyboard_find_rtl_ltr(&ltr, &rtl));
    EXPECT_NE(ltr, nullptr);
    EXPECT_EQ(rtl, (HKL)(intptr_t)0x1234);
    EXPECT_FALSE(os_keyboard_find_rtl_ltr(nullptr, nullptr));
}

// What the message-box pointer last received.
struct BoxCall {
    HWND owner;
    // Held as copies, because the pointers passed to the box function need not stay valid once the
    // call has returned.
    std::wstring text, caption;
    UINT flags;
};
// Shared by the tests that install record_box; each call overwrites it, so it has to be read
// before the next box.
BoxCall last_box;

// Must keep the signature and calling convention of MessageBoxW, since it is called through that
// pointer. The IDNO it returns lets the test see that the answer reaches the caller unchanged.
int WINAPI record_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    last_box = {owner, text, caption, flags};
    return IDNO;
}

TEST(OsWindow, MessageBoxFormatsTextAndReadsRightToLeftWhenTheLanguageDoes)
{
    // Has to be in place before the first call, or a real box would open and block the test.
    EntryOverride box(os_message_box_proc, record_box);
    for (bool rtl : {false, true}) {
        ScopedUiStrings strings({}, rtl);
        // Only the text is a format string with arguments; the caption is passed on after
        // conversion from UTF-8 alone.
        EXPECT_EQ(os_message_box(nullptr, MB_YESNO | MB_ICONQUESTION, "Caption \xC3\xA9", "%d files in %s", 3,
                                 "C:\\x"),
                  IDNO);
        EXPECT_EQ(last_box.text, L"3 files in C:\\x");
        EXPECT_EQ(last_box.caption, L"Caption \u00E9");
        // Compares the full flag set, so a right-to-left interface may add MB_RTLREADING and
        // nothing else.
        EXPECT_EQ(last_box.flags, (UINT)(MB_YESNO | MB_ICONQUESTION | (rtl ? MB_RTLREADING : 0)));
    }
}

TEST(OsWindow, MessageBoxShowsARealBox)
{
    ui_test_start_up();
    // The box blocks this thread until it is answered, so the dismisser must exist before it
    // opens.
    ModalDismisser dismisser(GetCurrentProcessId(), IDOK);
    EXPECT_EQ(os_message_box(nullptr, MB_OKCANCEL, "Corvenlake test", "Real box %d", 7), IDOK);
    // Waits until the box has been recorded, so that reading element 0 below is valid.
    ASSERT_TRUE(dismisser.wait_for_boxes(1));
    EXPECT_EQ(dismisser.boxes()[0].caption, "Corvenlake test");
    EXPECT_EQ(dismisser.boxes()[0].text, "Real box 7");
}

}  // namespace

}  // namespace os_window_test

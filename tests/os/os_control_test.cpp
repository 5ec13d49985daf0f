// The control factory and the list-box, combo, header, status, tab and edit helpers, read back
// from real controls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/utf8_buf.h"
#include "os/os_control.h"
#include "os/os_menu.h"
#include "os/os_settings.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_control_test {

namespace {

// The styles every control in the factory table must have, whatever its kind.
constexpr DWORD base_style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// What the last window created on this thread asked for, seen by a CBT hook before the control
// adjusts its own styles (list boxes, combo boxes and tree views under Wine drop scroll-bar bits
// they do not need yet, and the combo box its client edge).
// Only the first window after a reset: a combo box creates its own children afterwards.
CREATESTRUCTW last_create;
// Cleared by the test before each creation and set by the hook, so last_create keeps the first
// window only.
bool create_recorded;
// The structure behind lparam is valid only during the hook call, so it is copied by value. The
// text pointers in the copy must not be used later. The result of the next hook is passed on,
// because a nonzero value here would stop the window from being created.
LRESULT CALLBACK record_create(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HCBT_CREATEWND && !create_recorded) {
        last_create = *((CBT_CREATEWNDW *)lparam)->lpcs;
        create_recorded = true;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Keeps the hook installed for as long as the object lives. It covers only the current thread, so
// the controls have to be created on the thread that made the recorder; a hook procedure in the
// same process needs no module handle.
class CreateRecorder {
public:
    CreateRecorder() : hook_(SetWindowsHookExW(WH_CBT, record_create, nullptr, GetCurrentThreadId())) {}
    ~CreateRecorder() { UnhookWindowsHookEx(hook_); }

private:
    HHOOK hook_;
};

// Gives an empty string if the class name cannot be read, which then fails the comparison instead
// of leaving the buffer undefined.
std::wstring class_of(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Creates each kind of control at 144 dpi, where lengths grow by 144/96: a width of 100 becomes
// 150 and a position of 10 becomes 15. Styles and height are checked as they were requested,
// position and width on the finished window.
TEST(OsControl, FactoryClassesStylesAndSizesAt144Dpi)
{
    TestWindow parent;
    ScopedDpi dpi(144);
    struct Case {
        const char *name;
        std::function<HWND(HWND)> create;
        const wchar_t *class_name;
        DWORD style;        // every bit must be set
        DWORD absent;       // none of these may be set
        DWORD ex_style;     // every bit must be set
        // In pixels, after scaling.
        int width, height;  // as asked at creation
    };
    // A 0 in the style columns checks nothing. The two numbers after the id of
    // os_create_checkbox_ex ask for a tab stop and a group, and the third is the state. State 2
    // gives a three-state box that follows the tab stop argument, while state 0 gives a two-state
    // box with a tab stop even when the argument is 0. The 181 of the combo box is the height
    // requested at creation, which for such a control includes its drop-down list.
    const Case cases[] = {
        {"static", [](HWND p) { return os_create_static(p, 10, "Label", SS_RIGHT, 10, 10, 100); }, L"Static",
         base_style | SS_RIGHT, 0, 0, 150, 22},
        {"separator", [](HWND p) { return os_create_separator(p, 10, 10, 100); }, L"Static",
         base_style | SS_SUNKEN, 0, 0, 150, 2},
        {"checkbox", [](HWND p) { return os_create_checkbox(p, 11, WS_GROUP, 1, "Tick", 10, 10, 100); },
         L"Button", base_style | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 0, 150, 22},
        {"checkbox_ex state 2 with tab stop",
         [](HWND p) { return os_create_checkbox_ex(p, 12, 1, 0, 2, "Some", 10, 10, 100); }, L"Button",
         base_style | WS_TABSTOP | BS_AUTO3STATE, WS_GROUP, 0, 150, 22},
        {"checkbox_ex state 2 without tab stop",
         [](HWND p) { return os_create_checkbox_ex(p, 13, 0, 1, 2, "Some", 10, 10, 100); }, L"Button",
         base_style | WS_GROUP | BS_AUTO3STATE, WS_TABSTOP, 0, 150, 22},
        {"checkbox_ex state 0 is always a tab stop",
         [](HWND p) { return os_create_checkbox_ex(p, 14, 0, 0, 0, "Off", 10, 10, 100); }, L"Button",
         base_style | WS_TABSTOP | BS_AUTOCHECKBOX, WS_GROUP, 0, 150, 22},
        {"radio", [](HWND p) { return os_create_radio_button(p, 15, WS_GROUP, "One", 10, 10, 100); },
         L"Button", base_style | WS_GROUP | BS_AUTORADIOBUTTON, WS_TABSTOP, 0, 150, 22},
        {"button", [](HWND p) { return os_create_button(p, 16, BS_DEFPUSHBUTTON, "OK", 10, 10, 100); },
         L"Button", base_style | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, WS_EX_NOPARENTNOTIFY, 150, 34},
        {"group box", [](HWND p) { return os_create_group_box(p, 17, "Group", 10, 10, 100, 50); }, L"Button",
         base_style | BS_GROUPBOX, WS_TABSTOP, WS_EX_TRANSPARENT, 150, 75},
        {"edit", [](HWND p) { return os_create_edit(p, 18, "text", ES_READONLY, 1, 10, 10, 100); }, L"Edit",
         base_style | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, 0, WS_EX_NOPARENTNOTIFY | WS_EX_CLIENTEDGE,
         150, 31},
        {"password edit", [](HWND p) { return os_create_password_edit(p, 19, "secret", 1, 10, 10, 100); },
         L"Edit", base_style | WS_TABSTOP | ES_PASSWORD | WS_GROUP, 0, WS_EX_CLIENTEDGE, 150, 31},
        {"number edit", [](HWND p) { return os_create_number_edit(p, 20, -42, 1, 0, 0, 10, 10, 100); },
         L"Edit", base_style | ES_NUMBER | ES_RIGHT, WS_GROUP | 0, 0, 150, 31},
        {"list box", [](HWND p) { return os_create_listbox(p, 21, LBS_NOTIFY, 10, 10, 100, 80); }, L"ListBox",
         base_style | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOTIFY, 0, WS_EX_CLIENTEDGE, 150, 120},
        {"combo box", [](HWND p) { return os_create_combobox(p, 22, CBS_DROPDOWNLIST, 10, 10, 100); },
         L"ComboBox", base_style | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0, WS_EX_CLIENTEDGE, 150, 181},
        {"date picker",
         [](HWND p) { return os_create_date_time_picker(p, 23, DTS_SHORTDATEFORMAT, 10, 10, 100); },
         L"SysDateTimePick32", base_style | WS_TABSTOP, 0, WS_EX_CLIENTEDGE, 150, 181},
        {"tree view", [](HWND p) { return os_create_tree_view(p, 24, TVS_HASLINES, 10, 10, 100, 80); },
         L"SysTreeView32", base_style | WS_VSCROLL | WS_TABSTOP | TVS_HASLINES, 0,
         WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY, 150, 120},
        {"tab control", [](HWND p) { return os_create_tab_control(p, 25, TCS_MULTILINE, 10, 10, 100, 80); },
         L"SysTabControl32", base_style | TCS_HOTTRACK | TCS_MULTILINE, 0, WS_EX_NOPARENTNOTIFY, 150, 120},
    };
    // Must exist before the first control is created and outlive the loop.
    CreateRecorder recorder;
    for (const Case &c : cases) {
        // Lets the hook record again; without this each round would compare the values of the
        // first control.
        create_recorded = false;
        HWND control = c.create(parent.get());
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(class_of(control), c.class_name) << c.name;
        // Taken from the creation request, because the finished control may already have dropped
        // some of these bits.
        DWORD style = (DWORD)last_create.style;
        EXPECT_EQ(style & c.style, c.style) << c.name << std::hex << " " << style;
        EXPECT_EQ(style & c.absent, 0u) << c.name << std::hex << " " << style;
        EXPECT_EQ((DWORD)last_create.dwExStyle & c.ex_style, c.ex_style) << c.name;
        EXPECT_EQ(last_create.cy, c.height) << c.name;
        // The window itself, where the control keeps what it was given.
        EXPECT_EQ((DWORD)GetWindowLongW(control, GWL_STYLE) & c.absent, 0u) << c.name;
        // Both 10s scale to 15 at this dpi.
        RECT rect = rect_in_parent(control);
        EXPECT_EQ(rect.left, 15) << c.name;
        EXPECT_EQ(rect.top, 15) << c.name;
        EXPECT_EQ(rect.right - rect.left, c.width) << c.name;
        // A list box rounds its height to whole rows, and a closed combo box is only as high as
        // its field, so their final heights differ from the request. Building a std::wstring makes
        // this compare the characters and not the pointers.
        if (c.class_name != std::wstring(L"ComboBox") && c.class_name != std::wstring(L"ListBox")) {
            EXPECT_EQ(rect.bottom - rect.top, c.height) << c.name;
        }
        DestroyWindow(control);
    }
}

// Reads back what the factory sets after creation: the check state, the font and the initial text.
TEST(OsControl, FactorySetsFontStateAndTexts)
{
    TestWindow parent;
    HWND tick = os_create_checkbox(parent.get(), 30, 0, 1, "Tick", 0, 0, 50);
    HWND some = os_create_checkbox_ex(parent.get(), 31, 1, 0, 2, "Some", 0, 20, 50);
    HWND separator = os_create_separator(parent.get(), 0, 40, 50);
    // The value is -(2^53 + 1), which a double cannot hold; passing through one would turn the
    // last digit into 2. ES_NUMBER restricts typing only, so a minus sign set by the program is
    // kept.
    HWND number = os_create_number_edit(parent.get(), 32, -9007199254740993LL, 0, 0, 1, 0, 60, 200);
    // State 1 must show as checked, and state 2 of the extended variant as indeterminate.
    EXPECT_EQ(IsDlgButtonChecked(parent.get(), 30), (UINT)BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(parent.get(), 31), (UINT)BST_INDETERMINATE);
    EXPECT_EQ((HFONT)SendMessageW(tick, WM_GETFONT, 0, 0), os_default_font);
    EXPECT_EQ((HFONT)SendMessageW(some, WM_GETFONT, 0, 0), os_default_font);
    // The separator is a bare line without text, so it is not given the default font, and its id
    // is 0.
    EXPECT_NE((HFONT)SendMessageW(separator, WM_GETFONT, 0, 0), os_default_font);
    EXPECT_EQ(GetDlgCtrlID(separator), 0);
    wchar_t text[64];
    GetWindowTextW(number, text, 64);
    EXPECT_STREQ(text, L"-9007199254740993");
}

// A new date picker starts with the current date, so a year of at least 2020 shows that a real
// date came back and not the zeroed structure.
TEST(OsControl, DatePickerHoldsADate)
{
    TestWindow parent;
    HWND picker = os_create_date_time_picker(parent.get(), 41, 0, 10, 40, 100);
    SYSTEMTIME time = {};
    EXPECT_TRUE(os_datetime_get(parent.get(), 41, &time));
    EXPECT_GE(time.wYear, 2020);
    DestroyWindow(picker);
}

// The direction of the interface decides, not that of the parent. A child of a mirrored window
// would normally inherit the mirroring, so the factory has to prevent it for a left-to-right
// interface.
TEST(OsControl, ControlsOfAMirroredParentInALeftToRightInterfaceAreNotMirrored)
{
    TestWindow parent(WS_EX_LAYOUTRTL);
    HWND edit = os_create_edit(parent.get(), 50, "", 0, 1, 0, 0, 50);
    EXPECT_EQ(GetWindowLongW(edit, GWL_EXSTYLE) & 0x00407000, 0);
    // From here on the interface reads right to left. The second parent is not mirrored, yet the
    // edit created in it must be.
    ScopedUiStrings strings({}, true);
    TestWindow plain;
    HWND mirrored = os_create_edit(plain.get(), 51, "", 0, 1, 0, 0, 50);
    EXPECT_TRUE(GetWindowLongW(mirrored, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
}

// A list box in a test window, with its own font's text widths.
class ListBoxTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use listbox_ without
    // checking it.
    void SetUp() override
    {
        listbox_ = os_create_listbox(parent_.get(), id, 0, 0, 0, 200, 100);
        ASSERT_NE(listbox_, nullptr);
    }
    // Measures with the font of the list box, because a fresh device context starts with the
    // system font. The old font is selected back before the context is released.
    int width_of(const wchar_t *text)
    {
        HDC dc = GetDC(listbox_);
        HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(listbox_, WM_GETFONT, 0, 0));
        SIZE size = {};
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
        SelectObject(dc, old);
        ReleaseDC(listbox_, dc);
        return size.cx;
    }
    // The width the list box can scroll to sideways, in pixels; 0 while it is empty.
    int extent() { return (int)SendMessageW(listbox_, LB_GETHORIZONTALEXTENT, 0, 0); }
    int selection() { return (int)SendMessageW(listbox_, LB_GETCURSEL, 0, 0); }
    // LB_GETTEXT copies without knowing the size of the buffer, so the texts in these tests must
    // stay below 512 characters. An index that does not exist gives an empty string.
    std::wstring item(int index)
    {
        wchar_t text[512] = {};
        SendMessageW(listbox_, LB_GETTEXT, (WPARAM)index, (LPARAM)text);
        return text;
    }
    // The os_listbox functions find the control by its parent and this id, not by its handle.
    static constexpr int id = 60;
    TestWindow parent_;
    HWND listbox_ = nullptr;
};

// The stored text carries direction marks so that it displays left to right, but the scroll width
// is computed from the text without them.
TEST_F(ListBoxTest, RightToLeftInterfaceWrapsTextButMeasuresItPlain)
{
    ScopedUiStrings strings({}, true);
    EXPECT_EQ(os_listbox_add_string(parent_.get(), id, "Hello world"), 0);
    // The text sits between U+202A U+200E and U+202C, and a closing U+200F restores the
    // right-to-left context.
    EXPECT_EQ(item(0), L"\u202A\u200EHello world\u202C\u200F");
    // The margin is 4 pixels at 96 dpi and grows with the dpi, for example to 6 at 144.
    EXPECT_EQ(extent(), width_of(L"Hello world") + os_dpi_x * 4 / 96);
    // Text that reads right to left stays as it is.
    os_listbox_add_string(parent_.get(), id, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    // The eight UTF-8 bytes are four Hebrew letters, stored without any marks.
    EXPECT_EQ(item(1), L"\u05E9\u05DC\u05D5\u05DD");
}

// Wrapping a path takes both a right-to-left interface and force_path_ltr_order.
TEST_F(ListBoxTest, PathsAreWrappedOnlyWhileForcedLeftToRight)
{
    ScopedUiStrings strings({}, true);
    {
        // Switched off for this block only; the path added after it sees the earlier value again.
        ScopedValue<int8_t> force(force_path_ltr_order, 0);
        os_listbox_add_path(parent_.get(), id, "C:\\A\\B");
        EXPECT_EQ(item(0), L"C:\\A\\B");
    }
    os_listbox_add_path_with_data(parent_.get(), id, "C:\\A\\B", 77);
    // Each part, "C:", "A" and "B", gets its own pair of marks while the backslashes stay outside.
    // One U+200F closes the whole path.
    EXPECT_EQ(item(1), L"\u202AC:\u202C\\\u202AA\u202C\\\u202AB\u202C\u200F");
    // Finds an entry by its attached number and returns its index, or -1 when no entry has that
    // number.
    EXPECT_EQ(os_listbox_find_data(parent_.get(), id, 77), 1);
    EXPECT_EQ(os_listbox_find_data(parent_.get(), id, 78), -1);
}

// Without a right-to-left interface no marks are added. The scroll width follows the widest text
// added so far, so a shorter one must not reduce it.
TEST_F(ListBoxTest, LeftToRightInterfaceStoresTextPlainAndExtentOnlyGrows)
{
    os_listbox_add_string(parent_.get(), id, "a much longer text than the next");
    int wide = extent();
    // The 4 is the unscaled margin, as it is at 96 dpi.
    EXPECT_EQ(wide, width_of(L"a much longer text than the next") + 4);
    os_listbox_add_string(parent_.get(), id, "short");
    EXPECT_EQ(extent(), wide);
    EXPECT_EQ(item(1), L"short");
}

// After a deletion the entry that moved into the gap is selected, or the new last one if the end
// was deleted.
TEST_F(ListBoxTest, DeletingKeepsASelectionAndEmptyingResetsTheExtent)
{
    for (const char *text : {"zero", "one", "two", "three", "four"})
        os_listbox_add_string(parent_.get(), id, text);
    // Index 4 was the last of five entries, so the selection falls to 3.
    os_listbox_delete_string(parent_.get(), id, 4);
    EXPECT_EQ(selection(), 3);
    // "two" moves up into index 1 and becomes the selected entry, although 3 was selected before.
    os_listbox_delete_string(parent_.get(), id, 1);
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(item(1), L"two");
    os_listbox_clear(parent_.get(), id);
    EXPECT_EQ(extent(), 0);

    os_listbox_add_string(parent_.get(), id, "only");
    EXPECT_GT(extent(), 0);
    // Removing the only entry has the same effect as clearing: nothing is selected and the scroll
    // width returns to 0.
    os_listbox_delete_string(parent_.get(), id, 0);
    EXPECT_EQ(extent(), 0);
    EXPECT_EQ(selection(), LB_ERR);
}

// Replacing an entry keeps its index and the number of entries, updates the attached number and
// moves the selection to it.
TEST_F(ListBoxTest, SetStringReplacesInPlaceAndSelects)
{
    for (const char *text : {"zero", "one", "two", "three"}) os_listbox_add_string(parent_.get(), id, text);
    SendMessageW(listbox_, LB_SETCURSEL, 0, 0);
    EXPECT_EQ(os_listbox_set_string(parent_.get(), id, 2, "TWO", 22), 2);
    EXPECT_EQ(item(2), L"TWO");
    EXPECT_EQ(SendMessageW(listbox_, LB_GETITEMDATA, 2, 0), 22);
    EXPECT_EQ(SendMessageW(listbox_, LB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(selection(), 2);
    // An index of -1 appends instead. Four entries exist, so the new one gets index 4.
    EXPECT_EQ(os_listbox_set_string(parent_.get(), id, -1, "end", 5), 4);
    EXPECT_EQ(selection(), 4);
    EXPECT_EQ(SendMessageW(listbox_, LB_GETITEMDATA, 4, 0), 5);

    utf8_buf text;
    utf8_buf_init(&text);
    os_listbox_get_item_text(parent_.get(), id, 2, &text);
    EXPECT_STREQ(text.buf, "TWO");
    // The buffer still holds "TWO" here, so an index past the end must actively empty it.
    os_listbox_get_item_text(parent_.get(), id, 99, &text);
    EXPECT_STREQ(text.buf, "");
    // The text buffer is released by hand, matching the utf8_buf_init above.
    utf8_buf_kill(&text);
}

// Selects the first entry when there is no selection, but leaves an existing one alone; both ways
// return the selected index.
TEST_F(ListBoxTest, EnsureSelectionPicksTheFirstItem)
{
    // Both texts go in at index 0, so the later "a" pushes "b" down to index 1.
    os_listbox_insert_string(parent_.get(), id, 0, "b", 2);
    os_listbox_insert_string(parent_.get(), id, 0, "a", 1);
    EXPECT_EQ(item(0), L"a");
    EXPECT_EQ(os_listbox_ensure_selection(parent_.get(), id), 0);
    SendMessageW(listbox_, LB_SETCURSEL, 1, 0);
    EXPECT_EQ(os_listbox_ensure_selection(parent_.get(), id), 1);
}

// The table turns the selected index into a value; without a table the index itself is returned.
// With no selection both forms give 0xFFFFFFFF, so the table is not read at index -1.
TEST(OsControl, ComboSelectionWithATableAnswersMinusOneWhenEmpty)
{
    TestWindow parent;
    os_create_combobox(parent.get(), 70, CBS_DROPDOWNLIST, 0, 0, 100);
    const uint32_t values[] = {0xAA, 0xBB};
    EXPECT_EQ(os_combo_add_string(parent.get(), 70, "first"), 0);
    EXPECT_EQ(os_combo_add_string(parent.get(), 70, "second \xC3\xA9"), 1);
    EXPECT_EQ(os_combo_get_selection(parent.get(), 70, values), 0xFFFFFFFFu);
    EXPECT_EQ(os_combo_get_selection(parent.get(), 70, nullptr), 0xFFFFFFFFu);
    SendDlgItemMessageW(parent.get(), 70, CB_SETCURSEL, 1, 0);
    // Index 1 leads to the second value of the table, 0xBB.
    EXPECT_EQ(os_combo_get_selection(parent.get(), 70, values), 0xBBu);
    EXPECT_EQ(os_combo_get_selection(parent.get(), 70, nullptr), 1u);
    // The search ignores case but needs the whole text to match.
    EXPECT_EQ(os_combo_find_string_exact(parent.get(), 70, "SECOND \xC3\xA9"), 1);
    EXPECT_EQ(os_combo_find_string_exact(parent.get(), 70, "third"), CB_ERR);
    utf8_buf text;
    utf8_buf_init(&text);
    os_combo_get_item_text(parent.get(), 70, &text, 1);
    EXPECT_STREQ(text.buf, "second \xC3\xA9");
    utf8_buf_kill(&text);
}

// Sort arrow and alignment share one format field, so setting the arrow has to read the field,
// change the two arrow bits and write the rest back.
TEST(OsControl, HeaderSortArrowKeepsTheOtherFormatBits)
{
    TestWindow parent;
    HWND header = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD, 0, 0, 300, 20, parent.get(), nullptr,
                                  os_instance, nullptr);
    // An index of -1 appends, and the return value is the new column's index.
    EXPECT_EQ(os_header_insert_item(header, -1, HDI_TEXT | HDI_WIDTH | HDI_FORMAT, 80, "Name",
                                    HDF_STRING | HDF_RIGHT, 0),
              0);
    EXPECT_EQ(os_header_insert_item(header, -1, HDI_TEXT | HDI_WIDTH | HDI_FORMAT, 80, "Size", HDF_STRING, 0),
              1);
    // Requests only the format, so the other fields of the item stay zero.
    auto format = [&](int index) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, (WPARAM)index, (LPARAM)&item);
        return item.fmt;
    };
    // The order matters: going from up to down must clear the first arrow, and the final 0 must
    // clear the second.
    const int bits[] = {HDF_SORTUP, HDF_SORTDOWN, 0};
    for (int b : bits) {
        os_header_set_sort_arrow(header, 0, b);
        EXPECT_EQ(format(0) & (HDF_SORTUP | HDF_SORTDOWN), b);
        EXPECT_EQ(format(0) & (HDF_STRING | HDF_RIGHT), HDF_STRING | HDF_RIGHT);
    }
    // The second column must stay without an arrow throughout.
    EXPECT_EQ(format(1) & (HDF_SORTUP | HDF_SORTDOWN), 0);
}

// Counts SB_SETTEXTW reaching a status bar.
WNDPROC status_proc;
int status_set_count;
// Every message still goes on to the original procedure, so the status bar really stores the text
// that os_status_text_differs reads back later.
LRESULT CALLBACK counting_status_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == SB_SETTEXTW) status_set_count++;
    return CallWindowProcW(status_proc, window, message, wparam, lparam);
}

// The plain setter always sends the text; the other one compares first and sends nothing when the
// text is the same.
TEST(OsControl, StatusTextIsWrittenOnlyWhenItChanges)
{
    TestWindow parent;
    HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD, 0, 0, 0, 0, parent.get(), nullptr,
                                  os_instance, nullptr);
    // The returned original procedure is what the counting one forwards to, so it must be stored
    // before any message is sent to the bar.
    status_proc = os_window_set_proc(status, counting_status_proc);
    status_set_count = 0;
    os_status_set_text(status, 0, "Ready \xC3\xA9");
    EXPECT_EQ(status_set_count, 1);
    EXPECT_FALSE(os_status_text_differs(status, 0, "Ready \xC3\xA9"));
    // "Ready" is only the beginning of the shown text, and the next line adds a character to it.
    // Both must count as different, so the comparison cannot stop at the shorter length.
    EXPECT_TRUE(os_status_text_differs(status, 0, "Ready"));
    EXPECT_TRUE(os_status_text_differs(status, 0, "Ready \xC3\xA9!"));
    os_status_set_text_if_changed(status, 0, "Ready \xC3\xA9");
    EXPECT_EQ(status_set_count, 1);
    os_status_set_text_if_changed(status, 0, "Busy");
    EXPECT_EQ(status_set_count, 2);
    EXPECT_FALSE(os_status_text_differs(status, 0, "Busy"));
}

TEST(OsControl, TabsAppendInOrder)
{
    TestWindow parent;
    HWND tab = os_create_tab_control(parent.get(), 80, 0, 0, 0, 200, 100);
    os_tab_append(tab, "General");
    // The literal is split because a hex escape takes in all hex digits that follow; the "be" of
    // "bersicht" would otherwise become part of \x9C.
    os_tab_append(tab, "\xC3\x9C"
                       "bersicht");
    ASSERT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 2);
    wchar_t text[32] = {};
    TCITEMW item = {};
    // The control fills pszText only when the mask asks for text, and cchTextMax limits how much
    // it writes.
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    // Index 1 is the tab appended second, which shows both the order and the conversion from
    // UTF-8.
    SendMessageW(tab, TCM_GETITEMW, 1, (LPARAM)&item);
    EXPECT_STREQ(text, L"\u00DCbersicht");
}

// Stands in for the program's own naming of shortcuts. Modifiers 1 with 'F' give "Ctrl+F", other
// modifiers give "?+", and key 0 writes nothing to the output.
void ctrl_name_callback(utf8_buf *out, int, int modifiers, int key)
{
    if (key == 0) return;
    utf8_buf_copy_utf8(out, modifiers == 1 ? "Ctrl+" : "?+");
    utf8_buf_cat_char(out, (char)key);
}

TEST(OsControl, HotkeyEditShowsTheShortcutOrNothing)
{
    TestWindow parent;
    // Starts with a text, to show that the shortcut replaces it and is not added to it.
    HWND edit = os_create_edit(parent.get(), 90, "old", 0, 1, 0, 0, 100);
    os_set_shortcut_text_callback(ctrl_name_callback);
    os_hotkey_edit_set(edit, 1, 'F');
    wchar_t text[32];
    GetWindowTextW(edit, text, 32);
    EXPECT_STREQ(text, L"Ctrl+F");
    DWORD start = 0, end = 0;
    // Start and end are both 6, the length of "Ctrl+F": the caret stands behind the text and
    // nothing is selected.
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ(start, 6u);
    EXPECT_EQ(end, 6u);
    // No key means no shortcut. The callback writes nothing, and the field must end up empty
    // instead of keeping "Ctrl+F".
    os_hotkey_edit_set(edit, 1, 0);
    GetWindowTextW(edit, text, 32);
    EXPECT_STREQ(text, L"");
    // The callback is global, so it is removed before other tests run.
    os_set_shortcut_text_callback(nullptr);
}

TEST(OsControl, TooltipLetsTheMouseThrough)
{
    // Needed here because the tooltip is created before there is a test window.
    ui_test_start_up();
    HWND tooltip = os_tooltip_create();
    ASSERT_NE(tooltip, nullptr);
    // HTTRANSPARENT hands the mouse to the window underneath, so a tip covering a control does not
    // block it.
    EXPECT_EQ(SendMessageW(tooltip, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    // The wrapping width is 256 pixels at 96 dpi and scales with it, for example to 384 at 144.
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETMAXTIPWIDTH, 0, 0), os_dpi_x * 256 / 96);
    TestWindow parent;
    os_create_button(parent.get(), 95, 0, "Tip", 0, 0, 50);
    os_tooltip_add_dialog_item(tooltip, parent.get(), 95, "A tip");
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // Removal has to identify the tool exactly as the addition did, by parent and control id;
    // otherwise the count would stay at 1.
    os_tooltip_remove_dialog_item(tooltip, parent.get(), 95);
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 0);
    DestroyWindow(tooltip);
}

// A static control with SS_ICON takes on the size of the icon it is given, so os_static_set_icon
// has to preserve the size set before.
TEST(OsControl, StaticKeepsItsSizeWhenGivenAnIcon)
{
    TestWindow parent;
    HWND control = os_create_static(parent.get(), 96, "", SS_ICON, 0, 0, 60);
    // 60 by 50 is neither square nor a usual icon size, so a control resized to its icon would be
    // noticed.
    SetWindowPos(control, nullptr, 0, 0, 60, 50, SWP_NOMOVE | SWP_NOZORDER);
    HICON icon = os_load_small_icon(101);
    // Falls back to a system icon when the test program has no such resource. System icons are
    // shared and need no release.
    if (!icon) icon = LoadIconW(nullptr, IDI_WARNING);
    os_static_set_icon(control, icon);
    RECT rect;
    GetWindowRect(control, &rect);
    EXPECT_EQ(rect.right - rect.left, 60);
    EXPECT_EQ(rect.bottom - rect.top, 50);
    EXPECT_NE(os_load_hand_cursor(), nullptr);
}

}  // namespace

}  // namespace os_control_test

// The list-view messages the result list answers, asked in process and by another process that
// places its structures in the list's process, as screen readers do.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "support/db_test_support.h"
#include "support/fake_source.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_lvm_test {

namespace {

// Each test starts from this fixture: open() gives a window backed by the fake source, and the
// test then writes to the fake's selection and ghost entries to decide what the messages should
// answer.
class ListviewMessages : public WindowFixture {
protected:
    FakeSource fake;

    // The fake is filled before it is attached. The fixed 700 by 400 size keeps column and page
    // geometry repeatable, and the scrollbars are recomputed after the resize because the row
    // count and the client size both feed them.
    ui_window *open(int32_t count)
    {
        fake.set_generated(count);
        ui_window *w = create();
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        SetWindowPos(w->list, nullptr, 0, 0, 700, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        listview_update_scrollbars(w);
        return w;
    }
};

// The expected text of a cell, asked from the list's own text function rather than through a
// message. The bytes are copied into a std::string before the buffer is killed, and a null buffer
// becomes an empty string.
std::string cell(ui_window *w, int32_t index, int kind)
{
    utf8_buf text;
    utf8_buf_init(&text);
    listview_get_cell_text(w, &text, nullptr, index, kind, ui_text_rtl, 0);
    std::string out(text.buf ? text.buf : "", (size_t)text.len);
    utf8_buf_kill(&text);
    return out;
}

// Turns the UTF-16 text a message wrote into UTF-8, so it can be compared directly with cell() and
// the display names.
std::string utf8(const wchar_t *text)
{
    utf8_buf out;
    utf8_buf_init(&out);
    utf8_buf_copy_wchar(&out, text);
    std::string s(out.buf ? out.buf : "", (size_t)out.len);
    utf8_buf_kill(&out);
    return s;
}

}  // namespace

TEST_F(ListviewMessages, AnswersAsAVirtualListView)
{
    // At 96 DPI the literal pixel offsets below, such as left + 4 for the icon, hold whatever
    // scaling the machine uses.
    ScopedDpi scoped(96);
    ui_window *w = open(1000000);
    // Row 9 is selected, ghosted and focused at once, so one row can show all three state bits,
    // while row 5 is only selected. The uneven gaps between 5, 9 and 500 make a wrong step in the
    // next-item search visible.
    fake.selected[5] = fake.selected[9] = fake.selected[500] = 1;
    fake.ghost[9] = 1;
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 9);
    HWND list = w->list;
    EXPECT_EQ(1000000, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(3, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));

    // Texts by subitem: header item n, whichever kind owns it.
    wchar_t buffer[260];
    for (int sub = 0; sub < 4; sub++) {
        SCOPED_TRACE(sub);
        LVITEMW item = {};
        item.iSubItem = sub;
        item.pszText = buffer;
        item.cchTextMax = 260;
        // LVM_GETITEMTEXTW takes the row from wParam and only the subitem, buffer and size from
        // the structure. Its answer is the length without the terminator, hence the comparison
        // with lstrlenW.
        LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, 7, (LPARAM)&item);
        int kind = listview_header_get_column(w, sub);
        EXPECT_EQ(cell(w, 7, kind), utf8(buffer));
        EXPECT_EQ((LRESULT)lstrlenW(buffer), length);
    }
    LVITEMW item = {};
    item.iSubItem = 9;  // no shown column owns it
    item.pszText = buffer;
    item.cchTextMax = 260;
    EXPECT_EQ(0, SendMessageW(list, LVM_GETITEMTEXTW, 7, (LPARAM)&item));
    item.iSubItem = 0;
    // A size of zero leaves no room even for a terminator, so the answer is 0 although subitem 0
    // has text.
    item.cchTextMax = 0;
    EXPECT_EQ(0, SendMessageW(list, LVM_GETITEMTEXTW, 7, (LPARAM)&item));

    // State bits by mask.
    item = {};
    item.mask = LVIF_STATE | LVIF_IMAGE;
    // Unlike the text message, LVM_GETITEMW names its row in iItem; wParam stays 0.
    item.iItem = 9;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)&item));
    EXPECT_EQ((UINT)(LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT), item.state);
    EXPECT_EQ(fake.row(9).icon_index, item.iImage);
    // Row 9 is still selected and ghosted, but only the bits in the mask may come back.
    item.stateMask = LVIS_FOCUSED;
    SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)&item);
    EXPECT_EQ((UINT)LVIS_FOCUSED, item.state);
    // Both bits are asked for, but the focus is on row 9, so row 5 answers with the selected bit
    // alone.
    EXPECT_EQ(LVIS_SELECTED, SendMessageW(list, LVM_GETITEMSTATE, 5, LVIS_SELECTED | LVIS_FOCUSED));
    // Valid rows run from 0 to 999999, so 1000000 is the first index past the end and has no
    // state.
    EXPECT_EQ(0, SendMessageW(list, LVM_GETITEMSTATE, 1000000, LVIS_SELECTED));

    // One search: it begins next to start, never at start itself, and a want of -1 means nothing
    // was found.
    struct Next {
        int start;
        UINT flags;
        int want;
    };
    // With rows 5, 9 and 500 selected, a search from 5 gives 9 and one from 500 gives -1.
    // LVNI_ABOVE turns the direction round, so 9 leads back to 5. A start of -1 means before the
    // first row for a plain search, but has no row below it for LVNI_BELOW. The last row and the
    // first index past the end both find nothing.
    const Next nexts[] = {
        {-1, LVNI_FOCUSED, 9},
        {-1, LVNI_SELECTED, 5},
        {5, LVNI_SELECTED, 9},
        {9, LVNI_SELECTED, 500},
        {500, LVNI_SELECTED, -1},
        {-1, LVNI_DROPHILITED, -1},
        {9, LVNI_ABOVE | LVNI_SELECTED, 5},
        {10, LVNI_BELOW, 11},
        {-1, LVNI_BELOW, -1},
        {0, LVNI_CUT, 9},
        {999999, LVNI_ALL, -1},
        {1000000, LVNI_ALL, -1},
    };
    for (const Next &n : nexts) {
        SCOPED_TRACE(testing::Message() << n.start << " " << n.flags);
        EXPECT_EQ(n.want, SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)n.start, n.flags));
    }

    // Hit tests: the icon, the name, and right of the name (the row, nowhere).
    int left, right;
    listview_name_edges(w, &left, &right);
    // Two pixels below the top of row 3, with the list still scrolled to the top.
    int y = w->header_height + 3 * w->row_height + 2;
    LVHITTESTINFO hit = {};
    hit.pt = {left + 4 + 2, y};
    EXPECT_EQ(3, SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&hit));
    EXPECT_EQ((UINT)LVHT_ONITEMICON, hit.flags);
    // Four pixels past the icon's right edge falls on the text of the name.
    hit.pt = {left + 4 + w->icon_width + 4, y};
    EXPECT_EQ(3, SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&hit));
    EXPECT_EQ((UINT)LVHT_ONITEMLABEL, hit.flags);
    // Near the right edge of the name column, beyond the end of the text. The row is still
    // returned while the flags say nowhere, so a caller has to look at both.
    hit.pt = {right - 2, y};
    EXPECT_EQ(3, SendMessageW(list, LVM_HITTEST, 0, (LPARAM)&hit));
    EXPECT_EQ((UINT)LVHT_NOWHERE, hit.flags);
    RECT path;
    listview_column_get_rect(w, UI_COLUMN_PATH, &path);
    hit.pt = {path.left + 3, y};
    EXPECT_EQ(3, SendMessageW(list, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit));
    // column_map turns a column kind into its subitem number, the reverse of
    // listview_header_get_column.
    EXPECT_EQ(w->column_map[UI_COLUMN_PATH], hit.iSubItem);

    // The caller passes the wanted part in rect.left, and the answer overwrites it, so the
    // rectangle must be filled again before each request.
    RECT rect = {LVIR_ICON, 0, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 3, (LPARAM)&rect));
    EXPECT_EQ(left + 4, rect.left);
    // For a subitem, top carries the subitem number as well. Subitem 1 is the path column here, so
    // the edges must match those measured above.
    rect = {LVIR_BOUNDS, 1, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 3, (LPARAM)&rect));
    EXPECT_EQ(path.left, rect.left);
    EXPECT_EQ(path.right, rect.right);
    POINT point = {};
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMPOSITION, 3, (LPARAM)&point));
    EXPECT_EQ(left + 4, point.x);
    // The position is the top of the row itself, without the two pixels added to y for the hit
    // tests.
    EXPECT_EQ(w->header_height + 3 * w->row_height, point.y);

    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = buffer;
    column.cchTextMax = 260;
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, 1, (LPARAM)&column));
    EXPECT_EQ(ui_column_get_display_name(UI_COLUMN_PATH), utf8(buffer));
    EXPECT_EQ(listview_column_get_width(w, UI_COLUMN_PATH), column.cx);
    EXPECT_FALSE(SendMessageW(list, LVM_GETCOLUMNW, 12, (LPARAM)&column));
    EXPECT_EQ(listview_column_get_width(w, UI_COLUMN_SIZE),
              SendMessageW(list, LVM_GETCOLUMNWIDTH, w->column_map[UI_COLUMN_SIZE], 0));
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, w->column_map[UI_COLUMN_SIZE], 120));
    EXPECT_EQ(120, listview_column_get_width(w, UI_COLUMN_SIZE));
    // The list paints into the canvas before the automatic width is asked for, and the width it
    // then takes is compared with fit_widths.
    Canvas canvas(700, 400);
    SendMessageW(list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    // MAKELPARAM packs -1 into the low word, so lParam arrives as 65535, not as a full-width -1.
    // The width has to be read as a signed 16-bit value to be recognised as the request to
    // autosize.
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, w->column_map[UI_COLUMN_SIZE], MAKELPARAM(-1, 0)));
    EXPECT_EQ(w->fit_widths[UI_COLUMN_SIZE], listview_column_get_width(w, UI_COLUMN_SIZE));

    // Scroll positions count rows, so position 400000 makes row 400000 the top index.
    listview_set_vscroll_pos(w, 400000, 0, 0);
    EXPECT_EQ(400000, SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_EQ(listview_get_count_per_page(w), SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    // In details view neither the view rectangle nor the origin is answered; the origin is asked
    // again below, after the switch to icon view, and succeeds there.
    EXPECT_FALSE(SendMessageW(list, LVM_GETVIEWRECT, 0, (LPARAM)&rect));
    EXPECT_FALSE(SendMessageW(list, LVM_GETORIGIN, 0, (LPARAM)&point));
    // Width and height come packed in the low and high words. Ten items are asked for, but the
    // height holds eleven rows plus the header.
    LRESULT approx = SendMessageW(list, LVM_APPROXIMATEVIEWRECT, 10, 0);
    EXPECT_EQ(listview_get_total_column_width(w), LOWORD(approx));
    EXPECT_EQ(11 * w->row_height + w->header_height, HIWORD(approx));
    EXPECT_EQ(MAKELONG(listview_column_get_width(w, UI_COLUMN_NAME), w->row_height),
              SendMessageW(list, LVM_GETITEMSPACING, 1, 0));

    // Set and get pairs answer the value before.
    EXPECT_EQ(-1, SendMessageW(list, LVM_SETSELECTIONMARK, 0, 4));
    EXPECT_EQ(4, SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0));
    // This first answer is not checked; the call only puts a known 700 in place for the next one
    // to return.
    SendMessageW(list, LVM_SETHOVERTIME, 0, 700);
    EXPECT_EQ(700, SendMessageW(list, LVM_SETHOVERTIME, 0, 300));
    EXPECT_EQ(300, SendMessageW(list, LVM_GETHOVERTIME, 0, 0));
    SendMessageW(list, LVM_SETHOTITEM, 6, 0);
    EXPECT_EQ(6, SendMessageW(list, LVM_GETHOTITEM, 0, 0));
    HCURSOR hand = (HCURSOR)SendMessageW(list, LVM_GETHOTCURSOR, 0, 0);
    EXPECT_NE(nullptr, hand);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    EXPECT_EQ((LRESULT)hand, SendMessageW(list, LVM_SETHOTCURSOR, 0, (LPARAM)arrow));
    EXPECT_EQ((LRESULT)arrow, SendMessageW(list, LVM_GETHOTCURSOR, 0, 0));
    // Any window handle would do, since only the round trip of the value is tested. It is set back
    // to null right after.
    EXPECT_EQ(0, SendMessageW(list, LVM_SETTOOLTIPS, (WPARAM)w->hwnd, 0));
    EXPECT_EQ((LRESULT)w->hwnd, SendMessageW(list, LVM_GETTOOLTIPS, 0, 0));
    SendMessageW(list, LVM_SETTOOLTIPS, 0, 0);
    EXPECT_EQ(LV_VIEW_DETAILS, SendMessageW(list, LVM_GETVIEW, 0, 0));
    EXPECT_EQ(TRUE, SendMessageW(list, LVM_SETVIEW, LV_VIEW_ICON, 0));
    EXPECT_EQ(LV_VIEW_ICON, SendMessageW(list, LVM_GETVIEW, 0, 0));
    // In icon view the top index is 0 despite the earlier scroll to row 400000, and the count per
    // page is the whole item count.
    EXPECT_EQ(0, SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_EQ(1000000, SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_TRUE(SendMessageW(list, LVM_GETORIGIN, 0, (LPARAM)&point));
    // The list view mode is refused with -1, unlike the icon view accepted above.
    EXPECT_EQ(-1, SendMessageW(list, LVM_SETVIEW, LV_VIEW_LIST, 0));
    SendMessageW(list, LVM_SETVIEW, LV_VIEW_DETAILS, 0);

    // One of the unsupported messages, one of the ignored ones, one outside both.
    EXPECT_EQ(-1, SendMessageW(list, LVM_INSERTITEMW, 0, 0));
    EXPECT_EQ(0, SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
    // LVM_DELETEALLITEMS answers 0 and leaves the source as it was.
    EXPECT_EQ(1000000, fake.count());
    EXPECT_EQ(0, SendMessageW(list, LVM_ISITEMVISIBLE, 3, 0));
    EXPECT_EQ(TRUE, SendMessageW(list, CCM_GETUNICODEFORMAT, 0, 0));

    set(lvm, 0);
    // With the lvm setting off the count reads 0, although the source still holds its million
    // rows.
    EXPECT_EQ(0, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The extended styles are kept in global settings, not per window: a change sent to one list must
// show up in the other list's answer.
TEST_F(ListviewMessages, ExtendedStylesAreTheProgramsSettings)
{
    ui_window *a = open(10);
    ui_window *b = create();
    set(full_row_select, 0);
    set(double_buffer, 1);
    set(single_click_open, 0);
    // wParam is the mask of styles to change and lParam their new values. The answer is the set in
    // force before the call, so it has the double buffer style but not yet full row select.
    LRESULT before =
        SendMessageW(a->list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    EXPECT_EQ(LVS_EX_DOUBLEBUFFER, before);
    EXPECT_EQ(1, full_row_select);
    EXPECT_EQ(LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT,
              SendMessageW(b->list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    SendMessageW(a->list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_ONECLICKACTIVATE, LVS_EX_ONECLICKACTIVATE);
    EXPECT_EQ(1, single_click_open);
    // The mask named only one-click activation, so the two earlier styles survive. Track select
    // was not asked for but is reported along with one-click activation.
    EXPECT_EQ(LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_TRACKSELECT,
              SendMessageW(b->list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

TEST_F(ListviewMessages, RedrawItemsCostsOnePageWhateverTheRange)
{
    ui_window *w = open(1000000);
    listview_set_vscroll_pos(w, 5000, 0, 0);
    // Pending painting is done and the rest of the update region cleared, so the rectangle read
    // below comes from LVM_REDRAWITEMS alone. Clearing the fake's log does the same for the calls
    // counted at the end.
    UpdateWindow(w->list);
    ValidateRect(w->list, nullptr);
    fake.clear_log();
    // INT_MAX lies far beyond the last row and the range starts above the first visible one, so
    // both ends have to be clipped to the page.
    EXPECT_EQ(TRUE, SendMessageW(w->list, LVM_REDRAWITEMS, 0, INT_MAX));
    RECT update = {};
    GetUpdateRect(w->list, &update, FALSE);
    // The invalid area begins right under the header, which a redraw of items must leave alone.
    EXPECT_EQ(w->header_height, update.top);
    // A bound well above one page of rows and far below the million in the range, so any walk over
    // the whole range fails here.
    EXPECT_LT(fake.log.size(), 200u);
}

// Another process reads the list: it places its structures in the list's process, sends each
// message and prints one line per answer.
TEST_CHILD(listview_driver)
{
    // Arguments are the list's window handle, the row, then x and y pairs for hit tests. The exit
    // codes 2, 3 and 4 tell apart missing arguments, a process that could not be opened and a
    // failed allocation.
    std::vector<std::string> args = child_arguments();
    if (args.size() < 2) return 2;
    HWND list = (HWND)(uintptr_t)std::stoull(args[0]);
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    // Allocating in the other process needs PROCESS_VM_OPERATION; the read and write rights serve
    // get and put below.
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 3;
    // Windows does not copy structures across processes for these messages, so the pointer in
    // lParam must be valid in the list's process. The structure sits at offset 0 and text at 1024,
    // where 260 wide characters end at 1544, well inside the 4096 bytes.
    char *remote = (char *)VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote) return 4;
    auto put = [&](const void *data, size_t size, size_t at = 0) {
        WriteProcessMemory(process, remote + at, data, size, nullptr);
    };
    auto get = [&](void *data, size_t size, size_t at = 0) {
        ReadProcessMemory(process, remote + at, data, size, nullptr);
    };
    int row = std::stoi(args[1]);
    printf("count %d\n", (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int sub = 0; sub < 4; sub++) {
        LVITEMW item = {};
        item.iSubItem = sub;
        // The pointer inside the structure is followed by the list too, so it must also be an
        // address in the list's process.
        item.pszText = (wchar_t *)(remote + 1024);
        item.cchTextMax = 260;
        put(&item, sizeof(item));
        int length = (int)SendMessageW(list, LVM_GETITEMTEXTW, row, (LPARAM)remote);
        // One element more than is read back, and zeroed, so the text is terminated whatever the
        // remote buffer holds.
        wchar_t text[261] = {};
        get(text, sizeof(wchar_t) * 260, 1024);
        utf8_buf out;
        utf8_buf_init(&out);
        utf8_buf_copy_wchar(&out, text);
        printf("text %d %d %s\n", sub, length, out.buf ? out.buf : "");
        utf8_buf_kill(&out);
    }
    LVITEMW item = {};
    item.mask = LVIF_STATE;
    item.iItem = row;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT;
    put(&item, sizeof(item));
    SendMessageW(list, LVM_GETITEMW, 0, (LPARAM)remote);
    get(&item, sizeof(item));
    printf("state %u\n", item.state);
    printf("focused %d\n", (int)SendMessageW(list, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED));
    printf("selected %d\n", (int)SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    // Hit test points start at the third argument; the bound drops a last x that has no y.
    for (int i = 2; i + 1 < (int)args.size(); i += 2) {
        LVHITTESTINFO hit = {};
        hit.pt = {std::stoi(args[i]), std::stoi(args[i + 1])};
        put(&hit, sizeof(hit));
        int answer = (int)SendMessageW(list, LVM_HITTEST, 0, (LPARAM)remote);
        get(&hit, sizeof(hit));
        printf("hit %d %d %u\n", answer, hit.iItem, hit.flags);
    }
    RECT rect = {LVIR_ICON, 0, 0, 0};
    put(&rect, sizeof(rect));
    int ok = (int)SendMessageW(list, LVM_GETITEMRECT, row, (LPARAM)remote);
    get(&rect, sizeof(rect));
    printf("rect %d %ld %ld %ld %ld\n", ok, rect.left, rect.top, rect.right, rect.bottom);
    fflush(stdout);
    // The block is released only after the last message has returned, since the list writes into
    // it. MEM_RELEASE requires a size of 0.
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return 0;
}

// Starts the driver as a separate process, then builds the same report from in-process answers and
// compares the two line by line. Details view and thumbnails each get their own window.
TEST_F(ListviewMessages, AnotherProcessReadsWhatTheWindowShows)
{
    ScopedDpi scoped(96);
    for (int thumbnails : {0, 1}) {
        SCOPED_TRACE(thumbnails);
        ui_window *w = open(1000000);
        fake.selected[7] = 1;
        fake.ghost[7] = 1;
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 7);
        if (thumbnails) {
            listview_set_view(w, 1, 96);
            // The narrowest thumbnails list: its cells are as narrow as they get.
            SetWindowPos(w->list, nullptr, 0, 0, 16 + GetSystemMetrics(SM_CXVSCROLL), 300,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        int left, right;
        listview_name_edges(w, &left, &right);
        int y = w->header_height + 7 * w->row_height + 2;
        // In details view the first two points are on and beside the name of row 7. In thumbnails
        // they need not hit anything particular, because both processes are asked about the same
        // points.
        std::vector<POINT> points = {{left + 6, y}, {right - 2, y}, {40, 40}};
        std::ostringstream args;
        args << (uintptr_t)w->list << " 7";
        for (POINT p : points) args << " " << p.x << " " << p.y;
        RunOptions options;
        options.stdout_mode = ChildStdout::file;
        options.args = args.str();
        RunResult result;
        std::atomic<bool> done{false};
        // run_child returns only when the driver ends, so it runs on its own thread. On this
        // thread it would block the pumping that lets the driver's messages be answered. The flag
        // is set after result is stored.
        std::thread driver([&] {
            result = run_child("listview_driver", options);
            done = true;
        });
        // The list answers on this thread, so it pumps while the driver asks.
        pump_until([&] { return done.load(); });
        // The join comes before result is read, so the worker thread has finished with it.
        driver.join();
        ASSERT_EQ(0u, result.exit_code) << result.out;
        std::ostringstream want;
        want << "count 1000000\n";
        for (int sub = 0; sub < 4; sub++) {
            std::string text = cell(w, 7, listview_header_get_column(w, sub));
            // The message counts UTF-16 units while cell() returns UTF-8, so the length is
            // converted. With no output buffer MultiByteToWideChar only returns the count needed,
            // and for an empty text it returns 0, which is the right length too.
            want << "text " << sub << " "
                 << MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0) << " " << text
                 << "\n";
        }
        want << "state " << (LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT) << "\n";
        want << "focused 7\nselected 1\n";
        for (POINT p : points) {
            LVHITTESTINFO hit = {};
            hit.pt = p;
            int answer = (int)SendMessageW(w->list, LVM_HITTEST, 0, (LPARAM)&hit);
            want << "hit " << answer << " " << hit.iItem << " " << hit.flags << "\n";
        }
        RECT rect = {LVIR_ICON, 0, 0, 0};
        int ok = (int)SendMessageW(w->list, LVM_GETITEMRECT, 7, (LPARAM)&rect);
        want << "rect " << ok << " " << rect.left << " " << rect.top << " " << rect.right << " "
             << rect.bottom << "\n";
        std::string got = result.out;
        // The driver's output may carry CR LF line ends, while the expected text has only LF.
        got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
        EXPECT_EQ(want.str(), got);
        EXPECT_TRUE(IsWindow(w->list));
        ui_close(w);
    }
}

TEST_F(ListviewMessages, TextsCutShortNeverEndInHalfACharacter)
{
    ui_window *w = open(2);
    fake_result first, second;
    // U+1F600 takes four bytes in UTF-8 and two units in UTF-16, so the name is four units long
    // and needs a buffer of five with its terminator.
    first.name = "ab\xF0\x9F\x98\x80";
    second.name = "abc";
    first.path = second.path = "C:\\d";
    fake.set_results({first, second});
    struct Case {
        int row, size;
        const wchar_t *expected;
    };
    // The size includes the terminator. Size 4 leaves three units: a, b and half the pair, so the
    // text is cut back to "ab". Size 5 holds everything. Row 1 with size 3 shows that an ordinary
    // cut loses nothing extra.
    const Case cases[] = {
        {0, 4, L"ab"},  // the pair's high half alone would fit
        {0, 5, L"ab\xD83D\xDE00"},
        {1, 3, L"ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        wchar_t buffer[8];
        // Filler makes the comparison fail if the terminator lands too late, which a zeroed buffer
        // would hide.
        wmemset(buffer, L'#', 8);
        LVITEMW item = {};
        item.pszText = buffer;
        item.cchTextMax = c.size;
        LRESULT length = SendMessageW(w->list, LVM_GETITEMTEXTW, c.row, (LPARAM)&item);
        EXPECT_EQ(std::wstring(buffer), c.expected);
        EXPECT_EQ(length, (LRESULT)wcslen(c.expected));
    }
}

// The same through LVM_GETITEMTEXTA in a double-byte code page (the entry in tests.cmake starts this
// suite with a Japanese locale): a lead byte is not left without its trail byte.
using ListviewMessagesDoubleByteIsolated = ListviewMessages;

TEST_F(ListviewMessagesDoubleByteIsolated, AnsiTextsCutShortNeverEndInHalfACharacter)
{
    // The byte counts below hold only in code page 932, so the test stops at once under another
    // one.
    ASSERT_EQ(932u, GetACP());
    ui_window *w = open(4);
    fake_result results[4];
    results[0].name = "ab\xE3\x81\x82";  // "ab" and a character of two bytes in code page 932
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, \x82b would be read as a single escape.
    results[1].name = "a\xE3\x81\x82"
                      "b";
    results[2].name = "abcd";
    // U+3041 is 82 9F: its trail byte has a lead byte's value, so a cut after it that looks only at
    // the last byte would drop it.
    results[3].name = "a\xE3\x81\x81"
                      "b";
    for (fake_result &r : results) r.path = "C:\\d";
    fake.set_results({results[0], results[1], results[2], results[3]});
    struct Case {
        int row, size;
        const char *expected;
    };
    // Sizes count bytes, terminator included. Row 0 is 61 62 82 A0: size 4 leaves three bytes, the
    // last a lone lead byte, so it is dropped. Row 1 is 61 82 A0 62, where three bytes end exactly
    // after the whole character, so it stays.
    const Case cases[] = {
        {0, 4, "ab"},  // the lead byte alone would fit
        {0, 5, "ab\x82\xA0"}, {1, 4, "a\x82\xA0"}, {2, 4, "abc"}, {3, 4, "a\x82\x9F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char buffer[8];
        memset(buffer, '#', sizeof(buffer));
        LVITEMA item = {};
        item.pszText = buffer;
        item.cchTextMax = c.size;
        LRESULT length = SendMessageW(w->list, LVM_GETITEMTEXTA, c.row, (LPARAM)&item);
        EXPECT_EQ(std::string(buffer), c.expected);
        // The length is in bytes, so a double-byte character counts as two: "ab" and the character
        // give 4.
        EXPECT_EQ(length, (LRESULT)strlen(c.expected));
    }
}

}  // namespace listview_lvm_test

// Dragging results out of the list and files onto the folders shown in it: the drop source's
// answers, the drag image's rows and pixels, and the list's drop target calling the shell drop
// target of the row under the cursor (a stand-in for the folder target the platform lacks).
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "services/config.h"
#include "services/config_lists.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/harness.h"
#include "support/input_script.h"
#include "support/scoped_value.h"
#include "folder_drop_stand_in.h"
#include "search_test_util.h"
#include "window/com_object_internal.h"
#include "window/drop_target_internal.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace drag_drop_test {

namespace {

// A data object holding the given files as CF_HDROP.
IDataObject *files_data(const std::vector<std::string> &paths)
{
    // CF_HDROP data is a DROPFILES header followed by wide paths, each ended by a null, with one
    // more null closing the list. Two paths x and y give "x\0y\0\0"; without the last null a
    // reader would run past the end.
    std::wstring names;
    for (const std::string &path : paths) names += to_wide(path) + L'\0';
    names += L'\0';
    // The string's length counts the embedded nulls, and times two it is the size in bytes, as
    // wchar_t has two bytes on Windows. GMEM_ZEROINIT leaves the header fields not set below at
    // zero.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size() * 2);
    DROPFILES *d = (DROPFILES *)GlobalLock(g);
    // pFiles is the byte offset of the path list from the start of the block, so it has to agree
    // with the copy to d + 1.
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    memcpy(d + 1, names.data(), names.size() * 2);
    GlobalUnlock(g);
    IDataObject *data = _data_object_create();
    FORMATETC f = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = g;
    // TRUE hands the global block over to the data object, so it is not freed here. The caller
    // owns the returned object and releases it.
    data->SetData(&f, &m, TRUE);
    return data;
}

}  // namespace

// Each case is a sequence of calls on one drop source, because the answer depends on the button
// seen in the first call. With R first and then L the starting button is up, so the answer is a
// drop even though another button is down; with L first and then L | R it is a cancel.
TEST(DragDrop, DropSourceDropsWhenTheStartingButtonIsLetGo)
{
    constexpr DWORD L = MK_LBUTTON, R = MK_RBUTTON;
    struct Step {
        BOOL escape;
        DWORD keys;
        HRESULT answer;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"escape", {{FALSE, L, S_OK}, {TRUE, L, DRAGDROP_S_CANCEL}}},
        {"no button at the start", {{FALSE, 0, DRAGDROP_S_CANCEL}}},
        {"left let go",
         {{FALSE, L | MK_SHIFT, S_OK}, {FALSE, L, S_OK}, {FALSE, MK_CONTROL, DRAGDROP_S_DROP}}},
        {"right let go", {{FALSE, R, S_OK}, {FALSE, 0, DRAGDROP_S_DROP}}},
        {"second button added", {{FALSE, L, S_OK}, {FALSE, L | R, DRAGDROP_S_CANCEL}}},
        {"other button instead", {{FALSE, R, S_OK}, {FALSE, L, DRAGDROP_S_DROP}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, as the button remembered from one sequence would change the
        // answers in the next.
        IDropSource *source = _drop_source_create();
        for (const Step &step : c.steps)
            EXPECT_EQ(source->QueryContinueDrag(step.escape, step.keys), step.answer);
        // This answer makes OLE show its standard drag cursors.
        EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
        // A count of zero shows that the create function hands out exactly one reference and that
        // the calls above kept none.
        EXPECT_EQ(source->Release(), 0u);
    }
}

TEST(DragDrop, ImageSpansTheSelectedRowsAroundTheVisibleOnes)
{
    // 20 rows on screen from row 100, a screen of 30 rows, 1000 results.
    struct Case {
        const char *name;
        // Both ends are inclusive, so 105 to 110 is six rows; -1 stands for no selection.
        int32_t first_selected, last_selected;
        drag_image_span span;
    };
    // A selection longer than a screen is cut to 30 rows, and its place depends on which end is
    // visible. For 80 to 140 neither is: the visible rows centre on 100 + 20 / 2 = 110, and 110 -
    // 30 / 2 = 95. For 72 to 115 the end is on screen, so the span ends there: 115 - 30 + 1 = 86.
    const Case cases[] = {
        {"nothing selected: one empty row at the top", -1, -1, {100, 1}},
        {"a few rows", 105, 110, {105, 6}},
        {"exactly a screen", 100, 129, {100, 30}},
        {"from the top row on", 100, 140, {100, 30}},
        {"above to below: centred on the visible rows", 80, 140, {95, 30}},
        {"above, ending on screen: ends at the last", 72, 115, {86, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drag_image_span got = _drag_image_span(100, 20, 1000, 30, c.first_selected, c.last_selected);
        EXPECT_EQ(got.first, c.span.first);
        EXPECT_EQ(got.rows, c.span.rows);
    }
    // Centring stays inside the results.
    EXPECT_EQ(_drag_image_span(0, 20, 1000, 60, 0, 100).first, 0);
    // The visible rows centre on 5 + 10 = 15, and 15 - 30 / 2 is exactly 0, the lowest start
    // allowed.
    EXPECT_EQ(_drag_image_span(5, 20, 40, 30, 0, 39).first, 0);
    // The centre is 25 + 5 = 30, which would start the span at 15 and end it past the 40 results,
    // so it moves back to 40 - 30 = 10.
    EXPECT_EQ(_drag_image_span(25, 10, 40, 30, 0, 39).first, 10);
}

// The pass has an alpha threshold for each major version: 16 for version 6 and 128 for version 5.
// Pixels below it become all zero. The others have their colours squeezed to c * 7 / 8 + 16, so
// 200 gives 175 + 16 = 191. Version 6 keeps the alpha, version 5 sets it to zero.
TEST(DragDrop, FinishingPassKeepsDrawnPixelsAndClearsTheRest)
{
    struct Case {
        int32_t major;
        uint8_t in[4], out[4];  // B, G, R, A
    };
    // Drawn black comes out as 16, 16, 16, which keeps it apart from a cleared pixel even in
    // version 5, where both end with alpha 0.
    const Case cases[] = {
        {6, {200, 100, 0, 15}, {0, 0, 0, 0}},
        {6, {200, 100, 0, 16}, {191, 103, 16, 16}},
        {6, {255, 255, 255, 255}, {239, 239, 239, 255}},
        {6, {0, 0, 0, 255}, {16, 16, 16, 255}},
        {5, {200, 100, 0, 127}, {0, 0, 0, 0}},
        {5, {200, 100, 0, 128}, {191, 103, 16, 0}},
        {5, {0, 0, 0, 255}, {16, 16, 16, 0}},
    };
    for (const Case &c : cases) {
        // The pass rewrites the pixel in place, so it works on a copy of the constant case.
        uint8_t pixel[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        _drag_image_finish(pixel, 1, c.major);
        SCOPED_TRACE(std::to_string(c.major) + " alpha " + std::to_string(c.in[3]));
        // Comparing vectors makes a failure print all four bytes of both pixels.
        EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }
}

// Fixture for tests that read the finished drag image. A test that gets a bitmap from draw deletes
// it itself, after its last look at the pixels.
class DragImage : public SearchFixture {
protected:
    // The drag image of a drag starting at a client point of the list, and its pixels.
    struct Drawn {
        HBITMAP bitmap = nullptr;
        SIZE size = {};
        // The cursor's place relative to the image's top left corner; it can lie outside the
        // image.
        POINT hot = {};
        // Points into the bitmap's own memory, so it is valid only until the bitmap is deleted. It
        // stays null when no bitmap was made or when it is not a DIB section, so one assertion on
        // it covers both.
        const uint8_t *bits = nullptr;
    };
    static Drawn draw(ui_window *w, POINT at)
    {
        Drawn out;
        // The image function takes screen coordinates. The point was passed by value, so the
        // caller's copy stays in client coordinates.
        ClientToScreen(w->list, &at);
        out.bitmap = _drag_image_create(w, at.x, at.y, &out.size, &out.hot);
        DIBSECTION dib = {};
        // GetObjectW fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns
        // the smaller size of a BITMAP, and there are no bits to read.
        if (out.bitmap && GetObjectW(out.bitmap, sizeof(dib), &dib) == (int)sizeof(dib))
            out.bits = (const uint8_t *)dib.dsBm.bmBits;
        return out;
    }
};

// The whole image of two selected rows with a row between them, pixel by pixel: each selected row
// is an opaque band in the selected colour slot as long as its own icon and name, with the icon
// and the name drawn in it; everything else is fully transparent.
TEST_F(DragImage, SelectedRowsAreOpaqueBandsAsLongAsTheirNamesAndTheRestIsClear)
{
    // The alpha checks below need version 6, since the finishing pass for version 5 leaves drawn
    // pixels with alpha 0.
    ScopedValue<int32_t> windows_6(os_version_major, 6);
    set(full_row_select, 0);
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"zero.txt", "a rather longer name.txt", "two.txt", "three.txt", "four.txt"}));
    // Results 1 and 3 are selected, so the image spans results 1 to 3 and its middle row belongs
    // to an unselected one.
    fake.selected = {0, 1, 0, 1, 0};
    // The list gets its size before the scrollbars are updated and the image is drawn, because the
    // rows in the image depend on what is on screen.
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_update_scrollbars(w);
    pump();
    Drawn image = draw(w, {10, 10});
    ASSERT_TRUE(image.bits);
    const SIZE size = image.size;

    // Each selected row's cell: name, 6 * dpi / 96 of margins, dpi / 24 + dpi / 48 around the icon.
    HDC dc = CreateCompatibleDC(nullptr);
    // The widths are measured with the list's own font, so they match what the image draws. The
    // old font goes back into the device context before that is deleted.
    HGDIOBJ old = SelectObject(dc, listview_get_font(w, 0, 0));
    // Entry 1 stays 0, which makes every pixel of the unselected middle row count as outside a
    // band.
    int right[3] = {0, 0, 0};  // image rows 0 to 2: results 1 to 3
    for (int row : {0, 2}) {
        std::wstring name = to_wide(fake.results[(size_t)row + 1].name);
        SIZE text = {};
        GetTextExtentPoint32W(dc, name.c_str(), (int)name.size(), &text);
        // At 96 dpi this is the text width plus 6, 4 and 2 pixels plus the icon.
        right[row] = text.cx + 6 * os_dpi_x / 96 + os_dpi_x / 24 + os_dpi_x / 48 + w->icon_width;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    // The longest selected name sets the width of the whole image, while the height includes the
    // unselected row between.
    ASSERT_EQ(size.cx, std::max(right[0], right[2]));
    ASSERT_EQ(size.cy, 3 * w->row_height);

    const uint8_t *bits = image.bits;
    COLORREF back = config_color_get_background(config_color_table, 4);
    // The same squeeze as in the finishing pass, needed because the image holds finished colours
    // and not the configured ones.
    auto finished = [](int c) { return (uint8_t)(((c * 7) >> 3) + 16); };
    // The pixels are stored blue first, so the channels are taken in reverse of their order in a
    // COLORREF.
    const uint8_t band[4] = {finished(GetBValue(back)), finished(GetGValue(back)), finished(GetRValue(back)),
                             255};
    int wrong = 0, drawn[3] = {0, 0, 0};
    std::string first_wrong;
    for (int y = 0; y < size.cy; y++) {
        int row = y / w->row_height;
        for (int x = 0; x < size.cx; x++) {
            // Rows follow each other from the top without padding, since 32-bit pixels always fill
            // whole DWORDs.
            const uint8_t *p = bits + ((size_t)y * size.cx + x) * 4;
            bool inside = x < right[row];
            // Outside a band all four bytes must be zero, not only the alpha, so no leftover
            // colour passes as transparent.
            bool ok = inside ? p[3] == 255 : (p[0] | p[1] | p[2] | p[3]) == 0;
            // Counts the pixels in the band that differ from its plain background, which are those
            // of the icon and the name.
            if (inside && memcmp(p, band, 4) != 0) drawn[row]++;
            // The increment runs for each bad pixel, but only the first has its place recorded, so
            // a broken image gives one message and not thousands.
            if (!ok && !wrong++)
                first_wrong = std::to_string(x) + "," + std::to_string(y) + " alpha " + std::to_string(p[3]);
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
    // The icon and the name leave pixels of their own in each band.
    EXPECT_GT(drawn[0], w->icon_width);
    EXPECT_GT(drawn[2], w->icon_width);
    DeleteObject(image.bitmap);
}

// The focused row carries the focus rectangle while the list has the keyboard focus, and only then.
TEST_F(DragImage, FocusedRowHasTheFocusRectangleWhileTheListHasTheFocus)
{
    ScopedValue<int32_t> windows_6(os_version_major, 6);
    set(draw_focus_rect, 1);
    set(full_row_select, 0);
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"same.txt", "same.txt"}));
    fake.selected = {1, 1};
    // Rows count from 0, so the focus is on the second of the two.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_update_scrollbars(w);
    pump();
    // The focus is moved away first, so this image is the baseline without a focus rectangle.
    SetFocus(w->search_edit);
    Drawn plain = draw(w, {10, 10});
    SetFocus(w->list);
    // If the list did not get the focus, both images would be alike and the comparison would say
    // nothing about the rectangle.
    ASSERT_EQ(GetFocus(), w->list);
    Drawn focused = draw(w, {10, 10});
    ASSERT_TRUE(plain.bits && focused.bits);
    ASSERT_EQ(plain.size.cx, focused.size.cx);
    ASSERT_EQ(plain.size.cy, 2 * w->row_height);
    // Both rows show the same name: without the focus they are alike, with it only the second's
    // edge pixels change.
    size_t row_bytes = (size_t)plain.size.cx * w->row_height * 4;
    EXPECT_EQ(memcmp(plain.bits, plain.bits + row_bytes, row_bytes), 0);
    // The first row must not change at all when the list gains the focus, as it is selected but
    // not focused.
    EXPECT_EQ(memcmp(focused.bits, plain.bits, row_bytes), 0);
    int changed = 0, inner = 0;
    for (int y = 0; y < w->row_height; y++) {
        for (int x = 0; x < plain.size.cx; x++) {
            // Skips the first row's bytes, so y counts from the top of the second row.
            size_t at = row_bytes + ((size_t)y * plain.size.cx + x) * 4;
            if (!memcmp(plain.bits + at, focused.bits + at, 4)) continue;
            changed++;
            // Counts changes that are not on the outermost pixels of the row; any of them would
            // mean more than a one-pixel frame was drawn.
            if (y > 0 && y < w->row_height - 1 && x > 0 && x < plain.size.cx - 1) inner++;
        }
    }
    // One horizontal edge has only size.cx pixels, so more changes than that need at least a
    // second edge.
    EXPECT_GT(changed, plain.size.cx);
    EXPECT_EQ(inner, 0);
    DeleteObject(plain.bitmap);
    DeleteObject(focused.bitmap);
}

// With full-row selection each selected row is the whole row of shown columns in the selected
// style: the space between the cells is the selected background, and the other columns' text is
// drawn too.
TEST_F(DragImage, FullRowSelectionDrawsEveryShownColumnOfTheRow)
{
    ScopedValue<int32_t> windows_6(os_version_major, 6);
    set(full_row_select, 1);
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"a.txt", "b.txt"}));
    fake.selected = {1, 1};
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_update_scrollbars(w);
    pump();
    Drawn image = draw(w, {10, 10});
    ASSERT_TRUE(image.bits);
    const SIZE size = image.size;
    // The image starts 4 pixels to the left of the first column, which is why the column positions
    // below are moved by 4 as well.
    ASSERT_EQ(size.cx, listview_get_total_column_width(w) + 4);
    ASSERT_EQ(size.cy, 2 * w->row_height);
    COLORREF back = config_color_get_background(config_color_table, 4);
    auto finished = [](int c) { return (uint8_t)(((c * 7) >> 3) + 16); };
    const uint8_t band[4] = {finished(GetBValue(back)), finished(GetGValue(back)), finished(GetRValue(back)),
                             255};
    RECT path = {};
    // The rectangle is in the list's coordinates and gets its shift of 4 when the pixels are
    // sorted.
    ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_PATH, &path));
    int transparent = 0, background = 0, path_background = 0, path_text = 0;
    for (int y = 0; y < size.cy; y++) {
        for (int x = 0; x < size.cx; x++) {
            const uint8_t *p = image.bits + ((size_t)y * size.cx + x) * 4;
            bool in_path = x >= path.left + 4 && x < path.right + 4;
            if (p[3] != 255) transparent++;
            if (!memcmp(p, band, 4)) {
                background++;
                // Adding the bool counts the pixel only when it lies in the Path column.
                path_background += in_path;
            } else {
                path_text += in_path;
            }
        }
    }
    // Unlike the bands that end with the name, full rows leave no clear pixel anywhere.
    EXPECT_EQ(transparent, 0);
    // Most of a row is background; the Path cell shows its short text ("C:\d") over it.
    EXPECT_GT(background, size.cx * size.cy / 2);
    EXPECT_GT(path_background, path_text);
    EXPECT_GT(path_text, 0);
    DeleteObject(image.bitmap);
}

// Thumbnails view: the image covers the grid cells of the selected items from the leftmost to
// the rightmost column and the first to the last row they take; only their cells hold pixels.
TEST_F(DragImage, ThumbnailsViewDrawsTheSelectedCellsAtTheirGridPlaces)
{
    ScopedValue<int32_t> windows_6(os_version_major, 6);
    ui_window *w = create_on_fake();
    std::vector<fake_result> rows;
    // One made-up row serves as the template for the other fields; the next loop gives each copy a
    // name of its own.
    for (int i = 0; i < 12; i++) rows.push_back(fake_rows({"item.txt"})[0]);
    for (int i = 0; i < 12; i++) rows[(size_t)i].name = "item " + std::to_string(i) + ".txt";
    fake.set_results(rows);
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_set_view(w, 1, 96);
    pump();
    // The grid's measures are read only after the view was switched and its messages handled, as
    // they belong to the new layout.
    int n = w->per_row, cell_w = w->cell_width, cell_h = w->cell_height;
    // Column 2 has to exist for the second selected item to be where the test expects it.
    ASSERT_GE(n, 3);
    // Column 1 of the first row and column 2 of the second.
    fake.selected.assign(rows.size(), 0);
    // Item n + 2 is column 2 of the second grid row; with 5 cells in a row it is item 7.
    fake.selected[1] = fake.selected[(size_t)n + 2] = 1;
    // The point lies near the list's top left corner, to the left of the leftmost selected column,
    // so the hot spot is outside the image.
    Drawn image = draw(w, {50, 60});
    ASSERT_TRUE(image.bits);
    const SIZE size = image.size;

    int t = listview_thumbnail_width(w), ty = listview_thumbnail_height(w), pad = os_dpi_x / 24;
    // The image begins 4 pixels before column 1, the leftmost with a selected item.
    int left = cell_w - 4;
    // Runs from there to the end of the cell drawn in column 2. With cells 120 wide, a thumbnail
    // of 96 and a pad of 4 that is 240 + 96 + 8 - 116 = 228.
    EXPECT_EQ(size.cx, 2 * cell_w + t + 2 * pad - left);
    // One full grid row, then the last cell without the spacing under it: its square, the padding
    // and one text row.
    EXPECT_EQ(size.cy, cell_h + ty + 2 * pad + w->row_height);
    // With cells 120 wide at 96 dpi this is 50 - 16 - 116 = -82.
    EXPECT_EQ(image.hot.x, 50 - os_dpi_x / 6 - left);
    EXPECT_EQ(image.hot.y, 60 - 12 * os_dpi_y / 96);

    // A cell of column c, grid row r, in the image: from c * W - 4 to c * W + T + 2 * dpi / 24.
    struct Cell {
        int column, row;
    };
    const Cell drawn[] = {{1, 0}, {2, 1}};
    // Gives the index in drawn of the cell holding an image pixel, or -1 for a place where nothing
    // may be drawn. The first cell starts at x 0 and the second at x cell_w, y cell_h.
    auto cell_of = [&](int x, int y) -> int {
        for (int i = 0; i < 2; i++) {
            int x0 = drawn[i].column * cell_w - 4 - left, y0 = drawn[i].row * cell_h;
            if (x >= x0 && x < x0 + t + 2 * pad + 4 && y >= y0 && y < y0 + cell_h) return i;
        }
        return -1;
    };
    const uint8_t *bits = image.bits;
    int opaque[2] = {0, 0}, stray = 0, partial = 0;
    for (int y = 0; y < size.cy; y++) {
        for (int x = 0; x < size.cx; x++) {
            const uint8_t *p = bits + ((size_t)y * size.cx + x) * 4;
            // Each pixel must be fully opaque or fully clear; values between are counted
            // separately from pixels in the wrong place.
            if (p[3] != 0 && p[3] != 255) partial++;
            if (!p[3]) continue;
            int cell = cell_of(x, y);
            if (cell < 0)
                stray++;
            else
                opaque[cell]++;
        }
    }
    EXPECT_EQ(stray, 0);  // nothing of item 2 or of the first row's other cells
    EXPECT_EQ(partial, 0);
    // Each drawn cell holds at least its image square.
    EXPECT_GE(opaque[0], t * ty);
    EXPECT_GE(opaque[1], t * ty);
    DeleteObject(image.bitmap);
}

// Fixture that calls the list's drop target directly, as OLE would, with screen points taken from
// the rows. The directories and the file really exist, so a drop can be checked on disk.
class DropOnList : public SearchFixture {
protected:
    // Folders a and b and a file in a temp folder, shown as rows 0 (a), 1 (the file), 2 (b).
    ui_window *open()
    {
        CreateDirectoryW(to_wide(temp.file("a")).c_str(), nullptr);
        CreateDirectoryW(to_wide(temp.file("b")).c_str(), nullptr);
        write_file(temp.file("f.txt"), "f");
        ui_window *w = create_on_fake();
        std::vector<fake_result> rows(3);
        const char *names[] = {"a", "f.txt", "b"};
        for (int i = 0; i < 3; i++) {
            rows[i].name = names[i];
            rows[i].path = temp.path();
            // Row 1 is the file; the rows on both sides are folders.
            rows[i].folder = i != 1;
        }
        fake.set_results(rows);
        SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        listview_update_scrollbars(w);
        pump();
        return w;
    }
    // A screen point on a row's label, or on empty space below the rows for -1.
    static POINTL at(ui_window *w, int32_t row)
    {
        RECT r;
        if (row >= 0) {
            listview_get_item_rect_part(w, row, &r, LISTVIEW_PART_LABEL);
        } else {
            // Row 2 is the last one, so its rectangle moved down by five row heights lies below
            // all results.
            listview_get_item_rect(w, 2, &r);
            OffsetRect(&r, 0, 5 * w->row_height);
        }
        POINT p = {r.left + 3, (r.top + r.bottom) / 2};
        ClientToScreen(w->list, &p);
        return {p.x, p.y};
    }
    // A borrowed pointer: the window keeps its reference, so a test that outlives the window has
    // to add its own.
    static IDropTarget *target(ui_window *w) { return (IDropTarget *)w->drop_target; }
    // The row marked as the drop's goal, or -1 for none.
    static int32_t highlight(ui_window *w) { return result_source_itemref_get(w, UI_ITEMREF_DROP_HIGHLIGHT); }

    TempDir temp;
};

TEST_F(DropOnList, RowsOfFoldersTakeTheDropOneAfterTheOther)
{
    FolderDropStandIn::Installed stand_in;
    ui_window *w = open();
    ASSERT_NE(w->drop_target, nullptr);
    std::vector<std::string> &calls = FolderDropStandIn::calls();
    IDataObject *data = files_data({temp.file("f.txt")});

    // On the way in the effect holds what the source allows, on the way out what the target chose.
    // It is therefore set again before each step.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target(w)->DragEnter(data, MK_LBUTTON, at(w, 0), &effect), S_OK);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    EXPECT_EQ(highlight(w), 0);
    // Entering a folder row also sends it a first over, without waiting for the next mouse move.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter a", "over a"}));

    struct Step {
        int32_t row;
        DWORD effect;
        int32_t highlight;
        std::vector<std::string> calls;
    };
    // Staying on a row only repeats the over. A new folder is entered after the old one was left,
    // and the file row leaves b without entering anything. Empty space after that calls nothing,
    // as no folder is entered.
    const Step steps[] = {
        {0, DROPEFFECT_COPY, 0, {"over a"}},
        {2, DROPEFFECT_COPY, 2, {"leave a", "enter b", "over b"}},
        {1, DROPEFFECT_NONE, -1, {"leave b"}},  // a file takes no drop
        {-1, DROPEFFECT_NONE, -1, {}},          // nor does empty space
        {0, DROPEFFECT_COPY, 0, {"enter a", "over a"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.row);
        // The log is shared by all calls, so it is emptied to hold this step's only.
        calls.clear();
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(target(w)->DragOver(MK_LBUTTON, at(w, step.row), &effect), S_OK);
        EXPECT_EQ(effect, step.effect);
        EXPECT_EQ(highlight(w), step.highlight);
        EXPECT_EQ(calls, step.calls);
    }

    calls.clear();
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // The last step left folder a entered, so the drop goes straight to it. In the log, 0 is the
    // key state and 3 is copy (1) plus move (2), the effects offered.
    ASSERT_EQ(target(w)->Drop(data, 0, at(w, 0), &effect), S_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"drop a 0 3"}));
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    EXPECT_EQ(highlight(w), -1);
    // The file was really copied, so the data object reached the folder's target intact.
    EXPECT_TRUE(file_exists(temp.file("a\\f.txt")));
    // Enter and drop refuse a missing data object even over a row that would take it.
    EXPECT_EQ(target(w)->DragEnter(nullptr, 0, at(w, 0), &effect), E_INVALIDARG);
    EXPECT_EQ(target(w)->Drop(nullptr, 0, at(w, 0), &effect), E_INVALIDARG);
    data->Release();
}

// A row is refused only when the drag is the window's own and the row is part of the selection;
// either condition alone still allows the copy. Turning the setting off refuses the drop without
// either.
TEST_F(DropOnList, NothingIsDroppedOnTheOwnSelectionOrWhileTurnedOff)
{
    FolderDropStandIn::Installed stand_in;
    ui_window *w = open();
    IDataObject *data = files_data({temp.file("f.txt")});
    struct Case {
        const char *name;
        bool own_drag, selected, allowed;
        DWORD effect;
    };
    const Case cases[] = {
        {"own drag over its own selected folder", true, true, true, DROPEFFECT_NONE},
        {"own drag over an unselected folder", true, false, true, DROPEFFECT_COPY},
        {"another program's drag over a selected folder", false, true, true, DROPEFFECT_COPY},
        {"turned off", false, false, false, DROPEFFECT_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int8_t> allowed(allow_drag_drop, c.allowed ? 1 : 0);
        // The flag is set by hand to play a drag started from this window, since no real drag runs
        // here.
        w->own_drag = c.own_drag ? 1 : 0;
        fake.selected.assign(3, 0);
        fake.selected[0] = c.selected ? 1 : 0;
        FolderDropStandIn::calls().clear();
        DWORD effect = DROPEFFECT_COPY;
        ASSERT_EQ(target(w)->DragEnter(data, MK_LBUTTON, at(w, 0), &effect), S_OK);
        EXPECT_EQ(effect, c.effect);
        EXPECT_EQ(highlight(w), c.effect ? 0 : -1);
        // A refused row's folder target is not called at all, rather than called and overruled.
        EXPECT_EQ(FolderDropStandIn::calls().empty(), c.effect == DROPEFFECT_NONE);
        // Leaving succeeds even when no folder was entered.
        EXPECT_EQ(target(w)->DragLeave(), S_OK);
        EXPECT_EQ(highlight(w), -1);
    }
    w->own_drag = 0;
    data->Release();
}

TEST_F(DropOnList, EdgeOfTheListArmsTheScrollDelayAndLeavingStopsIt)
{
    FolderDropStandIn::Installed stand_in;
    ui_window *w = open();
    IDataObject *data = files_data({temp.file("f.txt")});
    DWORD effect = DROPEFFECT_COPY;
    ASSERT_EQ(target(w)->DragEnter(data, MK_LBUTTON, at(w, -1), &effect), S_OK);
    RECT client;
    GetClientRect(w->list, &client);
    // Two pixels above the lower end of the list's client area, near enough to the edge to arm the
    // scrolling.
    POINT bottom = {client.right / 2, client.bottom - 2};
    ClientToScreen(w->list, &bottom);
    ASSERT_EQ(target(w)->DragOver(MK_LBUTTON, {bottom.x, bottom.y}, &effect), S_OK);
    EXPECT_EQ(w->list_scroll_timer, 1);
    // Set by hand to play scrolling already under way, so the move back to a row is seen to end
    // both the delay and the scrolling.
    w->list_autoscroll_running = 1;
    ASSERT_EQ(target(w)->DragOver(MK_LBUTTON, at(w, 1), &effect), S_OK);
    EXPECT_EQ(w->list_scroll_timer, 0);
    EXPECT_EQ(w->list_autoscroll_running, 0);
    ASSERT_EQ(target(w)->DragOver(MK_LBUTTON, {bottom.x, bottom.y}, &effect), S_OK);
    EXPECT_EQ(w->list_scroll_timer, 1);
    ASSERT_EQ(target(w)->DragLeave(), S_OK);
    EXPECT_EQ(w->list_scroll_timer, 0);
    // Leaving also forgets the mouse position, with -1 for none.
    EXPECT_EQ(w->list_mouse_x, -1);
    EXPECT_EQ(w->list_mouse_y, -1);
    data->Release();
}

TEST_F(DropOnList, TargetHeldPastItsWindowAnswersDisconnected)
{
    ui_window *w = open();
    IDropTarget *held = target(w);
    // This reference keeps the target alive after the window gives up its own.
    held->AddRef();
    // From here on only the held target is used, as the window is gone.
    ui_destroy_all();
    pump();
    IDataObject *data = files_data({temp.file("f.txt")});
    DWORD effect = DROPEFFECT_COPY;
    EXPECT_EQ(held->DragEnter(data, MK_LBUTTON, {0, 0}, &effect), RPC_E_DISCONNECTED);
    EXPECT_EQ(held->DragOver(MK_LBUTTON, {0, 0}, &effect), RPC_E_DISCONNECTED);
    EXPECT_EQ(held->DragLeave(), RPC_E_DISCONNECTED);
    EXPECT_EQ(held->Drop(data, 0, {0, 0}, &effect), RPC_E_DISCONNECTED);
    // Zero means the window released its reference when it was destroyed and this one was the
    // last.
    EXPECT_EQ(held->Release(), 0u);
    data->Release();
}

TEST_F(DropOnList, ShellsOwnFolderTargetAnswersOnFolderRows)
{
    ui_window *w = open();
    // The shell's folder targets take "Shell IDList Array": one absolute list of f.txt, under the
    // desktop as parent.
    IShellFolder *desktop = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
    std::wstring path = to_wide(temp.file("f.txt"));
    ITEMIDLIST *item = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &item, nullptr), S_OK);
    // The size includes the list's closing two-byte null, which has to be copied too.
    UINT size = ILGetSize(item);
    // The format starts with a count and one offset each for the parent and the items, here three
    // UINTs or 12 bytes. The two zero bytes after them are an empty list, which stands for the
    // desktop. So the parent is at offset 12 and the item at 14.
    std::string block(3 * sizeof(UINT) + 2, '\0');
    UINT head[3] = {1, 3 * sizeof(UINT), 3 * sizeof(UINT) + 2};
    memcpy(block.data(), head, sizeof(head));
    block.append((const char *)item, size);
    // The shell allocated the list, so it is freed with the COM allocator, after its bytes were
    // copied.
    CoTaskMemFree(item);
    desktop->Release();
    IDataObject *data = files_data({temp.file("f.txt")});
    FORMATETC f = {(CLIPFORMAT)RegisterClipboardFormatW(L"Shell IDList Array"), nullptr, DVASPECT_CONTENT, -1,
                   TYMED_HGLOBAL};
    STGMEDIUM m = {};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GMEM_MOVEABLE, block.size());
    memcpy(GlobalLock(m.hGlobal), block.data(), block.size());
    GlobalUnlock(m.hGlobal);
    // The object takes over this block as well and now offers the file in both formats.
    ASSERT_EQ(data->SetData(&f, &m, TRUE), S_OK);

    struct Case {
        int32_t row;
        bool effect;
    };
    // A file row is the shell's to decide too (Wine's file items take drops), so it is left out.
    const Case cases[] = {{0, true}, {-1, false}, {2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(target(w)->DragEnter(data, MK_LBUTTON, at(w, c.row), &effect), S_OK);
        // Only whether the shell accepts is checked, not which effect it picks.
        EXPECT_EQ(effect != DROPEFFECT_NONE, c.effect);
        EXPECT_EQ(highlight(w), c.effect ? c.row : -1);
        EXPECT_EQ(target(w)->DragLeave(), S_OK);
    }
    data->Release();
}

namespace {

// Adds nothing to its base; it gives the test below a suite name of its own.
class DragDropDesktopIsolated : public DropOnList {};

}  // namespace

TEST_F(DragDropDesktopIsolated, FileDraggedOntoAFolderOfAnotherWindowIsCopiedThere)
{
    FolderDropStandIn::Installed stand_in;
    set(single_click_open, 2);
    ui_window *from = open();
    ui_window *to = create_on_fake();
    // The windows stand side by side, 0 to 480 and 500 to 980, so neither covers the row the other
    // needs.
    SetWindowPos(from->hwnd, HWND_TOP, 0, 0, 480, 400, 0);
    SetWindowPos(to->hwnd, HWND_TOP, 500, 0, 480, 400, SWP_NOACTIVATE);
    for (ui_window *w : {from, to}) listview_update_scrollbars(w);
    pump();
    UpdateWindow(from->hwnd);
    UpdateWindow(to->hwnd);
    fake.selected.assign(3, 0);
    // The file is the only selected row, and so the drag carries just it.
    fake.selected[1] = 1;
    result_source_itemref_set(from, UI_ITEMREF_FOCUS, 1);

    POINTL file = at(from, 1), folder = at(to, 0);
    POINT start = {file.x, file.y};
    // Two pixels more than the system's drag threshold, so the first move after the press is
    // already far enough.
    int distance = GetSystemMetrics(SM_CXDRAG) + 2;
    SetCursorPos(start.x, start.y);
    pump();
    // The press and the first moves start the drag; the rest arrives inside the drag loop.
    InputScript press, rest;
    press.move(start)
        .press(start)
        .move({start.x + distance, start.y})
        .move({start.x + 2 * distance, start.y});
    // Four equal steps towards the folder: from x 100 to 700 they are 250, 400, 550 and 700.
    for (int step = 1; step <= 4; step++)
        rest.move({start.x + (folder.x - start.x) * step / 4, start.y + (folder.y - start.y) * step / 4});
    rest.move({folder.x, folder.y}).let_go({folder.x, folder.y});
    // Prepared before the press is sent, because the drag runs its own message loop and the code
    // below does not go on until it ends. The flag tells when that loop can take the rest.
    rest.send_when([&] { return from->own_drag != 0; });
    ASSERT_TRUE(press.send(from->list));
    EXPECT_TRUE(pump_until([&] { return file_exists(temp.file("a\\f.txt")); }));
    EXPECT_TRUE(rest.wait());
    pump();
    EXPECT_EQ(from->own_drag, 0);
    ASSERT_FALSE(FolderDropStandIn::calls().empty());
    // The first folder reached is a, with nothing entered on the way to it.
    EXPECT_EQ(FolderDropStandIn::calls().front(), "enter a");
    // The 7 is copy, move and link together (1 + 2 + 4), the effects this drag offers.
    EXPECT_EQ(FolderDropStandIn::calls().back(), "drop a 0 7");
    EXPECT_EQ(result_source_itemref_get(to, UI_ITEMREF_DROP_HIGHLIGHT), -1);
}

}  // namespace drag_drop_test

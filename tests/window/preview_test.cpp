// The preview pane: its splitter, the lookup of a file type's preview handler, the calls a real
// handler DLL loaded by COM receives, and the thumbnail it shows when no handler previews the file.
#include <gtest/gtest.h>

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_registry.h"
#include "support/db_test_support.h"
#include "support/input_script.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "support/shell_exec_recorder.h"
#include "support/fake_source.h"
#include "support/scoped_value.h"
#include "support/thumbnail_standin.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/preview_handler/handler_behaviour.h"
#include "window/preview.h"
#include "window/preview_internal.h"
#include "window/thumbnail_internal.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_font.h"
#include "window/ui_window.h"
#include "services/command_ids.h"

namespace preview_test {

namespace {

// The fixture keeps one FakeSource that every window made through create_on_fake reads its rows
// from. Rows must be put into it first, with set_files or fake.set_results, because the tests then
// focus rows by index as soon as the window exists. A plain create() gives a window without these
// rows, which is enough for the splitter and setting tests.
class Preview : public WindowFixture {
protected:
    ui_window *create_on_fake()
    {
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        return window;
    }
    // A window over the fake rows with its pane shown, splitter in the middle.
    ui_window *create_with_pane()
    {
        ui_window *window = create_on_fake();
        preview_pane_show(window, 1);
        // Half of the client width leaves both the list and the pane with room. The splitter is
        // placed after the pane is shown, the same order the other tests follow.
        preview_set_splitter(window, client_width(window) / 2);
        return window;
    }
    // Focuses the row with fetches held; true once the worker's fetch has begun.
    bool focus_held(ThumbnailSource &source, ui_window *window, int32_t row)
    {
        // The hold has to come before the focus change, since the focus change itself starts the
        // fetch and it could otherwise finish at once. The wait below pumps no messages, so it
        // also relies on the worker being started inside listview_focus_item and not by a queued
        // message. False means the fetch did not begin within 60 seconds.
        source.hold();
        listview_focus_item(window, row, 1);
        return WaitForSingleObject(source.began(), 60000) == WAIT_OBJECT_0;
    }
    // The pointer is null while the pane is hidden, and hiding and showing again makes a new pane.
    // Callers therefore ask for it afresh and keep only the window handle when they need something
    // after the pane has gone.
    preview_pane *pane(ui_window *window) { return (preview_pane *)window->preview; }
    // Rows of files of the given names in the test's folder.
    void set_files(const std::vector<std::string> &names)
    {
        // Each file holds its own name as content, and its row index is its position in the list.
        // The finished vector replaces the fake's rows in one call.
        std::vector<fake_result> rows;
        for (const std::string &name : names) {
            EXPECT_TRUE(write_file(dir().file(name), name));
            fake_result row;
            row.name = name;
            row.path = dir().path();
            rows.push_back(row);
        }
        fake.set_results(rows);
    }
    int client_width(ui_window *window)
    {
        RECT r;
        GetClientRect(window->hwnd, &r);
        // A client rectangle starts at 0, so its right edge is the width.
        return r.right;
    }

    FakeSource fake;
};

MSG message(HWND hwnd, UINT id, WPARAM wparam, int x)
{
    // Only x varies between the cases. It travels in the low word of lParam with y fixed at 10, as
    // a real mouse message carries it.
    MSG msg = {};
    msg.hwnd = hwnd;
    msg.message = id;
    msg.wParam = wparam;
    msg.lParam = MAKELPARAM(x, 10);
    return msg;
}

// Registry keys under HKEY_CLASSES_ROOT for one test, deleted at its end.
class ClassesKeys {
public:
    ~ClassesKeys()
    {
        // The same key may have been recorded twice, for instance by two set calls under one
        // extension. The second delete then finds nothing and its result is ignored. Widening
        // character by character is right for the plain ASCII names used here.
        for (const std::string &key : keys_) {
            std::wstring wide(key.begin(), key.end());
            RegDeleteTreeW(HKEY_CLASSES_ROOT, wide.c_str());
        }
    }
    // top: the key deleted at the end; subkey and name as os_reg_set_string takes them.
    void set(const std::string &top, const std::string &subkey, const char *name, const char *text)
    {
        // Recorded before the write, so a partly written key is deleted too. The delete takes the
        // whole tree, so top must be a key that belongs to the test alone: for an association that
        // is "SystemFileAssociations\.pvs123", not the shared parent, which would take the
        // system's own entries with it.
        keys_.push_back(top);
        os_reg_set_string(HKEY_CLASSES_ROOT, subkey.c_str(), name, text);
    }

private:
    std::vector<std::string> keys_;
};

// Subkey under an extension, a class or an association whose default value holds the class id of
// the preview handler.
constexpr const char *HANDLER = "ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";

}  // namespace

TEST_F(Preview, SplitterDragStepsEndOnEscapeOrAnyButton)
{
    ui_window *window = create();
    preview_pane_show(window, 1);
    ASSERT_NE(nullptr, window->preview);
    // One message per row, with the return value it must give (1: the drag goes on, 0: it ends)
    // and the position it must leave behind.
    struct Case {
        UINT id;
        WPARAM wparam;
        int x, goes_on, preview_x;  // -1: unchanged
    } cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, 0, 0, -1}, {WM_LBUTTONDOWN, 0, 0, 0, -1}, {WM_LBUTTONUP, 0, 0, 0, -1},
        {WM_RBUTTONDOWN, 0, 0, 0, -1},     {WM_RBUTTONUP, 0, 0, 0, -1},   {WM_MOUSEMOVE, 0, 150, 1, 140},
        {WM_MOUSEMOVE, 0, 5, 1, 0},        {WM_KEYDOWN, 'A', 0, 1, -1},   {WM_NULL, 0, 0, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.id << " x " << c.x);
        // Reset for each row, so that a message which must not move the splitter is told apart by
        // the 300 still standing.
        window->preview_x = 300;
        MSG msg = message(window->hwnd, c.id, c.wparam, c.x);
        // The last argument is how far inside the splitter it was grabbed, and it is taken off the
        // mouse position: x 150 gives 140. At x 5 the difference would be -5, which is held at 0.
        EXPECT_EQ(c.goes_on, preview_splitter_drag_message(window, &msg, 10));
        EXPECT_EQ(c.preview_x < 0 ? 300 : c.preview_x, window->preview_x);
    }
}

TEST_F(Preview, SplitterStaysInsideTheClientArea)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ScopedDpi scoped(dpi);
        ui_window *window = create();
        // Before the pane is shown it takes no width, and the hit test fails even at the stored
        // splitter position, so a hidden splitter cannot be grabbed.
        EXPECT_EQ(0, preview_get_width(window));
        EXPECT_EQ(0, preview_splitter_hit_test(window, window->splitter_x));
        preview_pane_show(window, 1);
        // The splitter is 6 pixels wide at 96 dpi and scales with it: 6 * 144 / 96 = 9 at 144.
        int width = client_width(window), splitter = 6 * dpi / 96;
        // A position left of the client is held at 0. The pane's width is counted from the
        // splitter's left edge, so it then equals the whole client width.
        preview_set_splitter(window, -50);
        EXPECT_EQ(0, window->preview_x);
        EXPECT_EQ(0, window->splitter_x);
        EXPECT_EQ(width, preview_get_width(window));
        // At the other end the splitter stays fully visible: it stops its own width short of the
        // right edge, and the reported pane width is just the splitter, 6 or 9 pixels.
        preview_set_splitter(window, width + 100);
        EXPECT_EQ(width - splitter, window->splitter_x);
        EXPECT_EQ(splitter, preview_get_width(window));
        preview_set_splitter(window, width / 2);
        EXPECT_EQ(width / 2, window->splitter_x);
        // The hit range is half open. With the splitter at 400 and 6 wide, 400 to 405 hit while
        // 399 and 406 miss.
        EXPECT_EQ(1, preview_splitter_hit_test(window, width / 2));
        EXPECT_EQ(1, preview_splitter_hit_test(window, width / 2 + splitter - 1));
        EXPECT_EQ(0, preview_splitter_hit_test(window, width / 2 + splitter));
        EXPECT_EQ(0, preview_splitter_hit_test(window, width / 2 - 1));
        // The pane lies right of the splitter in a left-to-right window.
        RECT pane_rect;
        GetWindowRect(pane(window)->hwnd, &pane_rect);
        // Both corners go from screen to client coordinates in one call, treating the rectangle as
        // two points, so that its left edge can be compared with the splitter position.
        MapWindowPoints(nullptr, window->hwnd, (POINT *)&pane_rect, 2);
        EXPECT_EQ(width / 2 + splitter, pane_rect.left);
        EXPECT_EQ(10026, GetDlgCtrlID(pane(window)->hwnd));
        preview_pane_show(window, 0);
        EXPECT_EQ(nullptr, window->preview);
        EXPECT_EQ(0, preview_get_width(window));
    }
}

TEST_F(Preview, HandlerLookupFollowsExtensionClassAssociationAndPerceivedType)
{
    ClassesKeys keys;
    // The process id goes into each name, so test processes running side by side do not write or
    // delete each other's keys under the shared HKEY_CLASSES_ROOT.
    std::string pid = std::to_string(GetCurrentProcessId());
    const char *a = "{11111111-0000-0000-0000-000000000001}", *b = "{11111111-0000-0000-0000-000000000002}",
               *c = "{11111111-0000-0000-0000-000000000003}";
    std::string ext = ".pvx" + pid, cls = "PvClass" + pid, both = ".pvb" + pid, sfa = ".pvs" + pid,
                txt = ".pvt" + pid, empty = ".pve" + pid, bad = ".pvz" + pid;
    // These keys set up the order of the search: the handler under the extension itself, then the
    // one under the class named by the extension's default value, then SystemFileAssociations,
    // then the perceived type. The ids a, b and c mark the first three places, so the id found
    // tells which step answered.
    keys.set(ext, ext + "\\" + HANDLER, nullptr, a);
    keys.set(cls, cls + "\\" + HANDLER, nullptr, b);
    keys.set(both, both, nullptr, cls.c_str());
    keys.set(both, both + "\\" + HANDLER, nullptr, a);
    keys.set("SystemFileAssociations\\" + sfa, "SystemFileAssociations\\" + sfa + "\\" + HANDLER, nullptr, c);
    keys.set(sfa, sfa, nullptr, cls.c_str());
    // The mixed case checks that the type is recognised whatever its spelling. The test registers
    // no handler for it: the id its row expects has to come from outside these keys.
    keys.set(txt, txt, "PerceivedType", "TeXt");
    keys.set(empty, empty, nullptr, "");
    keys.set("SystemFileAssociations\\" + empty, "SystemFileAssociations\\" + empty + "\\" + HANDLER, nullptr,
             c);
    // Text that does not parse as a class id must not end the search. The lookup goes on and finds
    // c under the association written next.
    keys.set(bad, bad + "\\" + HANDLER, nullptr, "not a class id");
    keys.set("SystemFileAssociations\\" + bad, "SystemFileAssociations\\" + bad + "\\" + HANDLER, nullptr, c);
    struct Case {
        std::string path;
        const char *expected;  // null: none
    } cases[] = {
        {"C:\\x\\file" + ext, a},
        // The extension's own handler wins over its class's.
        {"C:\\x\\file" + both, a},
        // The class's handler wins over the association's.
        {"C:\\x\\file" + sfa, b},
        {"C:\\x\\file" + txt, "{1531D583-8375-4D3F-B5FB-D23BBD169F22}"},
        {"C:\\x\\file" + empty, c},
        {"C:\\x\\file" + bad, c},
        {"C:\\x\\README", nullptr},
        {"C:\\a" + ext + "\\c", nullptr},
    };
    // The last two rows must find nothing. README has no extension, and in the path after it the
    // dot belongs to a folder name, so a search for the last dot in the whole path would wrongly
    // hit a's registration.
    for (const Case &row : cases) {
        SCOPED_TRACE(row.path);
        CLSID found = {};
        // Found or not is compared first. It has to be an assertion, because the comparison below
        // makes sense only when a class id was filled in.
        ASSERT_EQ(row.expected != nullptr, preview_get_handler_clsid(row.path.c_str(), &found) != 0);
        if (!row.expected) continue;
        CLSID expected;
        std::wstring wide(row.expected, row.expected + strlen(row.expected));
        ASSERT_EQ(S_OK, CLSIDFromString(wide.c_str(), &expected));
        EXPECT_TRUE(IsEqualCLSID(expected, found));
    }
}

TEST_F(Preview, HandlerModeFollowsTheSettingOncePerWindow)
{
    ui_window *window = create();
    struct Case {
        int setting, mode;
    } cases[] = {{1, 1}, {2, 2}};
    for (const Case &c : cases) {
        ScopedValue<int8_t> setting(show_preview_handlers_in_preview_pane, (int8_t)c.setting);
        // preview_refresh holds the mode once it is decided, and 0 stands for undecided. Clearing
        // it makes the next call read the setting.
        window->preview_refresh = 0;
        EXPECT_EQ(c.mode, _preview_handler_mode(window));
        // Decided once: the setting is not read again until the window forgets the mode.
        show_preview_handlers_in_preview_pane = (int8_t)(3 - c.setting);
        EXPECT_EQ(c.mode, _preview_handler_mode(window));
    }
    // A settings change is the way the window forgets the mode without the test writing the field:
    // the handler puts 0 back, so the next question decides again.
    SendMessageW(window->hwnd, WM_SETTINGCHANGE, 1, 0);
    EXPECT_EQ(0, window->preview_refresh);
}

TEST_F(Preview, ShowsTheFocusedFilesThumbnailFittedAndCentred)
{
    ThumbnailSource source;
    source.add("wide.jpg", {300, 150, FixturePixels::solid});
    source.add("small.jpg", {40, 20, FixturePixels::solid});
    source.add("none.jpg", {8, 8, FixturePixels::solid, 32, true});
    source.add("dot.jpg", {1, 1, FixturePixels::solid});
    for (const char *name : {"wide.jpg", "small.jpg", "none.jpg", "dot.jpg"})
        ASSERT_TRUE(write_file(dir().file(name), "x"));
    fake_result folder_row;
    folder_row.name = "folder";
    folder_row.path = dir().path();
    folder_row.folder = true;
    std::vector<fake_result> rows;
    for (const char *name : {"wide.jpg", "small.jpg", "none.jpg", "dot.jpg"}) {
        fake_result row;
        row.name = name;
        row.path = dir().path();
        rows.push_back(row);
    }
    rows.push_back(folder_row);
    fake.set_results(rows);
    set(show_preview_handlers_in_preview_pane, 2);
    set(preview_load_size, 0);
    set(preview_background_color, 0xFF102030u);
    // The size asked of the source depends on the dpi, so 96 is fixed here for the 1024 checked
    // below.
    ScopedDpi dpi(96);
    ui_window *window = create_with_pane();
    auto show = [&](int32_t index) {
        // The list's focus change is what updates the pane.
        listview_focus_item(window, index, 1);
        // The worker's end reaches the pane through this thread's message queue. Without pumping,
        // worker would stay set and the picture would not arrive.
        EXPECT_TRUE(pump_until([&] { return !pane(window)->worker; }));
    };
    // The picture is shrunk to fit but is enlarged only with fill. wide.jpg, 300 x 150, scales by
    // 2/3 to exactly 200 x 100. small.jpg, 40 x 20, keeps its size and is centred: (200 - 40) / 2
    // = 80 and (100 - 20) / 2 = 40. With fill it grows five times and covers the pane.
    struct Case {
        int32_t index;
        int fill;
        RECT picture;  // in a 200 x 100 pane; empty: background only
    } cases[] = {
        {0, 0, {0, 0, 200, 100}},
        {1, 0, {80, 40, 120, 60}},
        {1, 1, {0, 0, 200, 100}},
        {2, 0, {0, 0, 0, 0}},
        // A single pixel is what a factory without a picture answers: the pane stays empty.
        {3, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << rows[(size_t)c.index].name << " fill " << c.fill);
        ScopedValue<int8_t> fill(preview_fill, (int8_t)c.fill);
        show(c.index);
        EXPECT_EQ(1024, source.asked().back().cx);
        Canvas canvas(200, 100);
        // Painted straight into a canvas of known size, so the expected rectangles do not depend
        // on how large the real pane is.
        _preview_paint(window, canvas.dc(), 200, 100);
        // Every third pixel in both directions is enough for solid areas and keeps the loop short.
        for (int y = 0; y < 100; y += 3)
            for (int x = 0; x < 200; x += 3) {
                POINT p = {x, y};
                // PtInRect leaves out the right and bottom edges, which matches how the picture
                // covers its pixels. An empty rectangle contains no point, so for those rows the
                // whole pane must have the background colour.
                bool inside = PtInRect(&c.picture, p);
                ASSERT_EQ(inside ? RGB(0x33, 0x66, 0xCC) : RGB(0x10, 0x20, 0x30), canvas.at(x, y))
                    << x << ", " << y;
            }
        // An unusable picture must also not be kept: shown is null exactly in the rows that expect
        // nothing but background.
        EXPECT_EQ(IsRectEmpty(&c.picture), pane(window)->shown == nullptr);
    }
    // A folder empties the pane.
    show(4);
    EXPECT_EQ(nullptr, pane(window)->path);
    EXPECT_EQ(nullptr, pane(window)->shown);
}

TEST_F(Preview, ThePaneAsksItsLoadSizeAndStretchesWithTheModeOfTheDirection)
{
    ThumbnailSource source;
    // Alpha rising along x: composited over the background, every column differs.
    source.add("big.jpg", {400, 200, FixturePixels::ramp});
    source.add("small.jpg", {40, 20, FixturePixels::ramp});
    set_files({"big.jpg", "small.jpg"});
    set(show_preview_handlers_in_preview_pane, 2);
    set(preview_background_color, 0xFF102030u);
    ui_window *window = create_with_pane();
    // The forced update is needed because the same row is shown again with other settings, and
    // focusing the row that already has the focus need not load anything. The wait asks for a
    // finished worker and for a picture, since the painting below reads the picture's pixels.
    auto show = [&](int32_t row) {
        listview_focus_item(window, row, 1);
        preview_pane_update(window, 1);
        ASSERT_TRUE(pump_until([&] { return !pane(window)->worker && pane(window)->shown; }));
    };
    // A load size of 0 means 1024 scaled by the dpi: 1024 * 144 / 96 = 1536. The 300 in the last
    // row is asked for as it stands.
    struct SizeCase {
        int setting, dpi, asked;
    } sizes[] = {{0, 96, 1024}, {0, 144, 1536}, {300, 96, 300}};
    for (const SizeCase &c : sizes) {
        SCOPED_TRACE(testing::Message() << "load size " << c.setting << " at " << c.dpi);
        // The window was created before this, so the load has to use the dpi in force when it
        // runs, not one remembered from creation.
        ScopedDpi dpi(c.dpi);
        ScopedValue<int32_t> load(preview_load_size, c.setting);
        show(0);
        EXPECT_EQ(c.asked, source.asked().back().cx);
        EXPECT_EQ(c.asked, source.asked().back().cy);
    }
    // A filter of 0 leaves the choice to the pane: HALFTONE when shrinking, COLORONCOLOR when
    // enlarging. Row 0 shrinks 400 x 200 by half and so obeys only the min filter. Row 1 with fill
    // enlarges 40 x 20 five times and obeys the mag filter. Each direction is run once by default
    // and once overridden.
    struct ModeCase {
        int32_t row;
        int fill, min_filter, mag_filter;
        int expected, other;  // the mode the pane must use, and the one it must not
    } modes[] = {
        {0, 0, 0, 0, HALFTONE, COLORONCOLOR},
        {0, 0, COLORONCOLOR, 0, COLORONCOLOR, HALFTONE},
        {1, 1, 0, 0, COLORONCOLOR, HALFTONE},
        {1, 1, 0, HALFTONE, HALFTONE, COLORONCOLOR},
    };
    for (const ModeCase &c : modes) {
        SCOPED_TRACE(testing::Message()
                     << "row " << c.row << " min " << c.min_filter << " mag " << c.mag_filter);
        ScopedValue<int8_t> fill(preview_fill, (int8_t)c.fill);
        ScopedValue<int32_t> min_filter(preview_min_filter, c.min_filter);
        ScopedValue<int32_t> mag_filter(preview_mag_filter, c.mag_filter);
        show(c.row);
        // Both pictures fill a 200 x 100 pane exactly: the reference stretches the shown pixels.
        int iw = pane(window)->shown_width, ih = pane(window)->shown_height;
        BITMAPINFO info = {};
        // The negative height says the first row in memory is the top one. With a positive height
        // the reference would be drawn upside down.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), iw, -ih, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        auto reference = [&](Canvas &canvas, int mode) {
            SetStretchBltMode(canvas.dc(), mode);
            // GDI needs the brush origin set again after switching to HALFTONE, otherwise its
            // pattern may be misaligned and the reference could differ from the pane's drawing.
            SetBrushOrgEx(canvas.dc(), 0, 0, nullptr);
            StretchDIBits(canvas.dc(), 0, 0, 200, 100, 0, 0, iw, ih, pane(window)->shown, &info,
                          DIB_RGB_COLORS, SRCCOPY);
        };
        // Three drawings of the same pixels: the pane's own, the reference in the mode it must
        // use, and one in the mode it must not. The first two must agree in every pixel.
        Canvas drawn(200, 100), expected(200, 100), other(200, 100);
        _preview_paint(window, drawn.dc(), 200, 100);
        reference(expected, c.expected);
        reference(other, c.other);
        int differ_from_other = 0;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 200; x++) {
                ASSERT_EQ(expected.at(x, y), drawn.at(x, y)) << x << ", " << y;
                differ_from_other += expected.at(x, y) != other.at(x, y);
            }
        // The row tells the two modes apart.
        EXPECT_LT(0, differ_from_other);
    }
}

TEST_F(Preview, InAMirroredWindowThePaneSitsLeftAndItsPictureIsNotMirrored)
{
    ThumbnailSource source;
    source.add("halves.jpg", {200, 100, FixturePixels::left_right});
    set_files({"halves.jpg"});
    set(show_preview_handlers_in_preview_pane, 2);
    for (int rtl : {0, 1}) {
        SCOPED_TRACE(rtl ? "right to left" : "left to right");
        ui_window *window = create_on_fake();
        // The direction is set before the pane is shown, so the pane is created within the turned
        // layout. Changing it under an open pane has a test of its own further down.
        if (rtl) ui_set_reading_direction(window, 1, 2);
        preview_pane_show(window, 1);
        preview_set_splitter(window, client_width(window) / 2);
        listview_focus_item(window, 0, 1);
        ASSERT_TRUE(pump_until([&] { return !pane(window)->worker && pane(window)->shown; }));
        HWND pane_hwnd = pane(window)->hwnd;
        // The pane itself carries the mirrored style. That is why its picture needs care: drawing
        // in a mirrored DC would swap left and right.
        EXPECT_EQ(rtl != 0, (GetWindowLongW(pane_hwnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0);
        // The language reads left to right: in a window of the other direction the pane comes first.
        RECT pane_rect, list_rect;
        GetWindowRect(pane_hwnd, &pane_rect);
        GetWindowRect(window->list, &list_rect);
        // Compared in screen coordinates, which run left to right whatever the layout of a window.
        EXPECT_EQ(rtl != 0, pane_rect.left < list_rect.left);
        // Either way the splitter lies between them: the pane ends (or starts) at it.
        MapWindowPoints(nullptr, window->hwnd, (POINT *)&pane_rect, 2);
        MapWindowPoints(nullptr, window->hwnd, (POINT *)&list_rect, 2);
        // From here on the edges are in the main window's client coordinates, which still count
        // from the left. Mirrored, the order is pane from 0 to splitter_x, the splitter, then the
        // list up to width. Otherwise the list comes first and the pane starts just after the
        // splitter.
        int splitter = _preview_splitter_width(), width = client_width(window);
        EXPECT_EQ(rtl ? 0 : window->splitter_x + splitter, pane_rect.left);
        EXPECT_EQ(rtl ? window->splitter_x : width, pane_rect.right);
        EXPECT_EQ(rtl ? window->splitter_x + splitter : 0, list_rect.left);
        EXPECT_EQ(rtl ? width : window->splitter_x, list_rect.right);
        // What the screen shows: the red half left of the blue one.
        RECT client;
        GetClientRect(pane_hwnd, &client);
        // Carries out the pending paint now, so the copy below does not pick up a pane that has
        // not been drawn yet.
        UpdateWindow(pane_hwnd);
        Canvas shown(client.right, client.bottom);
        HDC dc = GetDC(pane_hwnd);
        // Copied between DCs of one layout, the pixels keep their places on the screen.
        os_SetLayout(shown.dc(), os_GetLayout(dc));
        BitBlt(shown.dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
        ReleaseDC(pane_hwnd, dc);
        int mid = client.bottom / 2, centre = client.right / 2;
        // GDI may hold drawing calls back in a batch, so the copy is forced through before the
        // pixels are read.
        GdiFlush();
        // Twenty pixels to each side of the centre lie clear of the seam, where stretching could
        // blend the halves. A mirrored picture would give blue here and red on the next line.
        EXPECT_EQ(RGB(255, 0, 0), shown.at(centre - 20, mid));
        EXPECT_EQ(RGB(0, 0, 255), shown.at(centre + 20, mid));
        DestroyWindow(window->hwnd);
    }
}

TEST_F(Preview, CommandsAndTheCloseMessageShowAndHideThePane)
{
    set(ipc, 1);
    ui_window *window = create();
    // The rows run in order on one window, and each starts from the state the row before left.
    // Show is sent twice and must not hide the pane the second time. View toggles, so it appears
    // with both results.
    struct Step {
        UINT message;
        WPARAM wparam;
        bool shown;
    } steps[] = {
        {WM_COMMAND, CMD_SHOW_PREVIEW, true},
        {WM_COMMAND, CMD_SHOW_PREVIEW, true},
        {WM_COMMAND, CMD_HIDE_PREVIEW, false},
        {WM_COMMAND, CMD_VIEW_PREVIEW, true},
        {WM_CLOSE, 0, false},
        {WM_COMMAND, CMD_VIEW_PREVIEW, true},
        {WM_COMMAND, CMD_VIEW_PREVIEW, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.message << " " << s.wparam);
        // The pane is looked up only for WM_CLOSE, whose row follows one that shows it. In the
        // other rows the pane may be hidden and the pointer null.
        HWND target = s.message == WM_CLOSE ? pane(window)->hwnd : window->hwnd;
        SendMessageW(target, s.message, s.wparam, 0);
        EXPECT_EQ(s.shown, window->preview != nullptr);
        // Looks for the real child window by its class, so a pointer that was cleared while its
        // window stayed behind would be noticed.
        EXPECT_EQ(s.shown, FindWindowExW(window->hwnd, nullptr, L"Corvenlake_PREVIEW", nullptr) != nullptr);
        // Other programs ask whether the pane is shown.
        EXPECT_EQ(s.shown ? 1 : 0, SendMessageW(window->hwnd, WM_USER, 506, 0));
    }
}

TEST_F(Preview, SizePresetsAndAutoFitKeepThePaneWidth)
{
    set(auto_size_1, 300);
    set(auto_size_2, 350);
    set(auto_size_3, 400);
    set(auto_size_width_only, 0);
    ui_window *window = create_on_fake();
    preview_pane_show(window, 1);
    // Placing the splitter 150 short of the right edge makes the pane 150 wide, the splitter
    // included. This is the width that has to survive each resize.
    preview_set_splitter(window, client_width(window) - 150);
    int width = preview_get_width(window);
    ASSERT_EQ(150, width);
    // Auto Fit, then the small, medium and large presets.
    for (UINT id : {40044u, 40045u, 40046u, 40047u}) {
        SCOPED_TRACE(id);
        int before = client_width(window);
        SendMessageW(window->hwnd, WM_COMMAND, id, 0);
        // The command must really change the window's width, otherwise the two checks below would
        // hold without any work by the layout.
        EXPECT_NE(before, client_width(window));
        EXPECT_EQ(width, preview_get_width(window));
        // The splitter moves and the pane keeps its size: a client that becomes 800 wide must have
        // its splitter at 800 - 150 = 650.
        EXPECT_EQ(client_width(window) - width, window->splitter_x);
    }
}

TEST_F(Preview, ThePaneOpensTheSelectionOnDoubleClickAndOffersTheBarsMenu)
{
    set_files({"a.txt"});
    set(close_on_execute, 0);
    set(allow_open, 1);
    set(show_preview_handlers_in_preview_pane, 2);
    ui_window *window = create_with_pane();
    listview_focus_item(window, 0, 1);
    ASSERT_TRUE(pump_until([&] { return !pane(window)->worker; }));
    HWND pane_hwnd = pane(window)->hwnd;
    {
        // Takes note of the start, so the test can check which file would be opened. The recorder
        // lives in this block alone and is gone before the menu checks.
        ShellExecRecorder starts;
        SendMessageW(pane_hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
        // Runs what the double click queued, so the calls are counted only after the work is done.
        pump_queued();
        ASSERT_EQ(1u, starts.calls().size());
        EXPECT_EQ(dir().file("a.txt"), starts.calls()[0].file);
        EXPECT_TRUE(IsWindow(window->hwnd));
    }
    // Read once up front, because both menu checks place the menu relative to the window's corner
    // in screen coordinates.
    RECT frame;
    GetWindowRect(window->hwnd, &frame);
    {
        // From the keyboard (-1, -1): at the window's top-left corner, both bars marked by their state.
        MenuProbe probe;
        SendMessageW(pane_hwnd, WM_CONTEXTMENU, (WPARAM)pane_hwnd, MAKELPARAM(-1, -1));
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ((std::vector<UINT>{CMD_VIEW_FILTERS, CMD_VIEW_PREVIEW}), probe.ids());
        EXPECT_EQ(window->filter_combo != nullptr, probe.items()[0].checked);
        EXPECT_TRUE(probe.items()[1].checked);
        EXPECT_EQ(frame.left, probe.rect().left);
        EXPECT_EQ(frame.top, probe.rect().top);
    }
    {
        // Its Preview item hides the pane.
        MenuProbe probe;
        // Counted from one: 2 is the Preview entry, the one items() has at index 1.
        probe.pick(2);
        SendMessageW(pane_hwnd, WM_CONTEXTMENU, (WPARAM)pane_hwnd,
                     MAKELPARAM(frame.left + 50, frame.top + 60));
        // The chosen command may still be in the queue when the message returns, so it is run
        // before the pane is checked.
        pump_queued();
        ASSERT_TRUE(probe.shown());
        EXPECT_EQ(frame.left + 50, probe.rect().left);
        EXPECT_EQ(nullptr, window->preview);
    }
}

namespace {

// Waits until the event queue has told this thread that something was queued.
bool wait_for_queued_event()
{
    // One deadline for the whole wait, so being woken by other messages does not extend the 60
    // seconds.
    ULONGLONG end = GetTickCount64() + 60000;
    MSG msg;
    // Looked at without being removed: the event message has to stay in the queue, since the
    // caller wants the pane to go while the message is still waiting.
    while (!PeekMessageW(&msg, nullptr, EVENT_MESSAGE, EVENT_MESSAGE, PM_NOREMOVE)) {
        ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        // Sleeps until something is posted or the rest of the time is over. Another message may be
        // what woke it, so the loop looks again. The check above has already returned when no time
        // is left, so the subtraction cannot wrap.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)(end - now), QS_POSTMESSAGE);
    }
    return true;
}

}  // namespace

TEST_F(Preview, FocusMovesDuringAFetchLeadToOneFetchOfTheLastFile)
{
    ThumbnailSource source;
    // Widths tell the files apart in the pane.
    source.add("a.jpg", {30, 10});
    source.add("b.jpg", {40, 10});
    source.add("c.jpg", {50, 10});
    set_files({"a.jpg", "b.jpg", "c.jpg"});
    set(show_preview_handlers_in_preview_pane, 2);
    ui_window *window = create_with_pane();
    ASSERT_TRUE(focus_held(source, window, 0));
    // Kept for comparison only: if a focus move started a new worker, the pane's pointer would
    // differ from this one.
    os_thread *first = pane(window)->worker;
    ASSERT_NE(nullptr, first);
    // While the fetch is pending the focus moves on twice: no second worker, no path taken.
    listview_focus_item(window, 1, 1);
    listview_focus_item(window, 2, 1);
    // Runs what the focus moves queued while the fetch is still held, which gives the pane its
    // chance to start a second worker by mistake.
    pump_queued();
    EXPECT_EQ(first, pane(window)->worker);
    EXPECT_EQ(nullptr, pane(window)->shown);
    source.release();
    // The first picture comes in, then the file focused last is fetched and shown.
    ASSERT_TRUE(pump_until([&] { return !pane(window)->worker && pane(window)->shown_width == 50; }));
    // b.jpg is missing on purpose. The moves during the fetch only leave the last focused file to
    // be loaded, so the one in between costs no fetch.
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "c.jpg"}), source.fetched());
    EXPECT_EQ(1, source.most_pending());
    EXPECT_EQ(dir().file("c.jpg"), pane(window)->path);
}

TEST_F(Preview, HidingOrClosingDuringAFetchJoinsTheWorkerAndDropsItsPicture)
{
    set(show_preview_handlers_in_preview_pane, 2);
    struct Case {
        const char *how;   // "hide": command 40099; "close pane": WM_CLOSE on the pane; "destroy": the window
        bool done_queued;  // the fetch ends before the pane goes (its done event waits in the queue)
    } cases[] = {
        {"hide", false},      {"hide", true},     {"close pane", false},
        {"close pane", true}, {"destroy", false}, {"destroy", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.how << (c.done_queued ? ", done queued" : ", fetch pending"));
        // Lives for one case only. Both branches below destroy the window before this goes out of
        // scope, so no fetch is left running against it.
        ThumbnailSource source;
        source.add("a.jpg", {64, 64});
        set_files({"a.jpg"});
        ui_window *window = create_with_pane();
        ASSERT_TRUE(focus_held(source, window, 0));
        pump_queued();
        std::thread helper;
        // A manual-reset event, at first not signalled: once set it stays set, so the helper gets
        // through even when it starts waiting late.
        HANDLE about_to_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (c.done_queued) {
            source.release();
            // The fetch is over but its message must not run yet, so this waits for the message
            // without pumping. Pumping would finish the load and turn the case into an ordinary
            // one.
            ASSERT_TRUE(wait_for_queued_event());
        } else {
            // The pane's end waits for the worker: the fetch is let go from another thread once the
            // test is about to end the pane.
            helper = std::thread([&] {
                WaitForSingleObject(about_to_go, 60000);
                source.release();
            });
        }
        // Taken while the pane still exists. Afterwards the pane object is gone, and only the
        // handle can be asked whether its window was destroyed.
        HWND pane_hwnd = pane(window)->hwnd;
        // Set in both kinds of case. Only the helper waits on it, and it then releases the fetch
        // while this thread goes on to the call that joins the worker.
        SetEvent(about_to_go);
        if (!strcmp(c.how, "hide"))
            SendMessageW(window->hwnd, WM_COMMAND, CMD_HIDE_PREVIEW, 0);
        else if (!strcmp(c.how, "close pane"))
            SendMessageW(pane_hwnd, WM_CLOSE, 0, 0);
        else
            DestroyWindow(window->hwnd);
        // Joined before the event is closed and before source ends, since the helper uses both by
        // reference.
        if (helper.joinable()) helper.join();
        CloseHandle(about_to_go);
        EXPECT_FALSE(IsWindow(pane_hwnd));
        if (!strcmp(c.how, "destroy")) {
            // The done event went with the window: pumping runs nothing that reaches it.
            EXPECT_TRUE(pump_queued());
        } else {
            EXPECT_EQ(nullptr, window->preview);
            // Shown again at once, its fetch held: nothing of the old pane's worker reaches the new
            // pane (a done event left queued would join the new worker and take its picture).
            source.hold();
            SendMessageW(window->hwnd, WM_COMMAND, CMD_SHOW_PREVIEW, 0);
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(source.began(), 60000));
            // The new pane's worker, still held. After pumping it must be the same one with no
            // picture shown, which fails if a leftover message of the old worker is taken for the
            // new one's.
            os_thread *worker = pane(window)->worker;
            pump_queued();
            EXPECT_EQ(worker, pane(window)->worker);
            EXPECT_EQ(nullptr, pane(window)->shown);
            source.release();
            ASSERT_TRUE(pump_until([&] { return !pane(window)->worker && pane(window)->shown; }));
            EXPECT_EQ(64, pane(window)->shown_width);
            DestroyWindow(window->hwnd);
        }
        pump_queued();
    }
}

// Adds nothing to the fixture. It gives the tests that need real mouse input or the keyboard focus
// a suite name of their own.
class PreviewDesktopIsolated : public Preview {};

TEST_F(PreviewDesktopIsolated, DraggingTheSplitterMovesThePaneAndTheSavedPosition)
{
    set(preview_x, 640);
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ScopedDpi scoped(dpi);
        ui_window *window = create();
        preview_pane_show(window, 1);
        preview_set_splitter(window, 300);
        UpdateWindow(window->hwnd);
        int splitter = 6 * dpi / 96;
        // Turns a client x into a screen point, because the input script works with the real
        // mouse. The fixed y of 100 keeps the path inside the window.
        auto screen = [&](int x) {
            POINT p = {x, 100};
            ClientToScreen(window->hwnd, &p);
            return p;
        };
        // Grabbed one pixel inside the splitter, let go 120 pixels further right.
        InputScript drag;
        // The splitter stands at 300 and is grabbed at 301, so the grab offset is 1. Letting go at
        // 421 must leave it at 421 - 1 = 420, not at the mouse position. The stop at 360 makes it
        // a drag with a step on the way.
        drag.move(screen(301)).press(screen(301)).move(screen(360)).move(screen(421)).let_go(screen(421));
        ASSERT_TRUE(drag.send(window->hwnd));
        // Waits for the capture to be given up as well as for the position. The position can be
        // right while the button is still down, and the drag has to be over before the settings
        // are saved.
        ASSERT_TRUE(pump_until([&] { return window->preview_x == 420 && GetCapture() == nullptr; }));
        EXPECT_EQ(420, window->splitter_x);
        RECT pane_rect;
        GetWindowRect(pane(window)->hwnd, &pane_rect);
        MapWindowPoints(nullptr, window->hwnd, (POINT *)&pane_rect, 2);
        EXPECT_EQ(420 + splitter, pane_rect.left);
        ui_save_settings(window);
        // The same 420 is expected at 96 and at 144 dpi, so the position is saved in plain pixels
        // without scaling.
        EXPECT_EQ(420, preview_x);
        DestroyWindow(window->hwnd);
    }
}

TEST_F(PreviewDesktopIsolated, FocusWithoutAHandlerGoesToThePane)
{
    ui_window *window = create();
    preview_pane_show(window, 1);
    // Puts the focus somewhere else first, so that finding it on the pane proves the command moved
    // it.
    SetFocus(window->search_edit);
    SendMessageW(window->hwnd, WM_COMMAND, CMD_FOCUS_PREVIEW, 0);
    EXPECT_EQ(pane(window)->hwnd, GetFocus());
}

namespace {

// The test preview handler beside the test executables, loaded once into this process: COM loads
// the same module, so its exports reach the instances COM made.
struct HandlerDll {
    std::string path;
    int (*take_log)(char *out, int size) = nullptr;
    int (*reread)(char *out, int size) = nullptr;
};

const HandlerDll &handler_dll()
{
    // A local static, so the library is loaded on first use and only once. It is not freed, which
    // keeps the two function pointers valid after COM has released its instances. If the library
    // or an export is missing the pointers stay null, and the fixture's SetUp stops the test
    // there.
    static HandlerDll dll = [] {
        HandlerDll d;
        d.path = exe_folder() + "\\test_preview_handler.dll";
        HMODULE module = LoadLibraryW(to_wide(d.path).c_str());
        if (module) {
            d.take_log = (int (*)(char *, int))(void *)GetProcAddress(module, "handler_take_log");
            d.reread = (int (*)(char *, int))(void *)GetProcAddress(module, "handler_reread");
        }
        return d;
    }();
    return dll;
}

// The handler's calls since the last take, one per line.
std::vector<std::string> take_handler_log()
{
    std::vector<char> text(1 << 16);
    handler_dll().take_log(text.data(), (int)text.size());
    std::vector<std::string> lines;
    std::string line;
    // Only text closed by a newline becomes a line. The loop ends at the terminating zero, so the
    // exported function has to leave one in the buffer.
    for (const char *p = text.data(); *p; p++) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    return lines;
}

std::string class_id_text(const CLSID &id)
{
    // Ample room: a class id in braces takes 38 characters and the terminating zero.
    wchar_t text[64];
    StringFromGUID2(id, text, 64);
    return to_utf8(text);
}

std::string rect_text(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

std::string colour_text(COLORREF colour)
{
    char text[16];
    // Six hex digits in COLORREF order, blue first: RGB(0x10, 0x20, 0x30) becomes "302010". The
    // expected lines must use the same form as the handler's log.
    snprintf(text, sizeof(text), "%06lx", (unsigned long)colour);
    return text;
}

// Registers the handler's class for this process and a behaviour mask, as an in-process server,
// and an extension of its own that names it as its preview handler. Returns the extension.
std::string register_handler(ClassesKeys &keys, unsigned mask)
{
    // The process id and the mask are both part of the class id, so each behaviour is a class of
    // its own. Tests can register several at once, and COM tells the handler which one is wanted
    // through the id alone.
    std::string id = class_id_text(handler_class_id(GetCurrentProcessId(), mask));
    keys.set("CLSID\\" + id, "CLSID\\" + id + "\\InprocServer32", nullptr, handler_dll().path.c_str());
    // With this model COM creates the object directly in the UI thread's apartment, so its calls
    // arrive on that thread.
    keys.set("CLSID\\" + id, "CLSID\\" + id + "\\InprocServer32", "ThreadingModel", "Apartment");
    char ext[32];
    // Mask 0 in process 1234 gives ".ph0-1234". The caller puts a letter or word before it to get
    // a file name.
    snprintf(ext, sizeof(ext), ".ph%x-%lu", mask, GetCurrentProcessId());
    keys.set(ext, std::string(ext) + "\\" + HANDLER, nullptr, id.c_str());
    return ext;
}

// A window whose rows are files of the given names (a trailing backslash: a folder) in the test's
// folder, each file holding its name, and its preview pane with handlers on.
class PreviewHandlers : public Preview {
protected:
    void SetUp() override
    {
        Preview::SetUp();
        ASSERT_NE(nullptr, handler_dll().take_log) << handler_dll().path;
        set(preview_context, 1);
        set(show_preview_handlers_in_preview_pane, 1);
        set(preview_release_handler_on_clear, 0);
        set(preview_background_color, 0xFF102030u);
        // Drops calls logged before the test, so its first take holds only its own.
        take_handler_log();
    }
    void TearDown() override
    {
        // The base is torn down first, and the log is emptied afterwards, so calls made while
        // things are being closed do not reach the next test.
        Preview::TearDown();
        take_handler_log();
    }
    ui_window *create_with_rows(const std::vector<std::string> &names)
    {
        std::vector<fake_result> rows;
        for (const std::string &name : names) {
            fake_result row;
            // The trailing backslash marks a folder and is cut off for the row's name. A name must
            // not be empty, as its last character is read.
            row.folder = name.back() == '\\';
            row.name = row.folder ? name.substr(0, name.size() - 1) : name;
            row.path = dir().path();
            if (row.folder)
                CreateDirectoryW(to_wide(dir().file(row.name)).c_str(), nullptr);
            else
                EXPECT_TRUE(write_file(dir().file(name), name));
            rows.push_back(row);
        }
        fake.set_results(rows);
        ui_window *window = create_with_pane();
        // Runs what creating the window and the pane queued, so a later show() starts from an idle
        // window.
        pump_queued();
        return window;
    }
    // Focuses the row and runs the load it queues.
    void show(ui_window *window, int32_t index)
    {
        // The focus change only queues the load of a handler. Pumping runs it, on this same
        // thread, before the caller takes the log.
        listview_focus_item(window, index, 1);
        pump_queued();
    }
    RECT pane_client(ui_window *window)
    {
        RECT r;
        GetClientRect(pane(window)->hwnd, &r);
        return r;
    }
    // The calls of a full load of a handler with every interface, for the file.
    std::vector<std::string> load_calls(ui_window *window, const std::string &name)
    {
        // The rectangle and the colours are read from the pane at the time of the call, so this
        // must be asked after the last change of size or direction.
        std::string client = rect_text(pane_client(window));
        // The file holds its own name, so size and start follow from it: for "a.ph0-1234" the line
        // is "stream 10 a.ph0-12". SetRect comes twice, once before and once after DoPreview, and
        // the tests below pick lines from this list by index.
        return {"stream " + std::to_string(name.size()) + " " + name.substr(0, 8),
                "SetWindow " + client,
                "SetBackgroundColor " + colour_text(pane(window)->background),
                "SetTextColor " + colour_text(pane(window)->text),
                "SetRect " + client,
                "DoPreview",
                "SetRect " + client};
    }

    // A member and not a local, so the keys stay registered until the fixture object is destroyed,
    // after TearDown.
    ClassesKeys keys_;
};

using Lines = std::vector<std::string>;

// The first list is taken by value and extended, so the constants the tests build from stay
// unchanged. A bare brace list cannot be an operand, which is why the tests write Lines{...}.
Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(PreviewHandlers, LoadCallsFollowTheInterfacesTheHandlerOffers)
{
    // No picture is added. It is here to count requests, which must stay at zero even when the
    // handler fails.
    ThumbnailSource source;
    struct Case {
        unsigned mask;
        bool shown;  // the handler stays active
    } cases[] = {
        {0, true},
        {HANDLER_NO_STREAM, true},
        {HANDLER_NO_STREAM | HANDLER_NO_FILE, true},
        {HANDLER_NO_STREAM | HANDLER_NO_FILE | HANDLER_NO_ITEM, false},
        {HANDLER_SETWINDOW_FAILS, false},
        {HANDLER_DOPREVIEW_FAILS, false},
        {HANDLER_NO_VISUALS, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask);
        std::string name = "a" + register_handler(keys_, c.mask);
        ui_window *window = create_with_rows({name});
        show(window, 0);
        std::string path = dir().file(name), client = rect_text(pane_client(window));
        Lines load = load_calls(window, name);
        Lines expected;
        if (c.mask == 0)
            expected = Lines{"create"} + load;
        else if (c.mask == HANDLER_NO_STREAM)
            expected = Lines{"create", "file " + path} + Lines(load.begin() + 1, load.end());
        else if (c.mask == (HANDLER_NO_STREAM | HANDLER_NO_FILE))
            expected = Lines{"create", "item " + path} + Lines(load.begin() + 1, load.end());
        else if (c.mask & HANDLER_NO_ITEM)
            expected = {"create"};
        else if (c.mask == HANDLER_SETWINDOW_FAILS)
            expected = Lines{"create", load[0], load[1], "SetRect 0,0,0,0", "Unload"};
        else if (c.mask == HANDLER_DOPREVIEW_FAILS)
            expected =
                Lines{"create"} + Lines(load.begin(), load.end() - 1) + Lines{"SetRect 0,0,0,0", "Unload"};
        else if (c.mask == HANDLER_NO_VISUALS)
            expected = Lines{"create", load[0], load[1], load[4], load[5], load[6]};
        // Every call on the UI thread: none is marked as coming from another.
        EXPECT_EQ(expected, take_handler_log());
        EXPECT_EQ(c.shown, pane(window)->active != nullptr);
        // A handler that fails leaves the pane empty: no thumbnail is fetched instead.
        EXPECT_EQ(0u, source.asked().size());
        EXPECT_EQ(nullptr, pane(window)->worker);
        DestroyWindow(window->hwnd);
        pump_queued();
        // Destroying the window makes the handler log its end, which must not appear at the head
        // of the next case.
        take_handler_log();
    }
}

TEST_F(PreviewHandlers, WithoutTheInProcessContextTheHandlerIsNotCreated)
{
    set(preview_context, 0);
    std::string name = "a" + register_handler(keys_, 0);
    ui_window *window = create_with_rows({name});
    show(window, 0);
    // The class is in-process only: the default context does not find it.
    EXPECT_EQ(Lines{}, take_handler_log());
    EXPECT_EQ(nullptr, pane(window)->active);
}

TEST_F(PreviewHandlers, InstancesAreReusedUnloadedAndReleased)
{
    std::string ext = register_handler(keys_, 0);
    std::string a = "a" + ext, b = "b" + ext;
    ui_window *window = create_with_rows({a, b, "folder\\"});
    // What the pane sends to end a preview. "destroy" is not part of it: with the release setting
    // off the instance is kept for the next file of the class.
    const Lines unload = {"SetRect 0,0,0,0", "Unload"};
    show(window, 0);
    EXPECT_EQ(Lines{"create"} + load_calls(window, a), take_handler_log());
    // Another file of the class: the same instance, unloaded first.
    show(window, 1);
    EXPECT_EQ(unload + load_calls(window, b), take_handler_log());
    // The same file again: nothing; forced: loaded again.
    preview_pane_update(window, 0);
    pump_queued();
    EXPECT_EQ(Lines{}, take_handler_log());
    preview_pane_update(window, 1);
    pump_queued();
    EXPECT_EQ(unload + load_calls(window, b), take_handler_log());
    // A resized pane tells the handler its new client.
    SetWindowPos(pane(window)->hwnd, nullptr, 0, 0, 150, 120, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    EXPECT_EQ(Lines{"SetRect " + rect_text(pane_client(window))}, take_handler_log());
    // A folder ends the preview.
    show(window, 2);
    // No "destroy" here: the folder ends the preview, but the instance waits for reuse and is
    // released only when the pane is hidden further down.
    EXPECT_EQ(unload, take_handler_log());
    EXPECT_EQ(nullptr, pane(window)->active);
    // Hiding the pane releases every instance.
    show(window, 0);
    take_handler_log();
    SendMessageW(window->hwnd, WM_COMMAND, CMD_HIDE_PREVIEW, 0);
    EXPECT_EQ(unload + Lines{"destroy"}, take_handler_log());
    // Released at each unload when the setting says so.
    set(preview_release_handler_on_clear, 1);
    SendMessageW(window->hwnd, WM_COMMAND, CMD_SHOW_PREVIEW, 0);
    pump_queued();
    // The first file still has the focus, so showing the pane is enough to load it. "create"
    // appears again because hiding had released the instance.
    EXPECT_EQ(Lines{"create"} + load_calls(window, a), take_handler_log());
    show(window, 1);
    // The old instance is destroyed before a new one is created, although both files belong to the
    // same class.
    EXPECT_EQ((unload + Lines{"destroy", "create"} + load_calls(window, b)), take_handler_log());
}

TEST_F(PreviewHandlers, ALargeFileIsReadOnDemandAndStaysFreeToRename)
{
    std::string ext = register_handler(keys_, 0);
    std::string small = "small" + ext, large = "large" + ext;
    ui_window *window = create_with_rows({small, large});
    // Above 16 MiB the handler reads the file itself; up to that it reads a copy.
    std::string bytes(17u << 20, 'x');
    // Only the first eight bytes matter: the log shows them, and they are overwritten later.
    // create_with_rows had filled both files with their names, so the real contents are written
    // here, before a row is shown.
    memcpy(&bytes[0], "OLDBYTES", 8);
    ASSERT_TRUE(write_file(dir().file(large), bytes));
    ASSERT_TRUE(write_file(dir().file(small), "OLDBYTES small"));
    // "OLDBYTES small" is 8 + 1 + 5 = 14 bytes. The last column tells the two ways of reading
    // apart: a copy still has the old bytes after the file is rewritten, a stream on the file sees
    // the new ones.
    struct Case {
        int32_t row;
        const char *name;
        uint64_t size;
        const char *read_after_rewrite;
    } cases[] = {
        {0, "small", 14, "OLDBYTES"},
        {1, "large", 17u << 20, "NEWBYTES"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir().file(std::string(c.name) + ext);
        show(window, c.row);
        Lines log = take_handler_log();
        ASSERT_LE(2u, log.size());
        // A full load ends with seven lines, of which the stream is the first. Counting from the
        // end finds it whether "create" or an unload stands before it.
        EXPECT_EQ("stream " + std::to_string(c.size) + " OLDBYTES", log[log.size() - 7]);
        // Opened for writing while the preview is active. Sharing read, write and delete lets this
        // succeed alongside a handle the pane may still hold on the large file.
        HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "NEWBYTES", 8, &written, nullptr));
        CloseHandle(h);
        char read[8] = {};
        ASSERT_EQ(8, handler_dll().reread(read, 8));
        EXPECT_EQ(c.read_after_rewrite, std::string(read, 8));
        // The previewed file can be renamed (and so renamed in place from the list).
        std::string renamed = path + ".renamed";
        EXPECT_TRUE(MoveFileW(to_wide(path).c_str(), to_wide(renamed).c_str())) << GetLastError();
        // The old name is restored, so the row still points to an existing file.
        MoveFileW(to_wide(renamed).c_str(), to_wide(path).c_str());
    }
}

namespace {

// The pane's debug lines, written by a window of a child process: the log is the process's own.
class PreviewLogInChild : public PreviewHandlers {
public:
    // A gtest fixture is abstract until this is defined. The empty body lets the child process
    // create the object itself and call run(), which does SetUp and TearDown by hand.
    void TestBody() override {}
    int run()
    {
        SetUp();
        debug_open_log(0);
        ThumbnailSource source;
        // One pixel wider than the largest side allowed, and only one pixel high and one bit deep,
        // so the picture is refused for its width while taking little memory.
        source.add("huge.jpg", {THUMBNAIL_MAX_SIDE + 1, 1, FixturePixels::solid, 1});
        std::string ext = register_handler(keys_, 0);
        // Each step writes a marker line and uses a window of its own, so the parent can tell the
        // steps apart and the handler mode is decided anew in each.
        auto step = [&](const char *name, std::vector<std::string> rows, std::vector<int32_t> focus) {
            debug_printf("step %s\n", name);
            ui_window *window = create_with_rows(rows);
            for (int32_t row : focus) {
                show(window, row);
                pump_until([&] { return !pane(window)->worker; });
            }
            DestroyWindow(window->hwnd);
            pump_queued();
        };
        // Two files of one class: the handler mode is decided once for the window.
        step("loads", {"a" + ext, "b" + ext}, {0, 1});
        // The parent's expected lines follow this order: SetWindow fails, DoPreview fails, then no
        // way to hand over the file.
        const unsigned failing[] = {HANDLER_SETWINDOW_FAILS, HANDLER_DOPREVIEW_FAILS,
                                    HANDLER_NO_STREAM | HANDLER_NO_FILE | HANDLER_NO_ITEM};
        for (unsigned mask : failing) step("failing", {"a" + register_handler(keys_, mask)}, {0});
        step("unload fails", {"a" + register_handler(keys_, HANDLER_UNLOAD_FAILS), "folder\\"}, {0, 1});
        set(preview_context, 0);
        step("not created", {"c" + ext}, {0});
        set(show_preview_handlers_in_preview_pane, 2);
        step("too large", {"huge.jpg"}, {0});
        TearDown();
        debug_close_log();
        return 0;
    }
};

}  // namespace

TEST_CHILD(preview_log)
{
    PreviewLogInChild child;
    return child.run();
}

TEST(PreviewLog, ThePaneLogsEachStepOfALoadAndEachFailure)
{
    // The child writes its log into this folder, which is read back only after the child has ended
    // with exit code 0.
    TempDir temp;
    RunOptions options = temp_run_options(temp.path());
    RunResult result = run_child("preview_log", options);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(0u, result.exit_code);
    const char *kept[] = {"step ",
                          "show_preview_handlers",
                          "got ",
                          "iws ",
                          "setup ",
                          "DoPreview",
                          "failed to ",
                          "bad preview",
                          "CoCreateInstance",
                          "can not instance",
                          "thumbnail "};
    std::vector<std::string> lines;
    for (std::string line : read_debug_log(temp.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // rfind with position 0 returns 0 exactly when the line starts with the prefix. Lines that
        // start with none of the kept prefixes come from other parts of the program and are
        // skipped.
        if (std::none_of(std::begin(kept), std::end(kept), [&](const char *p) { return !line.rfind(p, 0); }))
            continue;
        // Durations vary; the path of the too-large picture is the child's own folder.
        size_t seconds = line.find(" seconds");
        if (seconds != std::string::npos) {
            // Walks back from " seconds" over digits and dots to the start of the number: "setup
            // 0.0012 seconds" becomes "setup T seconds".
            size_t start = line.find_last_not_of("0123456789.", seconds - 1) + 1;
            line.replace(start, seconds - start, "T");
        }
        if (!line.rfind("thumbnail getbitmap ", 0))
            line = "thumbnail getbitmap " + line.substr(line.rfind('\\') + 1);
        lines.push_back(line);
    }
    const Lines load = {"got preview handler from ext",
                        "got preview handler T seconds",
                        "got iws",
                        "got stream",
                        "iws initialized",
                        "setup T seconds",
                        "DoPreview ok",
                        "DoPreview ok: 0, T seconds"};
    // The part of a load that also happens when it fails later, from the choice of the mode up to
    // the initialized handler.
    const Lines found = {"show_preview_handlers 1",
                         "got preview handler from ext",
                         "got preview handler T seconds",
                         "got iws",
                         "got stream",
                         "iws initialized"};
    // Two loads but only one "show_preview_handlers" line, which shows that the second file used
    // the mode already decided for the window.
    Lines expected = Lines{"step loads", "show_preview_handlers 1"} + load + load;
    expected = expected + Lines{"step failing"} + found + Lines{"failed to set preview window 80004005"};
    expected =
        expected + Lines{"step failing"} + found + Lines{"setup T seconds", "failed to dopreview 80004005"};
    expected =
        expected + Lines{"step failing", "show_preview_handlers 1", "got preview handler from ext",
                         "got preview handler T seconds", "bad preview init - couldn't create source class"};
    expected = expected + Lines{"step unload fails", "show_preview_handlers 1"} + load +
               Lines{"failed to unload preview"};
    // The class is registered in-process only, so with preview_context at 0 COM answers 80040154,
    // class not registered. The lookup itself had succeeded, as the line before shows.
    expected = expected + Lines{"step not created", "show_preview_handlers 1", "got preview handler from ext",
                                "CoCreateInstance 80040154", "can not instance preview CLSID"};
    expected = expected + Lines{"step too large", "show_preview_handlers 2", "thumbnail getbitmap huge.jpg"};
    EXPECT_EQ(expected, lines);
}

class PreviewHandlersDesktopIsolated : public PreviewHandlers {};

TEST_F(PreviewHandlersDesktopIsolated, FocusGoesToTheHandlerOrOneOfItsWindowsOrThePane)
{
    // 100 is the id of a child window the handler makes in the pane. It must get the focus when
    // the handler takes it itself, and also when SetFocus leaves the focus where it was, with one
    // child or two, with Shift or without. If SetFocus fails, the pane keeps it.
    struct Case {
        unsigned mask;
        bool shift;
        int child;  // the child id that gets the focus; 0: the pane
    } cases[] = {
        {0, false, 100},
        {HANDLER_SETFOCUS_STAYS, false, 100},
        {HANDLER_SETFOCUS_STAYS | HANDLER_TWO_CHILDREN, false, 100},
        {HANDLER_SETFOCUS_STAYS | HANDLER_TWO_CHILDREN, true, 100},
        {HANDLER_SETFOCUS_FAILS, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " shift " << c.shift);
        std::string name = "a" + register_handler(keys_, c.mask);
        ui_window *window = create_with_rows({name});
        SetForegroundWindow(window->hwnd);
        show(window, 0);
        ASSERT_NE(nullptr, pane(window)->active);
        SetFocus(window->search_edit);
        {
            // Shift counts as held only while the command runs, since the direction of the focus
            // move is decided there. The block ends before the focus is checked.
            ScopedKeyboardState held(c.shift ? std::vector<int>{VK_SHIFT} : std::vector<int>{});
            SendMessageW(window->hwnd, WM_COMMAND, CMD_FOCUS_PREVIEW, 0);
        }
        HWND expected = c.child ? GetDlgItem(pane(window)->hwnd, c.child) : pane(window)->hwnd;
        EXPECT_EQ(expected, GetFocus());
        DestroyWindow(window->hwnd);
        pump_queued();
    }
}

class PreviewExplorerKeysIsolated : public Preview {};

// With the setting at 0 the pane follows Explorer's own choice, the user's value before the
// machine's; these rows write Explorer's shared values, so they run alone.
TEST_F(PreviewExplorerKeysIsolated, HandlerModeFollowsExplorersValueWhenTheSettingIsZero)
{
    const wchar_t *advanced = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    // A negative value deletes the entry, which is how a row expresses that the user or the
    // machine has made no choice.
    auto put = [&](HKEY root, int value) {
        if (value < 0) {
            RegDeleteKeyValueW(root, advanced, L"ShowPreviewHandlers");
            return;
        }
        DWORD data = (DWORD)value;
        RegSetKeyValueW(root, advanced, L"ShowPreviewHandlers", REG_DWORD, &data, sizeof(data));
    };
    set(show_preview_handlers_in_preview_pane, 0);
    ui_window *window = create();
    // Explorer's 0 becomes mode 2, handlers off, and 1 becomes mode 1. In the third row the user's
    // 1 wins over the machine's 0. With no value in either place handlers are on.
    struct Case {
        int user, machine;  // -1: no value
        int mode;
    } cases[] = {{0, -1, 2}, {-1, 0, 2}, {1, 0, 1}, {-1, -1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "user " << c.user << " machine " << c.machine);
        put(HKEY_CURRENT_USER, c.user);
        put(HKEY_LOCAL_MACHINE, c.machine);
        // A settings change makes the window decide again.
        SendMessageW(window->hwnd, WM_SETTINGCHANGE, 0, 0);
        EXPECT_EQ(c.mode, _preview_handler_mode(window));
    }
    put(HKEY_CURRENT_USER, -1);
    put(HKEY_LOCAL_MACHINE, -1);
}

TEST_F(PreviewHandlers, ADirectionChangeLoadsTheHandlerAgainIntoTheMirroredPane)
{
    std::string name = "a" + register_handler(keys_, 0);
    ui_window *window = create_with_rows({name});
    show(window, 0);
    // Drops the first load, so the log below holds only what the change of direction caused.
    take_handler_log();
    ui_set_reading_direction(window, 1, 2);
    pump_queued();
    EXPECT_TRUE(GetWindowLongW(pane(window)->hwnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // The layout may tell the handler its new place first; then it is loaded again.
    Lines log = take_handler_log();
    // The empty rectangle marks where the unload begins. From there the log must be exactly an
    // unload and a full load. If it is missing, the search gives the end and the comparison fails
    // against an empty list.
    auto unload = std::find(log.begin(), log.end(), "SetRect 0,0,0,0");
    EXPECT_EQ((Lines{"SetRect 0,0,0,0", "Unload"} + load_calls(window, name)), Lines(unload, log.end()));
    for (auto it = log.begin(); it != unload; ++it)
        EXPECT_EQ("SetRect " + rect_text(pane_client(window)), *it);
    EXPECT_NE(nullptr, pane(window)->active);
}

TEST_F(PreviewHandlersDesktopIsolated, TabFromTheListReachesTheHandlerWhenThePaneIsATabStop)
{
    std::string handled = "a" + register_handler(keys_, 0);
    ThumbnailSource source;
    source.add("plain.jpg", {8, 8});
    // Three things are needed for the handler to get the focus: an active handler, the tab stop
    // setting and the Tab key. Each of the last three rows takes one away, and the focus goes on
    // to the search edit.
    struct Case {
        const char *name;
        int tab_stop;
        WORD vk;
        bool to_handler;  // else the ring wraps to the search edit
    } cases[] = {
        {handled.c_str(), 1, VK_TAB, true},
        {handled.c_str(), 0, VK_TAB, false},
        {handled.c_str(), 1, VK_F6, false},
        {"plain.jpg", 1, VK_TAB, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " tab stop " << c.tab_stop << " key " << c.vk);
        set(preview_tab_stop, c.tab_stop);
        ui_window *window = create_with_rows({c.name});
        SetForegroundWindow(window->hwnd);
        show(window, 0);
        ASSERT_TRUE(pump_until([&] { return !pane(window)->worker; }));
        SetFocus(window->list);
        // Built by hand and given to the translation step directly. The result 1 says the key was
        // used up there, so the list would not get it as well.
        MSG msg = {window->list, WM_KEYDOWN, c.vk, 0, 0, {0, 0}};
        EXPECT_EQ(1, ui_translate_message(&msg));
        HWND expected = c.to_handler ? GetDlgItem(pane(window)->hwnd, 100) : window->search_edit;
        EXPECT_EQ(expected, GetFocus());
        DestroyWindow(window->hwnd);
        pump_queued();
    }
}

TEST_F(PreviewHandlersDesktopIsolated, ThePaneGivesItsFocusToTheHandler)
{
    std::string name = "a" + register_handler(keys_, 0);
    ui_window *window = create_with_rows({name});
    SetForegroundWindow(window->hwnd);
    show(window, 0);
    ASSERT_NE(nullptr, pane(window)->active);
    take_handler_log();
    // The focus is set on the pane's own window, without the command. The pane must pass it on
    // with exactly one SetFocus call, and the handler's child window must end up with it.
    SetFocus(pane(window)->hwnd);
    EXPECT_EQ(Lines{"SetFocus"}, take_handler_log());
    EXPECT_EQ(GetDlgItem(pane(window)->hwnd, 100), GetFocus());
}

}  // namespace preview_test

// Monitor rectangles and window placement on an injected set of monitors and on the fallback
// for systems without monitor functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "os/os_init.h"
#include "os/os_init_internal.h"
#include "os/os_monitor.h"
#include "support/fake_monitors.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_monitor_test {

namespace {

// Serves the given monitors through the three entries for the fixture's life.
class InjectedMonitors : public ::testing::Test {
protected:
    // May be called again in the middle of a test to swap the set, which is how a monitor is
    // unplugged and plugged back in without a new fixture.
    void use(std::vector<FakeMonitor> monitors) { monitors_.use(std::move(monitors)); }
    // Start-up binds the real GetMonitorInfoW: it must come before the overrides.
    struct StartUp {
        StartUp() { ui_test_start_up(); }
    } start_up_;
    // Has to stay declared below start_up_: members are constructed in declaration order, so the
    // StartUp constructor has finished before this one begins. Calling the start-up from SetUp
    // would run it after both members.
    FakeMonitors monitors_;
};

// Left: 800 x 600 with a taskbar at the bottom; right: 1000 x 700 with one at the top.
const FakeMonitor left_monitor = {{0, 0, 800, 600}, {0, 0, 800, 560}};
// The two monitors meet at x 800, but their work areas share just the rows from y 40 to 560.
// Rectangles over the seam are chosen inside or outside that band to tell the work area from the
// whole monitor.
const FakeMonitor right_monitor = {{800, 0, 1800, 700}, {800, 40, 1800, 700}};

// Compares the edges one by one with non-fatal checks, so a failure shows which edge is off, in
// which named case, and the remaining edges are still reported.
void expect_rect(const RECT &actual, const RECT &expected, const char *name)
{
    EXPECT_EQ(actual.left, expected.left) << name;
    EXPECT_EQ(actual.top, expected.top) << name;
    EXPECT_EQ(actual.right, expected.right) << name;
    EXPECT_EQ(actual.bottom, expected.bottom) << name;
}

TEST_F(InjectedMonitors, ClampMovesIntoTheNearestWorkAreaKeepingTheSize)
{
    use({left_monitor});
    struct Case {
        const char *name;
        RECT in;
        int whole;
        RECT out;
    };
    // Clamping shifts and does not cut. Beyond the right, 750 to 850 is 100 wide and the area ends
    // at 800, so it becomes 700 to 800. Below, a height of 50 ending at 560 starts at 510. When
    // the rectangle is larger than the area the left and top edges win: 100 to 1100 becomes 0 to
    // 1000 and still reaches past 800.
    const Case cases[] = {
        {"inside", {10, 10, 110, 60}, 0, {10, 10, 110, 60}},
        {"beyond right", {750, 10, 850, 60}, 0, {700, 10, 800, 60}},
        {"below the work area", {10, 540, 110, 590}, 0, {10, 510, 110, 560}},
        {"below, whole monitor", {10, 540, 110, 590}, 1, {10, 540, 110, 590}},
        {"before left and top", {-50, -20, 50, 30}, 0, {0, 0, 100, 50}},
        {"wider than the area", {100, 100, 1100, 200}, 0, {0, 100, 1000, 200}},
        {"larger both ways", {-10, -10, 900, 700}, 0, {0, 0, 910, 710}},
    };
    for (const Case &c : cases) {
        // The clamp works in place, so each constant case is copied first.
        RECT rect = c.in;
        os_rect_clamp_to_monitor(&rect, c.whole);
        expect_rect(rect, c.out, c.name);
    }
}

TEST_F(InjectedMonitors, RectangleOverTheSeamOfTwoMonitorsIsFullyVisible)
{
    use({left_monitor, right_monitor});
    struct Case {
        RECT rect;
        int whole;
        int visible;
    };
    // A rectangle is fully visible when its parts on the monitors add up to its own area. The
    // first is 200 x 100 = 20000 and has 10000 on each side. The second is 200 x 190 = 38000, but
    // the right work area starts at y 40, so 19000 + 16000 = 35000 falls short. On the whole
    // monitors both parts are 19000 and the sum fits again.
    const Case cases[] = {
        {{700, 100, 900, 200}, 0, 1},    // over the seam, on both work areas
        {{700, 10, 900, 200}, 0, 0},     // the right part lies in the right monitor's taskbar
        {{700, 10, 900, 200}, 1, 1},     // but on the whole monitors
        {{700, 550, 900, 650}, 1, 0},    // below the left monitor
        {{1700, 100, 1900, 200}, 0, 0},  // beyond the right edge
        // 65536 x 65536 wraps to 0 in 32 bits, the sum of its empty intersections.
        {{5000, 5000, 70536, 70536}, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(os_rect_is_fully_visible(&c.rect, c.whole), c.visible)
            << c.rect.left << "," << c.rect.top << " whole " << c.whole;
}

TEST_F(InjectedMonitors, MonitorRectOfTheNearestMonitor)
{
    use({left_monitor, right_monitor});
    RECT rect = {1000, 300, 1100, 400}, out;
    // The last argument picks the area: 0 gives the work area, 1 the whole monitor with its
    // taskbar. The two differ here in the top edge, 40 against 0.
    os_monitor_get_rect(&rect, &out, 0);
    expect_rect(out, right_monitor.work, "work");
    os_monitor_get_rect(&rect, &out, 1);
    expect_rect(out, right_monitor.monitor, "whole");
}

// A frameless top-level window: its window size equals its client size.
class PlacedWindow {
public:
    // For a popup window the parent argument names the owner, which is what the centring test
    // relies on. Start-up runs before os_instance is read for the creation. The window is created
    // without WS_VISIBLE.
    explicit PlacedWindow(HWND owner = nullptr)
    {
        ui_test_start_up();
        window_ =
            CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, owner, nullptr, os_instance, nullptr);
    }
    ~PlacedWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }
    // Screen coordinates, the same system the monitor rectangles use, so the two can be compared
    // directly.
    RECT rect() const
    {
        RECT r;
        GetWindowRect(window_, &r);
        return r;
    }

private:
    HWND window_;
};

TEST_F(InjectedMonitors, SavedRectangleOnARemovedMonitorMovesIntoTheRemainingOne)
{
    use({left_monitor});  // the right monitor was unplugged since the rectangle was saved
    PlacedWindow window;
    // The same rectangle that is restored below, 300 x 200 at 700, 100. With the left monitor
    // alone just its first 100 columns are on screen.
    RECT probe = {700, 100, 1000, 300};
    EXPECT_FALSE(os_rect_is_fully_visible(&probe, 0));
    RECT area;
    os_monitor_get_rect(&probe, &area, 0);
    expect_rect(area, left_monitor.work, "area");
    // The last two numbers are the default size, not used here because a size was saved. The saved
    // 300 x 200 is kept and the window moves left until its right edge is at 800, so x becomes
    // 500.
    os_window_restore_rect(nullptr, window.get(), 700, 100, 300, 200, 400, 300);
    expect_rect(window.rect(), {500, 100, 800, 300}, "moved");

    // With both monitors back, the two parts, 700 to 800 and 800 to 1000, lie in the work areas
    // and the place is kept. The result follows from the saved numbers and not from where the
    // first call left the window.
    use({left_monitor, right_monitor});
    os_window_restore_rect(nullptr, window.get(), 700, 100, 300, 200, 400, 300);
    expect_rect(window.rect(), {700, 100, 1000, 300}, "kept");
}

TEST_F(InjectedMonitors, SavedWidthNearTheLimitDoesNotWrap)
{
    use({left_monitor});
    PlacedWindow window;
    // x + w does not fit 32 bits: without 64-bit sums the right edge wraps negative and the
    // rectangle stays at x 100.
    os_window_restore_rect(nullptr, window.get(), 100, 50, INT32_MAX - 50, 200, 400, 300);
    // The right edge would be 100 + INT32_MAX - 50, which is 50 past the largest 32-bit value.
    // Computed in 64 bits it lies far beyond x 800, so the window is pulled to the left edge. The
    // height of 200 fits and the top stays at 50.
    EXPECT_EQ(window.rect().left, left_monitor.work.left);
    EXPECT_EQ(window.rect().top, 50);
}

TEST_F(InjectedMonitors, NoSavedSizeCentresOnTheParentAtTheDefaultSize)
{
    use({left_monitor, right_monitor});
    PlacedWindow parent;
    SetWindowPos(parent.get(), nullptr, 900, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    // Declared after its owner, so it is destroyed first. Destroying an owner also destroys the
    // windows it owns.
    PlacedWindow window(parent.get());
    for (int dpi_value : {96, 144}) {
        ScopedDpi dpi(dpi_value);
        // A width of 0 alone means that no size was saved: the position 5, 5 and the height 100
        // are ignored too. The default size is given for 96 dpi and scaled.
        os_window_restore_rect(nullptr, window.get(), 5, 5, 0, 100, 200, 100);
        int w = 200 * dpi_value / 96, h = 100 * dpi_value / 96;
        // The parent spans 900 to 1300 and 100 to 400, so its centre is 1100, 250. At 96 dpi the
        // window is 200 x 100 and starts at 1000, 200; at 144 dpi it is 300 x 150 and starts at
        // 950, 175.
        expect_rect(window.rect(), {1100 - w / 2, 250 - h / 2, 1100 - w / 2 + w, 250 - h / 2 + h}, "centred");
    }
    // Centred on a parent near the edge, the window stays inside the work area.
    SetWindowPos(parent.get(), nullptr, 1700, 600, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    // The parent's centre is 1800, 650, which would put the window at 1650 to 1950 and 550 to 750.
    // It is shifted back by 150 and 50 to end at the corner 1800, 700.
    os_window_center(parent.get(), window.get(), 300, 200);
    expect_rect(window.rect(), {1500, 500, 1800, 700}, "clamped");
}

TEST_F(InjectedMonitors, WindowsLargerThanTheWorkAreaAreCutToIt)
{
    use({left_monitor, right_monitor});
    ScopedDpi dpi(96);
    PlacedWindow window;
    struct Case {
        const char *name;
        void (*place)(HWND window);
        RECT want;
    };
    // The last case is wider than either monitor, yet it is kept: 100 to 1300 by 100 to 500 lies
    // wholly on the two work areas together, and full visibility goes before cutting. The first
    // reaches 2400, 1000 and exceeds the right work area in both directions, so it becomes exactly
    // that area.
    const Case cases[] = {
        {"saved, partly on the right monitor",
         [](HWND w) { os_window_restore_rect(nullptr, w, 900, 100, 1500, 900, 0, 0); }, right_monitor.work},
        // Centred on the screen's middle, most of it lies on the left monitor.
        {"centred on the screen", [](HWND w) { os_window_center(nullptr, w, 1500, 1200); },
         left_monitor.work},
        {"kept where it lies on both monitors",
         [](HWND w) { os_window_restore_rect(nullptr, w, 100, 100, 1200, 400, 0, 0); },
         {100, 100, 1300, 500}},
    };
    for (const Case &c : cases) {
        // Puts the window back to a small known place, so that a call which moves nothing can't
        // pass on the previous case's result.
        SetWindowPos(window.get(), nullptr, 0, 0, 10, 10, SWP_NOZORDER | SWP_NOACTIVATE);
        c.place(window.get());
        expect_rect(window.rect(), c.want, c.name);
    }
    // A rectangle about to be taken, and a window whose place the system chose.
    RECT rect = {700, 500, 1700, 1300};
    // Most of the rectangle lies on the right monitor. Its width of 1000 equals that work area's,
    // so it is just shifted, while its height of 800 is cut to 660.
    os_rect_fit_to_monitor(&rect, 0);
    expect_rect(rect, right_monitor.work, "rectangle");
    SetWindowPos(window.get(), nullptr, 1500, 300, 1200, 900, SWP_NOZORDER | SWP_NOACTIVATE);
    // At 1200 x 900 the window exceeds the monitor's 1000 x 700. With the whole monitor asked for,
    // the taskbar strip above y 40 is covered too.
    os_window_fit_to_monitor(window.get(), 1);
    expect_rect(window.rect(), right_monitor.monitor, "window, whole monitor");
}

TEST(OsMonitor, WithoutMonitorFunctionsTheScreenIsTheOnlyMonitor)
{
    EntryOverride from_rect(os_MonitorFromRect, _os_dynamic_import_fallback(os_MonitorFromRect));
    EntryOverride enumerate(os_EnumDisplayMonitors, _os_dynamic_import_fallback(os_EnumDisplayMonitors));
    // The fallback has to be a real function: without one, the checks below would not exercise the
    // single-screen path.
    ASSERT_NE(os_MonitorFromRect, nullptr);
    RECT work;
    // The expected values come from the running system, since the fallback reports the actual
    // screen and its size is not known in advance.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    const RECT full = {0, 0, GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN)};

    RECT probe = {10, 10, 20, 20}, out;
    os_monitor_get_rect(&probe, &out, 1);
    expect_rect(out, full, "whole");
    os_monitor_get_rect(&probe, &out, 0);
    expect_rect(out, work, "work");

    RECT inside = {work.left, work.top, work.right, work.bottom};
    EXPECT_TRUE(os_rect_is_fully_visible(&inside, 0));
    // Straddles the right edge, 10 columns inside and 10 outside. The clamp below moves it left by
    // 10 and keeps its width of 20.
    RECT beyond = {work.right - 10, work.top, work.right + 10, work.top + 10};
    EXPECT_FALSE(os_rect_is_fully_visible(&beyond, 0));
    os_rect_clamp_to_monitor(&beyond, 0);
    expect_rect(beyond, {work.right - 20, work.top, work.right, work.top + 10}, "clamped");

    // No parent: centred on the full-screen area, then kept inside the work area.
    PlacedWindow window;
    os_window_center(nullptr, window.get(), 100, 60);
    RECT placed = window.rect();
    // Half of the width of 100 is 50. The vertical place is checked by its bounds alone, because
    // keeping the window inside the work area may shift it off the centre.
    EXPECT_EQ(placed.left, full.right / 2 - 50);
    EXPECT_EQ(placed.right - placed.left, 100);
    EXPECT_EQ(placed.bottom - placed.top, 60);
    EXPECT_GE(placed.top, work.top);
    EXPECT_LE(placed.bottom, work.bottom);
}

TEST(OsMonitor, RectOverlapsNeedsTwoNonEmptyRectangles)
{
    struct Case {
        RECT a, b;
        int overlaps;
    };
    // Right and bottom edges are exclusive, so rectangles that meet at x 10 share no point. An
    // empty rectangle overlaps nothing, even when it lies inside the other one.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, 1},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0},  // touching edges
        {{0, 0, 10, 10}, {2, 2, 2, 8}, 0},     // empty
        {{0, 0, 0, 0}, {-5, -5, 5, 5}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(os_rect_overlaps(&c.a, &c.b), c.overlaps);
}

TEST(OsMonitor, WindowStatesAndScrollPages)
{
    TestWindow window;
    // With no scroll information set, the page reads as 1 and not 0.
    EXPECT_EQ(os_window_get_vscroll_page(window.get()), 1);
    EXPECT_EQ(os_window_get_hscroll_page(window.get()), 1);
    HWND list = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VSCROLL, 0, 0, 100, 100, window.get(),
                                nullptr, os_instance, nullptr);
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    // Both flags are needed, as the system limits the page to the range: 17 fits into 0 to 100.
    // nMin keeps its 0 from the initialiser.
    info.fMask = SIF_PAGE | SIF_RANGE;
    info.nMax = 100;
    info.nPage = 17;
    SetScrollInfo(list, SB_VERT, &info, FALSE);
    EXPECT_EQ(os_window_get_vscroll_page(list), 17);

    EXPECT_FALSE(os_window_is_topmost(window.get()));
    os_window_set_topmost(window.get(), 1);
    EXPECT_TRUE(os_window_is_topmost(window.get()));
    os_window_set_topmost(window.get(), 0);
    EXPECT_FALSE(os_window_is_topmost(window.get()));
    EXPECT_FALSE(os_window_is_maximized(window.get()));
    EXPECT_FALSE(os_window_is_minimized(window.get()));
    ScopedDpi dpi(192);
    // The expected width is the system's pixel value brought back to 96 dpi: 192 / 96 = 2.
    EXPECT_EQ(os_get_scrollbar_width_96(), GetSystemMetrics(SM_CXHSCROLL) / 2);
}

TEST(OsMonitor, SaveRectGivesTheNormalRectangleAndLeavesTheValuesOnFailure)
{
    const RECT placed = {60, 50, 460, 350};
    struct Case {
        const char *name;
        void (*act)(HWND window);
        int maximized, saved;
        RECT expected;
    };
    // The destroyed window's values are the ones set before the call.
    const Case cases[] = {
        {"moved and sized", [](HWND) {}, 0, 1, placed},
        {"maximized", [](HWND window) { ShowWindow(window, SW_MAXIMIZE); }, 1, 1, placed},
        {"destroyed", [](HWND window) { DestroyWindow(window); }, 0, 0, {-7, -8, 2, 2}},
    };
    for (const Case &c : cases) {
        TestWindow window;
        HWND hwnd = window.get();
        // Shown normally before it is placed, so that the rectangle set next is the window's
        // normal one. The maximized case must report it although the window then covers a larger
        // area.
        ShowWindow(hwnd, SW_SHOWNORMAL);
        SetWindowPos(hwnd, nullptr, placed.left, placed.top, placed.right - placed.left,
                     placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
        c.act(hwnd);
        EXPECT_EQ(os_window_is_maximized(hwnd), c.maximized) << c.name;
        int32_t x = -7, y = -8, wide = 9, high = 10;
        EXPECT_EQ(os_window_save_rect(hwnd, &x, &y, &wide, &high), c.saved) << c.name;
        // Width and height are turned back into edges. For the destroyed window the untouched
        // start values give -7 + 9 = 2 and -8 + 10 = 2.
        expect_rect({x, y, x + wide, y + high}, c.expected, c.name);
    }
}

TEST(OsMonitor, MapRect96GoesThroughTheScreen)
{
    TestWindow window;
    HWND child = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 40, 30, 100, 100, window.get(),
                                 nullptr, os_instance, nullptr);
    ScopedDpi dpi(192);
    RECT rect = {10, 10, 20, 20};
    os_window_map_rect_96(child, window.get(), &rect);
    // At 192 dpi the input 10 to 20 is 20 to 40 pixels inside the child. Adding the child's offset
    // of 40, 30 gives 60 to 80 and 50 to 70 in the parent, and halving that gives 30 to 40 and 25
    // to 35.
    expect_rect(rect, {30, 25, 40, 35}, "mapped");
    // The child was created with a null menu argument, so its control id is 0 and is read back
    // here instead of being assumed. Position and size are both doubled: 5, 5 and 10 x 10 become
    // 10, 10 and 20 x 20.
    os_dialog_item_move_96(window.get(), GetDlgCtrlID(child), 5, 5, 10, 10);
    RECT moved = rect_in_parent(child);
    expect_rect(moved, {10, 10, 30, 30}, "moved");
}

}  // namespace

}  // namespace os_monitor_test

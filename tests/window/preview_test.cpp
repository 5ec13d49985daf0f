// The preview pane: its splitter, the lookup of a file type's preview handler, and the thumbnail
// it shows when no handler previews the file.
#include <gtest/gtest.h>

#include <windowsx.h>

#include <cstring>

#include "app/config_keys.h"
#include "os/os_init.h"
#include "os/os_registry.h"
#include "support/db_test_support.h"
#include "support/fake_source.h"
#include "support/scoped_value.h"
#include "support/thumbnail_standin.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/preview.h"
#include "window/preview_internal.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui_window.h"

namespace {

class Preview : public WindowFixture {
protected:
    ui_window *create_on_fake()
    {
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        return window;
    }
    preview_pane *pane(ui_window *window) { return (preview_pane *)window->preview; }
    int client_width(ui_window *window)
    {
        RECT r;
        GetClientRect(window->hwnd, &r);
        return r.right;
    }

    FakeSource fake;
};

MSG message(HWND hwnd, UINT id, WPARAM wparam, int x)
{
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
        for (const std::string &key : keys_) {
            std::wstring wide(key.begin(), key.end());
            RegDeleteTreeW(HKEY_CLASSES_ROOT, wide.c_str());
        }
    }
    // top: the key deleted at the end; subkey and name as os_reg_set_string takes them.
    void set(const std::string &top, const std::string &subkey, const char *name, const char *text)
    {
        keys_.push_back(top);
        os_reg_set_string(HKEY_CLASSES_ROOT, subkey.c_str(), name, text);
    }

private:
    std::vector<std::string> keys_;
};

constexpr const char *HANDLER = "ShellEx\\{8895b1c6-b41f-4c1c-a562-0d564250836f}";

}  // namespace

TEST_F(Preview, SplitterDragStepsEndOnEscapeOrAnyButton)
{
    ui_window *window = create();
    preview_pane_show(window, 1);
    ASSERT_NE(nullptr, window->preview);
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
        window->preview_x = 300;
        MSG msg = message(window->hwnd, c.id, c.wparam, c.x);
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
        EXPECT_EQ(0, preview_get_width(window));
        EXPECT_EQ(0, preview_splitter_hit_test(window, window->splitter_x));
        preview_pane_show(window, 1);
        int width = client_width(window), splitter = 6 * dpi / 96;
        preview_set_splitter(window, -50);
        EXPECT_EQ(0, window->preview_x);
        EXPECT_EQ(0, window->splitter_x);
        EXPECT_EQ(width, preview_get_width(window));
        preview_set_splitter(window, width + 100);
        EXPECT_EQ(width - splitter, window->splitter_x);
        EXPECT_EQ(splitter, preview_get_width(window));
        preview_set_splitter(window, width / 2);
        EXPECT_EQ(width / 2, window->splitter_x);
        EXPECT_EQ(1, preview_splitter_hit_test(window, width / 2));
        EXPECT_EQ(1, preview_splitter_hit_test(window, width / 2 + splitter - 1));
        EXPECT_EQ(0, preview_splitter_hit_test(window, width / 2 + splitter));
        EXPECT_EQ(0, preview_splitter_hit_test(window, width / 2 - 1));
        // The pane lies right of the splitter in a left-to-right window.
        RECT pane_rect;
        GetWindowRect(pane(window)->hwnd, &pane_rect);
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
    std::string pid = std::to_string(GetCurrentProcessId());
    const char *a = "{11111111-0000-0000-0000-000000000001}", *b = "{11111111-0000-0000-0000-000000000002}",
               *c = "{11111111-0000-0000-0000-000000000003}";
    std::string ext = ".pvx" + pid, cls = "PvClass" + pid, both = ".pvb" + pid, sfa = ".pvs" + pid,
                txt = ".pvt" + pid, empty = ".pve" + pid, bad = ".pvz" + pid;
    keys.set(ext, ext + "\\" + HANDLER, nullptr, a);
    keys.set(cls, cls + "\\" + HANDLER, nullptr, b);
    keys.set(both, both, nullptr, cls.c_str());
    keys.set(both, both + "\\" + HANDLER, nullptr, a);
    keys.set("SystemFileAssociations\\" + sfa, "SystemFileAssociations\\" + sfa + "\\" + HANDLER, nullptr, c);
    keys.set(sfa, sfa, nullptr, cls.c_str());
    keys.set(txt, txt, "PerceivedType", "TeXt");
    keys.set(empty, empty, nullptr, "");
    keys.set("SystemFileAssociations\\" + empty, "SystemFileAssociations\\" + empty + "\\" + HANDLER, nullptr,
             c);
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
    for (const Case &row : cases) {
        SCOPED_TRACE(row.path);
        CLSID found = {};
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
        window->preview_refresh = 0;
        EXPECT_EQ(c.mode, _preview_handler_mode(window));
        // Decided once: the setting is not read again until the window forgets the mode.
        show_preview_handlers_in_preview_pane = (int8_t)(3 - c.setting);
        EXPECT_EQ(c.mode, _preview_handler_mode(window));
    }
    SendMessageW(window->hwnd, WM_SETTINGCHANGE, 1, 0);
    EXPECT_EQ(0, window->preview_refresh);
}

TEST_F(Preview, ShowsTheFocusedFilesThumbnailFittedAndCentred)
{
    ThumbnailSource source;
    source.add("wide.jpg", {300, 150, FixturePixels::solid});
    source.add("small.jpg", {40, 20, FixturePixels::solid});
    source.add("none.jpg", {8, 8, FixturePixels::solid, 32, true});
    for (const char *name : {"wide.jpg", "small.jpg", "none.jpg"})
        ASSERT_TRUE(write_file(dir().file(name), "x"));
    fake_result folder_row;
    folder_row.name = "folder";
    folder_row.path = dir().path();
    folder_row.folder = true;
    std::vector<fake_result> rows;
    for (const char *name : {"wide.jpg", "small.jpg", "none.jpg"}) {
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
    ScopedDpi dpi(96);
    ui_window *window = create_on_fake();
    preview_pane_show(window, 1);
    preview_set_splitter(window, client_width(window) / 2);
    auto show = [&](int32_t index) {
        // The list's focus change is what updates the pane.
        listview_focus_item(window, index, 1);
        EXPECT_TRUE(pump_until([&] { return !pane(window)->worker; }));
    };
    struct Case {
        int32_t index;
        int fill;
        RECT picture;  // in a 200 x 100 pane; empty: background only
    } cases[] = {
        {0, 0, {0, 0, 200, 100}},
        {1, 0, {80, 40, 120, 60}},
        {1, 1, {0, 0, 200, 100}},
        {2, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << rows[(size_t)c.index].name << " fill " << c.fill);
        ScopedValue<int8_t> fill(preview_fill, (int8_t)c.fill);
        show(c.index);
        EXPECT_EQ(1024, source.asked().back().cx);
        Canvas canvas(200, 100);
        _preview_paint(window, canvas.dc(), 200, 100);
        for (int y = 0; y < 100; y += 3)
            for (int x = 0; x < 200; x += 3) {
                POINT p = {x, y};
                bool inside = PtInRect(&c.picture, p);
                ASSERT_EQ(inside ? RGB(0x33, 0x66, 0xCC) : RGB(0x10, 0x20, 0x30), canvas.at(x, y))
                    << x << ", " << y;
            }
    }
    // A folder empties the pane.
    show(3);
    EXPECT_EQ(nullptr, pane(window)->path);
    EXPECT_EQ(nullptr, pane(window)->shown);
}

TEST_F(Preview, CommandsAndTheCloseMessageShowAndHideThePane)
{
    ui_window *window = create();
    struct Step {
        UINT message;
        WPARAM wparam;
        bool shown;
    } steps[] = {
        {WM_COMMAND, 40098, true},  {WM_COMMAND, 40098, true}, {WM_COMMAND, 40099, false},
        {WM_COMMAND, 40055, true},  {WM_CLOSE, 0, false},      {WM_COMMAND, 40055, true},
        {WM_COMMAND, 40055, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.message << " " << s.wparam);
        HWND target = s.message == WM_CLOSE ? pane(window)->hwnd : window->hwnd;
        SendMessageW(target, s.message, s.wparam, 0);
        EXPECT_EQ(s.shown, window->preview != nullptr);
        EXPECT_EQ(s.shown, FindWindowExW(window->hwnd, nullptr, L"Corvenlake_PREVIEW", nullptr) != nullptr);
    }
}

class PreviewDesktopIsolated : public Preview {};

TEST_F(PreviewDesktopIsolated, FocusWithoutAHandlerGoesToThePane)
{
    ui_window *window = create();
    preview_pane_show(window, 1);
    SetFocus(window->search_edit);
    SendMessageW(window->hwnd, WM_COMMAND, 42030, 0);
    EXPECT_EQ(pane(window)->hwnd, GetFocus());
}

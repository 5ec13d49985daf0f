#pragma once
// Shared pieces of the window, control and drawing tests: the start-up steps the program takes
// before its first window, scoped changes of DPI, settings and string table, a top-level parent
// window, and a 32-bit memory canvas whose pixels are read back exactly.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ui_text.h"
#include "os/os_dialog.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_window.h"
#include "support/scoped_value.h"

// What start-up does before the first window: module instance, common controls, the default font.
inline void ui_test_start_up()
{
    static bool done = false;
    if (done) return;
    done = true;
    os_instance = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), 0x42FF};
    InitCommonControlsEx(&controls);
    os_monitor_bind(GetModuleHandleW(L"user32.dll"));
    os_default_font_create();
}

// Both screen DPI values for a scope.
class ScopedDpi {
public:
    explicit ScopedDpi(int dpi) : x_(os_dpi_x, dpi), y_(os_dpi_y, dpi) {}

private:
    ScopedValue<int32_t> x_, y_;
};

// A current string table for a scope: the entries given (others read as ""), and the reading
// direction. The built-in table comes back at the end.
class ScopedUiStrings {
public:
    explicit ScopedUiStrings(std::vector<std::pair<int, std::string>> entries, bool rtl = false)
        : rtl_(ui_text_rtl, rtl ? 1 : 0)
    {
        int count = 0;
        for (auto &entry : entries)
            if (entry.first + 1 > count) count = entry.first + 1;
        texts_.resize(count);
        pointers_.assign(count, nullptr);
        for (auto &entry : entries) texts_[entry.first] = entry.second;
        for (auto &entry : entries) pointers_[entry.first] = texts_[entry.first].c_str();
        ui_text_set_table(pointers_.data(), count);
    }
    ~ScopedUiStrings() { ui_text_set_table(nullptr, 0); }
    ScopedUiStrings(const ScopedUiStrings &) = delete;
    ScopedUiStrings &operator=(const ScopedUiStrings &) = delete;

private:
    ScopedValue<uint8_t> rtl_;
    std::vector<std::string> texts_;
    std::vector<const char *> pointers_;
};

// A plain top-level window to put controls and children in; destroyed at scope end.
class TestWindow {
public:
    explicit TestWindow(DWORD ex_style = 0, DWORD style = WS_OVERLAPPEDWINDOW)
    {
        ui_test_start_up();
        os_register_class(0, "CorvenlakeTestWindow", DefWindowProcW, nullptr, nullptr,
                          LoadCursorW(nullptr, IDC_ARROW));
        window_ = os_create_window(ex_style, "CorvenlakeTestWindow", "test", style, 0, 0, 600, 400, nullptr,
                                   nullptr, os_instance, nullptr);
    }
    ~TestWindow()
    {
        if (window_) DestroyWindow(window_);
    }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;
    HWND get() const { return window_; }

private:
    HWND window_;
};

// The window's rectangle in its parent's client coordinates.
inline RECT rect_in_parent(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), (POINT *)&rect, 2);
    return rect;
}

// A 32-bit top-down DIB section selected into a memory DC: colours are exact whatever the screen.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : width_(width), height_(height)
    {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, (void **)&pixels_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        clear(fill);
    }
    ~Canvas()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void clear(COLORREF color)
    {
        GdiFlush();
        for (int i = 0; i < width_ * height_; i++) pixels_[i] = to_pixel(color);
    }
    // The pixel as a COLORREF (the fourth byte ignored).
    COLORREF at(int x, int y) const
    {
        GdiFlush();
        uint32_t p = pixels_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    void set(int x, int y, COLORREF color)
    {
        GdiFlush();
        pixels_[y * width_ + x] = to_pixel(color);
    }
    // A row's pixels (0x00RRGGBB, the fourth byte ignored), for comparing whole areas quickly.
    const uint32_t *row(int y) const
    {
        GdiFlush();
        return pixels_ + (size_t)y * width_;
    }
    std::vector<COLORREF> snapshot() const
    {
        std::vector<COLORREF> all;
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) all.push_back(at(x, y));
        return all;
    }
    static uint32_t to_pixel(COLORREF color)
    {
        return (uint32_t)GetRValue(color) << 16 | (uint32_t)GetGValue(color) << 8 | GetBValue(color);
    }

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    uint32_t *pixels_ = nullptr;
};

// Where the system's own drawing of the text in one piece puts the letter after it: the offset at
// which a letter drawn alone after the text drawn alone makes the same pixels as both drawn in
// one piece. What the system measures need not be where it draws.
inline int system_drawn_width(HFONT font, const std::wstring &text)
{
    static std::map<std::pair<std::wstring, std::wstring>, int> known;
    if (text.empty()) return 0;
    LOGFONTW description = {};
    GetObjectW(font, sizeof(description), &description);
    std::pair<std::wstring, std::wstring> key(
        std::wstring((const wchar_t *)&description, sizeof(description) / sizeof(wchar_t)), text);
    auto found = known.find(key);
    if (found != known.end()) return found->second;
    Canvas probe(10, 10);
    HGDIOBJ old = SelectObject(probe.dc(), font);
    SIZE measured = {};
    GetTextExtentPoint32W(probe.dc(), text.c_str(), (int)text.size(), &measured);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(probe.dc(), &metrics);
    SelectObject(probe.dc(), old);
    const int reach = 3 * (int)text.size() + 8, left = 4 * metrics.tmMaxCharWidth;
    const int width = left + measured.cx + reach + 4 * metrics.tmMaxCharWidth, height = metrics.tmHeight + 4;
    auto draw = [&](Canvas &canvas, const std::wstring &first, int at, const wchar_t *second) {
        canvas.clear(RGB(255, 255, 255));
        HGDIOBJ previous = SelectObject(canvas.dc(), font);
        SetBkMode(canvas.dc(), TRANSPARENT);
        SetTextColor(canvas.dc(), RGB(0, 0, 0));
        TextOutW(canvas.dc(), left, 2, first.c_str(), (int)first.size());
        if (second) TextOutW(canvas.dc(), left + at, 2, second, 1);
        SelectObject(canvas.dc(), previous);
        GdiFlush();
    };
    Canvas whole(width, height), parts(width, height);
    draw(whole, text + L"H", 0, nullptr);
    for (int step = 0; step <= 2 * reach; step++) {
        int at = measured.cx + (step % 2 ? (step + 1) / 2 : -(step / 2));
        draw(parts, text, at, L"H");
        bool same = true;
        for (int y = 0; y < height && same; y++)
            for (int x = 0; x < width && same; x++) same = whole.at(x, y) == parts.at(x, y);
        if (same) return known[key] = at;
    }
    ADD_FAILURE() << "no place for the letter after the text";
    return measured.cx;
}

// In-memory dialogs, dialog pages, the default font and dialog items, read back from real
// dialogs. Each dialog posts itself a message from WM_INITDIALOG and checks and ends on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/utf8_buf.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace os_dialog_test {

namespace {

constexpr UINT check_message = WM_APP + 1;
// EndDialog passes this from the check_message case alone, so a run_dialog result equal to it
// proves that the dialog opened and its posted message arrived.
constexpr INT_PTR ended = 4242;

struct DialogRun {
    std::function<void(HWND)> init;   // at WM_INITDIALOG
    std::function<void(HWND)> check;  // on the message posted from there
    LOGFONTW font = {};               // the font WM_SETFONT delivered
    // Stays false when no WM_SETFONT came or its font could not be read, so tests assert it before
    // they look at font, which would otherwise be all zeros.
    bool got_font = false;
};

// Must be set before the box opens and stay valid until it closes: run_proc reads it without a
// null test. WM_SETFONT comes before WM_INITDIALOG, so a pointer handed over with the latter would
// be too late for the font.
DialogRun *current_run;

INT_PTR CALLBACK run_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_SETFONT:
        // Copies the font's description while the handle is valid; the font goes away with the
        // dialog, but the tests look at it afterwards.
        current_run->got_font = GetObjectW((HFONT)wparam, sizeof(LOGFONTW), &current_run->font) != 0;
        return TRUE;
    case WM_INITDIALOG:
        if (current_run->init) current_run->init(dialog);
        // Posted, not sent: check then runs from the modal loop, after WM_INITDIALOG has returned
        // and the dialog manager has set the first focus.
        PostMessageW(dialog, check_message, 0, 0);
        return TRUE;
    case check_message:
        if (current_run->check) current_run->check(dialog);
        EndDialog(dialog, ended);
        return TRUE;
    }
    return FALSE;
}

INT_PTR run_dialog(DialogRun &run, int resizable = 0)
{
    ui_test_start_up();
    SuspendDefaultWatcher own_dialog;
    current_run = &run;
    return os_dialog_box(nullptr, resizable, run_proc, 0);
}

// The rows are the four combinations of both flags. Resizable adds bit 0x40000 to the style
// (0x86C800CC becomes 0x86CC00CC), and right-to-left adds 0x400000 to the extended style (0x10001
// becomes 0x410001); neither touches the other value.
TEST(OsDialog, StylesFollowResizableAndReadingDirection)
{
    struct Case {
        int resizable;
        bool rtl;
        DWORD style;
        DWORD ex_style;
    };
    // WS_VISIBLE is still clear during WM_INITDIALOG.
    const Case cases[] = {
        {0, false, 0x86C800CC, 0x10001},
        {1, false, 0x86CC00CC, 0x10001},
        {0, true, 0x86C800CC, 0x410001},
        {1, true, 0x86CC00CC, 0x410001},
    };
    for (const Case &c : cases) {
        ScopedUiStrings strings({}, c.rtl);
        DWORD style = 0, ex_style = 0;
        DialogRun run;
        run.init = [&](HWND dialog) {
            style = (DWORD)GetWindowLongW(dialog, GWL_STYLE);
            ex_style = (DWORD)GetWindowLongW(dialog, GWL_EXSTYLE);
        };
        EXPECT_EQ(run_dialog(run, c.resizable), ended);
        // The dialog manager adds bits of its own: compare the ones the template sets.
        EXPECT_EQ(style & 0x96CC00CC, c.style) << c.resizable << c.rtl;
        EXPECT_EQ(ex_style & 0x410001, c.ex_style) << c.resizable << c.rtl;
    }
}

TEST(OsDialog, FontComesFromTheStringTable)
{
    ScopedUiStrings strings({{787, "10"}, {788, "700"}, {789, "1"}, {790, "0"}, {791, "Tahoma"}});
    DialogRun run;
    EXPECT_EQ(run_dialog(run), ended);
    ASSERT_TRUE(run.got_font);
    EXPECT_STREQ(run.font.lfFaceName, L"Tahoma");
    EXPECT_EQ(run.font.lfWeight, 700);
    EXPECT_TRUE(run.font.lfItalic);
    // 10 points at 96 DPI.
    EXPECT_EQ(run.font.lfHeight, -13);
}

TEST(OsDialog, LongFaceNameIsCutToFitTheTemplate)
{
    // 40 units; the template holds 32 and its terminator, and the system keeps 31 of a face name.
    const std::string face(40, 'W');
    ScopedUiStrings strings({{787, "8"}, {791, face}});
    DialogRun run;
    EXPECT_EQ(run_dialog(run), ended);
    ASSERT_TRUE(run.got_font);
    EXPECT_EQ(std::wstring(run.font.lfFaceName), std::wstring(31, L'W'));

    ScopedValue<int32_t> dpi_setting(dpi, 96);
    os_default_font_create();
    LOGFONTW font = {};
    ASSERT_TRUE(GetObjectW(os_default_font, sizeof(font), &font));
    EXPECT_EQ(std::wstring(font.lfFaceName), std::wstring(31, L'W'));
}

// The name has 33 units, one more than the template holds, so the whole pair has to go and the 31
// letters remain.
TEST(OsDialog, FaceNameIsNotCutInsideASurrogatePair)
{
    // 31 units of 'A', then U+1F600 (two units): the pair would straddle unit 32.
    const std::string face = std::string(31, 'A') + "\xF0\x9F\x98\x80";
    ScopedUiStrings strings({{787, "8"}, {791, face}});
    DialogRun run;
    EXPECT_EQ(run_dialog(run), ended);
    ASSERT_TRUE(run.got_font);
    EXPECT_EQ(std::wstring(run.font.lfFaceName), std::wstring(31, L'A'));
}

// The height is scaled from the rounded 96 DPI one: 8 * 96 / 72 is 10.7, so -11, and 192 DPI
// doubles that to -22. Converting 8 points directly at 192 DPI would give 21.3 and so -21.
TEST(OsDialog, DefaultFontHeightFollowsTheDpiSetting)
{
    ui_test_start_up();
    ScopedUiStrings strings({{787, "8"}, {788, "400"}, {789, "0"}, {790, "0"}, {791, "MS Shell Dlg"}});
    struct Case {
        int32_t dpi;
        LONG height;
    };
    // The dialog manager makes 8 points -11 at 96 DPI; a dpi of 0 or less keeps that.
    const Case cases[] = {{96, -11}, {192, -22}, {0, -11}, {-5, -11}};
    for (const Case &c : cases) {
        ScopedValue<int32_t> dpi_setting(dpi, c.dpi);
        os_default_font_create();
        LOGFONTW font = {};
        ASSERT_TRUE(GetObjectW(os_default_font, sizeof(font), &font));
        EXPECT_EQ(font.lfHeight, c.height) << c.dpi;
        EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
        EXPECT_GT(os_default_font_get_height(), 0);
    }
    // os_default_font is shared by the process, so it is built once more at 96 DPI instead of
    // being left as the last case made it.
    ScopedValue<int32_t> dpi_setting(dpi, 96);
    os_default_font_create();
}

// A disabled item that kept the focus would leave the keyboard without a working target. OK is
// created first, and creation order is tab order, so Cancel is where the focus must land.
TEST(OsDialog, DisablingTheFocusedItemMovesTheFocusToTheNextTabStop)
{
    HWND focus_after = nullptr, cancel = nullptr, ok = nullptr;
    DialogRun run;
    run.init = [&](HWND dialog) {
        ok = os_create_button(dialog, IDOK, BS_DEFPUSHBUTTON, "OK", 10, 10, 60);
        cancel = os_create_button(dialog, IDCANCEL, 0, "Cancel", 80, 10, 60);
        SetWindowPos(dialog, nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER);
    };
    run.check = [&](HWND dialog) {
        SetFocus(ok);
        ASSERT_EQ(GetFocus(), ok);
        // The dialog's first tab stop is the item itself: the focus must go past it.
        ASSERT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), ok);
        os_dialog_item_disable(dialog, IDOK);
        focus_after = GetFocus();
        EXPECT_FALSE(os_dialog_item_is_enabled(dialog, IDOK));
        os_dialog_item_enable(dialog, IDOK);
        EXPECT_TRUE(os_dialog_item_is_enabled(dialog, IDOK));
    };
    EXPECT_EQ(run_dialog(run), ended);
    EXPECT_EQ(focus_after, cancel);
}

// Plain text comes back as it went in. Literal text has its ampersand doubled, so that a control
// which treats & as a mnemonic mark shows one; reading it gives the stored A&&B.
TEST(OsDialog, ItemTextsAndDefaultButton)
{
    std::string text, literal;
    DWORD style = 0;
    DialogRun run;
    run.init = [&](HWND dialog) {
        os_create_static(dialog, 100, "", 0, 10, 10, 100);
        os_create_button(dialog, 101, 0, "Go", 10, 30, 60);
    };
    run.check = [&](HWND dialog) {
        utf8_buf out;
        utf8_buf_init(&out);
        EXPECT_TRUE(os_dialog_item_set_text(dialog, 100, "A&B \xC3\xA9"));
        // Both reads use one buffer and the second replaces the first text, so each is copied out
        // before the next call.
        os_dialog_item_get_text(dialog, 100, &out);
        text = out.buf;
        EXPECT_TRUE(os_dialog_item_set_text_literal(dialog, 100, "A&B"));
        os_dialog_item_get_text(dialog, 100, &out);
        literal = out.buf;
        utf8_buf_kill(&out);
        os_dialog_item_set_default(dialog, 101);
        style = (DWORD)GetWindowLongW(GetDlgItem(dialog, 101), GWL_STYLE);
    };
    EXPECT_EQ(run_dialog(run), ended);
    EXPECT_EQ(text, "A&B \xC3\xA9");
    EXPECT_EQ(literal, "A&&B");
    EXPECT_TRUE(style & BS_DEFPUSHBUTTON);
}

INT_PTR CALLBACK page_proc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

TEST(OsDialog, PageIsAHiddenControlParentPlacedInPixels)
{
    TestWindow parent;
    // Position and size are pixels: 7, 9, 200 and 150 are read back below unchanged, not scaled as
    // dialog units would be.
    HWND page = os_dialog_create_page(parent.get(), page_proc, 0, 1234, 7, 9, 200, 150);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetDlgCtrlID(page), 1234);
    EXPECT_FALSE(IsWindowVisible(page));
    EXPECT_EQ((DWORD)GetWindowLongW(page, GWL_STYLE) & 0x46000404u, 0x46000404u);
    EXPECT_TRUE(GetWindowLongW(page, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    RECT rect = rect_in_parent(page);
    EXPECT_EQ(rect.left, 7);
    EXPECT_EQ(rect.top, 9);
    EXPECT_EQ(rect.right - rect.left, 200);
    EXPECT_EQ(rect.bottom - rect.top, 150);
    DestroyWindow(page);
}

}  // namespace

}  // namespace os_dialog_test

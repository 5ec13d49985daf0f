#include "os/os_dialog.h"

#include "base/debug.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_window.h"

#include <uxtheme.h>

// The modal template: one DLGTEMPLATEEX without items. Its 38-byte header is followed by the face
// name, which therefore has room for 32 units and the terminator.
constexpr SIZE_T _OS_DIALOG_TEMPLATE_SIZE = 104;
constexpr int _OS_DIALOG_FACE_OFFSET = 38;
constexpr int32_t _OS_DIALOG_FACE_ROOM = (int32_t)(_OS_DIALOG_TEMPLATE_SIZE - _OS_DIALOG_FACE_OFFSET) / 2;
constexpr DWORD _OS_DIALOG_EX_STYLE = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
// DS_SETFONT | DS_FIXEDSYS | DS_3DLOOK, and WS_THICKFRAME for a resizable one.
constexpr DWORD _OS_DIALOG_STYLE = 0x96C800CC;
constexpr DWORD _OS_DIALOG_STYLE_RESIZABLE = 0x96CC00CC;
// The font dialog is never shown: WS_POPUP | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS.
constexpr DWORD _OS_FONT_DIALOG_STYLE = 0x800800C8;

// The page template: one DLGTEMPLATE without items, font or title.
constexpr SIZE_T _OS_PAGE_TEMPLATE_SIZE = 24;
// WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_CONTROL | DS_3DLOOK
constexpr DWORD _OS_PAGE_STYLE = 0x46000404;

// UI strings of the dialog font and the texts the built-in table has for them.
constexpr int _OS_UI_FONT_POINT_SIZE = 787;
constexpr int _OS_UI_FONT_WEIGHT = 788;
constexpr int _OS_UI_FONT_ITALIC = 789;
constexpr int _OS_UI_FONT_CHARSET = 790;
constexpr int _OS_UI_FONT_FACE = 791;

namespace {

const char *const _os_dialog_font_defaults[5] = {"8", "400", "0", "0", "MS Shell Dlg"};

// Before a string table is loaded the entries are empty; a dialog still needs its font.
const char *_os_dialog_font_text(int id)
{
    const char *text = ui_text(id);
    return *text ? text : _os_dialog_font_defaults[id - _OS_UI_FONT_POINT_SIZE];
}

// Writes the header and the font of a DLGTEMPLATEEX into a zeroed block of the template size.
void _os_dialog_template_write(BYTE *block, DWORD ex_style, DWORD style)
{
    WORD *words = (WORD *)block;
    words[0] = 1;       // dlgVer
    words[1] = 0xFFFF;  // signature: an extended template
    *(DWORD *)(block + 8) = ex_style;
    *(DWORD *)(block + 12) = style;
    // No items, position and size 0, no menu, class or title: all zero already.
    *(WORD *)(block + 32) = (WORD)parse_int(_os_dialog_font_text(_OS_UI_FONT_POINT_SIZE));
    *(WORD *)(block + 34) = (WORD)parse_int(_os_dialog_font_text(_OS_UI_FONT_WEIGHT));
    block[36] = (BYTE)parse_int(_os_dialog_font_text(_OS_UI_FONT_ITALIC));
    block[37] = (BYTE)parse_int(_os_dialog_font_text(_OS_UI_FONT_CHARSET));
    // A longer localized face name is cut to fit, never inside a surrogate pair; the system keeps
    // only 31 units of a face name anyway.
    utf8_to_wchar_n((wchar_t *)(block + _OS_DIALOG_FACE_OFFSET), _OS_DIALOG_FACE_ROOM,
                    _os_dialog_font_text(_OS_UI_FONT_FACE));
}

}  // namespace

INT_PTR os_dialog_box(HWND owner, int resizable, DLGPROC proc, LPARAM param)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, _OS_DIALOG_TEMPLATE_SIZE);
    if (!memory) return -1;
    BYTE *block = (BYTE *)GlobalLock(memory);
    if (!block) {
        GlobalFree(memory);
        return -1;
    }
    _os_dialog_template_write(block, _OS_DIALOG_EX_STYLE | (ui_text_rtl ? WS_EX_LAYOUTRTL : 0),
                              resizable ? _OS_DIALOG_STYLE_RESIZABLE : _OS_DIALOG_STYLE);
    INT_PTR result = DialogBoxIndirectParamW(os_instance, (LPCDLGTEMPLATEW)block, owner, proc, param);
    GlobalUnlock(memory);
    GlobalFree(memory);
    return result;
}

HWND os_dialog_create_page(HWND parent, DLGPROC proc, LPARAM param, int id, int x, int y, int width,
                           int height)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, _OS_PAGE_TEMPLATE_SIZE);
    if (!memory) return nullptr;
    DLGTEMPLATE *page_template = (DLGTEMPLATE *)GlobalLock(memory);
    if (!page_template) {
        GlobalFree(memory);
        return nullptr;
    }
    page_template->style = _OS_PAGE_STYLE;
    page_template->dwExtendedStyle = WS_EX_CONTROLPARENT;
    HWND page = CreateDialogIndirectParamW(os_instance, page_template, parent, proc, param);
    GlobalUnlock(memory);
    GlobalFree(memory);
    if (!page) return nullptr;
    os_window_set_id(page, id);
    SetWindowPos(page, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    BringWindowToTop(page);
    os_EnableThemeDialogTexture(page, ETDT_ENABLETAB);
    return page;
}

namespace {

// The dialog manager builds the font of the template and hands it over with WM_SETFONT: the
// one place that turns the localization's point size into the same font every dialog gets.
INT_PTR CALLBACK _os_default_font_proc(HWND, UINT message, WPARAM wparam, LPARAM)
{
    if (message != WM_SETFONT) return 0;
    LOGFONTW font = {};
    if (!GetObjectW((HFONT)wparam, sizeof(font), &font)) return 0;
    if (os_default_font) DeleteObject(os_default_font);
    if (dpi > 0) font.lfHeight = dpi * font.lfHeight / 96;
    debug_printf("default font %S %d\n", font.lfFaceName, (int)font.lfHeight);
    os_default_font = CreateFontIndirectW(&font);
    return 0;
}

}  // namespace

void os_default_font_create()
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, _OS_DIALOG_TEMPLATE_SIZE);
    if (!memory) return;
    BYTE *block = (BYTE *)GlobalLock(memory);
    if (block) {
        _os_dialog_template_write(block, 0, _OS_FONT_DIALOG_STYLE);
        HWND dialog = CreateDialogIndirectParamW(os_instance, (LPCDLGTEMPLATEW)block, nullptr,
                                                 _os_default_font_proc, 0);
        if (dialog) DestroyWindow(dialog);
        GlobalUnlock(memory);
    }
    GlobalFree(memory);
}

int os_dialog_item_set_text(HWND dialog, int id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    int ok = SetDlgItemTextW(dialog, id, wtext.buf) ? 1 : 0;
    wchar_buf_kill(&wtext);
    return ok;
}

int os_dialog_item_set_text_literal(HWND dialog, int id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8_double_ampersands(&wtext, text);
    int ok = SetDlgItemTextW(dialog, id, wtext.buf) ? 1 : 0;
    wchar_buf_kill(&wtext);
    return ok;
}

void os_dialog_item_get_text(HWND dialog, int id, utf8_buf *out)
{
    os_window_get_text(GetDlgItem(dialog, id), out);
}

void os_dialog_item_enable(HWND dialog, int id)
{
    EnableWindow(GetDlgItem(dialog, id), TRUE);
}

void os_dialog_item_disable(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    if (item && GetFocus() == item) {
        // The tab stop after this item, not the dialog's first one: when the item is the first tab
        // stop, that would leave the focus on a disabled window.
        HWND next = GetNextDlgTabItem(dialog, item, FALSE);
        if (next && next != item) SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)next, TRUE);
    }
    EnableWindow(item, FALSE);
}

int os_dialog_item_is_enabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) ? 1 : 0;
}

void os_dialog_item_set_default(HWND dialog, int id)
{
    os_window_change_style(GetDlgItem(dialog, id), BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
}

void os_dialog_item_set_redraw(HWND dialog, int id, int on)
{
    HWND item = GetDlgItem(dialog, id);
    SendMessageW(item, WM_SETREDRAW, on ? TRUE : FALSE, 0);
    if (on) InvalidateRect(item, nullptr, FALSE);
}

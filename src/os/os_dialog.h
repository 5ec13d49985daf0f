#pragma once
// Modal dialogs and dialog pages built from empty templates in memory (their procedures create
// the controls), the default GUI font, and the text and state of dialog items.
#include <windows.h>

struct utf8_buf;

// A modal dialog with the font of the localization, mirrored in a right-to-left interface; a
// resizable one has a sizing border. Returns what the procedure passed to EndDialog (-1 when the
// dialog could not be created).
INT_PTR os_dialog_box(HWND owner, int resizable, DLGPROC proc, LPARAM param);
// A hidden modeless child page with the given control id, placed in pixels, on top of its
// siblings, with the themed tab background.
HWND os_dialog_create_page(HWND parent, DLGPROC proc, LPARAM param, int id, int x, int y, int width,
                           int height);
// (Re)creates os_default_font from the localization's dialog font, scaled by the `dpi` setting.
void os_default_font_create();

int os_dialog_item_set_text(HWND dialog, int id, const char *text);
// Every '&' shows as itself: no mnemonic.
int os_dialog_item_set_text_literal(HWND dialog, int id, const char *text);
void os_dialog_item_get_text(HWND dialog, int id, utf8_buf *out);
void os_dialog_item_enable(HWND dialog, int id);
// A focused item first hands the focus to the next tab stop, so the keyboard keeps working.
void os_dialog_item_disable(HWND dialog, int id);
int os_dialog_item_is_enabled(HWND dialog, int id);
void os_dialog_item_set_default(HWND dialog, int id);
// Turned back on, the item is invalidated without erasing.
void os_dialog_item_set_redraw(HWND dialog, int id, int on);

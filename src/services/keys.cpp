/*
 * Builds the display text of a shortcut from its modifiers byte and virtual key, and decides which
 * keys qualify as global hotkeys. key_get_shortcut_text asks key_get_localized_name first, for the
 * main key and for each held modifier. When that gives nothing, the main key falls back to its
 * English name and then to its hex code, a modifier to a fixed short name. No results are kept
 * between calls: the text follows the get_key_name_text setting, the calling thread's keyboard
 * layout and the current UI strings.
 */
#include "services/keys.h"

#include <windows.h>

#include "services/config_keys.h"
#include "base/format.h"
#include "base/ui_text.h"

namespace {

// UI strings naming the shortcut contexts.
constexpr int _KEY_CONTEXT_GLOBAL = 463;
constexpr int _KEY_CONTEXT_RESULT_LIST = 464;
constexpr int _KEY_CONTEXT_SEARCH_EDIT = 465;

constexpr uint8_t _KEY_VK_F1 = 0x70;
constexpr uint8_t _KEY_VK_F24 = 0x87;

// Key name requests of GetKeyNameTextW: bit 25 asks for the name without left or right, bit 24
// marks an extended key.
constexpr LPARAM _KEY_DONT_CARE_SIDE = 1 << 25;
constexpr LPARAM _KEY_EXTENDED = 1 << 24;

struct _key_name {
    uint8_t vk;
    const char *name;  // "" counts as no name
};

// Searched before the ranges in key_get_english_name, so an entry here wins. Digits, letters, the
// numeric pad, function keys and punctuation are absent because that function computes their
// names. An entry with "" ends the search with length 0.
const _key_name _key_english_names[] = {
    {0x01, "Left Mouse Button"},
    {0x02, "Right Mouse Button"},
    {0x03, "Break"},
    {0x04, "Middle Mouse Button"},
    {0x08, "Backspace"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x10, "Shift"},
    {0x11, "Control"},
    {0x12, "Alt"},
    {0x13, "Pause"},
    {0x14, "Caps Lock"},
    {0x1B, "Escape"},
    {0x20, "Space"},
    {0x21, "Page Up"},
    {0x22, "Page Down"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left Arrow"},
    {0x26, "Up Arrow"},
    {0x27, "Right Arrow"},
    {0x28, "Down Arrow"},
    {0x29, "Select"},
    {0x2A, ""},
    {0x2B, "Execute"},
    {0x2C, "Print Screen"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x2F, "Help"},
    {0x5B, "Left Windows"},
    {0x5C, "Right Windows"},
    {0x5D, "Applications"},
    {0x5E, ""},
    {0x5F, "Sleep"},
    {0x90, "Num Lock"},
    {0x91, "Scroll Lock"},
    {0xA6, "Browser Back"},
    {0xA7, "Browser Forward"},
    {0xA8, "Browser Refresh"},
    {0xA9, "Browser Stop"},
    {0xAA, "Browser Search"},
    {0xAB, "Browser Favorites"},
    {0xAC, "Browser Home"},
    {0xAD, "Volume Mute"},
    {0xAE, "Volume Down"},
    {0xAF, "Volume Up"},
    {0xB0, "Next Track"},
    {0xB1, "Prev Track"},
    {0xB2, "Stop Media"},
    {0xB3, "Play/Pause Media"},
    {0xB4, "Start Mail"},
    {0xB5, "Select Media"},
    {0xB6, "Start App 1"},
    {0xB7, "Start App 2"},
    {0xDF, "OEM 8"},
    {0xE2, "OEM 102"},
    {0xF6, "Attn"},
    {0xF7, "CrSel"},
    {0xF8, "ExSel"},
    {0xF9, "Erase EOF"},
    {0xFA, "Play"},
    {0xFB, "Zoom"},
    {0xFC, ""},
    {0xFD, "PA1"},
    {0xFE, "Clear"},
};

// Writes the name into out (when given) and returns its length.
int _key_emit(char *out, const char *name, int length)
{
    if (out)
        for (int i = 0; i < length; i++) out[i] = name[i];
    return length;
}

}  // namespace

// There is no size parameter, so out must hold the longest table name, "Middle Mouse Button" with
// 19 bytes. A name added to the table must also fit the 32-byte buffer in key_get_shortcut_text.
int key_get_english_name(char *out, uint8_t vk)
{
    for (const _key_name &entry : _key_english_names) {
        if (entry.vk == vk) {
            int length = 0;
            while (entry.name[length]) length++;
            return _key_emit(out, entry.name, length);
        }
    }
    char name[4];
    // Virtual keys of digits and capital letters equal their ASCII codes: 0x43 is 'C'.
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) {
        name[0] = char(vk);
        return _key_emit(out, name, 1);
    }
    if (vk >= 0x60 && vk <= 0x6F) {
        static const char pad_signs[] = "*+|-./";
        // 0x65 gives '0' + 5, so "NUM 5"; 0x6D gives index 3 of pad_signs, so "NUM -".
        char c = vk <= 0x69 ? char('0' + vk - 0x60) : pad_signs[vk - 0x6A];
        const char text[] = {'N', 'U', 'M', ' ', c};
        return _key_emit(out, text, 5);
    }
    if (vk >= 0x70 && vk <= 0x87) {
        // 0x70 is F1, hence the base 0x6F: 0x7B gives 12, written as the digits '1' and '2'.
        int number = vk - 0x6F;
        name[0] = 'F';
        if (number < 10) {
            name[1] = char('0' + number);
            return _key_emit(out, name, 2);
        }
        name[1] = char('0' + number / 10);
        name[2] = char('0' + number % 10);
        return _key_emit(out, name, 3);
    }
    if (vk >= 0xBA && vk <= 0xC0) {
        static const char signs[] = ";+,-./`";
        // The signs stand in key code order, so their position is the lookup: 0xBF minus 0xBA is
        // 5, which is '/'.
        name[0] = signs[vk - 0xBA];
        return _key_emit(out, name, 1);
    }
    if (vk >= 0xDB && vk <= 0xDE) {
        static const char signs[] = "[\\]'";
        name[0] = signs[vk - 0xDB];
        return _key_emit(out, name, 1);
    }
    return 0;
}

// Narrower than the English table: Pause (0x13) has an English name but gives 0 here. As
// key_get_localized_name asks this first, such keys are shown in English even when the setting is
// on.
int key_has_name(uint8_t vk)
{
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x87) ||
        (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDE))
        return 1;
    switch (vk) {
    case 0x08:
    case 0x09:
    case 0x0D:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x14:
    case 0x1B:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x2D:
    case 0x2E:
    case 0x5B:
    case 0x5C:
    case 0x90:
    case 0x91: return 1;
    default: return 0;
    }
}

int key_get_localized_name(utf8_buf *out, uint8_t vk)
{
    if (!get_key_name_text || !key_has_name(vk)) return 0;
    UINT scan_code = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, GetKeyboardLayout(0));
    if (!scan_code) return 0;
    // GetKeyNameTextW expects the layout of a key message's lParam, with the scan code in bits 16
    // to 23.
    LPARAM request = LPARAM(scan_code) << 16;
    if ((vk >= 0x10 && vk <= 0x12) || vk == 0x5B || vk == 0x5C) request |= _KEY_DONT_CARE_SIDE;
    // Navigation keys share scan codes with the numeric pad, and only the extended bit tells them
    // apart. Delete has scan code 0x53, so its request is 0x1530000; without the bit it would get
    // the name of the pad's decimal key.
    if ((vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x6F || vk == 0x90)
        request |= _KEY_EXTENDED;
    wchar_t name[260];
    // Some layouts answer with an empty name (Wine does for the Windows keys): no name either.
    if (!GetKeyNameTextW(LONG(request), name, 260) || !name[0]) return 0;
    utf8_buf_copy_wchar(out, name);
    return 1;
}

const char *key_get_shortcut_context_name(int context)
{
    switch (context) {
    case 1: return ui_text(_KEY_CONTEXT_SEARCH_EDIT);
    case 2: return ui_text(_KEY_CONTEXT_RESULT_LIST);
    default: return ui_text(_KEY_CONTEXT_GLOBAL);
    }
}

// Example: modifiers 0x25 is Ctrl (0x1), Shift (0x4) and context 2 (0x20). With key 0x43 and
// English names this gives "Ctrl+Shift+C", followed by the result list string in brackets when
// with_context is set.
void key_get_shortcut_text(utf8_buf *out, int with_context, uint8_t modifiers, uint8_t vk)
{
    utf8_buf key_name;
    utf8_buf_init(&key_name);
    if (!key_get_localized_name(&key_name, vk)) {
        char english[32];
        int length = key_get_english_name(english, vk);
        // A key without any name still gets a text: 0x07 is in neither the table nor the ranges
        // and becomes "0x07".
        if (length)
            utf8_buf_copy_counted(&key_name, english, length);
        else
            utf8_buf_printf(&key_name, "0x%02X", unsigned(vk));
    }

    // The order of these rows is the order on screen, whatever the bit values: Win, Ctrl, Alt,
    // Shift. The names are shorter than those of the English table, which has "Control" for 0x11.
    static const struct {
        uint8_t bit;
        uint8_t vk;
        const char *name;
    } modifier_names[] = {
        {KEY_MOD_WIN, 0x5B, "Win"},
        {KEY_MOD_CTRL, 0x11, "Ctrl"},
        {KEY_MOD_ALT, 0x12, "Alt"},
        {KEY_MOD_SHIFT, 0x10, "Shift"},
    };
    utf8_buf modifier;
    utf8_buf_init(&modifier);
    utf8_buf_empty(out);
    for (const auto &m : modifier_names) {
        if (!(modifiers & m.bit)) continue;
        if (key_get_localized_name(&modifier, m.vk))
            utf8_buf_cat_utf8(out, modifier.buf);
        else
            utf8_buf_cat_utf8(out, m.name);
        utf8_buf_cat_char(out, '+');
    }
    utf8_buf_cat_utf8(out, key_name.buf);
    if (with_context) {
        utf8_buf_cat_utf8(out, " (");
        // The shift leaves the upper four bits, 0 to 15; values other than 1 and 2 are named as
        // global.
        utf8_buf_cat_utf8(out, key_get_shortcut_context_name(modifiers >> 4));
        utf8_buf_cat_char(out, ')');
    }
    utf8_buf_kill(&modifier);
    utf8_buf_kill(&key_name);
}

int key_is_global_hotkey(uint8_t modifiers, uint8_t vk)
{
    // The mask leaves out the context bits, so a context alone never qualifies a key. Shift+A
    // gives 0, while Shift+F5 passes through the range below.
    if (modifiers & (KEY_MOD_CTRL | KEY_MOD_ALT | KEY_MOD_WIN)) return 1;
    return vk >= _KEY_VK_F1 && vk <= _KEY_VK_F24;
}

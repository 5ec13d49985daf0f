/*
 * Checks the texts shown for keyboard shortcuts, made of a modifier part, a key name and an
 * optional context in brackets. The global get_key_name_text chooses between built-in English key
 * names (0) and those of the keyboard layout (1), so each test that builds a shortcut text fixes
 * it through KeyNameSetting. Layout names differ between machines, so the expected ones are asked
 * from Windows at run time.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "services/config_keys.h"
#include "services/keys.h"
#include "services/lng.h"
#include "services/lng_internal.h"
#include "support/harness.h"

namespace keys_test {

namespace {

// Sets get_key_name_text for a scope.
class KeyNameSetting {
public:
    explicit KeyNameSetting(int8_t value) : saved_(get_key_name_text) { get_key_name_text = value; }
    ~KeyNameSetting() { get_key_name_text = saved_; }

private:
    int8_t saved_;
};

std::string shortcut(int with_context, uint8_t modifiers, uint8_t vk)
{
    utf8_buf out;
    utf8_buf_init(&out);
    key_get_shortcut_text(&out, with_context, modifiers, vk);
    // Copied out before utf8_buf_kill releases the buffer.
    std::string text = out.buf;
    utf8_buf_kill(&out);
    return text;
}

// What the keyboard layout calls a key, asked the way the shortcut text must ask.
std::string layout_name(UINT vk, LPARAM extra)
{
    UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, GetKeyboardLayout(0));
    wchar_t name[260];
    // GetKeyNameTextW expects the scan code from bit 16 up, as in a keyboard message, with the
    // flags of extra above it. A key without a scan code or name gives an empty string.
    if (!scan || !GetKeyNameTextW(LONG(LPARAM(scan) << 16 | extra), name, 260)) return std::string();
    return to_utf8(name);
}

}  // namespace

TEST(KeyNames, EnglishShortcutTexts)
{
    KeyNameSetting english(0);
    const struct {
        int with_context;
        // The low four bits are Ctrl 1, Alt 2, Shift 4 and Win 8; the high four are the context, 1
        // for the search edit and 2 for the result list. So 0x25 is Ctrl+Shift in the result list,
        // while 0x30 and 0xF2 fall back to Global.
        uint8_t modifiers;
        uint8_t vk;
        const char *expected;
    } cases[] = {
        {1, 0x25, 0x43, "Ctrl+Shift+C (Result List)"},
        {1, 0x11, 0x08, "Ctrl+Backspace (Search Edit)"},
        {1, 0x00, 0x1B, "Escape (Global)"},
        {1, 0x30, 0x70, "F1 (Global)"},
        {1, 0xF2, 0x21, "Alt+Page Up (Global)"},
        {0, 0x00, 0x6B, "NUM +"},
        {0, 0x00, 0x60, "NUM 0"},
        {0, 0x00, 0x6F, "NUM /"},
        {0, 0x00, 0xBB, "+"},
        {0, 0x00, 0xC0, "`"},
        {0, 0x00, 0xDC, "\\"},
        {0, 0x00, 0x7A, "F11"},
        {0, 0x00, 0x79, "F10"},
        {0, 0x00, 0x86, "F23"},
        {0, 0x00, 0x07, "0x07"},
        {0, 0x00, 0x2A, "0x2A"},
        {0, 0x00, 0xFC, "0xFC"},
        {0, 0x00, 0xB3, "Play/Pause Media"},
        {0, 0x08, 'A', "Win+A"},
        {0, 0x0F, 'X', "Win+Ctrl+Alt+Shift+X"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, shortcut(c.with_context, c.modifiers, c.vk)) << int(c.vk);
}

TEST(KeyNames, HasNameCoversThePrintableKeysOnly)
{
    // The values sit at the edges of the named ranges: 0x87 has a name and 0x88 has none. Key 0x03
    // counts as unnamed here although its shortcut text is "Break".
    const struct {
        uint8_t vk;
        int has_name;
    } cases[] = {
        {'0', 1},  {'Z', 1},  {0x60, 1}, {0x87, 1}, {0xBA, 1}, {0xDE, 1}, {0x08, 1}, {0x5C, 1}, {0x91, 1},
        {0x03, 0}, {0x13, 0}, {0x2A, 0}, {0x2F, 0}, {0x5D, 0}, {0x88, 0}, {0xA6, 0}, {0xDF, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.has_name, key_has_name(c.vk)) << int(c.vk);
    char name[32];
    EXPECT_EQ(10, key_get_english_name(name, 0x25));
    // Built from the returned length, so the test does not depend on a terminator.
    EXPECT_EQ("Left Arrow", std::string(name, 10));
    EXPECT_EQ(0, key_get_english_name(nullptr, 0x5E));
}

TEST(KeyNames, ContextNamesFollowTheCurrentStrings)
{
    KeyNameSetting english(0);
    _lng_test_set_string(464, "Ergebnisliste");
    EXPECT_EQ("Ctrl+C (Ergebnisliste)", shortcut(1, 0x21, 'C'));
    _lng_test_reset();
    EXPECT_EQ("Ctrl+C (Result List)", shortcut(1, 0x21, 'C'));
}

TEST(KeyNames, LayoutNamesReplaceTheEnglishOnes)
{
    KeyNameSetting layout(1);
    // Bit 25 asks for a name that does not tell left from right.
    const LPARAM side = 1 << 25;
    // Page Up shares its scan code with 9 on the numeric pad; bit 24 selects Page Up.
    const LPARAM extended = 1 << 24;
    std::string ctrl = layout_name(VK_CONTROL, side);
    std::string page_up = layout_name(VK_PRIOR, extended);
    std::string a = layout_name('A', 0);
    // Empty names would reduce the expected texts below to a bare plus sign.
    ASSERT_FALSE(ctrl.empty());
    ASSERT_FALSE(page_up.empty());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(ctrl + "+" + page_up, shortcut(0, 0x01, VK_PRIOR));
    EXPECT_EQ(ctrl + "+" + a, shortcut(0, 0x01, 'A'));
    // Without a layout name for the Windows key the English one stands in.
    std::string win = layout_name(VK_LWIN, side);
    EXPECT_EQ((win.empty() ? std::string("Win") : win) + "+" + a, shortcut(0, 0x08, 'A'));
    // Keys without a printable name never ask the layout.
    EXPECT_EQ("Break", shortcut(0, 0x00, 0x03));
}

}  // namespace keys_test

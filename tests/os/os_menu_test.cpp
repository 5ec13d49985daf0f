// Menus with shortcut texts and menu folders, and the two readers of the modifier keys.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_buf.h"
#include "os/os_menu.h"
#include "os/os_menu_internal.h"
#include "os/os_settings.h"
#include "support/ui_test_util.h"

namespace os_menu_test {

namespace {

// Builds real popup menus through the os_menu functions and reads them back with plain Win32
// calls, then checks the modifier readers against a made-up keyboard state. Shortcut texts come
// from a callback that ScopedShortcuts registers, and splitting into submenus depends on the
// globals menu_folders and menu_folder_separator, which tests set through ScopedValue. The
// callback and the settings are shared by the whole process and matter while an item is being
// appended, so a test has to hold its guards around the append calls.
constexpr UINT find_command = 1001;

// The application's part in this test: command 1001 is bound to Ctrl+F, nothing else to anything.
void test_shortcut_text(utf8_buf *out, int command_id, int modifiers, int key)
{
    // Key 0 means that the caller gave no explicit shortcut, so the command's own binding is
    // looked up. An explicit key skips this and is formatted as passed.
    if (key == 0 && command_id == (int)find_command) {
        modifiers = 1;
        key = 'F';
    }
    // Returning without writing to out is how the callback says that there is no shortcut.
    if (key == 0) return;
    utf8_buf_copy_utf8(out, "");
    // The bits are Ctrl 1, Alt 2 and Shift 4, written in that order: modifiers 6 with key X gives
    // Alt+Shift+X.
    if (modifiers & 1) utf8_buf_cat_utf8(out, "Ctrl+");
    if (modifiers & 2) utf8_buf_cat_utf8(out, "Alt+");
    if (modifiers & 4) utf8_buf_cat_utf8(out, "Shift+");
    utf8_buf_cat_char(out, (char)key);
}

// The destructor sets the callback to null and does not put back an earlier one, so these guards
// must not be nested: the end of the inner one would switch off the outer one's shortcuts.
class ScopedShortcuts {
public:
    ScopedShortcuts() { os_set_shortcut_text_callback(test_shortcut_text); }
    ~ScopedShortcuts() { os_set_shortcut_text_callback(nullptr); }
};

// A popup menu destroyed with its submenus at scope end.
class TestMenu {
public:
    TestMenu() : menu_(CreatePopupMenu()) {}
    // DestroyMenu also destroys attached submenus, so handles obtained from GetSubMenu are
    // borrowed and die here; a test must not destroy them itself.
    ~TestMenu() { DestroyMenu(menu_); }
    HMENU get() const { return menu_; }

private:
    HMENU menu_;
};

std::wstring item_text(HMENU menu, int position)
{
    // Zeroed so that a position without text reads as an empty string. The result includes the tab
    // and the shortcut after it.
    wchar_t text[256] = {};
    GetMenuStringW(menu, (UINT)position, text, 256, MF_BYPOSITION);
    return text;
}

TEST(OsMenu, ItemShowsTheShortcutBoundToItsCommand)
{
    TestMenu menu;
    {
        // The guard ends with this inner block, so the item appended after it is added with no
        // callback registered.
        ScopedShortcuts shortcuts;
        EXPECT_TRUE(os_menu_append_item(menu.get(), MF_STRING, find_command, "&Find"));
        EXPECT_TRUE(os_menu_append_item(menu.get(), MF_STRING, 1002, "Unbound"));
        EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1003, "Explicit", 6, 'X', 0));
        // Command 1004 has no shortcut, yet the text from the tab on must still be dropped, even
        // though nothing replaces it.
        EXPECT_TRUE(os_menu_append_item(menu.get(), MF_STRING, 1004, "Tabbed\told part"));
    }
    // Without a registered callback no shortcut is shown.
    EXPECT_TRUE(os_menu_append_item(menu.get(), MF_STRING, find_command, "Find again"));
    // Read after the callback is gone: the shortcut was stored in the item's text when it was
    // appended.
    EXPECT_EQ(item_text(menu.get(), 0), L"&Find\tCtrl+F");
    EXPECT_EQ(item_text(menu.get(), 1), L"Unbound");
    EXPECT_EQ(item_text(menu.get(), 2), L"Explicit\tAlt+Shift+X");
    EXPECT_EQ(item_text(menu.get(), 3), L"Tabbed");
    EXPECT_EQ(item_text(menu.get(), 4), L"Find again");
    EXPECT_EQ(GetMenuItemID(menu.get(), 0), find_command);
}

TEST(OsMenu, FoldersSplitTheTextIntoNestedSubmenus)
{
    ScopedShortcuts shortcuts;
    for (int8_t folders : {0, 1}) {
        ScopedValue<int8_t> setting(menu_folders, folders);
        TestMenu menu;
        EXPECT_TRUE(
            os_menu_append_command(menu.get(), MF_STRING, find_command, "Tools\\Disk\\Check", 0, 0, 1));
        // The folder flag of the call must be set too.
        EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1010, "Plain\\Text", 0, 0, 0));
        if (!folders) {
            ASSERT_EQ(GetMenuItemCount(menu.get()), 2);
            // With the setting off the path stays one item, backslashes included, although the
            // call asked for folders.
            EXPECT_EQ(item_text(menu.get(), 0), L"Tools\\Disk\\Check\tCtrl+F");
            EXPECT_EQ(GetSubMenu(menu.get(), 0), nullptr);
            continue;
        }
        ASSERT_EQ(GetMenuItemCount(menu.get()), 2);
        EXPECT_EQ(item_text(menu.get(), 0), L"Tools");
        EXPECT_EQ(GetMenuItemID(menu.get(), 0), (UINT)-1);  // a popup
        HMENU tools = GetSubMenu(menu.get(), 0);
        ASSERT_NE(tools, nullptr);
        // GetMenuItemID answers -1 for any popup, so the real ID has to be read with
        // GetMenuItemInfoW. A submenu made from a path has ID 0.
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID;
        GetMenuItemInfoW(menu.get(), 0, TRUE, &info);
        EXPECT_EQ(info.wID, 0u);
        HMENU disk = GetSubMenu(tools, 0);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(item_text(tools, 0), L"Disk");
        // The shortcut goes on the last part only; the folder names above it stay bare.
        EXPECT_EQ(item_text(disk, 0), L"Check\tCtrl+F");
        EXPECT_EQ(GetMenuItemID(disk, 0), find_command);
        EXPECT_EQ(item_text(menu.get(), 1), L"Plain\\Text");

        // A second item reuses the existing submenus.
        EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1011, "Tools\\Disk\\Defragment", 0, 0, 1));
        // The counts stay at 2 and 1 because both folders were found again, and the new command
        // lands at position 1 of the Disk submenu.
        EXPECT_EQ(GetMenuItemCount(menu.get()), 2);
        EXPECT_EQ(GetMenuItemCount(tools), 1);
        EXPECT_EQ(item_text(disk, 1), L"Defragment");
    }
}

TEST(OsMenu, FolderSeparatorCanBeAnyText)
{
    ScopedValue<int8_t> setting(menu_folders, 1);
    // The setting is a char *, which a string literal does not convert to, hence the array. It is
    // declared before the guard that points to it, so it is destroyed after that guard.
    char separator[] = " > ";
    ScopedValue<char *> separator_setting(menu_folder_separator, separator);
    TestMenu menu;
    EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1020, "A > B", 0, 0, 1));
    EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1021, "C\\D", 0, 0, 1));
    ASSERT_EQ(GetMenuItemCount(menu.get()), 2);
    EXPECT_EQ(item_text(menu.get(), 0), L"A");
    ASSERT_NE(GetSubMenu(menu.get(), 0), nullptr);
    EXPECT_EQ(item_text(GetSubMenu(menu.get(), 0), 0), L"B");
    // With another separator set, the backslash is ordinary text and makes no folder.
    EXPECT_EQ(item_text(menu.get(), 1), L"C\\D");
}

TEST(OsMenu, SubmenuSearchMatchesPrefixesAndTakesTheLastMatch)
{
    TestMenu menu;
    os_menu_append_item(menu.get(), MF_STRING, 1030, "Doc");  // an item without submenu is skipped
    HMENU documents = os_menu_append_submenu(menu.get(), "Documents", 77);
    HMENU docs = os_menu_append_submenu(menu.get(), "Docs", 78);
    HMENU other = os_menu_append_submenu(menu.get(), "Do", 79);
    EXPECT_EQ(GetMenuItemID(menu.get(), 1), (UINT)-1);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID;
    GetMenuItemInfoW(menu.get(), 1, TRUE, &info);
    EXPECT_EQ(info.wID, 77u);

    EXPECT_EQ(_os_menu_find_submenu(menu.get(), L"Documents", 9), documents);
    // The last argument is the number of characters to compare. Doc is a prefix of both Documents
    // and Docs, and the later one wins; Do fits all three submenus, so the last of them is
    // returned.
    EXPECT_EQ(_os_menu_find_submenu(menu.get(), L"Doc", 3), docs);
    EXPECT_EQ(_os_menu_find_submenu(menu.get(), L"Do", 2), other);
    EXPECT_EQ(_os_menu_find_submenu(menu.get(), L"Dox", 3), nullptr);

    ScopedValue<int8_t> setting(menu_folders, 1);
    // The same search places items, so Doc\Letter goes into Docs and no new Doc submenu appears:
    // the count stays at 4.
    EXPECT_TRUE(os_menu_append_command(menu.get(), MF_STRING, 1031, "Doc\\Letter", 0, 0, 1));
    EXPECT_EQ(GetMenuItemCount(menu.get()), 4);
    EXPECT_EQ(item_text(docs, 0), L"Letter");

    os_menu_clear(menu.get());
    EXPECT_EQ(GetMenuItemCount(menu.get()), 0);
}

TEST(OsMenu, InsertAndSeparator)
{
    TestMenu menu;
    os_menu_append(menu.get(), MF_STRING, 1, "last");
    // The bytes C3 A9 are the UTF-8 form of U+00E9, so the text read back shows that the input was
    // converted as UTF-8. Inserting at position 0 moves the earlier item to 1.
    EXPECT_TRUE(os_menu_insert(menu.get(), 0, MF_BYPOSITION | MF_STRING, 2, "first \xC3\xA9"));
    EXPECT_TRUE(os_menu_append_separator(menu.get()));
    EXPECT_EQ(item_text(menu.get(), 0), L"first \u00E9");
    EXPECT_EQ(item_text(menu.get(), 1), L"last");
    EXPECT_EQ(GetMenuState(menu.get(), 2, MF_BYPOSITION) & MF_SEPARATOR, (UINT)MF_SEPARATOR);
}

TEST(OsMenu, ModifierReadersUseTheirOwnEncodings)
{
    // Shift and Alt swap values between the two encodings, and only the second has a bit for Win.
    // Ctrl with Shift is 1 + 2 = 3 in the first and 1 + 4 = 5 in the second.
    struct Case {
        std::vector<int> down;
        int modifier_state;      // Ctrl 1, Shift 2, Alt 4
        int shortcut_modifiers;  // Ctrl 1, Alt 2, Shift 4, Win 8
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{VK_CONTROL}, 1, 1},
        {{VK_SHIFT}, 2, 4},
        {{VK_MENU}, 4, 2},
        {{VK_LWIN}, 0, 8},
        {{VK_RWIN}, 0, 8},
        {{VK_CONTROL, VK_SHIFT}, 3, 5},
        {{VK_CONTROL, VK_MENU, VK_SHIFT, VK_LWIN}, 7, 15},
    };
    // SetKeyboardState replaces the key table of the calling thread, so the old one is kept and
    // put back after the last case.
    BYTE saved[256];
    GetKeyboardState(saved);
    for (const Case &c : cases) {
        BYTE keys[256] = {};
        // The high bit of a key's byte marks it as down; the low bit is the toggle state.
        for (int key : c.down) keys[key] = 0x80;
        SetKeyboardState(keys);
        EXPECT_EQ(os_get_modifier_state(), c.modifier_state);
        EXPECT_EQ(os_get_shortcut_modifiers(), c.shortcut_modifiers);
        for (int key : {VK_CONTROL, VK_SHIFT, VK_MENU, VK_LWIN}) {
            bool down = false;
            for (int d : c.down) down |= d == key;
            // The answer must be exactly 1 or 0, not the raw state byte. In the VK_RWIN case all
            // four keys count as up, because the right Win key is not reported as the left one.
            EXPECT_EQ(os_key_is_down(key), down ? 1 : 0) << key;
        }
    }
    SetKeyboardState(saved);
}

}  // namespace

}  // namespace os_menu_test

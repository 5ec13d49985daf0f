/*
 * Checks how list and table settings travel between ini text and memory, and how colour slots and
 * three-way switches resolve when unset. The fixture tests load a [Corvenlake] body over the
 * defaults, then walk the global linked lists and tables, or write all settings out and cut one
 * key's value from the result. Folder-like lists are appended to by a load, so a test that reloads
 * such a list must empty it first. The colour tests need no fixture, because they hand their own
 * table to the getters. os_dpi_x and os_version_major are process-wide, so every change is undone.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config.h"
#include "services/config_lists_internal.h"
#include "os/os_init.h"
#include "support/harness.h"
#include "services/command_ids.h"

namespace config_lists_test {

namespace {

// Lists and tables start from their defaults and are freed after each test.
class ConfigListsTest : public testing::Test {
protected:
    void SetUp() override { config_set_defaults(); }
    void TearDown() override { config_free(); }

    // Each call loads over the current settings without a reset, so two calls in one test behave
    // like two ini files read one after the other. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void load_text(const std::string &body)
    {
        std::string path = dir_.file("lists.ini");
        ASSERT_TRUE(write_file(path, "[Corvenlake]\r\n" + body));
        ASSERT_EQ(1, config_load_file(path.c_str()));
    }

    // Writes the complete settings and returns the raw, still escaped text of one key. The line
    // break in front of the key name ties the match to the start of a line, so a longer name that
    // merely ends the same way cannot match. "(missing)" keeps an absent key apart from one
    // written with an empty value.
    std::string written(const char *key)
    {
        std::string path = dir_.file("written.ini");
        EXPECT_EQ(1, config_write(path.c_str(), 0));
        std::string bytes;
        read_file(path, &bytes);
        std::string prefix = std::string("\r\n") + key + "=";
        size_t at = bytes.find(prefix);
        if (at == std::string::npos) return "(missing)";
        at += prefix.size();
        return bytes.substr(at, bytes.find("\r\n", at) - at);
    }

    TempDir dir_;
};

// Gives the bindings in list order, packed as modifiers * 256 + key, which is the number the ini
// keys use: modifiers 1 with VK_ESCAPE (27) gives 283, or 0x11b.
std::vector<std::string> bindings_of(unsigned command)
{
    std::vector<std::string> keys;
    for (const config_key_binding *b = config_key_binding_head; b; b = b->next)
        if (b->command == command) keys.push_back(std::to_string(b->modifiers * 256 + b->key));
    return keys;
}

int binding_count()
{
    int count = 0;
    for (const config_key_binding *b = config_key_binding_head; b; b = b->next) count++;
    return count;
}

// Sets the screen's horizontal DPI for a scope.
class ScreenDpi {
public:
    // The old value is saved in the initialiser, before the body overwrites it; the destructor
    // puts it back even when an ASSERT leaves the test early.
    explicit ScreenDpi(int32_t dpi) : saved_(os_dpi_x) { os_dpi_x = dpi; }
    ~ScreenDpi() { os_dpi_x = saved_; }

private:
    int32_t saved_;
};

// The three fields are foreground, background and flags. A colour of 0 counts as unset and flags
// of 1 leave the style to the slot's default, so after this a getter can only answer with
// fallbacks.
void clear_colors(config_color *table)
{
    for (int i = 0; i < CONFIG_COLOR_COUNT; i++) table[i] = {0, 0, 1};
}

}  // namespace

// The folders key sets the number of entries, and the other keys are matched to it by position. An
// item that is missing at the end or empty in the middle takes the field's default: the types
// "1,,5" become 1, 2, 5, and the single buffer size 100 leaves 65536 for the other two folders.
TEST_F(ConfigListsTest, ShorterParallelKeysGiveTheFieldDefaults)
{
    // In the ini text the quoted paths carry doubled backslashes, while the unquoted C:\c has a
    // single one; both forms must come out with one.
    load_text("folders=\"C:\\\\a\",\"C:\\\\b\",C:\\c\r\nfolder_buffer_size_list=100\r\n"
              "folder_update_types=1,,5\r\n");
    std::vector<std::vector<int>> got;
    for (const config_folder *f = config_folder_head; f; f = f->next)
        got.push_back({f->monitor_changes, f->buffer_size, f->rescan_if_full_list, f->update_type,
                       f->update_day, f->update_at, f->update_interval, f->update_interval_type});
    std::vector<std::vector<int>> expected = {
        {1, 100, 0, 1, 0, 3, 6, 1},
        {1, 65536, 0, 2, 0, 3, 6, 1},
        {1, 65536, 0, 5, 0, 3, 6, 1},
    };
    EXPECT_EQ(expected, got);
    ASSERT_NE(nullptr, config_folder_tail);
    EXPECT_STREQ("C:\\c", config_folder_tail->path);
}

// The empty second guid creates no volume but still uses up its place in the parallel keys. So g3
// must get the third items (E:\, r3, c) and not the second ones. ntfs_volume_monitors has only two
// items, which leaves g3 with the default monitor value of 1.
TEST_F(ConfigListsTest, AVolumeWithoutGuidSkipsItsPositionInEveryKey)
{
    load_text("ntfs_volume_guids=g1,,g3\r\n"
              "ntfs_volume_paths=C:\\,D:\\,E:\\\r\n"
              "ntfs_volume_roots=r1,r2,r3\r\n"
              "ntfs_volume_includes=0,0,0\r\n"
              "ntfs_volume_load_recent_changes=1,0,1\r\n"
              "ntfs_volume_include_onlys=a,b,c\r\n"
              "ntfs_volume_monitors=0,1\r\n");
    ASSERT_NE(nullptr, config_ntfs_volume_head);
    const config_volume *v = config_ntfs_volume_head;
    EXPECT_STREQ("g1", v->guid);
    EXPECT_STREQ("r1", v->root);
    EXPECT_EQ(0, v->monitor);
    ASSERT_NE(nullptr, v->next);
    v = v->next;
    EXPECT_STREQ("g3", v->guid);
    EXPECT_STREQ("E:\\", v->path);
    EXPECT_STREQ("r3", v->root);
    EXPECT_STREQ("c", v->include_only);
    EXPECT_EQ(0, v->include);
    EXPECT_EQ(1, v->load_recent_changes);
    EXPECT_EQ(1, v->monitor);
    EXPECT_EQ(nullptr, v->next);
    EXPECT_EQ(nullptr, config_refs_volume_head);
}

// The two loads show three ways of combining: folders are appended, a volume with a known guid is
// updated where it stands, and a known host is moved to the end. Each tail pointer is checked too,
// since later additions depend on it.
TEST_F(ConfigListsTest, SecondFileAppendsListsAndMergesVolumesAndHosts)
{
    load_text(
        "folders=\"C:\\\\one\"\r\nntfs_volume_guids=g\r\nntfs_volume_paths=C:\\\r\nntfs_volume_roots=\r\n"
        "ntfs_volume_include_onlys=first\r\nconnect_history_hosts=alpha,Beta\r\nconnect_history_ports=1,2\r\n");
    load_text("folders=\"C:\\\\two\"\r\nntfs_volume_guids=g,h\r\nntfs_volume_paths=C:\\,H:\\\r\n"
              "ntfs_volume_include_onlys=second\r\nconnect_history_hosts=ALPHA\r\nconnect_history_ports=3\r\n"
              "connect_history_usernames=me\r\n");
    std::vector<std::string> folders;
    for (const config_folder *f = config_folder_head; f; f = f->next) folders.push_back(f->path);
    EXPECT_EQ((std::vector<std::string>{"C:\\one", "C:\\two"}), folders);
    ASSERT_NE(nullptr, config_ntfs_volume_head);
    // g stays at the head with its new include_only, and only the unknown guid h adds a node.
    EXPECT_STREQ("second", config_ntfs_volume_head->include_only);
    ASSERT_NE(nullptr, config_ntfs_volume_head->next);
    EXPECT_STREQ("H:\\", config_ntfs_volume_head->next->path);
    EXPECT_EQ(config_ntfs_volume_head->next, config_ntfs_volume_tail);
    // A host known in any case moves to the end with its new values.
    ASSERT_NE(nullptr, config_connect_history_head);
    EXPECT_STREQ("Beta", config_connect_history_head->host);
    EXPECT_EQ(2, config_connect_history_head->port);
    ASSERT_NE(nullptr, config_connect_history_head->next);
    EXPECT_STREQ("ALPHA", config_connect_history_tail->host);
    EXPECT_EQ(3, config_connect_history_tail->port);
    EXPECT_STREQ("me", config_connect_history_tail->username);
    // Neither load gave a link type, so the entry has the default, 1.
    EXPECT_EQ(1, config_connect_history_tail->link_type);
    EXPECT_EQ(config_connect_history_head->next, config_connect_history_tail);
}

// The value goes through the writer's escaping and then the reader's unescaping. The path holds a
// comma, a semicolon, quotes, a double backslash and a final backslash, and the second entry has
// outer spaces that must not be trimmed.
TEST_F(ConfigListsTest, ListTextsWithSeparatorsQuotesAndBackslashesComeBackUnchanged)
{
    const char *path = "C:\\a,b;\"c\" \\\\d\\";
    config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, path);
    config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, " lead and trail ");
    std::string line = written("exclude_folders");
    // Loading appends, so without emptying the list the head would still be the entry added above
    // and the checks would pass without the file being read.
    config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
    load_text("exclude_folders=" + line + "\r\n");
    ASSERT_NE(nullptr, config_exclude_folder_head);
    EXPECT_STREQ(path, config_exclude_folder_head->path);
    ASSERT_NE(nullptr, config_exclude_folder_head->next);
    EXPECT_STREQ(" lead and trail ", config_exclude_folder_head->next->path);
}

TEST_F(ConfigListsTest, TrailingBackslashInsideQuotesEndsTheValue)
{
    load_text("folders=\"C:\\\\Data\\\r\nfilelists=\"x.cfl\"\r\nexclude_folders=e\r\n");
    ASSERT_NE(nullptr, config_folder_head);
    EXPECT_STREQ("C:\\Data\\", config_folder_head->path);
    EXPECT_EQ(config_folder_head, config_folder_tail);
    ASSERT_NE(nullptr, config_file_list_head);
    EXPECT_STREQ("x.cfl", config_file_list_head->path);
}

// Default widths are computed from os_dpi_x at the moment config_set_defaults runs, and 120 is
// 1.25 times the usual 96.
TEST_F(ConfigListsTest, ColumnWidthsScaleWithTheScreenOnlyAsDefaults)
{
    {
        ScreenDpi screen(120);
        // SetUp has already set the defaults for the real screen, so they are set again here. The
        // scope ends before the checks, which shows that the widths are stored scaled and not
        // scaled on each read.
        config_set_defaults();
    }
    EXPECT_EQ(320, config_column_table[0].width);
    EXPECT_EQ(87, config_column_table[8].width);
    EXPECT_EQ(191, config_column_table[5].width);
    EXPECT_EQ(8, config_column_table[8].position);
    EXPECT_EQ(1, config_column_table[2].visible);
    EXPECT_EQ(0, config_column_table[3].visible);
    EXPECT_EQ("87", written("attribute_column_width"));
    // A saved width is pixels: read back as it is, whatever the screen.
    load_text("path_column_width=400\r\nname_column_visible=0\r\n");
    EXPECT_EQ(400, config_column_table[1].width);
    // The first column stays visible although the file says 0; a load cannot hide it.
    EXPECT_EQ(1, config_column_table[0].visible);
}

// Loading a key list for a command replaces that command's bindings, defaults included. A shortcut
// belongs to one command at a time, so giving it to one removes it from another.
TEST_F(ConfigListsTest, KeyBindingKeysReplaceBindingsAndTakeShortcutsFromOtherCommands)
{
    EXPECT_EQ(CONFIG_DEFAULT_KEY_BINDING_COUNT, binding_count());
    EXPECT_EQ((std::vector<std::string>{"343", "27"}), bindings_of(CMD_CLOSE));
    // Sets up the conflict: modifiers 1 with VK_ESCAPE is 283, the same shortcut as the 0x11b
    // loaded next for CMD_CLOSE. Afterwards CMD_OPEN_FILE_LIST must be left with only its 335.
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_OPEN_FILE_LIST, 0x01,
                           VK_ESCAPE);
    load_text("file_close_keys=0x11b\r\n");
    EXPECT_EQ((std::vector<std::string>{"283"}), bindings_of(CMD_CLOSE));
    EXPECT_EQ((std::vector<std::string>{"335"}), bindings_of(CMD_OPEN_FILE_LIST));
    // A low byte of 0 is ignored; empty items are skipped; an empty value clears.
    load_text("file_exit_keys=256,,0x151\r\nfile_export_keys=\r\n");
    EXPECT_EQ((std::vector<std::string>{"337"}), bindings_of(CMD_EXIT));
    EXPECT_TRUE(bindings_of(CMD_EXPORT).empty());
    // A cleared command still has its key written, with nothing after the equals sign, so the next
    // load clears it again and does not fall back to the default binding.
    EXPECT_EQ("", written("file_export_keys"));
    EXPECT_EQ("", written("file_close_file_list_keys"));
    EXPECT_EQ("283", written("file_close_keys"));
    // Bindings are written in decimal and joined by commas: 8230 is 32 * 256 + 38 and 4134 is 16 *
    // 256 + 38, both with VK_UP (38) as the key.
    EXPECT_EQ("8230,4134", written("result_list_item_up_keys"));
    // The defaults come back on reset, in order.
    config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
    EXPECT_EQ(CONFIG_DEFAULT_KEY_BINDING_COUNT, binding_count());
    ASSERT_NE(nullptr, config_key_binding_find(CMD_FOCUS_SEARCH_EDIT));
    EXPECT_EQ(0x01, config_key_binding_find(CMD_FOCUS_SEARCH_EDIT)->modifiers);
    EXPECT_EQ('F', config_key_binding_find(CMD_FOCUS_SEARCH_EDIT)->key);
}

// Only slot 0 is set; the other slots derive from it. Shade A takes 8 off a light colour and adds
// 24 to one below 32, and slot 16 applies it twice. White goes 255, 247, 239; black goes 0, 24,
// 48, because 24 is still below 32; and 10 goes up to 34, then down to 26.
TEST(ConfigColors, ShadesOfWhiteBlackAndVeryDarkBackgrounds)
{
    const struct {
        uint32_t window;    // slot 0 background, ARGB
        COLORREF shade_a;   // slot 2: shade A of slot 0
        COLORREF shade_b;   // slot 10: shade B of slot 0
        COLORREF shade_aa;  // slot 16: shade A of slot 2
    } cases[] = {
        {0xFFFFFFFF, RGB(247, 247, 247), RGB(239, 239, 239), RGB(239, 239, 239)},
        // Below lightness 32 a shade lightens: 10 becomes 34 (A) or 42 (B); 34 itself is above 32.
        {0xFF0A0A0A, RGB(34, 34, 34), RGB(42, 42, 42), RGB(26, 26, 26)},
        {0xFF000000, RGB(0x18, 0x18, 0x18), RGB(0x30, 0x30, 0x30), RGB(0x30, 0x30, 0x30)},
    };
    config_color table[CONFIG_COLOR_COUNT];
    for (const auto &c : cases) {
        clear_colors(table);
        table[0].background = c.window;
        EXPECT_EQ(c.shade_a, config_color_get_background(table, 2)) << std::hex << c.window;
        EXPECT_EQ(c.shade_a, config_color_get_background(table, 14)) << std::hex << c.window;
        EXPECT_EQ(c.shade_b, config_color_get_background(table, 10)) << std::hex << c.window;
        EXPECT_EQ(c.shade_aa, config_color_get_background(table, 16)) << std::hex << c.window;
    }
}

// A foreground set in slot 1 is inherited by the highlighted slots listed below. Slots 4 and 5
// stay with the system's highlight text colour, and slot 2 stays with the window text colour.
TEST(ConfigColors, HighlightedForegroundSpreadsButSelectedKeepsTheSystemColour)
{
    config_color table[CONFIG_COLOR_COUNT];
    clear_colors(table);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), config_color_get_foreground(table, 3));
    // Table entries are ARGB while the getters return a COLORREF, whose red and blue bytes are the
    // other way round. Pure red, unlike a grey, would expose a missing swap.
    table[1].foreground = 0xFFFF0000;
    for (int slot : {1, 3, 11, 13, 15, 17, 25})
        EXPECT_EQ(RGB(255, 0, 0), config_color_get_foreground(table, slot)) << slot;
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), config_color_get_foreground(table, 4));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), config_color_get_foreground(table, 5));
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), config_color_get_foreground(table, 2));
    // Slot 12 takes mouseover's colour once that is set.
    table[10].foreground = 0xFF0000FF;
    EXPECT_EQ(RGB(0, 0, 255), config_color_get_foreground(table, 12));
    EXPECT_EQ(RGB(255, 0, 0), config_color_get_foreground(table, 13));
}

TEST(ConfigColors, AveragesAndTheSelectedHotBackground)
{
    config_color table[CONFIG_COLOR_COUNT];
    clear_colors(table);
    table[0].background = 0xFFFFFFFF;
    table[4].background = 0xFF000000;
    // m1 = 127, m2 = (127 + 255) / 2 = 191, result (255 + 191) / 2 = 223.
    EXPECT_EQ(RGB(223, 223, 223), config_color_get_background(table, 24));
    // Until slot 18 has a foreground, slot 20's background is the system's hot-light colour; once
    // it is set, slots 20 and 23 use it.
    EXPECT_EQ(GetSysColor(COLOR_HOTLIGHT), config_color_get_background(table, 20));
    table[18].foreground = 0xFF00FF00;
    EXPECT_EQ(RGB(0, 255, 0), config_color_get_background(table, 20));
    EXPECT_EQ(RGB(0, 255, 0), config_color_get_background(table, 23));
    // Both set: slot 16 is the average of slots 2 and 14.
    table[2].background = 0xFF646464;
    table[14].background = 0xFFC8C8C8;
    // Each channel is averaged separately: 0x64 and 0xC8 are 100 and 200, giving 150. The
    // foregrounds (10, 20, 40) and (20, 30, 50) give (15, 25, 45).
    EXPECT_EQ(RGB(150, 150, 150), config_color_get_background(table, 16));
    table[2].foreground = 0xFF0A1428;
    table[14].foreground = 0xFF141E32;
    EXPECT_EQ(RGB(15, 25, 45), config_color_get_foreground(table, 16));
    // Slot 2 has a background of its own by now, while slot 3's entry is still 0 and so counts as
    // unset.
    EXPECT_TRUE(config_color_is_background_set(table, 2));
    EXPECT_FALSE(config_color_is_background_set(table, 3));
}

// All flags start at 1, the default style, under which the odd slots are bold and the even ones
// are not; the loop therefore compares with slot % 2.
TEST(ConfigColors, ByDefaultOnlyHighlightedSlotsAreBold)
{
    config_color table[CONFIG_COLOR_COUNT];
    clear_colors(table);
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++)
        EXPECT_EQ(slot % 2, config_color_get_bold(table, slot)) << slot;
    // An explicit style of the normal slot reaches the slots that follow it.
    table[0].flags = 2;
    EXPECT_EQ(1, config_color_get_bold(table, 2));
    EXPECT_EQ(1, config_color_get_bold(table, 16));
    EXPECT_EQ(0, config_color_get_bold(table, 4));
    // Flags of 0 ask for a style that is not bold. Slot 5 loses its default bold through slot 1,
    // but slot 3 stays bold.
    table[1].flags = 0;
    EXPECT_EQ(1, config_color_get_bold(table, 3));
    EXPECT_EQ(0, config_color_get_bold(table, 5));
}

// Three digits are doubled one by one, so f0c becomes FF00CC, and the leading # is optional. The
// alpha byte is set to FF, which keeps even black apart from the unset value 0.
TEST(ConfigColors, ColourValuesOfTheResultListSlots)
{
    uint32_t color = 0x12345678;
    EXPECT_EQ(_CONFIG_COLOR_FULL, _config_parse_color("#f0c", &color));
    EXPECT_EQ(0xFFFF00CCu, color);
    EXPECT_EQ(_CONFIG_COLOR_FULL, _config_parse_color("0a0b0c", &color));
    EXPECT_EQ(0xFF0A0B0Cu, color);
    // Hex digits in an unusual number are reported apart from text that is no colour at all, so a
    // caller can still accept them, as the colour keys of the ini file do.
    EXPECT_EQ(_CONFIG_COLOR_OTHER_LENGTH, _config_parse_color("#abcd", &color));
    EXPECT_EQ(_CONFIG_COLOR_INVALID, _config_parse_color("red", &color));
    EXPECT_EQ(_CONFIG_COLOR_UNSET, _config_parse_color("", &color));
}

// A value of 1 is on and 2 is off, while 0 follows the system: on for major version 6, off for 5.
// The checks are EXPECTs, which do not leave the test, so the saved version is always put back.
TEST(ConfigTristate, DefaultFollowsTheWindowsVersion)
{
    int32_t saved = os_version_major;
    os_version_major = 6;
    EXPECT_EQ(1, config_tristate_is_on(0));
    EXPECT_EQ(1, config_tristate_is_on(1));
    EXPECT_EQ(0, config_tristate_is_on(2));
    os_version_major = 5;
    EXPECT_EQ(0, config_tristate_is_on(0));
    EXPECT_EQ(1, config_tristate_is_on(1));
    os_version_major = saved;
}

}  // namespace config_lists_test

/*
 * Checks the settings as a whole: writing and reading the ini file, choosing between the file
 * beside the executable, the data folder and a -config file, and access by key name. The fixture
 * points both folders at temporary ones, clears the start-up options and resets the global
 * settings before each test, then undoes all of it afterwards. Most tests set globals directly,
 * save or load, and compare the file's text or the globals. Scenarios that need an untouched
 * process or their own debug log run in child processes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/command_table.h"
#include "services/config.h"
#include "services/config_internal.h"
#include "services/config_lists_internal.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/paths_internal.h"
#include "os/os_file_internal.h"
#include "os/os_init.h"
#include "support/harness.h"
#include "services/command_ids.h"

namespace config_test {

namespace {

// ---------------------------------------------------------------------------------------------
// The settings as the program starts with them, restored around every test.

struct Snapshot {
    std::vector<int64_t> values;  // per table row; texts are set by the defaults anyway
    // Both arrays follow the order of kMachine and kColors, so machine[0] is app_data.
    int8_t machine[4];
    uint32_t colors[4];
};

// The row's type decides how many bytes the untyped pointer refers to. int64_t holds signed ints
// and unsigned 32-bit values alike, so a CONFIG_HEX value of 0x80000000 does not turn negative.
// Text rows give 0, and callers have to compare those separately.
int64_t read_value(const config_key &key)
{
    switch (key.type) {
    case CONFIG_INT: return *(const int32_t *)key.value;
    case CONFIG_BYTE: return *(const int8_t *)key.value;
    case CONFIG_HEX: return *(const uint32_t *)key.value;
    default: return 0;
    }
}

// The inverse of read_value. Text rows are skipped on purpose: they hold a pointer to a string,
// and the 0 stored for them must not overwrite it.
void write_value(const config_key &key, int64_t value)
{
    switch (key.type) {
    case CONFIG_INT: *(int32_t *)key.value = int32_t(value); break;
    case CONFIG_BYTE: *(int8_t *)key.value = int8_t(value); break;
    case CONFIG_HEX: *(uint32_t *)key.value = uint32_t(value); break;
    default: break;
    }
}

int8_t *const kMachine[4] = {&app_data, &run_as_admin, &allow_http_server, &allow_ctp_server};
uint32_t *const kColors[4] = {&translucent_selection_rectangle_background_color,
                              &translucent_selection_rectangle_border_color,
                              &thumbnail_mouseover_border_color, &preview_background_color};

// Pushes one value for each table row, text rows included, so an index into values is also the row
// number that restore_snapshot uses.
Snapshot take_snapshot()
{
    Snapshot s;
    for (const config_key &key : config_key_table) s.values.push_back(read_value(key));
    for (int i = 0; i < 4; i++) {
        s.machine[i] = *kMachine[i];
        s.colors[i] = *kColors[i];
    }
    return s;
}

// Puts back numbers and colours only. Texts and lists have to come from config_set_defaults, which
// is why reset_to_defaults runs both.
void restore_snapshot(const Snapshot &s)
{
    for (int i = 0; i < CONFIG_KEY_COUNT; i++) write_value(config_key_table[i], s.values[i]);
    for (int i = 0; i < 4; i++) {
        *kMachine[i] = s.machine[i];
        *kColors[i] = s.colors[i];
    }
}

// The static is filled on the first call and never again. That call has to come before the fixture
// changes any setting, or the changed values would be restored around every later test.
const Snapshot &initial_values()
{
    static const Snapshot initial = take_snapshot();
    return initial;
}

std::string read_text(const std::string &path)
{
    std::string bytes;
    read_file(path, &bytes);
    return bytes;
}

// Splits at CR LF only, so a lone line feed stays inside its line. A final CR LF adds no empty
// last line, and a last line without one is still returned.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The name is copied into a std::string before utf8_buf_kill releases the buffer it was built in.
std::string key_name(int row)
{
    utf8_buf name;
    utf8_buf_init(&name);
    _config_key_binding_key_name(&name, &command_table[row]);
    std::string result = name.buf;
    utf8_buf_kill(&name);
    return result;
}

// The executable's folder and the application-data folder are temp folders; every test starts
// from the program's defaults and without a "-config" file.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Taken before anything else, so the first test to run records values that no test has
        // changed.
        initial_values();
        exe_ = exe_dir_.path();
        // This subfolder does not exist yet. Tests that place a file in it create it themselves,
        // while a save creates it when needed.
        appdata_ = appdata_dir_.path() + "\\Corvenlake";
        _paths_override_folders(exe_.c_str(), appdata_.c_str(), appdata_.c_str());
        saved_options_ = main_startup_options;
        main_startup_options = nullptr;
        reset_to_defaults();
    }

    // Runs even after a failed ASSERT, so the exit flag, the write hook and the folder overrides
    // are cleared here and not only at the end of the tests that set them.
    void TearDown() override
    {
        config_free();
        restore_snapshot(initial_values());
        app_exiting = 0;
        main_startup_options = saved_options_;
        _os_write_fail_hook = nullptr;
        _paths_override_folders(nullptr, nullptr, nullptr);
    }

    // Frees the texts and lists, puts the numbers back to their start values and then sets the
    // defaults. Tests also call it halfway through, to make sure that a following load finds
    // nothing left over in memory.
    static void reset_to_defaults()
    {
        config_free();
        restore_snapshot(initial_values());
        config_set_defaults();
    }

    std::string exe_ini() const { return exe_ + "\\Corvenlake.ini"; }
    std::string data_ini() const { return appdata_ + "\\Corvenlake.ini"; }

    // Loads ini text of one [Corvenlake] section over the current settings.
    void load_text(const std::string &body)
    {
        // The name differs from Corvenlake.ini, so config_load, which looks for that name beside
        // the executable, does not pick this file up.
        std::string path = exe_dir_.file("load.ini");
        ASSERT_TRUE(write_file(path, "[Corvenlake]\r\n" + body));
        ASSERT_EQ(1, config_load_file(path.c_str()));
    }

    TempDir exe_dir_;
    TempDir appdata_dir_;
    std::string exe_;
    std::string appdata_;
    cmdline_options *saved_options_ = nullptr;
};

// Sets os_version_major for a scope.
class WindowsMajor {
public:
    explicit WindowsMajor(int32_t major) : saved_(os_version_major) { os_version_major = major; }
    ~WindowsMajor() { os_version_major = saved_; }

private:
    int32_t saved_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

// The tables' own rows are checked at compile time; the key names of the commands are made at
// run time from the English menu texts, so only here can two of them collide.
TEST(ConfigTables, KeyBindingNamesAreUniqueAndNoSettingsName)
{
    std::set<std::string> names;
    for (const config_key &key : config_key_table) names.insert(key.name);
    std::set<std::string> key_names;
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        std::string name = key_name(i);
        // insert reports a name that an earlier row already produced. The check after it keeps a
        // shortcut key from sharing its name with an ordinary setting, since one ini line could
        // then mean either.
        EXPECT_TRUE(key_names.insert(name).second) << name;
        EXPECT_FALSE(names.count(name)) << name;
    }
}

// A name is the menu path and the item text in lower case, joined by underscores and closed with
// "_keys"; submenus are included, hence "view_zoom_zoom_in_keys". These names are stored in users'
// files, so a changed English menu text also renames the key, and bindings saved under the old
// name are no longer found.
TEST(ConfigTables, KeyBindingNamesComeFromTheEnglishMenuTexts)
{
    const struct {
        unsigned command;
        const char *name;
    } cases[] = {
        {CMD_OPEN_FILE_LIST, "file_open_file_list_keys"},
        {CMD_WINDOW_SIZE_SMALL, "view_window_size_small_keys"},
        {CMD_SORT_BY_DATE_MODIFIED, "view_sort_by_date_modified_keys"},
        {CMD_RESCAN_ALL_NOW, "indexes_folders_rescan_all_now_keys"},
        {CMD_ADVANCED_COPY_TO_FOLDER, "edit_advanced_advanced_copy_to_folder_keys"},
        {CMD_ZOOM_IN, "view_zoom_zoom_in_keys"},
        {CMD_DELETE_PERMANENTLY, "file_delete_permanently_keys"},
        {CMD_FOCUS_PREVIEW, "preview_focus_preview_keys"},
        {CMD_ITEM_DOWN_EXTEND, "result_list_item_down_extend_keys"},
    };
    for (const auto &c : cases) {
        // Turns the command id into a row of command_table. A negative result means there is no
        // such row, and the ASSERT stops before it could be used as an index.
        int row = command_table_find(c.command);
        ASSERT_GE(row, 0) << c.command;
        EXPECT_EQ(c.name, key_name(row));
    }
}

// ---------------------------------------------------------------------------------------------
// The file

// tests/data/default.ini is the default file written out by hand from the settings tables: every
// key name, its order and its default, the columns, lists, fonts, colours and the key bindings of
// every command.
TEST_F(ConfigTest, DefaultFileIsTheHandWrittenOneByteForByte)
{
    std::string expected;
    ASSERT_TRUE(read_file(std::string(TEST_DATA_FOLDER) + "/default.ini", &expected));
    std::string path = exe_dir_.file("out.ini");
    ASSERT_EQ(1, config_write(path.c_str(), 0));
    std::string written = read_text(path);
    // Equality of the bytes alone decides the result. The line-by-line walk below only serves to
    // name the first difference, because a dump of two whole files would be hard to read.
    if (written == expected) return;
    std::vector<std::string> want = split_lines(expected), got = split_lines(written);
    size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) line++;
    ADD_FAILURE() << "first difference at line " << line + 1
                  << ":\n  expected: " << (line < want.size() ? want[line] : "(end of file)")
                  << "\n  written:  " << (line < got.size() ? got[line] : "(end of file)");
}

// Gives the settings values that differ from the defaults, writes them, resets the memory and
// loads the file back. The numbers depend on the row, so two keys that were swapped or written
// under each other's name show up as well as a lost one.
TEST_F(ConfigTest, EveryValueAndListSurvivesAWriteAndALoad)
{
    // Rewrite pairs have no adder of their own: they come from a file.
    load_text(
        "ctp_client_rewrite_patterns=\"C:\\\\\",\"x,y\"\r\nctp_client_rewrite_substitutions=\"\\\\\\\\srv\\\\c\"\r\n");
    // Every row changed to a value that no default has.
    for (int i = 0; i < CONFIG_KEY_COUNT; i++) {
        const config_key &key = config_key_table[i];
        switch (key.type) {
        case CONFIG_INT: *(int32_t *)key.value = -100000 - i; break;
        // Keeps within int8_t while using both signs: even rows get 20 to 109 and odd rows -20 to
        // -119. Row 4 gets 24 and row 3 gets -23.
        case CONFIG_BYTE: *(int8_t *)key.value = int8_t(i % 2 ? -(i % 100) - 20 : (i % 90) + 20); break;
        case CONFIG_TEXT:
            // Set by name and not through the pointer, because the setting owns its string and the
            // old one has to be replaced properly. The text contains a quote, a backslash, a comma
            // and a semicolon, the characters most likely to upset the ini format.
            config_set_by_name(key.name, ("text " + std::to_string(i) + " \"q\" \\ ,;").c_str());
            break;
        // The top bit is set, so reading the value back as a signed number would fail.
        case CONFIG_HEX: *(uint32_t *)key.value = 0x80000000u + uint32_t(i); break;
        }
    }
    // Sizes a window is built from are held to their ranges at load: values inside them.
    text_size = 5;
    min_zoom = -5;
    max_zoom = 20;
    listview_item_high = 30;
    run_as_admin = 1;
    allow_http_server = 0;
    allow_ctp_server = 0;
    translucent_selection_rectangle_background_color = 0xFF123456;
    translucent_selection_rectangle_border_color = 0xFFABCDEF;
    thumbnail_mouseover_border_color = 0xFF00FF00;
    preview_background_color = 0;
    // The first two numbers are include and load_recent_changes, and the last is monitor. The
    // second volume has all three reversed, so exchanged fields cannot go unnoticed.
    config_ntfs_volume_set("\\\\?\\Volume{1}\\", "C:\\", "C:\\", 0, 1, "C:\\Only;D:\\", 0);
    config_ntfs_volume_set("\\\\?\\Volume{2}\\", "D:\\mount\\", "", 1, 0, "", 1);
    config_refs_volume_set("\\\\?\\Volume{3}\\", "R:\\", "R:\\", 0, 0, "x", 0);
    config_file_list_add(&config_file_list_head, &config_file_list_tail, "C:\\lists\\a,b.cfl", 0);
    // After the path come monitor_changes, buffer_size, rescan_if_full_list, update_type,
    // update_day, update_at, update_interval and update_interval_type. The next folder uses the
    // default value for each of them, to show that defaults are written and read as well.
    config_folder_add(&config_folder_head, &config_folder_tail, "C:\\\"quoted\"\\x\\", 0, 4096, 1, 1, 3, 7,
                      30, 0);
    config_folder_add(&config_folder_head, &config_folder_tail, "\\\\server\\share", 1, 65536, 0, 2, 0, 3, 6,
                      1);
    config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, "C:\\Windows\\");
    config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, "x;y");
    config_connect_history_add("host1", 2121, "user", 2);
    config_connect_history_add("host2", 21, "", 0);
    // Sets width, position and visible for each column. The positions run backwards from 12, so a
    // load that simply numbered the columns in order would be caught.
    for (int kind = 0; kind < CONFIG_COLUMN_COUNT; kind++)
        config_column_table[kind] = {40 + kind, 12 - kind, kind % 2};
    // The loop hid column 0, but a load makes that column visible again, so the state before the
    // write is made to match.
    config_column_table[0].visible = 1;
    config_font_table[CONFIG_FONT_HEADER].name =
        utf8_realloc_copy(config_font_table[CONFIG_FONT_HEADER].name, "Tahoma");
    config_font_table[CONFIG_FONT_HEADER].size = 11;
    config_color_table[3] = {0xFF102030, 0xFF405060, 2};
    config_color_table[7] = {0, 0xFFFFFFFF, 0};
    // Removes the default bindings, so the three added next are the only ones in the file. They
    // are added with the higher command id first, which matters for the order checked at the end.
    config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_CUSTOM_VERB_1, 0x23, 'K');
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_CLOSE_FILE_LIST, 0x05,
                           VK_F9);
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, CMD_CLOSE_FILE_LIST, 0x01,
                           VK_F9);

    const Snapshot changed = take_snapshot();
    // The strings themselves are copied, because the reset below frees the ones the settings point
    // to.
    std::vector<std::string> texts;
    for (const config_key &key : config_key_table)
        if (key.type == CONFIG_TEXT) texts.push_back(*(char **)key.value);
    std::string path = exe_dir_.file("all.ini");
    ASSERT_EQ(1, config_write(path.c_str(), 0));

    // Without this reset the old values would still be in memory and the comparison would pass
    // even if the load read nothing.
    reset_to_defaults();
    ASSERT_EQ(1, config_load_file(path.c_str()));
    const Snapshot loaded = take_snapshot();
    // Text rows compare 0 with 0 here; their contents are checked in the next loop.
    for (int i = 0; i < CONFIG_KEY_COUNT; i++)
        EXPECT_EQ(changed.values[i], loaded.values[i]) << config_key_table[i].name;
    // t moves on only at text rows, in the same table order in which texts was filled, so both
    // sides stay in step.
    size_t t = 0;
    for (const config_key &key : config_key_table) {
        if (key.type == CONFIG_TEXT) {
            EXPECT_EQ(texts[t++], *(char **)key.value) << key.name;
        }
    }
    // Starts at 1 because index 0 is app_data, which this test leaves alone.
    for (int i = 1; i < 4; i++) EXPECT_EQ(changed.machine[i], loaded.machine[i]) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(changed.colors[i], loaded.colors[i]) << i;

    ASSERT_NE(nullptr, config_ntfs_volume_head);
    EXPECT_STREQ("\\\\?\\Volume{1}\\", config_ntfs_volume_head->guid);
    EXPECT_STREQ("C:\\Only;D:\\", config_ntfs_volume_head->include_only);
    EXPECT_EQ(0, config_ntfs_volume_head->include);
    EXPECT_EQ(1, config_ntfs_volume_head->load_recent_changes);
    EXPECT_EQ(0, config_ntfs_volume_head->monitor);
    ASSERT_NE(nullptr, config_ntfs_volume_head->next);
    EXPECT_STREQ("D:\\mount\\", config_ntfs_volume_head->next->path);
    EXPECT_STREQ("", config_ntfs_volume_head->next->root);
    EXPECT_EQ(config_ntfs_volume_head->next, config_ntfs_volume_tail);
    ASSERT_NE(nullptr, config_refs_volume_head);
    EXPECT_STREQ("x", config_refs_volume_head->include_only);
    ASSERT_NE(nullptr, config_file_list_head);
    EXPECT_STREQ("C:\\lists\\a,b.cfl", config_file_list_head->path);
    EXPECT_EQ(0, config_file_list_head->monitor_changes);
    ASSERT_NE(nullptr, config_folder_head);
    const config_folder *f = config_folder_head;
    EXPECT_STREQ("C:\\\"quoted\"\\x\\", f->path);
    EXPECT_EQ((std::vector<int>{0, 4096, 1, 1, 3, 7, 30, 0}),
              (std::vector<int>{f->monitor_changes, f->buffer_size, f->rescan_if_full_list, f->update_type,
                                f->update_day, f->update_at, f->update_interval, f->update_interval_type}));
    ASSERT_NE(nullptr, f->next);
    EXPECT_STREQ("\\\\server\\share", f->next->path);
    ASSERT_NE(nullptr, config_exclude_folder_head);
    EXPECT_STREQ("C:\\Windows\\", config_exclude_folder_head->path);
    ASSERT_NE(nullptr, config_exclude_folder_head->next);
    EXPECT_STREQ("x;y", config_exclude_folder_head->next->path);
    ASSERT_NE(nullptr, config_connect_history_head);
    EXPECT_STREQ("host1", config_connect_history_head->host);
    EXPECT_EQ(2121, config_connect_history_head->port);
    EXPECT_STREQ("user", config_connect_history_head->username);
    EXPECT_EQ(2, config_connect_history_head->link_type);
    EXPECT_STREQ("host2", config_connect_history_tail->host);
    // The file gave two patterns but only one substitution, so the second pair must exist with an
    // empty substitution and not be dropped.
    ASSERT_NE(nullptr, config_rewrite_pair_head);
    EXPECT_STREQ("C:\\", config_rewrite_pair_head->pattern);
    EXPECT_STREQ("\\\\srv\\c", config_rewrite_pair_head->substitution);
    ASSERT_NE(nullptr, config_rewrite_pair_head->next);
    EXPECT_STREQ("x,y", config_rewrite_pair_head->next->pattern);
    EXPECT_STREQ("", config_rewrite_pair_head->next->substitution);
    EXPECT_EQ(config_rewrite_pair_head->next, config_rewrite_pair_tail);
    for (int kind = 0; kind < CONFIG_COLUMN_COUNT; kind++) {
        EXPECT_EQ(40 + kind, config_column_table[kind].width);
        EXPECT_EQ(12 - kind, config_column_table[kind].position);
        // Column 0 would be 0 by the formula but is visible, as set before the write.
        EXPECT_EQ(kind == 0 ? 1 : kind % 2, config_column_table[kind].visible);
    }
    EXPECT_STREQ("Tahoma", config_font_table[CONFIG_FONT_HEADER].name);
    EXPECT_EQ(11, config_font_table[CONFIG_FONT_HEADER].size);
    EXPECT_STREQ("", config_result_list_font->name);
    EXPECT_EQ(0xFF102030u, config_color_table[3].foreground);
    EXPECT_EQ(0xFF405060u, config_color_table[3].background);
    EXPECT_EQ(2, config_color_table[3].flags);
    EXPECT_EQ(0u, config_color_table[7].foreground);
    EXPECT_EQ(0xFFFFFFFFu, config_color_table[7].background);
    EXPECT_EQ(0, config_color_table[7].flags);
    // Slot 8 was not changed and must still have the default style, 1, next to slots that were.
    EXPECT_EQ(1, config_color_table[8].flags);
    std::vector<std::string> bindings;
    for (const config_key_binding *b = config_key_binding_head; b; b = b->next)
        bindings.push_back(std::to_string(b->command) + ":" + std::to_string(b->modifiers) + ":" +
                           std::to_string(b->key));
    // Bindings come back grouped by command and not in the order they were added: 40015 now stands
    // before 41500. Within a command the order is kept, here modifiers 5 before 1. Key 120 is
    // VK_F9 and 75 is 'K'.
    EXPECT_EQ((std::vector<std::string>{"40015:5:120", "40015:1:120", "41500:35:75"}), bindings);
}

TEST_F(ConfigTest, EmptyAbsentLineFeedAndByteValues)
{
    // alpha and search are given values that the file does not mention. They must survive the
    // load, unlike window_x and filter, whose keys are present but empty and so become 0 and "".
    alpha = 77;
    config_set_by_name("search", "keep");
    load_text("window_x=\r\nfilter=\r\nsort=Size\r\nsize_tiny=9\r\nlvm=200\r\ncustom_verb01=x\r\n");
    EXPECT_EQ(0, window_x);
    EXPECT_STREQ("", filter);
    EXPECT_STREQ("Size", sort);
    EXPECT_EQ(77, alpha);
    EXPECT_STREQ("keep", search);
    // A byte setting keeps the low 8 bits as a signed number: 200 - 256 = -56. It is also read
    // back by name as -56, not as the 200 in the file.
    EXPECT_EQ(-56, lvm);
    utf8_buf out;
    utf8_buf_init(&out);
    ASSERT_EQ(1, config_get_by_name("lvm", &out));
    EXPECT_STREQ("-56", out.buf);
    utf8_buf_kill(&out);
    // A line feed would end the ini line: only the text before it is written.
    config_set_by_name("search", "first\nsecond");
    std::string path = exe_dir_.file("lf.ini");
    ASSERT_EQ(1, config_write(path.c_str(), 0));
    std::vector<std::string> lines = split_lines(read_text(path));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "search=first"));
    EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "second"));
}

TEST_F(ConfigTest, NulByteEndsOnlyItsOwnLineAndASaveKeepsTheLaterKeys)
{
    // A hand-edited file with a NUL inside one value: the rest of that line is dropped (the key
    // after the NUL is not read), the lines after it load as usual.
    const std::string bytes("[Corvenlake]\r\nfilter=ab\0search=lost\r\nsort=Size\r\nwindow_x=12\r\n", 61);
    // Guards the hand-counted length above: the section line takes 14 bytes and "filter=ab" takes
    // 9, so the NUL is at index 23. Without an explicit length the string would end there.
    ASSERT_EQ('\0', bytes[23]);
    ASSERT_TRUE(write_file(exe_ini(), bytes));
    config_load();
    EXPECT_STREQ("ab", filter);
    EXPECT_STREQ("", search);
    EXPECT_STREQ("Size", sort);
    EXPECT_EQ(12, window_x);
    // A save rewrites the whole file from memory, so a key missed by the load would lose its value
    // on disk for good. That is why the later keys are looked for again after the save.
    ASSERT_EQ(1, config_save(1));
    std::vector<std::string> lines = split_lines(read_text(exe_ini()));
    for (const char *line : {"filter=ab", "search=", "sort=Size", "window_x=12"})
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line)) << line;
}

// Three digits are doubled and six are taken as they are. Other lengths are read as a plain hex
// number of which the low 24 bits count: #12345 gives 012345 and #1234567 gives 234567. An empty
// value sets 0, and text that is not hex leaves the setting alone.
TEST_F(ConfigTest, ColourFormsOfTheFourColourKeys)
{
    const struct {
        const char *value;
        uint32_t expected;
    } cases[] = {
        {"#f0c", 0xFFFF00CC},   {"f0c", 0xFFFF00CC},   {"#123456", 0xFF123456},  {"A1B2C3", 0xFFA1B2C3},
        {"#12345", 0xFF012345}, {"#1", 0xFF000001},    {"#1234567", 0xFF234567}, {"", 0},
        {"#xyz", 0xFF777777},   {"12 34", 0xFF777777},
    };
    for (const auto &c : cases) {
        // Set again for each case, so an ignored value shows up as this grey and not as the
        // previous case's colour.
        preview_background_color = 0xFF777777;
        load_text(std::string("preview_background_color=") + c.value + "\r\n");
        EXPECT_EQ(c.expected, preview_background_color) << c.value;
    }
}

// An old key fills the setting of the newer name only when the new key is missing from the file.
// open_file_command2 is present, so it wins over open_file_command, while the empty
// open_folder_command still counts and gives an empty text.
TEST_F(ConfigTest, LegacyOpenCommandsAreReadUnlessTheNewKeysArePresent)
{
    load_text("explore_command=old explore\r\nopen_file_command=old file\r\nopen_file_command2=new file\r\n"
              "open_folder_command=\r\n");
    EXPECT_STREQ("old explore", explore_command2);
    EXPECT_STREQ("new file", open_file_command2);
    EXPECT_STREQ("", open_folder_command2);
}

// ---------------------------------------------------------------------------------------------
// Locations and saves

TEST_F(ConfigTest, AppDataStubRedirectsToTheApplicationDataFolder)
{
    // The two files disagree on purpose: window_x is 11 here and 22 in the data folder, so its
    // value after the load tells which file supplied the ordinary settings.
    ASSERT_TRUE(write_file(exe_ini(), "[Corvenlake]\r\napp_data=1\r\nrun_as_admin=1\r\nwindow_x=11\r\n"));
    CreateDirectoryW(to_wide(appdata_).c_str(), nullptr);
    ASSERT_TRUE(
        write_file(data_ini(), "[Corvenlake]\r\nwindow_x=22\r\nrun_as_admin=0\r\nallow_ctp_server=0\r\n"));
    {
        WindowsMajor windows(6);
        config_load();
    }
    EXPECT_EQ(1, app_data);
    // These two are not taken from the data-folder file, although it sets both to 0. run_as_admin
    // keeps the 1 of the file beside the executable, and allow_ctp_server, which that file does
    // not mention, keeps its default.
    EXPECT_EQ(1, run_as_admin);
    EXPECT_EQ(1, allow_ctp_server);
    EXPECT_EQ(22, window_x);

    reset_to_defaults();
    {
        // With major version 4 the redirect is not followed: app_data ends up 0 in spite of the
        // file's 1, and the file beside the executable supplies window_x as well.
        WindowsMajor windows(4);
        config_load();
    }
    EXPECT_EQ(0, app_data);
    EXPECT_EQ(1, run_as_admin);
    EXPECT_EQ(11, window_x);
}

TEST_F(ConfigTest, SavesWriteTheStubAndTheFullFileWhereAppDataSays)
{
    window_x = 5;
    app_data = 1;
    // Both saves are needed to compare the pair of files that app_data leads to: a short stub
    // beside the executable and the full settings in the data folder.
    ASSERT_EQ(1, config_save(0));
    ASSERT_EQ(1, config_save(1));
    EXPECT_EQ("; Please make sure Corvenlake is not running before modifying this file.\r\n[Corvenlake]\r\n"
              "; settings stored in %APPDATA%\\Corvenlake\\Corvenlake.ini\r\n"
              "app_data=1\r\nrun_as_admin=0\r\nallow_http_server=1\r\nallow_ctp_server=1\r\n",
              read_text(exe_ini()));
    std::string full = read_text(data_ini());
    EXPECT_NE(std::string::npos, full.find("\r\nwindow_x=5\r\n"));
    // app_data is kept in the stub, which is read first and decides where the rest is; the full
    // file in the data folder does not repeat it.
    EXPECT_EQ(std::string::npos, full.find("app_data="));
    EXPECT_FALSE(file_exists(exe_ini() + ".tmp"));

    // The stub sends the next start to the full file.
    reset_to_defaults();
    {
        WindowsMajor windows(6);
        config_load();
    }
    EXPECT_EQ(5, window_x);

    // Without app_data both saves write the same full file beside the executable.
    reset_to_defaults();
    app_data = 0;
    window_x = 6;
    ASSERT_EQ(1, config_save(0));
    std::string first = read_text(exe_ini());
    ASSERT_EQ(1, config_save(1));
    EXPECT_EQ(first, read_text(exe_ini()));
    EXPECT_NE(std::string::npos, first.find("\r\nrun_as_admin=0\r\n"));
    EXPECT_NE(std::string::npos, first.find("\r\nwindow_x=6\r\n"));
}

// Both kinds of save return 1 although nothing is written, so a caller does not treat a read-only
// file as a failed save. The refusal is still noted in the debug log.
TEST_F(ConfigTest, ReadOnlyTargetIsLeftByteForByteAndTheSaveCountsAsDone)
{
    const std::string old_bytes = "[Corvenlake]\r\nwindow_x=1\r\n";
    ASSERT_TRUE(write_file(exe_ini(), old_bytes));
    ASSERT_TRUE(SetFileAttributesW(to_wide(exe_ini()).c_str(), FILE_ATTRIBUTE_READONLY));
    window_x = 99;
    EXPECT_EQ(1, config_save(1));
    EXPECT_EQ(1, config_save(0));
    EXPECT_EQ(old_bytes, read_text(exe_ini()));
    // Windows does not delete read-only files, so the attribute has to go before the temporary
    // folder can be removed.
    SetFileAttributesW(to_wide(exe_ini()).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Once app_exiting is set, both saves return 1 without creating a file, so a late caller sees no
// error.
TEST_F(ConfigTest, ExitingSkipsTheSave)
{
    app_exiting = 1;
    EXPECT_EQ(1, config_save(0));
    EXPECT_EQ(1, config_save(1));
    EXPECT_FALSE(file_exists(exe_ini()));
}

// ---------------------------------------------------------------------------------------------
// A start-up file that another program holds open

namespace {

// Shared by the test, which opens the handle, and the hook, which closes it. INVALID_HANDLE_VALUE
// means that nothing is held, so closing twice is avoided.
HANDLE held_settings = INVALID_HANDLE_VALUE;
int busy_calls = 0;

// The busy hook: the loader met the held file; let it go, so the next try reads it.
void let_go_of_settings(const char *)
{
    // Counted even when nothing is held. The test's own clean-up call also adds one, which does no
    // harm because the count is checked before that call and zeroed for each case.
    busy_calls++;
    if (held_settings != INVALID_HANDLE_VALUE) CloseHandle(held_settings);
    held_settings = INVALID_HANDLE_VALUE;
}

}  // namespace

// Runs the same steps for each place a start-up file can be in. A held file must lead to one call
// of the busy hook and then be read, while a missing file must not be taken for a busy one. In
// either case the next save must go to that same file.
TEST_F(ConfigTest, AStartFileHeldForAMomentIsReadOnceLetGoAndAMissingOneIsAFirstStart)
{
    enum Where { EXE_INI, CONFIG_OPTION, DATA_INI };
    struct Case {
        const char *what;
        Where where;
        bool exists;
    };
    const Case cases[] = {
        {"beside the executable", EXE_INI, true},
        {"-config file", CONFIG_OPTION, true},
        {"data-folder ini behind the stub", DATA_INI, true},
        {"missing ini", EXE_INI, false},
        {"missing -config file", CONFIG_OPTION, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_to_defaults();
        std::string file = exe_ini();
        cmdline_options *options = nullptr;
        if (c.where == CONFIG_OPTION) {
            file = exe_dir_.file("my settings.ini");
            options = cmdline_parse(("-config \"" + file + "\"").c_str(), nullptr, 1);
            main_startup_options = options;
        } else if (c.where == DATA_INI) {
            // The stub only redirects and has no window_x, so the 7 checked later can only come
            // from the data-folder file.
            ASSERT_TRUE(write_file(exe_ini(), "[Corvenlake]\r\napp_data=1\r\n"));
            CreateDirectoryW(to_wide(appdata_).c_str(), nullptr);
            file = data_ini();
        }
        // Earlier cases leave files behind, and the missing-file cases would otherwise find them.
        DeleteFileW(to_wide(file).c_str());
        if (c.exists) {
            ASSERT_TRUE(write_file(file, "[Corvenlake]\r\nwindow_x=7\r\n"));
            // A share mode of 0 makes every other attempt to open the file fail until this handle
            // is closed, which is what the loader has to wait for.
            held_settings =
                CreateFileW(to_wide(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held_settings);
        }
        busy_calls = 0;
        _config_busy_hook = let_go_of_settings;
        {
            // The data-folder case needs this, because app_data is not followed on old versions of
            // Windows.
            WindowsMajor windows(6);
            config_load();
        }
        _config_busy_hook = nullptr;
        EXPECT_EQ(c.exists ? 1 : 0, busy_calls);
        if (held_settings != INVALID_HANDLE_VALUE) let_go_of_settings(nullptr);
        if (c.exists) {
            EXPECT_EQ(7, window_x);
        }
        // No path is reported as unreadable, whether the file was read on a later try or never
        // existed, so the save below may go ahead.
        EXPECT_EQ(nullptr, config_unreadable_path());
        // The file read (or the first start) is saved over as always.
        window_x = 8;
        EXPECT_EQ(1, config_save(0));
        EXPECT_NE(std::string::npos, read_text(file).find("\r\nwindow_x=8\r\n")) << file;
        // The global pointer is cleared before the options it points to are freed.
        main_startup_options = nullptr;
        if (options) cmdline_options_free(options);
        // A stub left here would send the following cases to the data folder.
        DeleteFileW(to_wide(exe_ini()).c_str());
    }
}

namespace {
// A non-zero result from the hook makes the write fail, which imitates a full disk after the file
// was opened successfully.
int fail_every_write(HANDLE)
{
    return 1;
}
}  // namespace

// The new text goes to a ".tmp" file first and replaces the settings file only when it is
// complete. At each stage the file must hold either the whole old text or the whole new one.
TEST_F(ConfigTest, ConfigFileIsSavedThroughTmpAndNeverLeftHalfWritten)
{
    std::string config = exe_dir_.file("my settings.ini");
    cmdline_options *options = cmdline_parse(("-config \"" + config + "\"").c_str(), nullptr, 1);
    main_startup_options = options;
    const std::string old_bytes = "[Corvenlake]\r\nwindow_x=1\r\n";
    ASSERT_TRUE(write_file(config, old_bytes));

    config_load();
    EXPECT_EQ(1, window_x);
    window_x = 2;
    // With a -config file in use, this form of the save returns 0 and leaves that file alone;
    // config_save(0) is the one that writes it.
    EXPECT_EQ(0, config_save(1));
    EXPECT_EQ(old_bytes, read_text(config));

    // Writes that fail after the file was created leave the settings file as it was.
    _os_write_fail_hook = fail_every_write;
    EXPECT_EQ(0, config_save(0));
    // What was written of the temporary file is removed: on a full disk it takes the last room.
    EXPECT_FALSE(file_exists(config + ".tmp"));
    _os_write_fail_hook = nullptr;
    EXPECT_EQ(old_bytes, read_text(config));

    ASSERT_EQ(1, config_save(0));
    EXPECT_NE(std::string::npos, read_text(config).find("\r\nwindow_x=2\r\n"));
    EXPECT_FALSE(file_exists(config + ".tmp"));

    // When the ".tmp" file cannot be created, the file is written in place.
    ASSERT_TRUE(CreateDirectoryW(to_wide(config + ".tmp").c_str(), nullptr));
    // A folder now has the temporary file's name, so that file cannot be created. The save then
    // has to write straight into the settings file and still return 1.
    window_x = 3;
    EXPECT_EQ(1, config_save(0));
    EXPECT_NE(std::string::npos, read_text(config).find("\r\nwindow_x=3\r\n"));
    RemoveDirectoryW(to_wide(config + ".tmp").c_str());

    main_startup_options = nullptr;
    cmdline_options_free(options);
}

// Runs in a process of its own, because it opens the debug log. Each step that gives an unexpected
// result sets its own bit (1 missing file, 2 empty file, 4 read-only save, 8 blocked ".tmp"), so
// the exit code tells the parent which one failed.
TEST_CHILD(config_log)
{
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1) return 2;
    const std::string &folder = args[0];
    _paths_override_folders(folder.c_str(), (folder + "\\data").c_str(), (folder + "\\data").c_str());
    debug_open_log(0);
    config_set_defaults();
    int result = 0;
    if (_config_load_ini((folder + "\\missing.ini").c_str(), 0, 1) != 0) result |= 1;
    // The file has a setting but no [Corvenlake] line, so nothing in it counts and the loader
    // treats it as empty.
    write_file(folder + "\\empty.ini", "window_x=1\r\n");
    if (_config_load_ini((folder + "\\empty.ini").c_str(), 0, 1) != 0) result |= 2;
    write_file(folder + "\\Corvenlake.ini", "[Corvenlake]\r\n");
    SetFileAttributesW(to_wide(folder + "\\Corvenlake.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    if (config_save(1) != 1) result |= 4;
    SetFileAttributesW(to_wide(folder + "\\Corvenlake.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
    std::string config = folder + "\\c.ini";
    cmdline_options *options = cmdline_parse(("-config \"" + config + "\"").c_str(), nullptr, 1);
    main_startup_options = options;
    // Blocks the ".tmp" file with a folder. The save succeeds by writing in place, yet the failed
    // attempt must still appear in the log.
    CreateDirectoryW(to_wide(config + ".tmp").c_str(), nullptr);
    if (config_save(0) != 1) result |= 8;
    main_startup_options = nullptr;
    cmdline_options_free(options);
    config_free();
    debug_close_log();
    return result;
}

TEST(ConfigLog, FailuresAndSkippedSavesAreLogged)
{
    TempDir temp;
    TempDir work;
    RunOptions opts = temp_run_options(temp.path());
    opts.args = "\"" + work.path() + "\"";
    RunResult result = run_child("config_log", opts);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(0u, result.exit_code);
    std::vector<std::string> lines;
    for (std::string line : read_debug_log(temp.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    const std::string w = work.path();
    std::vector<std::string> expected = {
        "failed to load config " + w + "\\missing.ini 2",
        "failed to load config empty ini",
        w + "\\Corvenlake.ini is readonly, abort config save",
        "failed to create config file " + w + "\\c.ini.tmp 5",
    };
    size_t next = 0;
    // Looks for the expected messages in order but lets other log lines stand between them. next
    // moves on only at a match, so in the end it is the number found, and the first missing
    // message is the one at that index.
    for (const std::string &line : lines)
        if (next < expected.size() && line == expected[next]) next++;
    EXPECT_EQ(expected.size(), next) << "missing: " << (next < expected.size() ? expected[next] : "");
}

// ---------------------------------------------------------------------------------------------
// By name

TEST_F(ConfigTest, SetAndGetByNameFollowTheKeyType)
{
    // The key's type decides both directions. Ints accept decimal and 0x forms and are returned in
    // decimal, bytes keep the low 8 bits (300 - 256 = 44), and hex settings are returned as eight
    // digits, so -1 reads back as 0xffffffff. The empty search after "a b" also shows that the
    // reused buffer is replaced, not appended to.
    const struct {
        const char *key;
        const char *value;
        const char *read_back;
    } cases[] = {
        {"window_x", "-12", "-12"},
        {"window_x", "0x10", "16"},
        {"lvm", "300", "44"},
        {"cancel_delay", "255", "0x000000ff"},
        {"usn_record_filter", "-1", "0xffffffff"},
        {"search", "a b", "a b"},
        {"search", "", ""},
    };
    utf8_buf out;
    utf8_buf_init(&out);
    for (const auto &c : cases) {
        ASSERT_EQ(1, config_set_by_name(c.key, c.value)) << c.key;
        ASSERT_EQ(1, config_get_by_name(c.key, &out)) << c.key;
        EXPECT_STREQ(c.read_back, out.buf) << c.key << " " << c.value;
    }
    // Key names are case-sensitive, and an unknown name returns 0 from both functions.
    EXPECT_EQ(0, config_set_by_name("Window_X", "1"));
    EXPECT_EQ(0, config_get_by_name("no_such_key", &out));
    utf8_buf_kill(&out);
}

TEST_F(ConfigTest, KeyNamesAreFoundByPrefixInTableOrder)
{
    // The number passed to config_find_key_name counts matches in table order from 0, so with five
    // matches index 5 gives null. A name matches only from its start and in the same case, so
    // "itle_format" finds nothing, while an empty prefix matches every key.
    EXPECT_EQ(5, config_count_key_names("window_"));
    EXPECT_STREQ("window_x", config_find_key_name("window_", 0));
    EXPECT_STREQ("window_high", config_find_key_name("window_", 3));
    EXPECT_STREQ("window_title_format", config_find_key_name("window_", 4));
    EXPECT_EQ(nullptr, config_find_key_name("window_", 5));
    EXPECT_EQ(0, config_count_key_names("itle_format"));
    EXPECT_EQ(0, config_count_key_names("Window_"));
    EXPECT_EQ(CONFIG_KEY_COUNT, config_count_key_names(""));
}

// A save in a process that never set the defaults (a tool or a bench that only writes settings):
// the file is written and holds the settings as they stand. Prints the result and whether the
// file holds the setting.
TEST_CHILD(config_save_without_defaults)
{
    std::vector<std::string> args = child_arguments();
    if (args.size() != 1) return 2;
    const std::string &folder = args[0];
    // All three folders are the same one, so the file is found there wherever the save decides to
    // put it.
    _paths_override_folders(folder.c_str(), folder.c_str(), folder.c_str());
    window_x = 7;
    int result = config_save(0);
    std::string text;
    read_file(folder + "\\Corvenlake.ini", &text);
    printf("%d %d\n", result, text.find("\r\nwindow_x=7\r\n") != std::string::npos ? 1 : 0);
    return 0;
}

// Needs a child process, because the fixture tests in this one may already have set the defaults.
// The child's printf goes through text-mode output, which turns its line feed into CR LF, hence
// the "\r\n" in the expected text.
TEST(ConfigSave, AProcessThatNeverSetTheDefaultsStillSavesItsSettings)
{
    TempDir work;
    RunOptions opts;
    opts.stdout_mode = ChildStdout::file;
    opts.args = "\"" + work.path() + "\"";
    RunResult result = run_child("config_save_without_defaults", opts);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_code);
    EXPECT_EQ("1 1\r\n", result.out);
}

}  // namespace config_test

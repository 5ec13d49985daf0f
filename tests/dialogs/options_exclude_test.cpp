// The Exclude page of the Options dialog: its enable rules, where Edit leads for folders and
// filters, the filter dialog, the list keys and what Apply stores.
#include <string>
#include <vector>

#include "services/config_lists.h"
#include "options_pages_test_util.h"
#include "support/common_dialog_recorder.h"
#include "support/keyboard_state.h"

namespace options_exclude_test {

namespace {

// The first four ids sit on the Exclude page itself; filter_edit is the text box of the separate
// filter dialog that Edit opens for wildcard entries.
constexpr int enabled_id = 1038, list_id = 1042, edit_id = 1049, remove_id = 1050, filter_edit = 1051;

// Reads the live settings list in its linked order, not the ini text, so a test sees exactly what
// OK left in memory.
std::vector<std::string> stored_excludes()
{
    std::vector<std::string> texts;
    for (config_exclude_folder *e = config_exclude_folder_head; e; e = e->next) texts.push_back(e->path);
    return texts;
}

// Replaces the whole list: the old nodes are freed first, then the texts are added in the order
// given. An empty vector just clears it.
void set_excludes(const std::vector<std::string> &texts)
{
    config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
    for (const std::string &t : texts)
        config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, t.c_str());
}

// A key pressed in a control, handed to the list keys of pages 11 to 15.
bool press(HWND control, WPARAM key)
{
    // The message is built by hand and passed straight to the key handler, so it never goes
    // through the queue or reaches the control. A nonzero answer means the handler consumed the
    // key.
    MSG msg = {control, WM_KEYDOWN, key, 0, 0, {}};
    return _options_handle_page_key(current_options(), &msg) != 0;
}

class OptionsExcludeTest : public OptionsPagesTest {
protected:
    void TearDown() override
    {
        // The list is global to the process, so it is emptied here or the next test would start
        // with these entries.
        set_excludes({});
        OptionsPagesTest::TearDown();
    }
};

}  // namespace

TEST_F(OptionsExcludeTest, EditLeadsFoldersToTheBrowserAndFiltersToTheFilterDialog)
{
    struct Case {
        const char *entry;
        bool browser;
    };
    // The second entry starts like a folder path but still belongs in the filter dialog: the
    // asterisk decides, not the drive letter.
    const Case cases[] = {{"C:\\Temp", true}, {"C:\\*\\obj", false}, {"*.tmp", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        // The two neighbours give the edited entry a middle place, so a change of order would show
        // in the final comparison.
        set_excludes({"a-first", c.entry, "z-last"});
        exclude_list_enabled = 1;
        CommonDialogRecorder dialogs;
        dialogs.choose_path("C:\\Chosen");
        // Calls on the driver only queue steps. They run inside open(), where the page windows
        // exist, so the steps must be complete before that call.
        DialogDriver driver;
        // The entry's item, wherever the sorted list placed it.
        driver.run([&](HWND) {
            HWND page = options_page(OPTIONS_PAGE_EXCLUDE);
            LRESULT item = SendDlgItemMessageW(page, list_id, LB_FINDSTRINGEXACT, (WPARAM)-1,
                                               (LPARAM)to_wide(c.entry).c_str());
            // LB_SETCURSEL sends the parent no LBN_SELCHANGE, so the page gets no notice of this
            // selection.
            SendDlgItemMessageW(page, list_id, LB_SETCURSEL, (WPARAM)item, 0);
        });
        driver.click(edit_id);
        // Two blanks are enough to enable OK, so the text is not trimmed before that check.
        if (!c.browser) {
            driver.in("Edit wildcard filter")
                .run([&](HWND dialog) { EXPECT_EQ(c.entry, DialogDriver::text(dialog, filter_edit)); })
                .set_text(filter_edit, "")
                .run([](HWND dialog) { EXPECT_FALSE(DialogDriver::enabled(dialog, IDOK)); })
                .set_text(filter_edit, "  ")
                .run([](HWND dialog) { EXPECT_TRUE(DialogDriver::enabled(dialog, IDOK)); })
                .set_text(filter_edit, "C:\\Chosen")
                .ok()
                .in("");
        }
        driver.ok();
        open(OPTIONS_PAGE_EXCLUDE, driver);
        if (c.browser) {
            // One browse is expected, and it has to start at the folder being edited.
            ASSERT_EQ(1u, dialogs.calls().size());
            EXPECT_EQ("Browse for Folder", dialogs.calls()[0].title);
            EXPECT_EQ(c.entry, dialogs.calls()[0].initial);
        } else {
            EXPECT_TRUE(dialogs.calls().empty());
        }
        // The edited entry keeps its place in the stored list.
        EXPECT_EQ((std::vector<std::string>{"a-first", "C:\\Chosen", "z-last"}), stored_excludes());
        // Only the presence of the key is checked here; the values were compared through the list
        // above.
        EXPECT_TRUE(ini().find("exclude_folders=") != std::string::npos);
    }
}

TEST_F(OptionsExcludeTest, EnableRulesAndApplyWriteTheBoxesAndFilters)
{
    // A single entry lets one Remove empty the list, which is the state the third step needs.
    set_excludes({"*.tmp"});
    exclude_list_enabled = 1;
    exclude_hidden_files_and_folders = 0;
    DialogDriver driver;
    // The box starts ticked, so this click turns the exclude list off: the dependent controls go
    // grey and the selection is dropped.
    driver.click(enabled_id).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_EXCLUDE);
        for (int id : {list_id, edit_id, remove_id, 1044, 1046, 1047, 1048})
            EXPECT_FALSE(DialogDriver::enabled(page, id)) << id;
        EXPECT_EQ(-1, list_selection(page, list_id));
    });
    // Ticking the box again must also select the first entry, otherwise Edit and Remove would have
    // nothing to work on.
    driver.click(enabled_id).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_EXCLUDE);
        for (int id : {list_id, edit_id, remove_id, 1044, 1046, 1047, 1048})
            EXPECT_TRUE(DialogDriver::enabled(page, id)) << id;
        EXPECT_EQ(0, list_selection(page, list_id));
    });
    driver.click(remove_id).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_EXCLUDE);
        EXPECT_FALSE(DialogDriver::enabled(page, edit_id));
        EXPECT_FALSE(DialogDriver::enabled(page, remove_id));
    });
    // The setting behind box 1039 starts at 0, so one click has to store 1.
    driver.click(1039).set_text(1044, "*.doc").set_text(1046, "*.bak;*.old").ok();
    open(OPTIONS_PAGE_EXCLUDE, driver);
    EXPECT_TRUE(stored_excludes().empty());
    EXPECT_EQ(1, exclude_hidden_files_and_folders);
    EXPECT_TRUE(ini_has("include_only_files=*.doc"));
    EXPECT_TRUE(ini_has("exclude_files=*.bak;*.old"));
    EXPECT_TRUE(ini_has("exclude_hidden_files_and_folders=1"));
}

TEST_F(OptionsExcludeTest, DeleteAndF2InTheListsOfPagesElevenToFifteen)
{
    struct Case {
        int page;
        int list;
        WPARAM key;
        bool consumed;
        int items_after;  // -1: not checked
    };
    // Two filters, so that Delete on the first leaves one; the single file list below leaves none.
    set_excludes({"*.a", "*.b"});
    config_file_list_free(&config_file_list_head, &config_file_list_tail);
    config_file_list_add(&config_file_list_head, &config_file_list_tail, "C:\\x.cfl", 1);
    const Case cases[] = {
        {OPTIONS_PAGE_EXCLUDE, list_id, VK_DELETE, true, 1},
        {OPTIONS_PAGE_FILE_LISTS, 1207, VK_DELETE, true, 0},
        {OPTIONS_PAGE_NTFS, 1234, VK_F2, false, -1},
        {OPTIONS_PAGE_INDEXES, 0, VK_F2, false, -1},
    };
    ScopedKeyboardState keys({});
    DialogDriver driver;
    // The steps run after this loop has ended. Capturing c by reference still works because it
    // refers to an element of cases, which lives until the test returns.
    for (const Case &c : cases) {
        // The page is chosen in the tree in a step of its own, before the step that fetches its
        // window.
        driver.run([&](HWND) {
            SendDlgItemMessageW(current_options()->window, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET,
                                (LPARAM)current_options()->tree_items[c.page]);
        });
        driver.run([&](HWND) {
            SCOPED_TRACE(c.list);
            HWND page = options_page(c.page);
            ASSERT_NE(nullptr, page);
            HWND control = GetDlgItem(page, c.list);
            // The Indexes case has list id 0, which matches no control, so the key is given to the
            // page window instead.
            if (!control) control = page;
            SendMessageW(control, LB_SETCURSEL, 0, 0);
            EXPECT_EQ(c.consumed, press(control, c.key));
            if (c.items_after >= 0) {
                EXPECT_EQ(c.items_after, list_count(page, c.list));
            }
        });
    }
    driver.cancel();
    open(OPTIONS_PAGE_GENERAL, driver);
    // The fixture's TearDown clears only the excludes, so this test has to free the file lists
    // itself.
    config_file_list_free(&config_file_list_head, &config_file_list_tail);
}

}  // namespace options_exclude_test

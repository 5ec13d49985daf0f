// The NTFS and ReFS pages of the Options dialog over volumes of the image backend: what the list
// and the journal controls show in each journal state, the rules that tie the boxes together,
// Remove and refresh, and what Apply does to the settings and to the journals, elevated or through
// the elevated start.
#include <map>
#include <string>
#include <vector>

#include "services/config_lists.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "options_pages_test_util.h"
#include "support/folder_volume.h"
#include "support/message_box_recorder.h"
#include "support/scoped_value.h"
#include "support/shell_exec_recorder.h"
#include "support/volume_table.h"
#include "volume/service_client_internal.h"

namespace options_volumes_test {

namespace {

constexpr int list_id = 1234, remove_id = 1235, journal_id = 1239, max_id = 1242, delta_id = 1245,
              include_id = 1246, include_only_id = 1248, monitor_id = 1249, recent_id = 1250,
              denied_id = 1251;
constexpr uint64_t kb = 1024;

BOOL WINAPI not_admin()
{
    return FALSE;
}

os_volume_image_journal_info journal_info(const std::string &journal)
{
    os_volume_image_journal_info info = {};
    os_volume_image_journal_get_info(journal.c_str(), &info);
    return info;
}

std::vector<std::string> list_texts(HWND page)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list_count(page, list_id); i++) texts.push_back(list_item_text(page, list_id, i));
    return texts;
}

int find_item(HWND page, const std::string &text)
{
    std::vector<std::string> texts = list_texts(page);
    for (size_t i = 0; i < texts.size(); i++)
        if (texts[i] == text) return (int)i;
    return -1;
}

bool visible(HWND page, int id)
{
    return IsWindowVisible(GetDlgItem(page, id)) != 0;
}

// Volumes in each journal state, each on a file of its own (the backend tells volumes apart by
// their image file): A under two paths with an active journal, B without one, H with its journal
// being deleted, G whose journal cannot be asked, C that this process may not open, D configured
// and offline.
class OptionsVolumes : public OptionsPagesTest {
protected:
    void SetUp() override
    {
        OptionsPagesTest::SetUp();
        add('a', "paths=R:;Q:\tlabel=Data");
        add('b', "paths=S:\tlabel=Bee");
        add('c', "paths=V:\tlabel=Sea\tdeny");
        add('d', "paths=W:\toffline");
        add('g', "paths=U:\tlabel=Gee");
        add('h', "paths=T:\tlabel=Aitch");
        ASSERT_TRUE(os_volume_image_journal_activate(journal('a').c_str()));
        HANDLE a = os_volume_open(guid('a').c_str(), GENERIC_READ, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, a);
        ASSERT_TRUE(os_usn_journal_create(a, 33554944, 4194304));
        CloseHandle(a);
        ASSERT_TRUE(os_volume_image_journal_activate(journal('h').c_str()));
        ASSERT_TRUE(os_volume_image_journal_begin_deletion(journal('h').c_str()));
        ASSERT_TRUE(os_volume_image_journal_fail_next(journal('g').c_str(), FSCTL_QUERY_USN_JOURNAL, 100,
                                                      ERROR_INVALID_PARAMETER));
        config_ntfs_volume_set(guid('d').c_str(), "W:", "", 1, 0, "", 1);
    }
    void TearDown() override
    {
        config_ntfs_volume_list_free();
        OptionsPagesTest::TearDown();
    }

    static std::string guid(char n) { return volume_table_guid(n); }
    std::string journal(char n) const { return stems_.at(n) + ".journal"; }
    void add(char n, const std::string &fields)
    {
        stems_[n] = table_.files.file("volume" + std::to_string(table_count_++));
        ASSERT_TRUE(write_file(stems_[n] + ".img", ""));
        ASSERT_TRUE(table_.add(guid(n) + "\t" + stems_[n] + ".img\t" + stems_[n] + ".journal\t" + fields));
    }
    options_volume_entry *entry(const std::string &path) const
    {
        for (options_volume_entry *e = current_options()->ntfs_volume_first; e; e = e->next)
            if (path == e->path) return e;
        return nullptr;
    }
    // Selects the list item shown for a path, as a click does.
    static void select(DialogDriver &driver, const std::string &text)
    {
        driver.run([text](HWND) {
            HWND page = options_page(OPTIONS_PAGE_NTFS);
            int item = find_item(page, text);
            ASSERT_GE(item, 0) << text;
            SendDlgItemMessageW(page, list_id, LB_SETCURSEL, (WPARAM)item, 0);
            SendMessageW(page, WM_COMMAND, MAKEWPARAM(list_id, LBN_SELCHANGE),
                         (LPARAM)GetDlgItem(page, list_id));
        });
    }

    VolumeTable table_;
    std::map<char, std::string> stems_;
    int table_count_ = 0;
    // No service listens: the denied volume's detour through it gives up at once.
    ScopedValue<DWORD> connect_window_{_service_client_connect_window_ms, 0};
    ScopedValue<int8_t> removable_{auto_include_removable_volumes, 0};
    ScopedValue<int8_t> keep_offline_{auto_remove_offline_ntfs_volumes, 0};
};

}  // namespace

TEST_F(OptionsVolumes, EachJournalStateShowsItsValuesAndRules)
{
    struct Case {
        const char *item;
        int journal;  // -1: the journal box disabled
        const char *max, *delta;
        bool sizes_enabled, denied;
    };
    const Case cases[] = {
        {"Data (Q:)", BST_CHECKED, "32769", "4096", true, false},
        {"Bee (S:)", BST_UNCHECKED, "32768", "4096", false, false},
        {"Aitch (T:)", BST_UNCHECKED, "32768", "4096", false, false},
        {"Gee (U:)", -1, "32768", "4096", false, false},
        {"Sea (V:)", -1, "", "", false, true},
    };
    DialogDriver driver;
    driver.run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_NTFS);
        const std::vector<std::string> expected = {"Data (Q:)", "Data (R:)", "Bee (S:)",         "Aitch (T:)",
                                                   "Gee (U:)",  "Sea (V:)",  "Offline Disk (W:)"};
        EXPECT_EQ(expected, list_texts(page));
        // The last fixed volume is the one selected at first.
        EXPECT_EQ(5, list_selection(page, list_id));
    });
    for (const Case &c : cases) {
        select(driver, c.item);
        driver.run([c](HWND) {
            SCOPED_TRACE(c.item);
            HWND page = options_page(OPTIONS_PAGE_NTFS);
            EXPECT_EQ(c.journal >= 0, DialogDriver::enabled(page, journal_id));
            if (c.journal >= 0) {
                EXPECT_EQ(c.journal, DialogDriver::checked(page, journal_id));
            }
            EXPECT_EQ(c.denied, visible(page, denied_id));
            EXPECT_EQ(!c.denied, visible(page, max_id));
            if (!c.denied) {
                EXPECT_EQ(c.max, DialogDriver::text(page, max_id));
                EXPECT_EQ(c.delta, DialogDriver::text(page, delta_id));
                EXPECT_EQ(c.sizes_enabled, DialogDriver::enabled(page, max_id));
                EXPECT_EQ(c.sizes_enabled, DialogDriver::enabled(page, delta_id));
            }
        });
    }
    driver.cancel();
    open(OPTIONS_PAGE_NTFS, driver);
}

TEST_F(OptionsVolumes, JournalBoxRulesAndASizeEditReachTheVolumesOtherPath)
{
    DialogDriver driver;
    select(driver, "Data (Q:)");
    // Unchecking the journal clears the two boxes that need it.
    driver.click(include_id).click(include_id);
    driver.run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_NTFS);
        CheckDlgButton(page, monitor_id, BST_CHECKED);
        CheckDlgButton(page, recent_id, BST_CHECKED);
    });
    driver.click(journal_id).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_NTFS);
        EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(page, journal_id));
        EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(page, monitor_id));
        EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(page, recent_id));
    });
    driver.click(journal_id);
    // A journal that cannot be asked stays unchecked when monitoring is asked for.
    select(driver, "Gee (U:)");
    driver.run([](HWND) { CheckDlgButton(options_page(OPTIONS_PAGE_NTFS), include_id, BST_CHECKED); });
    driver.click(monitor_id).run([](HWND) {
        EXPECT_EQ(BST_UNCHECKED, DialogDriver::checked(options_page(OPTIONS_PAGE_NTFS), journal_id));
    });
    // The shown 32769 KB is more than the journal's 33554944 bytes: typing it is a change, and the
    // volume's other path shares its journal without a change of its own.
    select(driver, "Data (Q:)");
    driver.set_text(max_id, "32769").run([this](HWND) {
        options_volume_entry *q = entry("Q:"), *r = entry("R:");
        ASSERT_TRUE(q && r);
        EXPECT_EQ(1, q->journal_change_pending);
        EXPECT_EQ(32769 * kb, q->journal_max_size);
        EXPECT_EQ(0, r->journal_change_pending);
        EXPECT_EQ(32769 * kb, r->journal_max_size);
        EXPECT_EQ(1, r->journal_enabled);
    });
    driver.cancel();
    open(OPTIONS_PAGE_NTFS, driver);
}

TEST_F(OptionsVolumes, RemoveTakesOnlyAbsentVolumesAndRefreshKeepsEdits)
{
    DialogDriver driver;
    select(driver, "Data (Q:)");
    driver.click(remove_id).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_NTFS);
        EXPECT_FALSE(DialogDriver::enabled(page, remove_id));
        EXPECT_EQ(7, list_count(page, list_id));
    });
    driver.set_text(include_only_id, "\\Users");
    // A volume that arrives is listed by F5, and the unsaved edit stays.
    driver.run([this](HWND) {
        add('e', "paths=P:\tlabel=New");
        _options_ntfs_refresh(current_options());
        HWND page = options_page(OPTIONS_PAGE_NTFS);
        EXPECT_EQ((std::vector<std::string>{"New (P:)", "Data (Q:)", "Data (R:)", "Bee (S:)", "Aitch (T:)",
                                            "Gee (U:)", "Sea (V:)", "Offline Disk (W:)"}),
                  list_texts(page));
        EXPECT_EQ("Data (Q:)", list_item_text(page, list_id, list_selection(page, list_id)));
        ASSERT_NE(nullptr, entry("Q:"));
        EXPECT_STREQ("\\Users", entry("Q:")->include_only);
    });
    select(driver, "Offline Disk (W:)");
    driver.run([](HWND) { EXPECT_TRUE(DialogDriver::enabled(options_page(OPTIONS_PAGE_NTFS), remove_id)); });
    driver.click(remove_id).run(
        [](HWND) { EXPECT_EQ(7, list_count(options_page(OPTIONS_PAGE_NTFS), list_id)); });
    driver.ok();
    open(OPTIONS_PAGE_NTFS, driver);
    EXPECT_TRUE(ini_has("ntfs_volume_paths=\"P:\",\"Q:\",\"R:\",\"S:\",\"T:\",\"U:\",\"V:\""));
    std::vector<std::string> guids;
    for (config_volume *v = config_ntfs_volume_head; v; v = v->next) guids.push_back(v->guid);
    EXPECT_EQ((std::vector<std::string>{guid('e'), guid('a'), guid('a'), guid('b'), guid('h'), guid('g'),
                                        guid('c')}),
              guids);
}

// Elevated, Apply changes the journals in the process; a create that fails shows its box and
// fails the run.
TEST_F(OptionsVolumes, ElevatedApplyChangesTheJournalsHere)
{
    DialogDriver driver;
    select(driver, "Data (Q:)");
    driver.set_text(max_id, "65536");
    select(driver, "Bee (S:)");
    driver.run([](HWND) { CheckDlgButton(options_page(OPTIONS_PAGE_NTFS), include_id, BST_CHECKED); });
    driver.click(journal_id);
    driver.ok();
    open(OPTIONS_PAGE_NTFS, driver);
    os_volume_image_journal_info a = journal_info(journal('a')), b = journal_info(journal('b'));
    EXPECT_EQ(os_volume_image_journal_state::active, a.state);
    EXPECT_EQ(65536 * kb, a.maximum_size);
    EXPECT_EQ(4194304u, a.allocation_delta);
    EXPECT_EQ(os_volume_image_journal_state::active, b.state);
    EXPECT_EQ(33554432u, b.maximum_size);
    EXPECT_EQ(4194304u, b.allocation_delta);

    ASSERT_TRUE(os_volume_image_journal_fail_next(journal('b').c_str(), FSCTL_CREATE_USN_JOURNAL, 1,
                                                  ERROR_INVALID_FUNCTION));
    MessageBoxRecorder boxes;
    DialogDriver again;
    select(again, "Bee (S:)");
    again.set_text(delta_id, "8192").click(OPTIONS_ID_APPLY).run([](HWND) {
        EXPECT_EQ(0, _options_apply_last_run()->result);
        EXPECT_TRUE(options_apply_enabled());
    });
    again.cancel();
    open(OPTIONS_PAGE_NTFS, again);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Unable to create USN Journal on " + guid('b'), boxes.boxes()[0].text);
}

// Not elevated, the journal change rides on the elevated start; when the user declines it, the
// change stays pending and the next Apply carries it again.
TEST_F(OptionsVolumes, ADeclinedElevationKeepsTheJournalChangeForTheNextApply)
{
    EntryOverride<decltype(os_IsUserAnAdmin)> admin(os_IsUserAnAdmin, not_admin);
    ShellExecRecorder starts;
    starts.fail(ERROR_CANCELLED).succeed();
    const std::string option = " -create-usn-journal \"" + guid('a') + "\" 67108864 4194304";
    DialogDriver driver;
    select(driver, "Data (Q:)");
    driver.set_text(max_id, "65536").click(OPTIONS_ID_APPLY).run([this](HWND) {
        EXPECT_EQ(0, _options_apply_last_run()->result);
        EXPECT_TRUE(options_apply_enabled());
        EXPECT_EQ(1, entry("Q:")->journal_change_pending);
    });
    driver.click(OPTIONS_ID_APPLY).run([this](HWND) { EXPECT_EQ(0, entry("Q:")->journal_change_pending); });
    driver.cancel();
    open(OPTIONS_PAGE_NTFS, driver);
    ASSERT_EQ(2u, starts.calls().size());
    for (const RecordedExecute &call : starts.calls()) {
        EXPECT_EQ("runas", call.verb);
        EXPECT_NE(std::string::npos, call.parameters.find(option)) << call.parameters;
    }
    // The journal itself is the elevated start's to change.
    EXPECT_EQ(33554944u, journal_info(journal('a')).maximum_size);
}

// The ReFS page is the same page over the ReFS list: a folder volume is listed, its journal is
// asked through the ReFS model, and Apply writes the ReFS lists.
TEST_F(OptionsVolumes, TheRefsPageListsAFolderVolumeAndWritesItsOwnLists)
{
    TempDir host;
    FolderVolume f(host.path());
    ASSERT_TRUE(f.registered);
    const std::string guid_f = guid('f');
    ASSERT_TRUE(table_.add(guid_f + "\t" + f.boot + "\t" + f.journal + "\tfolder=" + host.path() +
                           "\tfs=ReFS\tpaths=F:\tlabel=Folder"));
    ASSERT_TRUE(os_volume_image_journal_activate(f.journal.c_str()));
    DialogDriver driver;
    driver.run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_REFS);
        constexpr int refs = 20;
        EXPECT_EQ(1, (int)SendDlgItemMessageW(page, list_id + refs, LB_GETCOUNT, 0, 0));
        EXPECT_EQ("Folder (F:)", list_item_text(page, list_id + refs, 0));
        EXPECT_EQ(0, list_selection(page, list_id + refs));
        EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, journal_id + refs));
        EXPECT_TRUE(DialogDriver::enabled(page, max_id + refs));
    });
    // An edit, so that OK applies.
    driver.set_text(include_only_id + 20, "\\Data").ok();
    open(OPTIONS_PAGE_REFS, driver);
    EXPECT_TRUE(ini_has("refs_volume_paths=\"F:\""));
    EXPECT_TRUE(ini_has("refs_volume_include_onlys=\"\\\\Data\""));
    ASSERT_NE(nullptr, config_refs_volume_head);
    EXPECT_EQ(guid_f, config_refs_volume_head->guid);
    config_refs_volume_list_free();
    // The apply handed F: to the database, whose work on it may still hold a handle in the host folder.
    end_database();
}

}  // namespace options_volumes_test

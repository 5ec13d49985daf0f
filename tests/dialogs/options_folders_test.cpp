// The Folders and File Lists pages of the Options dialog: what each folder entry shows and which
// controls it enables, Add through the folder browser and the open dialog, the rescanning mark, and
// the lists and numbers Apply stores.
#include <memory>
#include <string>
#include <vector>

#include "services/config_lists.h"
#include "db/db_internal.h"
#include "index/db_folder_update.h"
#include "index/db_rebuild.h"
#include "options_pages_test_util.h"
#include "support/common_dialog_recorder.h"
#include "support/db_test_util.h"
#include "support/hidden_window.h"
#include "support/message_box_recorder.h"
#include "support/program_copy.h"
#include "support/rebuild_test_support.h"

namespace options_folders_test {

namespace {

// The radios at_time_id, every_id and never_id pick the schedule. The day and hour boxes belong to
// the first, the interval and its unit to the second.
constexpr int folders_list = 1213, folders_add = 1214, rescan_now_id = 1215, folders_remove = 1217,
              monitor_id = 1219, buffer_id = 1221, full_id = 1223, at_time_id = 1224, every_id = 1225,
              never_id = 1226, unit_id = 1227, interval_id = 1228, day_id = 1230, hour_id = 1231;
constexpr int lists_list = 1207, lists_add = 1208, lists_remove = 1209, lists_monitor = 1211;

// One row of folder settings, with the fields in the order config_folder_add takes them. The
// buffer is in bytes, though the page shows units of 1024. A type of 2 means at a set time, 1
// means every interval and 0 means never.
struct Folder {
    std::string path;
    int monitor, buffer, full, type, day, at, interval, interval_type;
};

// Replaces the global list with these rows. It has to run before the dialog opens, since the page
// is filled from the settings.
void set_folders(const std::vector<Folder> &folders)
{
    config_folder_list_free(&config_folder_head, &config_folder_tail);
    for (const Folder &f : folders)
        config_folder_add(&config_folder_head, &config_folder_tail, f.path.c_str(), f.monitor, f.buffer,
                          f.full, f.type, f.day, f.at, f.interval, f.interval_type);
}

// Collects the item texts in display order, so a comparison covers both the content and the
// sorting.
std::vector<std::string> texts(HWND page, int id)
{
    std::vector<std::string> out;
    for (int i = 0; i < list_count(page, id); i++) out.push_back(list_item_text(page, id, i));
    return out;
}

// LB_SETCURSEL does not notify the parent, so the LBN_SELCHANGE that a user's click would cause is
// sent by hand. Without it the page would not be told to show the newly selected item.
void select_item(HWND page, int id, int item)
{
    SendDlgItemMessageW(page, id, LB_SETCURSEL, (WPARAM)item, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), (LPARAM)GetDlgItem(page, id));
}

class OptionsFolders : public OptionsPagesTest {
protected:
    void SetUp() override
    {
        OptionsPagesTest::SetUp();
        // The folders are really created on disk, so the paths that the tests list or choose
        // exist.
        for (const char *name : {"alpha", "beta", "gamma", "delta"}) {
            std::string path = dir_.path() + "\\" + name;
            CreateDirectoryW(to_wide(path).c_str(), nullptr);
        }
    }
    void TearDown() override
    {
        // Both lists are global to the process and would carry over into the next test if they
        // were not freed here.
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        config_file_list_free(&config_file_list_head, &config_file_list_tail);
        OptionsPagesTest::TearDown();
    }
    std::string folder(const char *name) const { return dir_.path() + "\\" + name; }
};

}  // namespace

TEST_F(OptionsFolders, EachEntryShowsItsValuesAndEnablesItsControls)
{
    struct Case {
        Folder entry;
        const char *buffer;
        int radio;  // 0: none checked
        int day, hour;
        const char *interval;
        bool buffer_enabled, interval_enabled, day_enabled;
    };
    // Odd stored values are shown as usable ones. A buffer of 0 shows as 64, 131072 as 131072 /
    // 1024 = 128, and 1000, less than one unit, as 1. Day 9 falls back to 0, and hour 30 to 3
    // rather than wrapping to 6. The unknown type 7 checks no radio and leaves both schedule
    // groups disabled. Only the second row has monitoring off, and only there is the buffer
    // disabled.
    const Case cases[] = {
        {{"C:\\a", 1, 0, 0, 2, 9, 5, 6, 1}, "64", at_time_id, 0, 5, "6", true, false, true},
        {{"C:\\b", 0, 131072, 1, 1, 3, 30, 12, 0}, "128", every_id, 3, 3, "12", false, true, false},
        {{"C:\\c", 1, 1000, 0, 0, 0, 0, 1, 1}, "1", never_id, 0, 0, "1", true, false, false},
        {{"C:\\d", 1, 65536, 0, 7, 1, 2, 3, 1}, "64", 0, 1, 2, "3", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.path);
        set_folders({c.entry});
        DialogDriver driver;
        driver.run([&c](HWND) {
            HWND page = options_page(OPTIONS_PAGE_FOLDERS);
            // The only folder is selected as soon as the page opens, so its values are there
            // without a click.
            EXPECT_EQ(0, list_selection(page, folders_list));
            EXPECT_EQ(c.buffer, DialogDriver::text(page, buffer_id));
            // Comparing each radio with the expected id also proves that the other two are clear.
            // An expected 0 matches none of them.
            for (int radio : {at_time_id, every_id, never_id})
                EXPECT_EQ(radio == c.radio ? BST_CHECKED : BST_UNCHECKED, DialogDriver::checked(page, radio));
            EXPECT_EQ(c.day, DialogDriver::combo_selection(page, day_id));
            EXPECT_EQ(c.hour, DialogDriver::combo_selection(page, hour_id));
            EXPECT_EQ(c.interval, DialogDriver::text(page, interval_id));
            // The controls are enabled in pairs: buffer with full, interval with unit, day with
            // hour. Each flag of the case is therefore checked on two controls.
            EXPECT_EQ(c.buffer_enabled, DialogDriver::enabled(page, buffer_id));
            EXPECT_EQ(c.buffer_enabled, DialogDriver::enabled(page, full_id));
            EXPECT_EQ(c.interval_enabled, DialogDriver::enabled(page, interval_id));
            EXPECT_EQ(c.interval_enabled, DialogDriver::enabled(page, unit_id));
            EXPECT_EQ(c.day_enabled, DialogDriver::enabled(page, day_id));
            EXPECT_EQ(c.day_enabled, DialogDriver::enabled(page, hour_id));
        });
        // Cancel closes the dialog without applying, so a case only tests what is displayed.
        driver.cancel();
        open(OPTIONS_PAGE_FOLDERS, driver);
    }
    // Without folders nothing of the group can be used.
    set_folders({});
    DialogDriver driver;
    driver.run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        for (int id : {folders_remove, monitor_id, at_time_id, every_id, never_id, buffer_id, day_id})
            EXPECT_FALSE(DialogDriver::enabled(page, id)) << id;
    });
    driver.cancel();
    open(OPTIONS_PAGE_FOLDERS, driver);
}

TEST_F(OptionsFolders, AddSelectsAListedFolderOrAddsOneWithTheDefaults)
{
    // Beta is listed with values unlike the defaults, so an Add that selects it can be told from
    // one that adds a new folder.
    set_folders({{folder("beta"), 0, 0, 0, 0, 0, 0, 1, 1}});
    CommonDialogRecorder dialogs;
    // The recorder hands out its answers in order: the first Add gets beta, which is already
    // listed, and the second gets alpha, which is new.
    dialogs.choose_path(folder("beta")).choose_path(folder("alpha"));
    DialogDriver driver;
    // Choosing a listed folder must not add a second entry; the existing one is selected instead.
    driver.click(folders_add).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        EXPECT_EQ(1, list_count(page, folders_list));
        EXPECT_EQ(0, list_selection(page, folders_list));
    });
    // Alpha is sorted in ahead of beta and becomes the selection, so the controls now show the
    // defaults of a new folder: monitored, 64, at a set time, day 0, hour 3, interval 6.
    driver.click(folders_add).run([this](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        EXPECT_EQ((std::vector<std::string>{folder("alpha"), folder("beta")}), texts(page, folders_list));
        EXPECT_EQ(0, list_selection(page, folders_list));
        EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, monitor_id));
        EXPECT_EQ("64", DialogDriver::text(page, buffer_id));
        EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, at_time_id));
        EXPECT_EQ(0, DialogDriver::combo_selection(page, day_id));
        EXPECT_EQ(3, DialogDriver::combo_selection(page, hour_id));
        EXPECT_EQ("6", DialogDriver::text(page, interval_id));
        EXPECT_EQ(1, DialogDriver::combo_selection(page, unit_id));
    });
    // Another schedule keeps the day and the hour for when the user comes back to it.
    driver.select_combo(day_id, 4).select_combo(hour_id, 22).click(every_id).click(at_time_id);
    // The clicks before this step went to the interval schedule and back, so these values must
    // have survived while their boxes were disabled.
    driver.run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        EXPECT_EQ(4, DialogDriver::combo_selection(page, day_id));
        EXPECT_EQ(22, DialogDriver::combo_selection(page, hour_id));
    });
    driver.ok();
    open(OPTIONS_PAGE_FOLDERS, driver);
    ASSERT_EQ(2u, dialogs.calls().size());
    EXPECT_EQ("Select folder", dialogs.calls()[0].title);
    ASSERT_NE(nullptr, config_folder_head);
    // Alpha sorts first, so the head of the stored list is the folder that was added.
    const config_folder *a = config_folder_head;
    EXPECT_EQ(folder("alpha"), a->path);
    // The 64 shown on the page is stored as 64 * 1024 = 65536 bytes.
    EXPECT_EQ(65536, a->buffer_size);
    EXPECT_EQ(2, a->update_type);
    EXPECT_EQ(4, a->update_day);
    EXPECT_EQ(22, a->update_at);
    // The interval is stored even though the chosen schedule does not use it.
    EXPECT_EQ(6, a->update_interval);
    EXPECT_TRUE(ini_has("folders=" + ini_list_item(folder("alpha")) + "," + ini_list_item(folder("beta"))));
    // The ini holds one value for each folder, in the order of the folders key: 4 for alpha, 0 for
    // the untouched beta.
    EXPECT_TRUE(ini_has("folder_update_days=4,0"));
}

// Numbers too large for the int settings saturate instead of wrapping into negative ones.
TEST_F(OptionsFolders, LargeTypedNumbersSaturate)
{
    set_folders({{folder("alpha"), 1, 65536, 0, 1, 0, 0, 6, 1}});
    DialogDriver driver;
    // 3000000 * 1024 is 3072000000, beyond an int. The interval typed is just one more than the
    // largest int, 2147483647.
    driver.set_text(buffer_id, "3000000").set_text(interval_id, "2147483648").ok();
    open(OPTIONS_PAGE_FOLDERS, driver);
    ASSERT_NE(nullptr, config_folder_head);
    // The buffer stays a whole number of units: 2097151 * 1024 = 2147482624, the largest such
    // multiple an int can hold. The interval has no factor, so it stops at the int maximum itself.
    EXPECT_EQ(2147482624, config_folder_head->buffer_size);
    EXPECT_EQ(2147483647, config_folder_head->update_interval);
}

TEST_F(OptionsFolders, RemoveKeepsThePlaceAndTheRescanningMarkFollowsTheDatabase)
{
    // Three folders, so that the one removed has a neighbour on each side.
    set_folders({{folder("alpha"), 1, 0, 0, 0, 0, 0, 1, 1},
                 {folder("beta"), 1, 0, 0, 0, 0, 0, 1, 1},
                 {folder("gamma"), 1, 0, 0, 0, 0, 0, 1, 1}});
    DialogDriver driver;
    driver.run([this](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        // The middle item is selected first, because the refreshes below rewrite its text and must
        // not lose the selection.
        select_item(page, folders_list, 1);
        // The mark comes from the database: the status names the folder being rescanned, and the
        // refresh then adds the suffix to the matching item. The status alone does not change the
        // list.
        _db_set_folder_update_status(db_, folder("beta").c_str());
        options_refresh_folders_page_all();
        EXPECT_EQ(folder("beta") + " [Rescanning]", list_item_text(page, folders_list, 1));
        EXPECT_EQ(1, list_selection(page, folders_list));
        _db_set_folder_update_status(db_, "");
        options_refresh_folders_page_all();
        EXPECT_EQ(folder("beta"), list_item_text(page, folders_list, 1));
        EXPECT_EQ(1, list_selection(page, folders_list));
    });
    // Once beta is gone, gamma moves up to index 1 and is selected, so the selection stays at the
    // same place in the list.
    driver.click(folders_remove).run([this](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FOLDERS);
        EXPECT_EQ((std::vector<std::string>{folder("alpha"), folder("gamma")}), texts(page, folders_list));
        EXPECT_EQ(1, list_selection(page, folders_list));
    });
    driver.ok();
    open(OPTIONS_PAGE_FOLDERS, driver);
    EXPECT_TRUE(ini_has("folders=" + ini_list_item(folder("alpha")) + "," + ini_list_item(folder("gamma"))));
}

TEST_F(OptionsFolders, FileListsAddSeveralOrSelectAListedOne)
{
    std::string listed = folder("alpha") + "\\one.cfl";
    // The list starts with one.cfl, unmonitored, so the first Add brings a duplicate and the later
    // click on the monitor box turns it on.
    config_file_list_add(&config_file_list_head, &config_file_list_tail, listed.c_str(), 0);
    CommonDialogRecorder dialogs;
    // The first answer holds three files in one folder, the second a single path that is already
    // listed. Add treats the two cases differently.
    dialogs.choose_files(folder("alpha"), {"one.cfl", "two.cfl", "three.cfl"}).choose_path(listed);
    DialogDriver driver;
    driver.click(lists_add).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FILE_LISTS);
        // Several at once are appended as chosen, even one already listed.
        EXPECT_EQ(4, list_count(page, lists_list));
    });
    // A single listed file is only selected, so the count stays at four. The text is compared
    // instead of the index because two items now carry this path.
    driver.click(lists_add).run([listed](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FILE_LISTS);
        EXPECT_EQ(4, list_count(page, lists_list));
        EXPECT_EQ(listed, list_item_text(page, lists_list, list_selection(page, lists_list)));
    });
    driver.click(lists_monitor).run([](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FILE_LISTS);
        EXPECT_EQ(BST_CHECKED, DialogDriver::checked(page, lists_monitor));
        // Item 3 is the last of the four. Moving there before Remove keeps the entry that was just
        // set to monitored.
        select_item(page, lists_list, 3);
    });
    driver.click(lists_remove).run([](HWND) {
        EXPECT_EQ(3, list_count(options_page(OPTIONS_PAGE_FILE_LISTS), lists_list));
    });
    driver.ok();
    open(OPTIONS_PAGE_FILE_LISTS, driver);
    ASSERT_EQ(2u, dialogs.calls().size());
    // Without this flag the open dialog could not return several files at once.
    EXPECT_NE(0u, dialogs.calls()[0].flags & OFN_ALLOWMULTISELECT);
    EXPECT_EQ("Select Corvenlake File List", dialogs.calls()[0].title);
    std::vector<std::string> stored;
    int monitored = 0;
    for (config_file_list *e = config_file_list_head; e; e = e->next) {
        stored.push_back(e->path);
        // Counts the entries that have the listed path and are monitored. Two entries share that
        // path, so the check below asks for at least one and does not depend on which of them was
        // selected.
        monitored += e->path == listed && e->monitor_changes;
    }
    // One entry at the start plus three added minus one removed leaves three.
    EXPECT_EQ(3u, stored.size());
    EXPECT_GE(monitored, 1);
}

TEST_F(OptionsFolders, AFileListNamedAsADeviceIsRefusedAndTold)
{
    // The open dialog lets such a name through: Windows answers that the device exists.
    std::string kept = folder("alpha") + "\\kept.cfl";
    CommonDialogRecorder dialogs;
    // Refusal does not depend on the case of the name, and COM1.list.cfl shows that the part
    // before the first dot counts. The good name between the two bad ones must still be added.
    dialogs.choose_files(folder("alpha"), {"nul.cfl", "kept.cfl", "COM1.list.cfl"})
        .choose_path(folder("beta") + "\\aux.cfl");
    // The recorder answers the message boxes, which would otherwise wait for a user in the middle
    // of the steps.
    MessageBoxRecorder boxes;
    DialogDriver driver;
    driver.click(lists_add).click(lists_add).run([kept](HWND) {
        HWND page = options_page(OPTIONS_PAGE_FILE_LISTS);
        EXPECT_EQ(std::vector<std::string>{kept}, texts(page, lists_list));
    });
    driver.ok();
    open(OPTIONS_PAGE_FILE_LISTS, driver);
    // Each Add reports once, however many names it refused: the first box covers two files, the
    // second box one.
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ("Corvenlake", boxes.boxes()[0].caption);
    // The masks keep only the button and icon bits, so other flags of the box do not affect the
    // comparison.
    EXPECT_EQ(UINT(MB_OK | MB_ICONERROR), boxes.boxes()[0].flags & (MB_TYPEMASK | MB_ICONMASK));
    EXPECT_EQ("Windows keeps these names for devices, so no file list can take them:\n\n" + folder("alpha") +
                  "\\nul.cfl\n" + folder("alpha") + "\\COM1.list.cfl\n\nThey were not added.",
              boxes.boxes()[0].text);
    EXPECT_NE(std::string::npos, boxes.boxes()[1].text.find("\n\n" + folder("beta") + "\\aux.cfl\n\n"));
    // The head has no successor, so nothing but the good file reached the settings.
    ASSERT_NE(nullptr, config_file_list_head);
    EXPECT_EQ(kept, config_file_list_head->path);
    EXPECT_EQ(nullptr, config_file_list_head->next);
}

namespace {

// A folder index of one real folder, built before the dialog opens and made the program's
// database, so that Apply reaches the engine as it does in the program.
class OptionsFoldersEngine : public OptionsDialogTest {
protected:
    // The order matters: the folder must be in the settings before db_rebuild reads them, the
    // build must be idle before the database becomes the program's, and late.txt must be written
    // only after that.
    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        ui_thread_init();
        make_folder(top_);
        make_folder(other_);
        ASSERT_TRUE(write_file(top_ + "\\a.txt", "a"));
        ASSERT_TRUE(write_file(other_ + "\\b.txt", "b"));
        // The folder starts unmonitored, on the interval schedule with an interval of 6. The tests
        // below change these two settings.
        config_folder_add(&config_folder_head, &config_folder_tail, top_.c_str(), 0, 65536, 0, 1, 0, 3, 6, 1);
        db_ = _db_new(nullptr);
        window_ = std::make_unique<scoped_hidden_window>(db_);
        ASSERT_TRUE(db_rebuild(db_, 0));
        ASSERT_TRUE(pump_until_idle(db_));
        _app_set_db(db_);
        // Made after the build and never reported (no watch): only a rescan or rebuild finds it.
        ASSERT_TRUE(write_file(top_ + "\\late.txt", "late"));
    }
    // Undoes the set-up in reverse. The program lets go of the database before it is destroyed,
    // and the window made for it is released afterwards. The null check covers a SetUp that
    // stopped before creating the database.
    void TearDown() override
    {
        _app_set_db(nullptr);
        if (db_) db_destroy(db_);
        window_.reset();
        OptionsDialogTest::TearDown();
    }

    RebuildSettings settings_;
    // The paths are built from dir_, which belongs to the base class and is therefore constructed
    // before these members.
    std::string top_ = dir_.path() + "\\top", other_ = dir_.path() + "\\other";
    struct db *db_ = nullptr;
    std::unique_ptr<scoped_hidden_window> window_;
};

}  // namespace

// A new schedule or monitor flag reaches the folder's index in place, a schedule without a rescan;
// an added folder is indexed, and the folder indexed before keeps its records.
TEST_F(OptionsFoldersEngine, ApplyReschedulesOrRebuildsAsTheChangeNeeds)
{
    // Kept as the identity of the index: the same pointer after an apply means it was updated in
    // place, not replaced.
    db_index *before = db_->index_first;
    ASSERT_NE(nullptr, before);
    DialogDriver reschedule;
    reschedule.set_text(interval_id, "12").ok();
    open(OPTIONS_PAGE_FOLDERS, reschedule);
    ASSERT_TRUE(pump_until_idle(db_));
    // The cast is not checked at run time. It relies on the first index being the folder index
    // that SetUp built.
    auto *folder = static_cast<db_index_folder *>(db_->index_first);
    EXPECT_EQ(before, db_->index_first);
    EXPECT_EQ(12, config_folder_head->update_interval);
    // The expected values come from the engine's own conversion of the stored settings, so this
    // checks that the new schedule arrived, not how it is encoded.
    EXPECT_EQ(_db_folder_schedule_type(config_folder_head), folder->schedule_type);
    EXPECT_EQ(_db_folder_schedule_value(config_folder_head), folder->schedule_value);
    // The file written after the build is still unknown, which shows that a new schedule alone
    // starts no rescan.
    EXPECT_EQ(nullptr, find_record(db_, top_ + "\\late.txt", false));

    // The watch this turns on walks the folder once it is armed, as every new watch does, and may
    // find late.txt by then: only the index's own flag is looked at.
    DialogDriver watch;
    watch.click(monitor_id).ok();
    open(OPTIONS_PAGE_FOLDERS, watch);
    ASSERT_TRUE(pump_until_idle(db_));
    // This also shows that the folder pointer taken after the first apply still refers to the
    // current index.
    EXPECT_EQ(before, db_->index_first);
    EXPECT_EQ(1, folder->monitor);

    CommonDialogRecorder dialogs;
    dialogs.choose_path(other_);
    DialogDriver add;
    add.click(folders_add).ok();
    open(OPTIONS_PAGE_FOLDERS, add);
    ASSERT_TRUE(pump_until_idle(db_));
    // Records are looked up by path here instead of comparing index pointers, so the check holds
    // whether or not the index objects were replaced.
    EXPECT_NE(nullptr, find_record(db_, other_ + "\\b.txt", false));
    EXPECT_NE(nullptr, find_record(db_, top_ + "\\a.txt", false));
}

TEST_F(OptionsFoldersEngine, RescanNowFindsWhatChangedSinceTheBuild)
{
    DialogDriver driver;
    // The rescan starts with the click itself, so leaving through Cancel must not hold it back.
    driver.click(rescan_now_id).cancel();
    open(OPTIONS_PAGE_FOLDERS, driver);
    // The rescan may still be running when the dialog closes, so messages are pumped until the
    // record turns up.
    EXPECT_TRUE(pump_until([&] { return find_record(db_, top_ + "\\late.txt", false) != nullptr; }));
}

}  // namespace options_folders_test

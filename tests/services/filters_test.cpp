/*
 * Exercises the filter list through real CSV files: loading, saving, lookup and deep copying. Some
 * tests work on the global list between filter_head and filter_tail, which filter_load must fill
 * before anything is indexed or searched in it; others build local lists held by FilterList. The
 * fixture gives each test its own data folder, and its teardown undoes changes to the global list,
 * the display-name pointer and the strings, so tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/filters.h"
#include "services/lng_internal.h"
#include "data_folder.h"
#include "support/harness.h"

namespace filters_test {

namespace {

// Saved files start with exactly these bytes, and the column order gives the expected rows their
// meaning: in 0,0,0,1,0 the 1 is Diacritics.
const char *const filter_header = "Name,Case,Whole Word,Path,Diacritics,Regex,Search,Macro,Key\r\n";

// Owns a local list. Two null pointers are an empty list, and the destructor frees the nodes even
// when a failed ASSERT leaves the test early.
struct FilterList {
    search_filter *head = nullptr;
    search_filter *tail = nullptr;
    ~FilterList() { filter_list_free(&head, &tail); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (search_filter *f = head; f; f = f->next) out.push_back(f->name);
        return out;
    }
};

// The global list and the strings it reads go back to the program's state after each test.
class FiltersTest : public testing::Test {
protected:
    void TearDown() override
    {
        filter_kill();
        // FindByKeywordAndByDisplayName points this at its own text; left in place, later tests
        // would find the first filter under that name.
        filter_Corvenlake_name = saved_name_;
        _lng_test_reset();
    }

    std::vector<std::string> global_names() const
    {
        std::vector<std::string> out;
        for (search_filter *f = filter_head; f; f = f->next) out.push_back(f->name);
        return out;
    }

    DataFolder folder_;
    // Read while the fixture is constructed, before the test body can change the pointer.
    char *saved_name_ = filter_Corvenlake_name;
};

// In list order, which the tests compare as a whole: index 0 is the all-files filter, index 1 is
// AUDIO, index 7 is VIDEO.
const std::vector<std::string> builtin_names = {"Corvenlake", "AUDIO",  "COMPRESSED", "DOCUMENT",
                                                "EXECUTABLE", "FOLDER", "PICTURE",    "VIDEO"};

TEST_F(FiltersTest, WithoutAFileTheBuiltinsAreSavedTyped)
{
    filter_load();
    EXPECT_EQ(builtin_names, global_names());
    filter_save();
    std::string bytes;
    ASSERT_TRUE(read_file(folder_.file("Filters.csv"), &bytes));
    // Position 0 means that nothing precedes the header, not even a byte order mark.
    EXPECT_EQ(0u, bytes.find(std::string(filter_header) +
                             "\"Corvenlake\",0,0,0,0,0,\"\",,\r\n\"AUDIO\",0,0,0,1,0,"));
    EXPECT_NE(std::string::npos,
              bytes.find("\r\n\"EXECUTABLE\",0,0,0,1,0,\"ext:bat;cmd;exe;msi;msp;scr\",\"exe\",\r\n"
                         "\"FOLDER\",0,0,0,1,0,\"folder:\",,\r\n\"PICTURE\",0,0,0,1,0,"));
    for (const std::string &name : builtin_names) {
        size_t row = bytes.find("\"" + name + "\",");
        ASSERT_NE(std::string::npos, row) << name;
        // The offset skips the name, its two quotes and the comma, so for AUDIO it is 5 + 3 = 8.
        // The next 10 characters are the five flags, each with its comma.
        EXPECT_EQ(name == "Corvenlake" ? "0,0,0,0,0," : "0,0,0,1,0,", bytes.substr(row + name.size() + 3, 10))
            << name;
    }
    // Loaded again, the same eight come back, and no built-in is added twice.
    filter_load();
    EXPECT_EQ(builtin_names, global_names());
    EXPECT_EQ(FILTER_MATCH_DIACRITICS, filter_get(1)->flags);
    EXPECT_EQ(0u, filter_get(0)->flags);
}

// A file that was read decides the list alone; the built-ins are not filled in beside its rows.
TEST_F(FiltersTest, FileWithOnlyTheAllFilesRowKeepsOnlyIt)
{
    ASSERT_TRUE(write_file(folder_.file("Filters.csv"),
                           std::string(filter_header) + "\"Corvenlake\",0,0,0,0,0,\"\",,\r\n"));
    filter_load();
    EXPECT_EQ(std::vector<std::string>{"Corvenlake"}, global_names());
}

TEST_F(FiltersTest, AllFilesRowIsAddedToAnEmptyListAndUpdatesAnExistingOne)
{
    std::string path = folder_.scratch("two.csv");
    // The header differs from a saved one in letter case, order and number of columns, so columns
    // have to be matched by name, and fields without a column take their defaults.
    ASSERT_TRUE(
        write_file(path, "name,search,KEY,Regex\r\nCorvenlake,first,,\r\nCorvenlake,second,577,1\r\n"));
    FilterList empty;
    // Starting from an empty list, both rows are appended; the second does not update the first.
    filter_list_load(&empty.head, &empty.tail, path.c_str());
    EXPECT_EQ((std::vector<std::string>{"Corvenlake", "Corvenlake"}), empty.names());
    EXPECT_STREQ("first", empty.head->search);
    EXPECT_STREQ("second", empty.tail->search);

    FilterList list;
    filter_list_add_builtins(&list.head, &list.tail);
    // Here the all-files filter exists before the load, so both rows update it in turn. The last
    // one wins and the list keeps its eight names.
    filter_list_load(&list.head, &list.tail, path.c_str());
    EXPECT_EQ(builtin_names, list.names());
    search_filter *all_files = filter_list_find_all_files(list.head);
    ASSERT_EQ(list.head, all_files);
    EXPECT_TRUE(filter_is_all_files(all_files));
    EXPECT_STREQ("second", all_files->search);
    EXPECT_EQ(FILTER_REGEX, all_files->flags);
    // The Key column packs both values into one number: 577 is 2 * 256 + 0x41, modifiers in the
    // high byte and key in the low one.
    EXPECT_EQ(2, all_files->key_modifiers);
    EXPECT_EQ(0x41, all_files->key);
}

TEST_F(FiltersTest, FindByKeywordAndByDisplayName)
{
    filter_load();
    struct Case {
        const char *name;
        const char *found;  // null: none
    };
    // String 994 is the display name of the AUDIO filter.
    _lng_test_set_string(994, "Musik");
    // Static because the global pointer keeps referring to it until TearDown, after the locals of
    // this body are gone.
    static char everything[] = "Alles";
    filter_Corvenlake_name = everything;
    const Case cases[] = {
        {"audio", "AUDIO"},           {"Musik", "AUDIO"},     {"MUSIK", "AUDIO"},   {"Alles", "Corvenlake"},
        {"corvenlake", "Corvenlake"}, {"Picture", "PICTURE"}, {"Nothing", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        search_filter *f = filter_find(c.name);
        if (!c.found) {
            EXPECT_EQ(nullptr, f);
            continue;
        }
        ASSERT_NE(nullptr, f);
        EXPECT_STREQ(c.found, f->name);
    }
    EXPECT_STREQ("Alles", filter_get_display_name(filter_get(0)));
    EXPECT_STREQ("Musik", filter_get_display_name(filter_get(1)));
    EXPECT_EQ(7, filter_get_index(filter_get(7)));
    // The eight built-ins take indexes 0 to 7, so 8 is the first one past the end.
    EXPECT_EQ(nullptr, filter_get(8));
    FilterList own;
    search_filter *mine = filter_list_add(&own.head, &own.tail, "Mine", 0, "x", "", 0, 0);
    EXPECT_STREQ("Mine", filter_get_display_name(mine));
    // The index counts positions in the global list only; a filter of another list gets -1.
    EXPECT_EQ(-1, filter_get_index(mine));
}

TEST_F(FiltersTest, KeysAreReadAndWritten)
{
    FilterList list;
    filter_list_add(&list.head, &list.tail, "keyed", FILTER_MATCH_CASE | FILTER_MATCH_PATH, "a \"b\"", "k", 2,
                    0x41);
    filter_list_add(&list.head, &list.tail, "plain", FILTER_MATCH_WHOLE_WORD, "", "", 0, 0);
    std::string path = folder_.scratch("keys.csv");
    ASSERT_EQ(1, filter_list_save(list.head, path.c_str()));
    std::string bytes;
    ASSERT_TRUE(read_file(path, &bytes));
    // Inner quotes are doubled, an empty search is still written as a quoted pair, and an empty
    // macro and a zero key leave their fields blank.
    EXPECT_EQ(std::string(filter_header) +
                  "\"keyed\",1,0,1,0,0,\"a \"\"b\"\"\",\"k\",577\r\n\"plain\",0,1,0,0,0,\"\",,\r\n",
              bytes);
    FilterList again;
    filter_list_load(&again.head, &again.tail, path.c_str());
    ASSERT_EQ((std::vector<std::string>{"keyed", "plain"}), again.names());
    EXPECT_EQ(2, again.head->key_modifiers);
    EXPECT_EQ(0x41, again.head->key);
    EXPECT_STREQ("a \"b\"", again.head->search);
    EXPECT_EQ(FILTER_MATCH_CASE | FILTER_MATCH_PATH, again.head->flags);
    EXPECT_EQ(0, again.tail->key);

    // The deep copy outlives its source.
    FilterList copy;
    filter_list_copy(&copy.head, &copy.tail, again.head);
    // The destructor of this list frees it once more, so filter_list_free has to leave head and
    // tail as an empty list.
    filter_list_free(&again.head, &again.tail);
    EXPECT_EQ((std::vector<std::string>{"keyed", "plain"}), copy.names());
    EXPECT_STREQ("k", copy.head->macro);
}

TEST_F(FiltersTest, FailedSaveKeepsTheOldFile)
{
    const std::string old_bytes = std::string(filter_header) + "\"Corvenlake\",0,0,0,0,0,\"\",,\r\n";
    ASSERT_TRUE(write_file(folder_.file("Filters.csv"), old_bytes));
    filter_load();
    filter_list_add(&filter_head, &filter_tail, "new", 0, "", "", 0, 0);
    _os_write_fail_hook = fail_every_write;
    filter_save();
    // Cleared before the next ASSERT can leave the test, so that later tests can write again.
    _os_write_fail_hook = nullptr;
    std::string bytes;
    ASSERT_TRUE(read_file(folder_.file("Filters.csv"), &bytes));
    EXPECT_EQ(old_bytes, bytes);
}

}  // namespace

}  // namespace filters_test

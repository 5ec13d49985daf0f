// What the three user lists of the data folder (search history, bookmarks, filters) share: a file
// held open by another program at load is never replaced, a failed save leaves no temporary file,
// line breaks never split an entry, and numbers that do not fit their field are never read as
// other values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "data_folder.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace list_files_test {

namespace {

// One list as the program drives it, through its global functions.
struct ListKind {
    // Labels failures, and LineBreaksInAnEntryBecomeSpaces compares it to single out the history.
    const char *name;
    const char *file;
    std::string old_bytes;                  // a file of one entry named "old"
    std::function<void(const char *)> add;  // an entry of that text (name or search)
    // All three work on the global list. kill drops the entries in memory, so a load after it
    // shows what the file really holds.
    std::function<void()> load, save, kill;
    std::function<std::vector<std::string>()> texts;  // the texts added, in list order
};

std::vector<ListKind> list_kinds()
{
    return {
        {"search history", "Search History.csv", "Search,Search Count,Last Search Date\r\n\"old\",3,100\r\n",
         [](const char *text) { search_history_add(text); }, search_history_load, search_history_save,
         search_history_kill,
         [] {
             std::vector<std::string> out;
             // The history is read through a list of its own, which has to be initialized before
             // the call and freed after it. The texts are copied out before that.
             search_history_list list;
             search_history_list_init(&list);
             search_history_get_all(&list);
             for (int32_t i = 0; i < list.count; i++) out.push_back(list.entries[i]->text);
             search_history_list_free(&list);
             return out;
         }},
        {"bookmarks", "Bookmarks.csv",
         "Name,Case,Whole Word,Path,Diacritic,Regex,Sort,Descending,Filter,Search,Index,File List,Host,"
         "Link Type,Macro,Key,View\r\n\"old\",,,,,,,,,,,\"\",\"\",1,,,\r\n",
         [](const char *text) {
             // The text goes in as the name of the bookmark, so the tests exercise the Name column
             // here.
             bookmark_list_add(&bookmark_head, &bookmark_tail, text, 0, 0, -1, "", "", 0, "", "", 1, "", 0,
                               0);
         },
         bookmark_load, bookmark_save, bookmark_kill,
         [] {
             std::vector<std::string> out;
             for (bookmark *b = bookmark_head; b; b = b->next) out.push_back(b->name);
             return out;
         }},
        {"filters", "Filters.csv",
         "Name,Case,Whole Word,Path,Diacritics,Regex,Search,Macro,Key\r\n"
         "\"Corvenlake\",0,0,0,0,0,\"\",,\r\n\"old\",0,0,0,0,0,\"old\",,\r\n",
         [](const char *text) { filter_list_add(&filter_head, &filter_tail, "added", 0, text, "", 0, 0); },
         filter_load, filter_save, filter_kill,
         [] {
             // For filters the text is the search, and the fixed name "added" marks the entries of
             // the test. The built-ins that a load without a file brings in, and the rows of
             // old_bytes, are left out this way.
             std::vector<std::string> out;
             for (search_filter *f = filter_head; f; f = f->next)
                 if (strcmp(f->name, "added") == 0) out.push_back(f->search);
             return out;
         }},
    };
}

// Every case starts with the history on and kept, in an empty data folder of its own.
class ListFiles : public testing::Test {
protected:
    ScopedValue<int8_t> enabled_{search_history_enabled, 1};
    ScopedValue<int8_t> forever_{search_history_keep_forever, 1};
};

HANDLE hold(const std::string &path, DWORD share)
{
    // With a share mode of 0 every other open of the file fails. FILE_SHARE_READ lets others read
    // it, but not write, delete or replace it. The caller closes the handle.
    return CreateFileW(to_wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(ListFiles, AFileHeldAtLoadIsNeverReplacedUntilALoadReadsIt)
{
    for (const ListKind &k : list_kinds()) {
        SCOPED_TRACE(k.name);
        DataFolder folder;
        const std::string path = folder.file(k.file);
        ASSERT_TRUE(write_file(path, k.old_bytes));
        // Shares nothing, so the load below finds a file that exists but cannot be opened. That
        // must not be taken for a missing file, which would allow a save.
        HANDLE held = hold(path, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        k.load();
        // Released before the save, so nothing outside the program prevents a write any more. If
        // the old bytes survive, it is because the save itself held back after the failed load.
        CloseHandle(held);
        k.add("new");
        k.save();
        std::string bytes;
        ASSERT_TRUE(read_file(path, &bytes));
        EXPECT_EQ(k.old_bytes, bytes);
        EXPECT_FALSE(file_exists(path + ".tmp"));

        // A load that reads the file lets the next save write the old entries and the new one.
        k.kill();
        // The kill above also dropped the unsaved "new", which is why it is added once more.
        k.load();
        k.add("new");
        k.save();
        ASSERT_TRUE(read_file(path, &bytes));
        EXPECT_NE(std::string::npos, bytes.find("\"old\"")) << bytes;
        EXPECT_NE(std::string::npos, bytes.find("\"new\"")) << bytes;
        // Empties the global list before the folder of this round goes away and the next kind
        // starts.
        k.kill();
    }
}

TEST_F(ListFiles, AFailedMoveLeavesNoTemporaryFileAndTheNextSaveWrites)
{
    for (const ListKind &k : list_kinds()) {
        SCOPED_TRACE(k.name);
        DataFolder folder;
        const std::string path = folder.file(k.file);
        ASSERT_TRUE(write_file(path, k.old_bytes));
        // This load succeeds, so the save below really tries to write, unlike in the test above.
        k.load();
        k.add("new");
        // Held without delete sharing: the temporary file is written, the move over it fails.
        HANDLE held = hold(path, FILE_SHARE_READ);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        k.save();
        CloseHandle(held);
        std::string bytes;
        // Possible only after the handle is closed for writing, but the content is what counts: a
        // failed move must leave the old file whole.
        ASSERT_TRUE(read_file(path, &bytes));
        EXPECT_EQ(k.old_bytes, bytes);
        EXPECT_FALSE(file_exists(path + ".tmp"));
        // Nothing was added since the failed save, so that save must not have marked the list as
        // written.
        k.save();
        ASSERT_TRUE(read_file(path, &bytes));
        EXPECT_NE(std::string::npos, bytes.find("\"new\"")) << bytes;
        k.kill();
    }
}

TEST_F(ListFiles, LineBreaksInAnEntryBecomeSpaces)
{
    // The two characters of the line break become one space each, giving two spaces in one_line.
    // The quotes are there because CSV doubles them, and a faulty round trip would double them
    // again.
    const char *const text = "report\r\n2024 \"final\"";
    const std::string one_line = "report  2024 \"final\"";
    for (const ListKind &k : list_kinds()) {
        SCOPED_TRACE(k.name);
        DataFolder folder;
        const std::string path = folder.file(k.file);
        // The folder holds no file yet. The load still has to come first, as it decides whether a
        // save may write.
        k.load();
        k.add(text);
        k.save();
        std::string first, second;
        ASSERT_TRUE(read_file(path, &first));
        k.kill();
        k.load();
        // Read back from the file after a kill, so a line break that split the row would show up
        // as a second or shortened text.
        EXPECT_EQ(std::vector<std::string>{one_line}, k.texts());
        // Saved again from what was read: the same bytes, no quote doubled again.
        if (std::string(k.name) == "search history") {
            // The history also passes through get_all and set_all, a path of its own on which
            // quotes or line breaks could be changed a second time. The list is freed only after
            // set_all has used it.
            search_history_list list;
            search_history_list_init(&list);
            search_history_get_all(&list);
            search_history_set_all(&list);
            search_history_list_free(&list);
        }
        k.save();
        ASSERT_TRUE(read_file(path, &second));
        EXPECT_EQ(first, second);
        k.kill();
    }

    // A whole history set at once: texts that only line breaks told apart become one entry.
    DataFolder folder;
    search_history_load();
    search_history_list list;
    search_history_list_init(&list);
    // The line break turns into two spaces, which makes this text equal to the next one. The third
    // has a single line feed and becomes "c d", so three entries end up as two.
    search_history_add("a\r\nb");
    search_history_add("a  b");
    search_history_add("c\nd");
    search_history_get_all(&list);
    search_history_set_all(&list);
    search_history_list_free(&list);
    // Filled again without a new init, which relies on search_history_list_free leaving an empty,
    // usable list.
    search_history_get_all(&list);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < list.count; i++) texts.push_back(list.entries[i]->text);
    search_history_list_free(&list);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ((std::vector<std::string>{"a  b", "c d"}), texts);
    search_history_kill();
}

// Numbers at and past the limits of their fields in hand-made files.
TEST_F(ListFiles, NumbersThatDoNotFitAreDroppedOrTheLargest)
{
    DataFolder folder;
    {
        const std::string path = folder.file("Search History.csv");
        // 4294967295 is the largest 32-bit count and is kept. 4294967296 is one more, and the
        // count of "far" exceeds even 64 bits; both become the largest count. The date of "late"
        // is 2^64 + 1, which would wrap around to 1 but is read as 0.
        ASSERT_TRUE(write_file(path, "Search,Search Count,Last Search Date\r\n"
                                     "at,4294967295,5\r\npast,4294967296,5\r\nfar,99999999999999999999,5\r\n"
                                     "late,1,18446744073709551617\r\n"));
        search_history_load();
        search_history_list list;
        search_history_list_init(&list);
        search_history_get_all(&list);
        std::vector<std::string> rows;
        for (int32_t i = 0; i < list.count; i++)
            rows.push_back(std::string(list.entries[i]->text) + "|" + std::to_string(list.entries[i]->count) +
                           "|" + std::to_string(list.entries[i]->date));
        search_history_list_free(&list);
        search_history_kill();
        // Sorted because the order of the history is not what is tested here.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ((std::vector<std::string>{"at|4294967295|5", "far|4294967295|5", "late|1|0",
                                            "past|4294967295|5"}),
                  rows);
    }
    {
        struct Case {
            const char *fields;  // Case, Index, Link Type, Key
            // Case takes two bits: one says that the row gave a value, the other holds it. A 0
            // sets only the first, and a dropped number sets neither.
            uint32_t flags;
            uint8_t index, link_type, key_modifiers, key;
        };
        // Each field is tried at its limit, just past it and far past it. Index 2 and link type 3
        // are kept, 3 and 4 are not. Key 65535 splits into 255 and 255, while 65536 gives no key.
        // In the third row, cutting the numbers to size would yield index 2, link type 3 and key
        // 577, all of which look valid, so the defaults prove that nothing was cut. The last row
        // has negative numbers, the first of them one below the 32-bit minimum.
        const Case cases[] = {
            {"1,2,3,65535", BOOKMARK_HAS_MATCH_CASE | BOOKMARK_MATCH_CASE | BOOKMARK_HAS_INDEX, 2, 3, 255,
             255},
            {"0,3,4,65536", BOOKMARK_HAS_MATCH_CASE, 0, BOOKMARK_DEFAULT_LINK_TYPE, 0, 0},
            {"99999999999999999999,258,4294967299,4294967873", 0, 0, BOOKMARK_DEFAULT_LINK_TYPE, 0, 0},
            {"-2147483649,-1,-1,-1", 0, 0, BOOKMARK_DEFAULT_LINK_TYPE, 0, 0},
        };
        std::string csv = "Name,Case,Index,Link Type,Key\r\n";
        for (const Case &c : cases) csv += std::string("b,") + c.fields + "\r\n";
        const std::string path = folder.scratch("bookmarks.csv");
        ASSERT_TRUE(write_file(path, csv));
        bookmark *head = nullptr, *tail = nullptr;
        // Loaded into a local list, so the global bookmarks stay untouched.
        ASSERT_EQ(1, bookmark_list_load(&head, &tail, path.c_str()));
        const bookmark *b = head;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.fields);
            // Rows are paired with cases by position; a dropped row would otherwise end in a null
            // pointer here.
            ASSERT_NE(nullptr, b);
            EXPECT_EQ(c.flags, b->flags);
            EXPECT_EQ(c.index, b->index);
            EXPECT_EQ(c.link_type, b->link_type);
            EXPECT_EQ(c.key_modifiers, b->key_modifiers);
            EXPECT_EQ(c.key, b->key);
            b = b->next;
        }
        bookmark_list_free(&head, &tail);
    }
    {
        struct Case {
            const char *fields;  // Case, Key
            uint32_t flags;
            uint8_t key_modifiers, key;
        };
        // Any non-zero Case that fits turns the flag on, even 2147483647. Filters have no bit for
        // "value given", so a dropped number looks the same as 0. The last key is 2^32 + 577 and
        // would be read as modifiers 2 and key 0x41 if its upper bits were lost.
        const Case cases[] = {
            {"2147483647,65535", FILTER_MATCH_CASE, 255, 255},
            {"99999999999999999999,65536", 0, 0, 0},
            {"4294967296,4294967873", 0, 0, 0},
        };
        std::string csv = "Name,Case,Key\r\n";
        for (const Case &c : cases) csv += std::string("f,") + c.fields + "\r\n";
        const std::string path = folder.scratch("filters.csv");
        ASSERT_TRUE(write_file(path, csv));
        search_filter *head = nullptr, *tail = nullptr;
        ASSERT_EQ(1, filter_list_load(&head, &tail, path.c_str()));
        const search_filter *f = head;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.fields);
            // As with the bookmarks, this catches a list that is shorter than the table.
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(c.flags, f->flags);
            EXPECT_EQ(c.key_modifiers, f->key_modifiers);
            EXPECT_EQ(c.key, f->key);
            f = f->next;
        }
        filter_list_free(&head, &tail);
    }
}

}  // namespace

}  // namespace list_files_test

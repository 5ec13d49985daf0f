/*
 * Checks that bookmark lists survive the trip to CSV and back, and that adding, finding, copying
 * and removing keep the linked list intact. The tests with lists of their own hold them in
 * BookmarkList, which frees them, and compare both the fields of the loaded bookmarks and the
 * exact bytes of saved files. The last two tests work on the global list behind bookmark_head and
 * bookmark_tail instead. That list outlives a test, so each round there ends with bookmark_kill.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/bookmarks.h"
#include "data_folder.h"
#include "support/harness.h"

namespace bookmarks_test {

namespace {

// Saved files must begin with exactly this line, and the expected rows below count their commas
// against its order. In the row of "Only search", for example, eight empty fields stand between
// the name and "abc", one for each column from Case to Filter.
const char *const bookmark_header =
    "Name,Case,Whole Word,Path,Diacritic,Regex,Sort,Descending,Filter,Search,Index,File List,Host,Link Type,"
    "Macro,Key,View\r\n";

// A list that frees itself.
struct BookmarkList {
    bookmark *head = nullptr;
    bookmark *tail = nullptr;
    // Runs on an early return from a failed ASSERT too, so the tests need no cleanup path of their
    // own.
    ~BookmarkList() { bookmark_list_free(&head, &tail); }
    int count() const
    {
        int n = 0;
        for (bookmark *b = head; b; b = b->next) n++;
        return n;
    }
};

// Writes the csv to a scratch file, loads it into the caller's list, saves that list to a second
// file and returns the second file's bytes. The list belongs to the caller, who can then check the
// fields apart from the text. Saving an empty list has to report 1 as well, because the case with
// an empty csv also comes through here.
std::string load_and_save(DataFolder &folder, const std::string &csv, BookmarkList *list)
{
    std::string in = folder.scratch("in.csv"), out = folder.scratch("out.csv");
    EXPECT_TRUE(write_file(in, csv));
    bookmark_list_load(&list->head, &list->tail, in.c_str());
    EXPECT_EQ(1, bookmark_list_save(list->head, out.c_str()));
    std::string bytes;
    EXPECT_TRUE(read_file(out, &bytes));
    return bytes;
}

TEST(Bookmarks, SaveWritesGoldenRows)
{
    DataFolder folder;
    BookmarkList list;
    // With only the search flag set, the sort of 0 and the view of -1 leave their columns empty.
    // The link type, file list and host have no such flag in this call and are still written, as 1
    // and two quoted empty strings.
    bookmark_list_add(&list.head, &list.tail, "Only search", BOOKMARK_HAS_SEARCH, 0, -1, "", "abc", 0, "", "",
                      BOOKMARK_DEFAULT_LINK_TYPE, "", 0, 0);
    // Whole word and diacritics get their HAS bit without the matching value bit, so they are
    // saved as 0, while case, path and regex have both and are saved as 1. An option without its
    // HAS bit would leave the column empty.
    uint32_t all = BOOKMARK_HAS_MATCH_CASE | BOOKMARK_HAS_MATCH_WHOLE_WORD | BOOKMARK_HAS_MATCH_PATH |
                   BOOKMARK_HAS_MATCH_DIACRITICS | BOOKMARK_HAS_REGEX | BOOKMARK_HAS_SORT |
                   BOOKMARK_HAS_FILTER | BOOKMARK_HAS_INDEX | BOOKMARK_HAS_VIEW | BOOKMARK_HAS_SEARCH |
                   BOOKMARK_MATCH_CASE | BOOKMARK_MATCH_PATH | BOOKMARK_REGEX | BOOKMARK_SORT_DESCENDING;
    // The name holds quotes and a comma, so its row must be quoted with the inner quotes doubled.
    // Key modifiers 3 and key 0x41 share one column: 3 * 256 + 65 = 833.
    bookmark_list_add(&list.head, &list.tail, "All \"parts\", here", all, 5, 3, "AUDIO", "foo bar",
                      BOOKMARK_INDEX_CTP, "lists\\a.cfl", "server:21", 3, "all", 3, 0x41);
    std::string path = folder.scratch("golden.csv");
    ASSERT_EQ(1, bookmark_list_save(list.head, path.c_str()));
    std::string bytes;
    ASSERT_TRUE(read_file(path, &bytes));
    EXPECT_EQ(std::string(bookmark_header) +
                  "\"Only search\",,,,,,,,,\"abc\",,\"\",\"\",1,,,\r\n"
                  "\"All \"\"parts\"\", here\",1,0,1,0,1,\"Date Modified\",1,\"AUDIO\",\"foo bar\",2,"
                  "\"lists\\a.cfl\",\"server:21\",3,\"all\",833,3\r\n",
              bytes);

    // Read back, every part comes back as it was.
    BookmarkList again;
    bookmark_list_load(&again.head, &again.tail, path.c_str());
    ASSERT_EQ(2, again.count());
    EXPECT_EQ(BOOKMARK_HAS_SEARCH, again.head->flags);
    // The empty View column of the first row has to load as -1, since 0 is a view that a file can
    // give.
    EXPECT_EQ(-1, again.head->view);
    const bookmark *b = again.tail;
    EXPECT_STREQ("All \"parts\", here", b->name);
    EXPECT_EQ(all, b->flags);
    EXPECT_EQ(5, b->sort);
    EXPECT_EQ(3, b->view);
    EXPECT_STREQ("AUDIO", b->filter);
    EXPECT_STREQ("foo bar", b->search);
    EXPECT_EQ(BOOKMARK_INDEX_CTP, b->index);
    EXPECT_STREQ("lists\\a.cfl", b->file_list);
    EXPECT_STREQ("server:21", b->host);
    EXPECT_EQ(3, b->link_type);
    EXPECT_STREQ("all", b->macro);
    EXPECT_EQ(3, b->key_modifiers);
    EXPECT_EQ(0x41, b->key);
}

// Loads small files written by hand and checks the first bookmark field by field. The number of
// bookmarks is checked first, which shows whether a row was skipped or wrongly joined to the next.
TEST(Bookmarks, LoadReadsHandMadeFiles)
{
    struct Case {
        const char *what;
        const char *csv;
        int count;
        const char *name;
        const char *search;
        uint32_t flags;
        int32_t sort;
        int32_t view;
        uint8_t key_modifiers;
        uint8_t key;
        uint8_t link_type;
        const char *saved_row;  // the first bookmark's row when saved again; null: not checked
    };
    // Quotes decide whether an empty search counts as given: a,"" sets BOOKMARK_HAS_SEARCH and a,
    // does not, also at the end of a row. Key 769 splits into modifiers 3 and key 1, as 3 * 256 +
    // 1 = 769. An unclosed quote must stop at its line end, or the row after it would be swallowed
    // and the count would be 1 instead of 2.
    const Case cases[] = {
        {"case 0 records match case off", "Name,Case\r\n\"a\",0\r\n", 1, "a", "", BOOKMARK_HAS_MATCH_CASE, 0,
         -1, 0, 0, 1, "\"a\",0,,,,,,,,,,\"\",\"\",1,,,\r\n"},
        {"empty case leaves it alone", "Name,Case\r\na,\r\n", 1, "a", "", 0, 0, -1, 0, 0, 1, nullptr},
        {"sort with direction", "Name,Sort,Descending\r\na,Date Modified,1\r\n", 1, "a", "",
         BOOKMARK_HAS_SORT | BOOKMARK_SORT_DESCENDING, 5, -1, 0, 0, 1,
         "\"a\",,,,,,\"Date Modified\",1,,,,\"\",\"\",1,,,\r\n"},
        {"unknown sort name is Name", "Name,Sort\r\na,Bogus\r\n", 1, "a", "", BOOKMARK_HAS_SORT, 0, -1, 0, 0,
         1, nullptr},
        {"empty quoted search is given", "Name,Search,View\r\na,\"\",\r\n", 1, "a", "", BOOKMARK_HAS_SEARCH,
         0, -1, 0, 0, 1, "\"a\",,,,,,,,,\"\",,\"\",\"\",1,,,\r\n"},
        {"empty unquoted search is not", "Name,Search,View\r\na,,\r\n", 1, "a", "", 0, 0, -1, 0, 0, 1,
         nullptr},
        {"empty quoted search at the row end", "Name,Search\r\na,\"\"\r\n", 1, "a", "", BOOKMARK_HAS_SEARCH,
         0, -1, 0, 0, 1, nullptr},
        {"empty unquoted search at the row end", "Name,Search\r\na,\r\n", 1, "a", "", 0, 0, -1, 0, 0, 1,
         nullptr},
        {"key 769", "Name,Key\r\na,769\r\n", 1, "a", "", 0, 0, -1, 3, 1, 1, nullptr},
        {"view empty", "Name,View\r\na,\r\n", 1, "a", "", 0, 0, -1, 0, 0, 1, nullptr},
        {"view given", "Name,View\r\na,0\r\n", 1, "a", "", BOOKMARK_HAS_VIEW, 0, 0, 0, 0, 1, nullptr},
        {"row without a name skipped", "Name,Search\r\n,x\r\nb,y\r\n", 1, "b", "y", BOOKMARK_HAS_SEARCH, 0,
         -1, 0, 0, 1, nullptr},
        {"header in another order and case", "search,LINK TYPE,nAmE\r\ns,2,n\r\n", 1, "n", "s",
         BOOKMARK_HAS_SEARCH, 0, -1, 0, 0, 2, nullptr},
        {"quotes and commas", "Name,Search\r\n\"a \"\"b\"\", c\",\"x,y\"\r\n", 1, "a \"b\", c", "x,y",
         BOOKMARK_HAS_SEARCH, 0, -1, 0, 0, 1, nullptr},
        {"extra columns and a long row", "Name,Other,Search\r\na,zzz,s,extra,more\r\nb\r\n", 2, "a", "s",
         BOOKMARK_HAS_SEARCH, 0, -1, 0, 0, 1, nullptr},
        {"a short row", "Name,Search,Filter\r\na\r\n", 1, "a", "", 0, 0, -1, 0, 0, 1, nullptr},
        {"a broken quote ends with its line", "Name,Search\r\na,\"open\r\nb,c\r\n", 2, "a", "open",
         BOOKMARK_HAS_SEARCH, 0, -1, 0, 0, 1, nullptr},
        {"no header field", "", 0, nullptr, nullptr, 0, 0, -1, 0, 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder folder;
        BookmarkList list;
        std::string saved = load_and_save(folder, c.csv, &list);
        ASSERT_EQ(c.count, list.count());
        // An empty list has a null head, so there is no bookmark to look at.
        if (!c.count) continue;
        const bookmark *b = list.head;
        EXPECT_STREQ(c.name, b->name);
        EXPECT_STREQ(c.search, b->search);
        EXPECT_EQ(c.flags, b->flags);
        EXPECT_EQ(c.sort, b->sort);
        EXPECT_EQ(c.view, b->view);
        EXPECT_EQ(c.key_modifiers, b->key_modifiers);
        EXPECT_EQ(c.key, b->key);
        EXPECT_EQ(c.link_type, b->link_type);
        if (c.saved_row) {
            // Compares the whole file, so a saved row can only be given for a case that loads
            // exactly one bookmark.
            EXPECT_EQ(std::string(bookmark_header) + c.saved_row, saved);
        }
    }
}

TEST(Bookmarks, FindPrefersTheExactName)
{
    BookmarkList list;
    bookmark *upper =
        bookmark_list_add(&list.head, &list.tail, "Work", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
    // No bookmark is spelled "work" yet, so the one that differs only in case is returned.
    EXPECT_EQ(upper, bookmark_list_find(list.head, "work"));
    bookmark *lower =
        bookmark_list_add(&list.head, &list.tail, "work", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
    // The exact match wins although "Work" comes earlier in the list, so the search can't stop at
    // the first match that ignores case.
    EXPECT_EQ(lower, bookmark_list_find(list.head, "work"));
    EXPECT_EQ(upper, bookmark_list_find(list.head, "Work"));
    EXPECT_EQ(nullptr, bookmark_list_find(list.head, "play"));
    bookmark_list_remove(&list.head, &list.tail, lower);
    EXPECT_EQ(upper, bookmark_list_find(list.head, "work"));
    // Removing the last bookmark has to move the tail back to the one before it.
    EXPECT_EQ(upper, list.tail);
}

TEST(Bookmarks, CopyIsDeep)
{
    BookmarkList source, copy;
    bookmark_list_add(&source.head, &source.tail, "one", BOOKMARK_HAS_SEARCH, 0, -1, "f", "s", 1, "l", "h", 2,
                      "m", 1, 2);
    bookmark_list_add(&source.head, &source.tail, "two", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
    // This bookmark must be gone after the copy: the count of 2 below shows that copying replaces
    // the target's content and doesn't append to it.
    bookmark_list_add(&copy.head, &copy.tail, "old", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
    bookmark_list_copy(&copy.head, &copy.tail, source.head);
    // The source is freed before the copy is read, so strings shared between the two lists would
    // be read after their release. The destructor later frees the source again, which needs this
    // call to leave an empty list behind.
    bookmark_list_free(&source.head, &source.tail);
    ASSERT_EQ(2, copy.count());
    const bookmark *b = copy.head;
    EXPECT_STREQ("one", b->name);
    EXPECT_STREQ("f", b->filter);
    EXPECT_STREQ("s", b->search);
    EXPECT_STREQ("l", b->file_list);
    EXPECT_STREQ("h", b->host);
    EXPECT_STREQ("m", b->macro);
    EXPECT_EQ(2, b->link_type);
    EXPECT_STREQ("two", copy.tail->name);
    // Checks the backward link too, which walking from the head wouldn't show.
    EXPECT_EQ(b, copy.tail->prev);
}

// The global list goes through "Bookmarks.csv" in the data folder, beside the executable or in
// the application-data folder.
TEST(Bookmarks, GlobalListSavesAndLoadsInTheDataFolder)
{
    for (bool use_app_data : {false, true}) {
        SCOPED_TRACE(use_app_data);
        DataFolder folder(use_app_data);
        // Empties the global list first, so that bookmarks left by earlier code can't shift the
        // indexes checked below.
        bookmark_kill();
        bookmark_list_add(&bookmark_head, &bookmark_tail, "first", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
        bookmark_list_add(&bookmark_head, &bookmark_tail, "second", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
        bookmark_save();
        EXPECT_TRUE(file_exists(folder.file("Bookmarks.csv")));
        EXPECT_FALSE(file_exists(folder.file("Bookmarks.csv.tmp")));
        // The list isn't cleared before loading, so the null result for index 2 below shows that
        // loading replaces the bookmarks in memory.
        bookmark_load();
        ASSERT_NE(nullptr, bookmark_get(1));
        EXPECT_STREQ("first", bookmark_get(0)->name);
        EXPECT_STREQ("second", bookmark_get(1)->name);
        EXPECT_EQ(nullptr, bookmark_get(2));
        EXPECT_EQ(nullptr, bookmark_get(-1));
        bookmark_kill();
        EXPECT_EQ(nullptr, bookmark_head);
    }
}

// Makes saving fail in two ways, by failing writes and by a folder that occupies the name of the
// temporary file. In both, "Bookmarks.csv" must keep its old bytes.
TEST(Bookmarks, FailedSaveKeepsTheOldFile)
{
    enum class Fault { write_fails, tmp_is_a_folder };
    for (Fault fault : {Fault::write_fails, Fault::tmp_is_a_folder}) {
        SCOPED_TRACE(int(fault));
        DataFolder folder;
        const std::string old_bytes = std::string(bookmark_header) + "\"old\",,,,,,,,,,,\"\",\"\",1,,,\r\n";
        ASSERT_TRUE(write_file(folder.file("Bookmarks.csv"), old_bytes));
        bookmark_load();
        // Makes the list differ from the file; otherwise a save that went through would write the
        // same bytes and the test couldn't tell.
        bookmark_list_add(&bookmark_head, &bookmark_tail, "new", 0, 0, -1, "", "", 0, "", "", 1, "", 0, 0);
        if (fault == Fault::write_fails) _os_write_fail_hook = fail_every_write;
        if (fault == Fault::tmp_is_a_folder) {
            ASSERT_TRUE(CreateDirectoryW(to_wide(folder.file("Bookmarks.csv.tmp")).c_str(), nullptr));
        }
        bookmark_save();
        // The hook is global, so it is cleared right after the save and before any ASSERT that
        // could leave the test with writes still failing.
        _os_write_fail_hook = nullptr;
        std::string bytes;
        ASSERT_TRUE(read_file(folder.file("Bookmarks.csv"), &bytes));
        EXPECT_EQ(old_bytes, bytes);
        bookmark_kill();
    }
}

}  // namespace

}  // namespace bookmarks_test

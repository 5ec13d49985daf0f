// The exclude filter's record and its place in the database file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/db_stream.h"
#include "base/mem.h"
#include "index/exclude_filter.h"
#include "support/harness.h"

namespace exclude_filter_test {

namespace {

struct Pattern {
    uint32_t kind;
    std::string text;
};

// Builds a node by hand instead of going through exclude_filter_parse_pattern, so a test can pair
// a kind with a text exactly as it wants. The node goes in at the tail, so list order is call
// order. It belongs to the list afterwards, and exclude_filter_kill on the owning filter releases
// it.
void append(exclude_pattern_list *list, uint32_t kind, const std::string &text)
{
    // The text sits at the end of the record in the same block, so the size is the offset of text
    // plus the characters and a terminating NUL. For ".tmp" that is the offset plus 5.
    auto *p = static_cast<exclude_pattern *>(mem_alloc(offsetof(exclude_pattern, text) + text.size() + 1));
    p->next = nullptr;
    p->length = static_cast<uint32_t>(text.size());
    p->kind = kind;
    // No expression is compiled here, whatever the kind. A non-null regex in a list that was read
    // back can therefore only come from the read.
    p->regex = nullptr;
    memcpy(p->text, text.c_str(), text.size() + 1);
    // A null tail means the list is empty, so the first node becomes the head as well as the tail.
    // The list must be initialised before the first call.
    if (list->tail) {
        list->tail->next = p;
    } else {
        list->head = p;
    }
    list->tail = p;
}

// Flattens the chain in list order so that tests can index and count it. The pointers are
// borrowed: they are valid only until the list is cleared or killed.
std::vector<const exclude_pattern *> patterns(const exclude_pattern_list &list)
{
    std::vector<const exclude_pattern *> all;
    for (const exclude_pattern *p = list.head; p; p = p->next) all.push_back(p);
    return all;
}

TEST(ExcludeFilter, WritesCountKindAndText)
{
    exclude_filter filter;
    exclude_filter_init(&filter);
    append(&filter.exclude_files, 5, ".tmp");
    append(&filter.exclude_files, 0, "c:\\windows");
    TempDir dir;
    std::string path = dir.file("list.bin");
    db_stream *s = db_stream_create_raw(path.c_str());
    ASSERT_NE(nullptr, s);
    // Both lists go into one stream, one after the other. The second is empty and shows that such
    // a list still takes up one byte, its zero count.
    exclude_filter_write(s, &filter.exclude_files);
    exclude_filter_write(s, &filter.exclude_folders);
    // The stream has to be closed before the file is read back below, since the comparison needs
    // the finished file.
    ASSERT_TRUE(db_stream_close_write(s));
    std::string bytes;
    ASSERT_TRUE(read_file(path, &bytes));
    // Count 2; kind 5, length 4, ".tmp"; kind 0, length 10, "c:\windows"; then the zero count of
    // the empty list: 1+1+1+4+1+1+10+1 = 20 bytes. Texts are written without a terminator. The
    // length is passed explicitly because the data contains NUL bytes, and the literal is split
    // after \x0A because the "c" that follows would be taken as another hex digit.
    EXPECT_EQ(std::string("\x02\x05\x04.tmp\x00\x0A"
                          "c:\\windows\x00",
                          20),
              bytes);
    exclude_filter_kill(&filter);
}

TEST(ExcludeFilter, ReadsBackKindsTextsAndRegularExpressions)
{
    exclude_filter filter;
    exclude_filter_init(&filter);
    // The list mixes expressions that compile, one with an unclosed parenthesis, plain texts and
    // an empty text, so each must survive the round trip in its position.
    const Pattern written[] = {
        {1, "cache"},      {5, ".tmp"}, {9, "^~.*\\.bak$"}, {10, "c:\\\\temp\\\\"}, {9, "(unclosed"},
        {8, "c:\\*\\obj"}, {4, ""}};
    for (const Pattern &p : written) append(&filter.exclude_files, p.kind, p.text);
    TempDir dir;
    std::string path = dir.file("list.bin");
    db_stream *s = db_stream_create_raw(path.c_str());
    exclude_filter_write(s, &filter.exclude_files);
    ASSERT_TRUE(db_stream_close_write(s));

    s = db_stream_open_raw(path.c_str());
    ASSERT_NE(nullptr, s);
    exclude_filter loaded;
    exclude_filter_init(&loaded);
    // The read returns the list by value. Storing it in loaded hands the nodes to that filter,
    // which frees them below.
    loaded.exclude_files = exclude_filter_read(s);
    // A true result here also shows that the expression that does not compile is not treated as a
    // read error.
    EXPECT_TRUE(db_stream_close_read(s));
    std::vector<const exclude_pattern *> read = patterns(loaded.exclude_files);
    // The count is asserted first because the loop and the fixed indexes below rely on both
    // sequences having seven entries.
    ASSERT_EQ(std::size(written), read.size());
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(written[i].kind, read[i]->kind);
        // The string is built from the stored length, so a wrong length fails even if the
        // characters are right. The last entry checks length 0.
        EXPECT_EQ(written[i].text, std::string(read[i]->text, read[i]->length));
    }
    // The regular expressions are compiled again (one does not compile and never matches).
    ASSERT_NE(nullptr, read[2]->regex);
    // regexec returns 0 for a match: "~draft.bak" starts with "~" and ends in ".bak", as the third
    // pattern demands.
    EXPECT_EQ(0, regexec(read[2]->regex, "~draft.bak", 0, nullptr, 0));
    EXPECT_NE(nullptr, read[3]->regex);
    EXPECT_EQ(nullptr, read[4]->regex);
    EXPECT_EQ(nullptr, read[0]->regex);
    // The read yields just a list, so the flags are derived in a separate call. Kinds 8 and 10
    // among the files set that flag, while the empty folder list leaves the other at 0.
    exclude_filter_update_full_path_flags(&loaded);
    EXPECT_EQ(1u, loaded.files_need_full_path);
    EXPECT_EQ(0u, loaded.folders_need_full_path);
    // Clearing empties the lists but leaves the filter usable, so the kill that follows must cope
    // with a filter that has nothing left to free.
    exclude_filter_clear(&loaded);
    EXPECT_EQ(nullptr, loaded.exclude_files.head);
    exclude_filter_kill(&loaded);
    exclude_filter_kill(&filter);
}

TEST(ExcludeFilter, KindsNeverWrittenFailTheRead)
{
    // 3 lies between kinds that the round trip above accepts (1 and 4), so a plain upper limit
    // would not reject it. 11 is just past the highest accepted kind, 10, and 255 is the largest
    // value a byte can hold.
    for (uint8_t kind : {3, 11, 255}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string path = dir.file("list.bin");
        // Count 2, then a good entry (kind 1, length 1, "a") followed by an entry of the kind
        // under test with the text "b". The literals are split because "a" and "b" are hex digits
        // and would otherwise join the escape before them.
        std::string bytes = std::string("\x02\x01\x01"
                                        "a",
                                        4) +
                            static_cast<char>(kind) +
                            "\x01"
                            "b";
        ASSERT_TRUE(write_file(path, bytes));
        db_stream *s = db_stream_open_raw(path.c_str());
        ASSERT_NE(nullptr, s);
        exclude_pattern_list list = exclude_filter_read(s);
        // The read itself returns a list and no status. The failure is remembered by the stream
        // and reported when it is closed, so callers have to check this result.
        EXPECT_FALSE(db_stream_close_read(s));
        ASSERT_EQ(1u, patterns(list).size());  // what came before stays for the caller to free
        exclude_filter filter;
        exclude_filter_init(&filter);
        // The struct assignment moves ownership of the surviving node to the filter, so that the
        // kill frees it. The local list must not be used or freed after that.
        filter.exclude_folders = list;
        exclude_filter_kill(&filter);
    }
}

TEST(ExcludeFilter, FullPathFlagsFollowTheKinds)
{
    struct Case {
        uint32_t folder_kind, file_kind;
        uint32_t folders, files;
    };
    // Kinds 0, 8 and 10 set the flag of their side, while 1, 2, 7 and 9 leave it at 0. The pair
    // {1, 8} gives folders 0 and files 1, which shows that the two flags are computed
    // independently.
    const Case cases[] = {{0, 1, 1, 0}, {8, 10, 1, 1}, {1, 8, 0, 1}, {9, 2, 0, 0}, {10, 7, 1, 0}};
    for (const Case &c : cases) {
        exclude_filter filter;
        exclude_filter_init(&filter);
        append(&filter.exclude_folders, c.folder_kind, "x");
        // Here the files flag is driven by the include-only list; the round trip test above drives
        // it from the exclude list. Either list is enough to set it.
        append(&filter.include_only_files, c.file_kind, "y");
        exclude_filter_update_full_path_flags(&filter);
        EXPECT_EQ(c.folders, filter.folders_need_full_path) << c.folder_kind;
        EXPECT_EQ(c.files, filter.files_need_full_path) << c.file_kind;
        exclude_filter_kill(&filter);
    }
}

}  // namespace

namespace {

// A filter made from pattern texts, freed on scope exit.
struct Filter {
    exclude_filter f;
    Filter(std::initializer_list<const char *> folders, std::initializer_list<const char *> include_only,
           std::initializer_list<const char *> files, uint32_t hidden = 0)
    {
        // Initialisation comes first because the parser appends to the lists, which must start out
        // empty.
        exclude_filter_init(&f);
        for (const char *t : folders) exclude_filter_parse_pattern(&f.exclude_folders, t);
        for (const char *t : include_only) exclude_filter_parse_pattern(&f.include_only_files, t);
        for (const char *t : files) exclude_filter_parse_pattern(&f.exclude_files, t);
        // The flags are derived from the lists, so they are computed after the last pattern has
        // been added.
        exclude_filter_update_full_path_flags(&f);
        f.exclude_hidden = hidden;
    }
    // A copied struct would share its nodes with the source, and both destructors would free them.
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    ~Filter() { exclude_filter_kill(&f); }
};

// Keeps the exclusion settings of a test and puts them back afterwards.
struct ExcludeSettings {
    // Member initialisers run before the constructor body, so these hold the values from before
    // the test changed anything. The hidden and system switches are saved although the constructor
    // leaves them alone, so a test may set them itself once this object exists.
    int8_t enabled = exclude_list_enabled, hidden = exclude_hidden_files_and_folders,
           system = exclude_system_files_and_folders;
    // Just the pointers are saved, not the texts they point to.
    char *include_only = include_only_files, *files = exclude_files;
    ExcludeSettings(int8_t on, const char *include_only_text, const char *files_text,
                    std::initializer_list<const char *> folders)
    {
        exclude_list_enabled = on;
        // The texts are copied because the globals are writable char pointers. The copies are
        // complete before data() is taken, as a later assignment could move the buffer.
        include_only_text_ = include_only_text;
        files_text_ = files_text;
        include_only_files = include_only_text_.data();
        exclude_files = files_text_.data();
        // The folders go into a global list, which the destructor frees as a whole. Two of these
        // objects must not be alive at once, or their folders would mix.
        for (const char *f : folders)
            config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, f);
    }
    // The body runs before the string members are destroyed, so the globals never point at freed
    // text.
    ~ExcludeSettings()
    {
        config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
        exclude_list_enabled = enabled;
        exclude_hidden_files_and_folders = hidden;
        exclude_system_files_and_folders = system;
        include_only_files = include_only;
        exclude_files = files;
    }
    std::string include_only_text_, files_text_;
};

}  // namespace

TEST(ExcludeFilterParse, TextsGiveTheirKindAndStoredText)
{
    struct Case {
        const char *text;
        uint32_t kind;
        const char *stored;
        bool compiled;
    };
    // Texts are lower-cased, and a trailing backslash is dropped, so "C:\Windows\" and
    // "C:\Windows" both give "c:\windows". A lone star at one end, or one at each end, is removed
    // and becomes the kind: "*.tmp" is stored as the suffix ".tmp". A "?" or an inner star keeps
    // the whole text as a wildcard. The "regex:" prefix is cut off, and an escape such as \d does
    // not turn an expression into a path one.
    const Case cases[] = {
        {"C:\\Windows\\", EXCLUDE_PATTERN_PATH, "c:\\windows", false},
        {"C:\\Windows", EXCLUDE_PATTERN_PATH, "c:\\windows", false},
        {"*.tmp", EXCLUDE_PATTERN_SUFFIX, ".tmp", false},
        {"~*", EXCLUDE_PATTERN_PREFIX, "~", false},
        {"*Cache*", EXCLUDE_PATTERN_CONTAINS, "cache", false},
        {"*.t?p", EXCLUDE_PATTERN_WILDCARD, "*.t?p", false},
        {"*", EXCLUDE_PATTERN_ANY, "", false},
        {"Thumbs.db", EXCLUDE_PATTERN_NAME, "thumbs.db", false},
        {"", EXCLUDE_PATTERN_NAME, "", false},
        {"C:\\*\\Temp", EXCLUDE_PATTERN_PATH_WILDCARD, "c:\\*\\temp", false},
        {"C:\\Te?p\\", EXCLUDE_PATTERN_PATH_WILDCARD, "c:\\te?p", false},
        {"regex:^\\d+$", EXCLUDE_PATTERN_REGEX, "^\\d+$", true},
        {"regex:^c:\\\\temp", EXCLUDE_PATTERN_PATH_REGEX, "^c:\\\\temp", true},
        // Regular expressions are stored and compiled lower-cased: \D becomes \d.
        {"regex:^\\D+$", EXCLUDE_PATTERN_REGEX, "^\\d+$", true},
        // \p{Lu} becomes \p{lu}, which does not compile: the pattern stays and never matches.
        {"regex:\\p{Lu}", EXCLUDE_PATTERN_REGEX, "\\p{lu}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Filter filter({c.text}, {}, {});
        const exclude_pattern *p = filter.f.exclude_folders.head;
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.kind, p->kind);
        EXPECT_EQ(std::string(c.stored), std::string(p->text, p->length));
        // A null regex is normal for kinds that are not expressions. For an expression it means
        // that compiling failed, which does not remove the pattern.
        EXPECT_EQ(c.compiled, p->regex != nullptr);
    }
}

TEST(ExcludeFilterMatch, EachKindTestsItsPathOrName)
{
    struct Case {
        const char *pattern;
        const char *path;  // lower-cased full path
        const char *name;
        int match;
        // Path kinds answer 2, meaning that a name alone cannot decide. It is neither a match nor
        // a miss, so callers must not treat this result as a boolean.
        int name_only;  // the name-only answer
    };
    // A path pattern matches the folder itself and what lies below it, but only at a separator:
    // "c:\windows\system32" matches while "c:\windows2" does not. Names are compared without
    // regard to case. "C:\*\temp" needs a level in between, so "c:\temp" fails. Since \D is
    // lowered to \d, that pattern matches "123" and not "abc".
    const Case cases[] = {
        {"C:\\Windows\\", "c:\\windows", "Windows", 1, 2},
        {"C:\\Windows\\", "c:\\windows\\system32", "System32", 1, 2},
        {"C:\\Windows\\", "c:\\windows2", "Windows2", 0, 2},
        {"C:\\Windows\\", "c:\\win", "Win", 0, 2},
        {"thumbs.db", "c:\\thumbs.db", "Thumbs.DB", 1, 1},
        {"thumbs.db", "c:\\thumbs.dbx", "Thumbs.DBx", 0, 0},
        {"*.t?p", "c:\\a.tmp", "A.TMP", 1, 1},
        {"*.t?p", "c:\\a.tmpx", "a.tmpx", 0, 0},
        {"*", "c:\\x", "x", 1, 1},
        {"*.tmp", "c:\\x.TMP", "x.TMP", 1, 1},
        {"*.tmp", "c:\\x.tm", "x.tm", 0, 0},
        {"~*", "c:\\~x", "~x", 1, 1},
        {"~*", "c:\\x~", "x~", 0, 0},
        {"*cache*", "c:\\mycachedir", "MyCacheDir", 1, 1},
        {"*cache*", "c:\\cach", "cach", 0, 0},
        {"C:\\*\\temp", "c:\\users\\temp", "temp", 1, 2},
        {"C:\\*\\temp", "c:\\temp", "temp", 0, 2},
        {"regex:^\\d+$", "c:\\123", "123", 1, 1},
        {"regex:^\\d+$", "c:\\12a", "12a", 0, 0},
        {"regex:^\\D+$", "c:\\123", "123", 1, 1},
        {"regex:^\\D+$", "c:\\abc", "abc", 0, 0},
        {"regex:\\p{Lu}", "c:\\ABC", "ABC", 0, 0},
        {"regex:^c:\\\\temp", "c:\\temp\\x", "x", 1, 2},
        {"regex:^c:\\\\temp", "c:\\other\\temp", "temp", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.path);
        Filter filter({c.pattern}, {}, {});
        const exclude_pattern *p = filter.f.exclude_folders.head;
        EXPECT_EQ(c.match, exclude_filter_match_pattern(p, c.path, int32_t(strlen(c.path)), c.name,
                                                        int32_t(strlen(c.name))));
        EXPECT_EQ(c.name_only, exclude_filter_match_pattern_name(p, c.name, int32_t(strlen(c.name))));
    }
}

TEST(ExcludeFilterInclusion, FolderFileNameAndPathTestsApplyTheirLists)
{
    // Folders are tested against the first list. Files must meet the include-only list and must
    // also escape the exclude list, so "~a.png" is left out although "*.png" admits it.
    Filter filter({"temp", "C:\\Data\\Old"}, {"*.jpg", "*.png"}, {"~*"});
    struct Case {
        int folder;  // 1: the folder test, 0: the file test
        const char *path;
        const char *name;
        int included;
    };
    // "older" stays in because the path pattern "c:\data\old" ends in the middle of that name, not
    // at a separator.
    const Case cases[] = {
        {1, "c:\\data\\temp", "Temp", 0},     {1, "c:\\data\\old", "Old", 0},
        {1, "c:\\data\\old\\x", "x", 0},      {1, "c:\\data\\older", "older", 1},
        {0, "c:\\data\\a.JPG", "a.JPG", 1},   {0, "c:\\data\\a.gif", "a.gif", 0},
        {0, "c:\\data\\~a.png", "~a.png", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int32_t path_length = int32_t(strlen(c.path)), name_length = int32_t(strlen(c.name));
        EXPECT_EQ(c.included, c.folder ? exclude_filter_is_folder_name_included(
                                             &filter.f, c.path, path_length, c.name, name_length)
                                       : exclude_filter_is_file_name_included(&filter.f, c.path, path_length,
                                                                              c.name, name_length));
    }
    // Paths of changed items test their parent folder; a path without separator passes.
    EXPECT_EQ(0, exclude_filter_is_folder_path_included(&filter.f, "C:\\Data\\Old\\new.txt"));
    // The parent here is "C:\Data\TEMP", which the name pattern "temp" excludes. Paths arrive in
    // mixed case, so the function has to fold case itself.
    EXPECT_EQ(0, exclude_filter_is_folder_path_included(&filter.f, "C:\\Data\\TEMP\\new.txt"));
    EXPECT_EQ(1, exclude_filter_is_folder_path_included(&filter.f, "C:\\Data\\new.txt"));
    EXPECT_EQ(1, exclude_filter_is_folder_path_included(&filter.f, "new.txt"));
    // Names known before their folder: path patterns answer "cannot tell", which passes an
    // include-only test and never excludes.
    Filter by_path({}, {"C:\\keep\\*"}, {"C:\\drop\\*"});
    // Names come as wide characters with an explicit length, 7 for "any.txt". Both patterns of
    // this filter are path patterns and answer 2 here.
    EXPECT_EQ(1, exclude_filter_is_usn_name_included(&by_path.f, L"any.txt", 7));
    EXPECT_EQ(1, exclude_filter_is_usn_name_included(&filter.f, L"a.PNG", 5));
    EXPECT_EQ(0, exclude_filter_is_usn_name_included(&filter.f, L"a.gif", 5));
    // Name patterns can be decided at once: "*.png" admits the name, then "~*" excludes it.
    EXPECT_EQ(0, exclude_filter_is_usn_name_included(&filter.f, L"~a.png", 6));
}

TEST(ExcludeFilterChange, AdmittingMoreNeedsRereadingAndAnyDifferenceRebuilds)
{
    struct Case {
        const char *what;
        std::initializer_list<const char *> folders, include_only;
        uint32_t hidden;
        // The first result ignores order and is 1 when, for example, exclude pattern "b" is
        // dropped, because the items it kept out now belong in. The second is 1 for a difference
        // in the pattern lists, even a mere reordering, but does not look at the hidden switch.
        int changed, changed_ordered;
    };
    // The current filter: folders {a, b}, include-only {*.jpg}, hidden off.
    const Case cases[] = {
        {"same", {"a", "b"}, {"*.jpg"}, 0, 0, 0},
        {"exclude pattern added", {"a", "b", "c"}, {"*.jpg"}, 0, 0, 1},
        {"exclude pattern removed", {"a"}, {"*.jpg"}, 0, 1, 1},
        {"exclude patterns reordered", {"b", "a"}, {"*.jpg"}, 0, 0, 1},
        {"include-only pattern added", {"a", "b"}, {"*.jpg", "*.png"}, 0, 1, 1},
        {"include-only pattern removed", {"a", "b"}, {}, 0, 0, 1},
        {"hidden toggled", {"a", "b"}, {"*.jpg"}, 1, 1, 0},
    };
    Filter current({"a", "b"}, {"*.jpg"}, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The exclude-files list is empty on both sides, so each result comes from the folders,
        // the include-only list or the switch.
        Filter next(c.folders, c.include_only, {}, c.hidden);
        EXPECT_EQ(c.changed, exclude_filter_is_changed(&current.f, &next.f));
        EXPECT_EQ(c.changed_ordered, exclude_filter_is_changed_ordered(&current.f, &next.f));
    }
    // The check goes one way: it looks for texts of the first list that the second lacks. "a" is
    // not in {*.jpg}, which gives 1; an empty first list has nothing to miss and gives 0, so
    // swapping the arguments changes the answer.
    EXPECT_EQ(1, exclude_filter_list_has_missing_text(&current.f.exclude_folders,
                                                      &current.f.include_only_files, 0));
    EXPECT_EQ(0,
              exclude_filter_list_has_missing_text(&current.f.exclude_files, &current.f.exclude_folders, 0));
}

TEST(ExcludeFilterConfig, LoadsQuotedItemsAndKeepsSwitchesWhenListsAreOff)
{
    struct Case {
        int8_t enabled;
        size_t folders, include_only, files;
    };
    // The configured texts are the same in both runs. With lists switched off no pattern is
    // loaded, yet the hidden and system switches are still taken over.
    const Case cases[] = {{1, 2, 2, 3}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.enabled));
        // Items are separated by ";" or ",", but a separator inside quotes belongs to the item.
        // The include-only text therefore holds two items and the files text three.
        ExcludeSettings settings(c.enabled, "*.jpg;\"a,b.png\"", "~*,regex:\\.TMP$;x",
                                 {"C:\\Temp\\", "cache*"});
        // Set after the settings object exists, so its destructor puts the earlier values back.
        exclude_hidden_files_and_folders = 1;
        exclude_system_files_and_folders = 0;
        exclude_filter f;
        exclude_filter_init(&f);
        exclude_filter_load_config(&f);
        EXPECT_EQ(c.folders, patterns(f.exclude_folders).size());
        EXPECT_EQ(c.include_only, patterns(f.include_only_files).size());
        EXPECT_EQ(c.files, patterns(f.exclude_files).size());
        EXPECT_EQ(1u, f.exclude_hidden);
        EXPECT_EQ(0u, f.exclude_system);
        if (c.enabled) {
            // "C:\Temp\" is a path pattern and sets the folder flag. None of the file patterns is
            // one, so their flag stays 0.
            EXPECT_EQ(1u, f.folders_need_full_path);
            EXPECT_EQ(0u, f.files_need_full_path);
            // The quotes are stripped, and index 1 relies on the list keeping the order of the
            // configured text.
            EXPECT_EQ(std::string("a,b.png"), patterns(f.include_only_files)[1]->text);
            // A copy compiles its regular expressions again.
            exclude_filter copy;
            // The target is initialised first, so the copy works on a filter with empty lists.
            exclude_filter_init(&copy);
            exclude_filter_copy(&copy, &f);
            const exclude_pattern *regex = patterns(copy.exclude_files)[1];
            EXPECT_EQ(EXCLUDE_PATTERN_REGEX, regex->kind);
            ASSERT_NE(nullptr, regex->regex);
            // Each filter must own its compiled expression, because both are killed separately and
            // a shared one would be freed twice.
            EXPECT_NE(patterns(f.exclude_files)[1]->regex, regex->regex);
            // The expression was configured as \.TMP$ and stored in lower case, and it still
            // matches "A.tmp".
            EXPECT_EQ(1, exclude_filter_match_pattern_name(regex, "A.tmp", 5));
            EXPECT_EQ(1u, copy.exclude_hidden);
            EXPECT_EQ(1u, copy.folders_need_full_path);
            exclude_filter_kill(&copy);
        }
        exclude_filter_kill(&f);
    }
}

TEST(ExcludeFilterConfig, EmptyItemsOfEveryListAreIgnored)
{
    struct Case {
        const char *what;
        std::initializer_list<const char *> folders;
        const char *include_only, *files;
        std::initializer_list<const char *> same_folders;
        const char *same_include_only, *same_files;
    };
    // Each row gives a setting with empty or blank items next to the same setting without them.
    // The parser turns "" into a name pattern with an empty text, so the loader has to drop such
    // items before parsing. A kept one in the include-only list would be a pattern that no
    // ordinary file name meets.
    const Case cases[] = {
        {"empty items among exclude files", {}, "", "*.bak;;*.tmp", {}, "", "*.bak;*.tmp"},
        {"blank items among include-only files", {}, "*.jpg; ;*.png;", "", {}, "*.jpg;*.png", ""},
        {"lists of only empty items", {}, ";", ";;, ;", {}, "", ""},
        {"empty and blank exclude folders", {"", "cache", "  "}, "", "", {"cache"}, "", ""},
    };
    // Renders each pattern as "kind:text", such as "5:.tmp", so that lists made of different nodes
    // compare by content and order, and a mismatch prints readably.
    auto kinds_and_texts = [](const exclude_pattern_list &list) {
        std::vector<std::string> out;
        for (const exclude_pattern *p : patterns(list))
            out.push_back(std::to_string(p->kind) + ":" + std::string(p->text, p->length));
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exclude_filter with, without;
        exclude_filter_init(&with);
        exclude_filter_init(&without);
        {
            // The inner scope restores the settings and frees the folder list before the second
            // set is installed. The filter is used after that, so it must not depend on the
            // configuration strings.
            ExcludeSettings settings(1, c.include_only, c.files, c.folders);
            exclude_filter_load_config(&with);
        }
        {
            ExcludeSettings settings(1, c.same_include_only, c.same_files, c.same_folders);
            exclude_filter_load_config(&without);
        }
        EXPECT_EQ(kinds_and_texts(without.exclude_folders), kinds_and_texts(with.exclude_folders));
        EXPECT_EQ(kinds_and_texts(without.include_only_files), kinds_and_texts(with.include_only_files));
        EXPECT_EQ(kinds_and_texts(without.exclude_files), kinds_and_texts(with.exclude_files));
        // A name the lists do not mention stays in.
        EXPECT_EQ(1, exclude_filter_is_folder_name_included(&with, "c:\\x\\keep", 9, "keep", 4));
        // The expected answer differs between rows, so the filter loaded from the tidy setting
        // supplies it. With "*.jpg;*.png" as include-only list, "a.jpg" is in and "a.doc" is out
        // for both filters.
        EXPECT_EQ(exclude_filter_is_file_name_included(&without, "c:\\x\\a.jpg", 10, "a.jpg", 5),
                  exclude_filter_is_file_name_included(&with, "c:\\x\\a.jpg", 10, "a.jpg", 5));
        EXPECT_EQ(exclude_filter_is_file_name_included(&without, "c:\\x\\a.doc", 10, "a.doc", 5),
                  exclude_filter_is_file_name_included(&with, "c:\\x\\a.doc", 10, "a.doc", 5));
        exclude_filter_kill(&with);
        exclude_filter_kill(&without);
    }
}

}  // namespace exclude_filter_test

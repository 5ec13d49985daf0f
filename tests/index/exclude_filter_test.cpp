// The exclude filter's record and its place in the database file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/db_stream.h"
#include "base/mem.h"
#include "index/exclude_filter.h"
#include "support/harness.h"

namespace {

struct Pattern {
    uint32_t kind;
    std::string text;
};

void append(exclude_pattern_list *list, uint32_t kind, const std::string &text)
{
    auto *p = static_cast<exclude_pattern *>(mem_alloc(offsetof(exclude_pattern, text) + text.size() + 1));
    p->next = nullptr;
    p->length = static_cast<uint32_t>(text.size());
    p->kind = kind;
    p->regex = nullptr;
    memcpy(p->text, text.c_str(), text.size() + 1);
    if (list->tail) {
        list->tail->next = p;
    } else {
        list->head = p;
    }
    list->tail = p;
}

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
    exclude_filter_write(s, &filter.exclude_files);
    exclude_filter_write(s, &filter.exclude_folders);
    ASSERT_TRUE(db_stream_close_write(s));
    std::string bytes;
    ASSERT_TRUE(read_file(path, &bytes));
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
    loaded.exclude_files = exclude_filter_read(s);
    EXPECT_TRUE(db_stream_close_read(s));
    std::vector<const exclude_pattern *> read = patterns(loaded.exclude_files);
    ASSERT_EQ(std::size(written), read.size());
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(written[i].kind, read[i]->kind);
        EXPECT_EQ(written[i].text, std::string(read[i]->text, read[i]->length));
    }
    // The regular expressions are compiled again (one does not compile and never matches).
    ASSERT_NE(nullptr, read[2]->regex);
    EXPECT_EQ(0, regexec(read[2]->regex, "~draft.bak", 0, nullptr, 0));
    EXPECT_NE(nullptr, read[3]->regex);
    EXPECT_EQ(nullptr, read[4]->regex);
    EXPECT_EQ(nullptr, read[0]->regex);
    exclude_filter_update_full_path_flags(&loaded);
    EXPECT_EQ(1u, loaded.files_need_full_path);
    EXPECT_EQ(0u, loaded.folders_need_full_path);
    exclude_filter_clear(&loaded);
    EXPECT_EQ(nullptr, loaded.exclude_files.head);
    exclude_filter_kill(&loaded);
    exclude_filter_kill(&filter);
}

TEST(ExcludeFilter, KindsNeverWrittenFailTheRead)
{
    for (uint8_t kind : {3, 11, 255}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string path = dir.file("list.bin");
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
        EXPECT_FALSE(db_stream_close_read(s));
        ASSERT_EQ(1u, patterns(list).size());  // what came before stays for the caller to free
        exclude_filter filter;
        exclude_filter_init(&filter);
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
    const Case cases[] = {{0, 1, 1, 0}, {8, 10, 1, 1}, {1, 8, 0, 1}, {9, 2, 0, 0}, {10, 7, 1, 0}};
    for (const Case &c : cases) {
        exclude_filter filter;
        exclude_filter_init(&filter);
        append(&filter.exclude_folders, c.folder_kind, "x");
        append(&filter.include_only_files, c.file_kind, "y");
        exclude_filter_update_full_path_flags(&filter);
        EXPECT_EQ(c.folders, filter.folders_need_full_path) << c.folder_kind;
        EXPECT_EQ(c.files, filter.files_need_full_path) << c.file_kind;
        exclude_filter_kill(&filter);
    }
}

}  // namespace

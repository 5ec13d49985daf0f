// Search texts holding bytes that are not UTF-8 (HTTP, CTP and IPC clients can send any bytes):
// such a byte matches only the same byte in a name or a file, never a piece of a valid character,
// in every term kind and every fold flavour; wildcards begin a match only where a character begins.
// Left as it is: with case and diacritics matched, the byte flavour compares a pattern's byte
// literals byte by byte, so a lone lead byte followed by '?' (caf%C3?.txt) still takes the lead
// byte of a character and '?' its continuation byte, and finds caf\xC3\xA9.txt.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "query/db_query.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"

namespace db_query_invalid_utf8_test {

namespace {

// Names that hold the bytes as they are, and valid names that hold characters beginning with them.
const char *const bad_names[] = {
    "in\xFFva.txt",    "c3\xC3.txt",       "k2\xE2\x80z.bin",     "f.\xFF", "g.\xC3", "h.\xE2\x80",
    "caf\xC3\xA9.txt", "\xE2\x82\xAC.txt", "it\xE2\x80\x99s.txt", "plain"};

// The flavours: neither option, match case, match diacritics, both.
const int flavours[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

std::set<std::string> found(db_query *q)
{
    std::set<std::string> out;
    for (const block_array *a : {&q->folder_results, &q->file_results}) {
        for (void *item : items_of(a)) out.insert(full_path(item));
    }
    return out;
}

bool search(db_query *q, const std::string &text, int match_case, int diacritics, int whole_word = 0)
{
    db_query_search(q, match_case, whole_word, 0, diacritics, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
    return pump_until_idle(q->db);
}

}  // namespace

TEST(QueryInvalidUtf8, BytesMatchOnlyTheSameBytesInNames)
{
    ui_thread_init();
    fixture_spec spec = query_fixture_spec();
    spec.items.push_back(fixture_folder("C:\\u8"));
    for (const char *name : bad_names) spec.items.push_back(fixture_file(std::string("C:\\u8\\") + name, 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    struct Case {
        std::string text;
        int whole_word;
        std::vector<const char *> names;  // below C:\u8
        bool below_only = false;          // results elsewhere are not compared
    };
    const Case cases[] = {
        {"\xFF", 0, {"in\xFFva.txt", "f.\xFF"}},
        {"\xC3", 0, {"c3\xC3.txt", "g.\xC3"}},
        {"\xE2\x80", 0, {"k2\xE2\x80z.bin", "h.\xE2\x80"}},
        {"\xFF", 1, {"f.\xFF"}},
        {"\xC3", 1, {"g.\xC3"}},
        {"\xE2\x80", 1, {"h.\xE2\x80"}},
        {"ext:\xFF", 0, {"f.\xFF"}},
        {"ext:\xC3", 0, {"g.\xC3"}},
        {"ext:\xE2\x80", 0, {"h.\xE2\x80"}},
        // An expression without metacharacters is searched as text; one that is not UTF-8 does
        // not compile and matches nothing.
        {"regex:\xFF", 0, {"in\xFFva.txt", "f.\xFF"}},
        {"regex:\xE2\x80", 0, {"k2\xE2\x80z.bin", "h.\xE2\x80"}},
        {"regex:.\xFF", 0, {}},
        // Valid texts are unchanged (elsewhere in the fixture they find more).
        {"\xC3\xA9", 0, {"caf\xC3\xA9.txt"}, true},
        {"\xE2\x80\x99", 0, {"it\xE2\x80\x99s.txt"}, true},
    };
    for (const Case &c : cases) {
        for (const auto &f : flavours) {
            SCOPED_TRACE(testing::Message()
                         << "case " << f[0] << " diacritics " << f[1] << " word " << c.whole_word);
            ASSERT_TRUE(search(q, c.text, f[0], f[1], c.whole_word)) << c.text;
            std::set<std::string> expected;
            for (const char *name : c.names) expected.insert(std::string("C:\\u8\\") + name);
            std::set<std::string> got = found(q);
            if (c.below_only) {
                std::set<std::string> below;
                for (const std::string &p : got)
                    if (p.rfind("C:\\u8\\", 0) == 0) below.insert(p);
                got = below;
            }
            EXPECT_EQ(expected, got) << c.text;
        }
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST(QueryInvalidUtf8, BytesMatchOnlyTheSameBytesInFiles)
{
    ui_thread_init();
    TempDir dir;
    struct File {
        const char *name;
        std::string bytes;
    };
    const File files[] = {
        {"nul.bin", std::string(4096, '\0')},
        {"ff.bin", "a\xFF"
                   "b"},
        {"c3.bin", "x\xC3."},
        {"e2.bin", "y\xE2\x80z"},
        {"accent.bin", "caf\xC3\xA9 it\xE2\x80\x99s \xE2\x82\xAC"},
    };
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {dir.path()};
    spec.indexes = {folder};
    for (const File &f : files) {
        ASSERT_TRUE(write_file(dir.file(f.name), f.bytes));
        spec.items.push_back(fixture_file(dir.file(f.name), f.bytes.size()));
    }
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    struct Case {
        std::string text;
        std::vector<const char *> names;
    };
    const Case cases[] = {
        {"\xFF", {"ff.bin"}},
        {"\xC3", {"c3.bin"}},
        {"\xE2\x80", {"e2.bin"}},
    };
    for (const char *kind : {"content:", "utf8content:"}) {
        for (const Case &c : cases) {
            for (const auto &f : flavours) {
                SCOPED_TRACE(testing::Message() << kind << " case " << f[0] << " diacritics " << f[1]);
                ASSERT_TRUE(search(q, kind + c.text, f[0], f[1]));
                std::set<std::string> expected;
                for (const char *name : c.names) expected.insert(dir.file(name));
                EXPECT_EQ(expected, found(q)) << c.text;
            }
        }
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST(QueryInvalidUtf8, WildcardsBeginOnlyWhereACharacterBegins)
{
    ui_thread_init();
    fixture_spec spec = query_fixture_spec();
    const char *const names[] = {"\xE6\x9D\xB1", "\xF0\x9F\x8E\x89", "ab", "\xE6\x9D\xB1x"};
    for (const char *name : names) spec.items.push_back(fixture_file(std::string("C:\\wc\\") + name, 1));
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    struct Case {
        std::string text;
        std::vector<const char *> names;  // below C:\wc
    };
    // '?' takes a whole character: the one-character names have no second one, and no match
    // begins at a continuation byte, where '?' would take the character's bytes one at a time
    // and the invalid byte 9D would match the second byte of U+6771.
    const Case cases[] = {
        {"nowfn:??", {"ab", "\xE6\x9D\xB1x"}},
        {"nowfn:???", {}},
        {"nowfn:\x9D?", {}},
        {"nowfn:ww:??", {"ab", "\xE6\x9D\xB1x"}},
    };
    for (const Case &c : cases) {
        for (const auto &f : flavours) {
            SCOPED_TRACE(testing::Message() << c.text << " case " << f[0] << " diacritics " << f[1]);
            ASSERT_TRUE(search(q, c.text, f[0], f[1]));
            std::set<std::string> expected, below;
            for (const char *name : c.names) expected.insert(std::string("C:\\wc\\") + name);
            for (const std::string &p : found(q))
                if (p.rfind("C:\\wc\\", 0) == 0) below.insert(p);
            EXPECT_EQ(expected, below);
        }
    }
    pump_queued();
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_invalid_utf8_test

// The searches' copy of the names against the record walk: every term kind that reads names from
// the copy (plain and whole-word contains, prefix, suffix, the wildcard families, ext:, their NOT
// variants and programs that begin with one), in every fold flavour, over thousands of hostile
// names, must find exactly what the walk through the records finds, with both builds of the scan,
// before and after record changes that add, rename, move and delete names and rename folders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/name_scan_internal.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_search_internal.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/scoped_value.h"

namespace db_query_scan_test {

namespace {

constexpr uint64_t T0 = 133000000000000000ull;
constexpr int32_t HOSTILE_FOLDERS = 8;
constexpr uint64_t FIRST_FRN = 0x100;

// Pieces of hostile names: case twins, accents in NFC and NFD, characters that fold to ASCII from
// several bytes (Kelvin sign, long s), characters whose folded form is longer (U+023A, U+023E),
// bytes that begin no character, and the extensions the searches look for.
const char *const atoms[] = {
    "ko",           "ri",   "KO",   "Ri",       "a", "A", "e", "E", "s", "ss", "_", " ", ".", "-", "1", "x",
    "\xC3\xA9",                                  // é
    "e\xCC\x81",                                 // e + combining acute
    "\xC3\x89",                                  // É
    "E\xCC\x81",                                 // E + combining acute
    "\xC3\xB6",                                  // ö
    "o\xCC\x88",                                 // o + combining diaeresis
    "\xE2\x84\xAB",                              // Angstrom sign
    "\xE2\x84\xAA",                              // Kelvin sign
    "\xC5\xBF",                                  // long s
    "\xC3\x9F",                                  // sharp s
    "\xC8\xBA",                                  // A with stroke: lower case is three bytes
    "\xE2\xB1\xA5",                              // a with stroke
    "\xC8\xBE",                                  // T with diagonal stroke
    "\xE2\xB1\xA6",                              // t with diagonal stroke
    "\xC4\xB0",                                  // I with dot above
    "\xE6\x9D\xB1",                              // a CJK character
    "\xFF",         "\x80", "\xC3", "\xE2\x84",  // bytes that begin no complete character
};
const char *const extensions[] = {"",     ".pdf",       ".PDF",          ".jpg",
                                  ".txt", ".d\xC3\xA9", ".\xE2\xB1\xA5", ".tar.gz"};

std::string hostile_name(std::mt19937 &random)
{
    std::string name;
    const int pieces = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < pieces; i++) name += atoms[random() % (sizeof(atoms) / sizeof(atoms[0]))];
    // Some names of 255 bytes and more, whose lengths the copy keeps apart.
    if (random() % 150 == 0) {
        while (name.size() < 300) name += atoms[random() % 8];
    }
    return name + extensions[random() % (sizeof(extensions) / sizeof(extensions[0]))];
}

// The same name with its ASCII letters in the other case.
std::string case_twin(std::string name)
{
    for (char &c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    }
    return name;
}

bool usable(const std::string &name)
{
    return name.find_first_not_of(". ") != std::string::npos;
}

std::string hostile_folder(int32_t i)
{
    return "C:\\h" + std::to_string(i) + "\xC3\xA9";
}

// Generated names (several thousand, over enough blocks that the walks split over threads) and
// thousands of hostile names in folders of their own, hostile folder names among them.
fixture_spec scan_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{c}\\";
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 5, 1500, 24000);
    std::mt19937 random(72);
    for (int32_t f = 0; f < HOSTILE_FOLDERS; f++) {
        fixture_item folder = fixture_folder(hostile_folder(f), T0);
        folder.has_frn = true;
        folder.frn = FIRST_FRN + static_cast<uint64_t>(f);
        spec.items.push_back(folder);
        std::set<std::string> names;
        for (int i = 0; i < 120; i++) {
            const std::string name = hostile_name(random);
            if (usable(name) && names.insert(name).second) {
                spec.items.push_back(fixture_folder(hostile_folder(f) + "\\" + name, T0));
            }
        }
        for (int i = 0; i < 600; i++) {
            std::string name = hostile_name(random);
            for (const std::string &n : {name, case_twin(name)}) {
                if (usable(n) && names.insert(n).second) {
                    spec.items.push_back(fixture_file(hostile_folder(f) + "\\" + n, 1, T0));
                }
            }
        }
    }
    return spec;
}

struct Search {
    const char *text;
    int match_case;
    int whole_word;
    int diacritics;
};

// The terms that read names from the copy, in each flavour and family, with hostile texts.
const Search searches[] = {
    {"ko", 0, 0, 0},
    {"kori", 0, 0, 0},
    {"a", 0, 0, 0},
    {"ss", 0, 0, 0},
    {"x1", 0, 0, 0},
    {"\xC3\xA9", 0, 0, 0},
    {"e\xCC\x81", 0, 0, 0},
    {"\xE2\xB1\xA5", 0, 0, 0},
    {"\xC8\xBA", 0, 0, 0},
    {"\xE2\x84\xAA", 0, 0, 0},
    {"k", 0, 0, 0},
    {"\xFF", 0, 0, 0},
    {"\xC3", 0, 0, 0},
    {".pdf", 0, 0, 0},
    {"\xE6\x9D\xB1", 0, 0, 0},
    {"Ko", 1, 0, 0},
    {"\xC3\x89", 1, 0, 0},
    {"e", 0, 0, 1},
    {"\xC3\xA9", 0, 0, 1},
    {"E\xCC\x81", 1, 0, 1},
    {"kO", 1, 0, 1},
    {"ko", 0, 1, 0},
    {"a", 0, 1, 0},
    {"\xC3\xA9", 0, 1, 0},
    {"ri", 1, 1, 0},
    {"1", 0, 1, 1},
    {"startwith:ko", 0, 0, 0},
    {"startwith:\xC3\xA9", 0, 0, 0},
    {"startwith:K", 1, 0, 0},
    {"startwith:a", 0, 0, 1},
    {"endwith:.pdf", 0, 0, 0},
    {"endwith:\xE2\xB1\xA5", 0, 0, 0},
    {"endwith:E", 1, 0, 1},
    {"*ko*ri*.pdf", 0, 0, 0},
    {"ko*", 0, 0, 0},
    {"*.pdf", 0, 0, 0},
    {"k?r*", 0, 0, 0},
    {"*\xE2\xB1\xA5*1", 0, 0, 0},
    {"?", 0, 0, 0},
    {"*\xC3\xA9?", 1, 0, 0},
    {"a*e", 0, 0, 1},
    {"nowfn:k?r", 0, 0, 0},
    {"nowfn:k*i", 0, 1, 0},
    {"nowfn:e?1", 0, 0, 1},
    {"ext:jpg;png;pdf", 0, 0, 0},
    {"ext:d\xC3\xA9", 0, 0, 0},
    {"ext:;txt", 0, 0, 0},
    {"ext:JPG", 1, 0, 0},
    {"ext:gz", 0, 0, 1},
    {"ext:\xE2\xB1\xA5", 0, 0, 0},
    {"!ko", 0, 0, 0},
    {"!ext:txt", 0, 0, 0},
    {"!startwith:a", 0, 0, 1},
    {"ko ext:pdf", 0, 0, 0},
    {"ko !ri", 0, 0, 0},
    {"startwith:a !e", 0, 0, 0},
};

struct Found {
    std::vector<void *> folders, files;
    bool operator==(const Found &) const = default;
};

Found run(db_query *q, const Search &s)
{
    db_query_search(q, s.match_case, s.whole_word, 0, s.diacritics, 0, 0, 1, s.text, 0, "", 0, 0, 0, 0);
    EXPECT_TRUE(pump_until_idle(q->db));
    return {items_of(&q->folder_results), items_of(&q->file_results)};
}

// Every search through the records, then through the copy with each build of the scan: the same
// records in the same order.
void expect_copies_agree(db_query *q, const char *step)
{
    const name_scan_isa own = _name_scan_get_isa();
    for (const Search &s : searches) {
        SCOPED_TRACE(testing::Message() << step << ": " << s.text << " case " << s.match_case << " word "
                                        << s.whole_word << " diacritics " << s.diacritics);
        Found walked;
        {
            ScopedValue<int32_t> records(_db_query_search_reads_copies, 0);
            walked = run(q, s);
        }
        for (name_scan_isa isa : {name_scan_isa::sse2, own}) {
            _name_scan_set_isa(isa);
            const Found copied = run(q, s);
            EXPECT_EQ(walked.folders.size(), copied.folders.size());
            EXPECT_EQ(walked.files.size(), copied.files.size());
            EXPECT_TRUE(walked == copied);
        }
        _name_scan_set_isa(own);
        if (testing::Test::HasFailure()) return;
    }
}

}  // namespace

TEST(QueryScan, CopiesOfTheNamesFindWhatTheRecordWalkFindsThroughRecordChanges)
{
    ui_thread_init();
    struct db *db = db_fixture_build(scan_spec());
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    db_index *index = _db_index_get(db, 0);
    const uint64_t root = _db_folder_get_frn(db, static_cast<db_folder *>(find_record(db, "C:", true)));
    const file_info folder_fd = {FILE_INFO_NOT_AVAILABLE, T0, T0, T0, 0x10};
    const file_info file_fd = {1, T0, T0, T0, 0x20};
    expect_copies_agree(q, "fixture");

    std::mt19937 random(55);
    std::vector<std::pair<uint64_t, std::string>> added;
    struct Step {
        const char *what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"add files, enough to split blocks",
         [&] {
             for (int i = 0; i < 1500; i++) {
                 const uint64_t parent = FIRST_FRN + random() % HOSTILE_FOLDERS;
                 const std::string name = hostile_name(random) + "+";
                 _db_ntfs_file_add(db, index, parent, name.c_str(), static_cast<int32_t>(name.size()), T0 + 1,
                                   &folder_fd, &file_fd);
                 added.push_back({parent, name});
             }
         }},
        {"rename files in place",
         [&] {
             for (size_t i = 0; i < added.size(); i += 3) {
                 const std::string name = hostile_name(random) + "~";
                 _db_ntfs_file_rename(db, index, added[i].first, added[i].second.c_str(),
                                      static_cast<int32_t>(added[i].second.size()), added[i].first,
                                      name.c_str(), static_cast<int32_t>(name.size()), T0 + 2, &folder_fd,
                                      &file_fd);
                 added[i].second = name;
             }
         }},
        {"move files to other folders",
         [&] {
             for (size_t i = 1; i < added.size(); i += 3) {
                 const uint64_t parent = FIRST_FRN + (added[i].first - FIRST_FRN + 1) % HOSTILE_FOLDERS;
                 _db_ntfs_file_rename(db, index, added[i].first, added[i].second.c_str(),
                                      static_cast<int32_t>(added[i].second.size()), parent,
                                      added[i].second.c_str(), static_cast<int32_t>(added[i].second.size()),
                                      T0 + 3, &folder_fd, &file_fd);
                 added[i].first = parent;
             }
         }},
        {"delete files",
         [&] {
             for (size_t i = 2; i < added.size(); i += 3) {
                 _db_ntfs_file_remove(db, index, added[i].first, added[i].second.c_str(),
                                      static_cast<int32_t>(added[i].second.size()), T0 + 4, &folder_fd);
             }
         }},
        {"rename folders",
         [&] {
             const char *const names[] = {"KORI", "\xC8\xBA\xC8\xBE", "e\xCC\x81t\xC3\xA9", "a.pdf"};
             for (int32_t f = 0; f < 4; f++) {
                 _db_ntfs_folder_rename(db, index, FIRST_FRN + static_cast<uint64_t>(f), root, names[f],
                                        static_cast<int32_t>(strlen(names[f])), T0 + 5, &folder_fd,
                                        &folder_fd, &folder_fd);
             }
         }},
    };
    for (const Step &step : steps) {
        _db_wait(db, "change");
        step.run();
        pump_queued();
        expect_copies_agree(q, step.what);
        if (testing::Test::HasFailure()) break;
    }
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_scan_test

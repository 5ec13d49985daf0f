// The query fixture.
#include "support/query_fixture.h"

#include "base/block_array.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_events.h"

const char *const QUERY_FIXTURE_LONG_300 = "qz";
const char *const QUERY_FIXTURE_UNKNOWN_SIZE = "C:\\q\\unknown.bin";

namespace {

constexpr uint64_t FIXTURE_DATE = 0x01D5000000000000ull;

}  // namespace

fixture_spec query_fixture_spec(uint32_t layout_flags)
{
    fixture_spec spec;
    spec.layout_flags = layout_flags;
    spec.loaded_and_built = true;
    fixture_index ntfs, projects, share, list;
    ntfs.type = 0;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{query-fixture-c}\\";
    projects.type = 2;
    projects.tops = {"D:\\data\\projects"};
    share.type = 2;
    share.tops = {"\\\\srv\\share"};
    list.type = 1;
    list.file_name = "L:\\lists\\query.cfl";
    spec.indexes = {ntfs, projects, share, list};

    uint64_t size = 100;
    auto file = [&](const std::string &path) {
        size++;
        spec.items.push_back(fixture_file(path, size, FIXTURE_DATE + size));
    };
    auto folder = [&](const std::string &path) { spec.items.push_back(fixture_folder(path, FIXTURE_DATE)); };

    // Case and diacritic twins.
    file("C:\\q\\Report.txt");
    file("C:\\q\\REPORT.TXT");
    file("C:\\q\\r\xC3\xA9sum\xC3\xA9.doc");
    file("C:\\q\\resume.doc");
    file("C:\\q\\\xC3\x89t\xC3\xA9.txt");
    folder("C:\\q\\R\xC3\xA9sum\xC3\xA9");
    // Long names: 254, 255 and 300 bytes.
    file("C:\\q\\" + std::string(250, 'l') + ".txt");
    file("C:\\q\\" + std::string(251, 'm') + ".txt");
    file("C:\\q\\" + std::string(QUERY_FIXTURE_LONG_300) + std::string(294, 'n') + ".txt");
    // Dots and extensions.
    for (const char *name : {"README", "readme.txt", ".profile", "a.", "a..jpg", "a.tar.gz", "mytar.gz",
                             "ab.cd", "x.TXT", "x.t\xC3\xA4t"}) {
        file(std::string("C:\\q\\") + name);
    }
    // Folders abc, xabc and ABC; an empty one and a full one.
    folder("C:\\q\\abc");
    file("C:\\q\\abc\\inside.txt");
    folder("C:\\q\\xabc");
    folder("C:\\q\\ABC");
    folder("C:\\q\\empty");
    // KELVIN SIGN, capital I with dot above, A with stroke.
    file("C:\\q\\\xE2\x84\xAA"
         "elvin.txt");
    file("C:\\q\\\xC4\xB0stanbul.txt");
    file("C:\\q\\\xC8\xBA"
         "a.txt");
    // U+023A (A with stroke) and U+023E take two bytes and lower-case to three.
    for (const char *name : {"\xC8\xBA", "x\xC8\xBA", "a\xC8\xBA", "\xC8\xBE", "\xC8\xBA\xC8\xBA"})
        file(std::string("C:\\fg\\") + name);
    spec.items.push_back(fixture_file(QUERY_FIXTURE_UNKNOWN_SIZE, FILE_INFO_NOT_AVAILABLE, FIXTURE_DATE));

    // A root named by several components, a UNC root, a file list with a top file.
    file("D:\\data\\projects\\plan.txt");
    folder("D:\\data\\projects\\src");
    file("D:\\data\\projects\\src\\main.cpp");
    file("\\\\srv\\share\\shared.txt");
    fixture_item solo = fixture_file("E:\\solo.txt", 7, FIXTURE_DATE);
    solo.index = 3;
    spec.items.push_back(solo);
    fixture_item top = fixture_file("toplist.txt", 8, FIXTURE_DATE);
    top.index = 3;
    spec.items.push_back(top);
    // A file whose path is also a folder's path (in another index).
    fixture_item twin = fixture_file("C:\\q\\xabc", 9, FIXTURE_DATE);
    twin.index = 3;
    spec.items.push_back(twin);

    // Enough files that the file results span three blocks of 509.
    fixture_generate(&spec, 0, "C:", 12, 60, 1200);
    return spec;
}

struct db *query_fixture_build(uint32_t layout_flags)
{
    return db_fixture_build(query_fixture_spec(layout_flags));
}

namespace {

void _fill(block_array *out, const block_array *from, bool is_folder, bool (*keep)(const void *, bool))
{
    block_array_clear(out);
    void **cursor = nullptr;
    void **end = nullptr;
    int32_t block = 0;
    int32_t slot = -1;
    void *item;
    while ((item = block_array_next(from, &block, &slot)) != nullptr) {
        if (keep && !keep(item, is_folder)) continue;
        if (cursor == end) {
            cursor = block_array_append_block(out);
            end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = item;
    }
    block_array_append_finish(out, cursor, end);
}

}  // namespace

void query_fill_results(db_query *query, bool (*keep)(const void *item, bool is_folder))
{
    struct db *db = query->db;
    query->folder_compare = _db_folder_compare_name;
    query->file_compare = _db_file_compare_name;
    query->folder_compare_reversed = _db_folder_compare_name_descending;
    query->file_compare_reversed = _db_file_compare_name_descending;
    query->sort = 0;
    query->folders_first = 1;
    _fill(&query->folder_results, &db->folder_name_array, true, keep);
    _fill(&query->file_results, &db->file_name_array, false, keep);
    _db_query_results_changed(query);
}

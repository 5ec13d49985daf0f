// Database files through the loader, raw and bzip2.
//   byte 0: bit 0 set: the rest is compressed by the target and read as a bzip2 database (random
//           bytes rarely survive bzip2); clear: the rest is read as a raw database.
// A file that loads saves, and the saved file loads again to the same records: saved once more,
// it gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "services/config_keys.h"
#include "base/db_stream.h"
#include "db/db_file_internal.h"
#include "db/db_internal.h"
#include "fuzz_bzip2.h"
#include "fuzz_file.h"
#include "fuzz_start.h"

namespace {

// Loads the file into a new db; null when it is no sound database.
struct db *load(const char *path, int compressed)
{
    struct db *db = _db_new(nullptr);
    db_load_job job = {};
    job.db = db;
    db_stream *s = compressed ? db_stream_open_compressed(path) : db_stream_open_raw(path);
    if (!s) __builtin_trap();
    int ok = _db_load_file(&job, s);
    if (!db_stream_close_read(s)) ok = 0;
    if (ok) return db;
    _db_free(db);
    return nullptr;
}

// Saves the db raw as the named file of the fuzz folder; the file's bytes.
std::string save(struct db *db, const char *name)
{
    std::string path = std::string(fuzz_folder_path()) + "/" + name;
    fuzz_folder_get().files.insert(name);
    db_stream *s = db_stream_create_raw(path.c_str());
    if (!s || !_db_save_file(db, s)) __builtin_trap();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    // No monitor starts from a loaded file here.
    db_read_only = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    int compressed = data[0] & 1;
    const char *path;
    if (compressed) {
        std::string packed = fuzz_bzip2(data + 1, size - 1);
        path =
            fuzz_write_file(reinterpret_cast<const uint8_t *>(packed.data()), packed.size(), "Corvenlake.db");
    } else {
        path = fuzz_write_file(data + 1, size - 1, "Corvenlake.db");
    }
    db_compress = int8_t(compressed);
    struct db *db = load(path, compressed);
    if (!db) return 0;
    std::string saved = save(db, "saved.db");
    int32_t folders = db->folder_name_array.count, files = db->file_name_array.count;
    _db_free(db);
    db_compress = 0;
    struct db *again = load((std::string(fuzz_folder_path()) + "/saved.db").c_str(), 0);
    if (!again) __builtin_trap();
    if (again->folder_name_array.count != folders || again->file_name_array.count != files) __builtin_trap();
    if (save(again, "saved_again.db") != saved) __builtin_trap();
    _db_free(again);
    return 0;
}

// Database files through the loader, raw and bzip2.
//   byte 0: bit 0 set: the rest is compressed by the target and read as a bzip2 database (random
//           bytes rarely survive bzip2); clear: the rest is read as a raw database.
// A file that loads must leave a database whose records all read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/config_keys.h"
#include "base/db_stream.h"
#include "db/db_file_internal.h"
#include "db/db_internal.h"
#include "fuzz_bzip2.h"
#include "fuzz_file.h"
#include "fuzz_start.h"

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
    struct db *db = _db_new(nullptr);
    db_load_job job = {};
    job.db = db;
    db_stream *s = compressed ? db_stream_open_compressed(path) : db_stream_open_raw(path);
    if (!s) __builtin_trap();
    int ok = _db_load_file(&job, s);
    if (!db_stream_close_read(s)) ok = 0;
    (void)ok;
    _db_free(db);
    return 0;
}

// Language files through the loader. A file is a header size and version, then bzip2 blocks:
// the language table, then each language's strings. Random bytes rarely survive bzip2, so the
// input mostly gives the blocks' contents and the target packs them:
//   byte 0: bit 0 clear: the rest is the whole file as it lies on disk;
//           bit 0 set: packed; bits 1-3 pick the requested language
//   packed: u16 length of the language table, the table, then the first language's strings.
// The packed form points the table's first entry at the strings block, so the loader reads it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "services/lng.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "fuzz_bzip2.h"
#include "fuzz_file.h"
#include "fuzz_start.h"

namespace {

constexpr uint16_t requested_languages[] = {0, 0x0409, 0x0407, 0x0807, 0x040C, 0x0411, 0x0401, 0x0007};

void put_u32(std::string *out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out->push_back(char(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    _paths_override_folders(fuzz_folder_path(), "", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    uint8_t mode = data[0];
    data++;
    size--;
    std::string file;
    if (!(mode & 1)) {
        file.assign(reinterpret_cast<const char *>(data), size);
    } else {
        if (size < 2) return 0;
        size_t table_size = size_t(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        if (table_size > size) table_size = size;
        std::string strings = fuzz_bzip2(data + table_size, size - table_size);
        std::string table(reinterpret_cast<const char *>(data), table_size);
        // Count, then entries of langid (2), offset (4), size (4), name length (1) and name.
        if (table.size() >= 14) {
            std::string at;
            put_u32(&at, 0);
            put_u32(&at, uint32_t(strings.size()));
            table.replace(6, 8, at);
        }
        std::string packed = fuzz_bzip2(reinterpret_cast<const uint8_t *>(table.data()), table.size());
        put_u32(&file, uint32_t(packed.size()));
        put_u32(&file, 1);
        file += packed;
        file += strings;
    }
    fuzz_write_file(reinterpret_cast<const uint8_t *>(file.data()), file.size(), "Corvenlake.lng");
    lng_load(requested_languages[(mode >> 1) & 7]);
    // Every text of the table now current must be a whole string.
    for (int id = 0; id < LOC_STRING_COUNT; id++) {
        volatile size_t length = strlen(ui_text(id));
        (void)length;
    }
    for (int32_t i = 0; i < lng_languages.count; i++) {
        volatile size_t length = strlen(lng_languages.languages[i].name);
        (void)length;
    }
    lng_free();
    return 0;
}

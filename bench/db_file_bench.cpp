// Saving and loading the database file, raw and with bzip2: 1 million files in about 60,000
// folders of one NTFS index under the default layout, made by the shared fixture generator.
// Baselines measured in the same run: a plain copy of the saved raw file through 64 KB ReadFile
// and WriteFile (the best of three), the platform's share of a load (as many bytes as the loaded
// database holds, allocated in the record pool's 64 KB blocks, each page written once, and the same
// bytes as one committed region; the best of three each), and the bzip2 codec alone on the same bytes (block size 9, work factor 30).
// Run by hand through the emulator:  wine64 bin/db_file_bench.exe
#include <windows.h>

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "services/event.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/mem_internal.h"
#include "base/utf8_buf.h"
#include "db/db_file.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "os/os_init.h"
#include "support/db_fixture.h"

namespace {

constexpr int32_t FOLDERS = 60000;
constexpr int32_t FILES = 1000000;
constexpr uint32_t COPY_BLOCK = 65536;
// Targets (a judgement): raw steps within 5 times the copy, bzip2 steps within 1.25 times the
// codec alone.
constexpr double RAW_TARGET = 5.0;
constexpr double BZIP2_TARGET = 1.25;

double seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(frequency.QuadPart);
}

HWND event_window = nullptr;

// The UI thread's part of a load: the event queue runs until the db is loaded and idle.
void pump_until_loaded(struct db *db)
{
    while (!(db->loaded && db->pending_jobs == 0)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == event_window && msg.message == EVENT_MESSAGE) {
                event_process();
            } else {
                DispatchMessageW(&msg);
            }
        }
    }
}

void set_db_path(const std::string &path)
{
    if (main_startup_options->db) mem_free(main_startup_options->db);
    main_startup_options->db = utf8_realloc_copy(nullptr, path.c_str());
}

uint64_t file_size(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool read_all(const std::string &path, std::string *bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bytes->resize(file_size(path));
    DWORD got = 0;
    bool ok = ReadFile(h, bytes->data(), DWORD(bytes->size()), &got, nullptr) && got == bytes->size();
    CloseHandle(h);
    return ok;
}

// The baseline: the raw file copied through 64 KB reads and writes.
double copy_seconds(const std::string &from, const std::string &to)
{
    double start = seconds();
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<char> block(COPY_BLOCK);
    DWORD got = 0;
    while (ReadFile(in, block.data(), COPY_BLOCK, &got, nullptr) && got) {
        DWORD written = 0;
        WriteFile(out, block.data(), got, &written, nullptr);
    }
    CloseHandle(in);
    CloseHandle(out);
    return seconds() - start;
}

// The second baseline: bytes allocated in 64 KB blocks as the record pool takes them, every 4 KB
// page written once, then freed (the freeing is not timed).
double allocate_seconds(uint64_t bytes)
{
    std::vector<void *> blocks;
    blocks.reserve(size_t(bytes / COPY_BLOCK + 1));
    double start = seconds();
    for (uint64_t done = 0; done < bytes; done += COPY_BLOCK) {
        char *block = static_cast<char *>(mem_alloc(COPY_BLOCK));
        for (uint32_t page = 0; page < COPY_BLOCK; page += 4096) block[page] = 1;
        blocks.push_back(block);
    }
    double elapsed = seconds() - start;
    for (void *block : blocks) mem_free(block);
    return elapsed;
}

// The same bytes reserved and committed as one region, every 4 KB page written once: what a pool
// that took all the blocks a load needs in one piece (sized from the record counts) would pay.
double region_seconds(uint64_t bytes)
{
    double start = seconds();
    char *region =
        static_cast<char *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!region) return 0;
    for (uint64_t page = 0; page < bytes; page += 4096) region[page] = 1;
    double elapsed = seconds() - start;
    VirtualFree(region, 0, MEM_RELEASE);
    return elapsed;
}

double save_seconds(struct db *db, const std::string &path, bool compressed)
{
    db_compress = compressed ? 1 : 0;
    set_db_path(path);
    double start = seconds();
    db_save(db, 0);
    return seconds() - start;
}

// From db_load until the db is loaded; also the heap bytes the loaded db holds.
double load_seconds(const std::string &path, bool compressed, int32_t *records, uint64_t *held = nullptr)
{
    db_compress = compressed ? 1 : 0;
    set_db_path(path);
    // A limit far above anything allocated here only counts the bytes the load keeps.
    _mem_set_limit(uint64_t(1) << 62);
    double start = seconds();
    struct db *db = db_create();
    pump_until_loaded(db);
    double elapsed = seconds() - start;
    if (held) *held = uint64_t(_mem_held_since_limit());
    _mem_set_limit(0);
    *records = db->built ? db->folder_name_array.count + db->file_name_array.count : -1;
    db_destroy(db);
    return elapsed;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    event_init();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"db_file_bench";
    RegisterClassW(&wc);
    event_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    event_set_window(event_window);
    main_startup_options = static_cast<cmdline_options *>(mem_alloc(sizeof(cmdline_options)));
    cmdline_options_init(main_startup_options);

    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = 0;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 1, FOLDERS, FILES);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    int32_t records = db->folder_name_array.count + db->file_name_array.count;
    printf("layout 0x%04x: %d folders, %d files\n", db->layout.flags, db->folder_name_array.count,
           db->file_name_array.count);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "db_file_bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string raw_path = folder + "\\raw.db";
    std::string bzip2_path = folder + "\\bzip2.db";
    std::string copy_path = folder + "\\copy.db";

    double raw_save = save_seconds(db, raw_path, false);
    // The baseline is the shortest step: the best of three copies, so that one slow copy does not
    // flatter every ratio.
    double copy = copy_seconds(raw_path, copy_path);
    for (int k = 0; k < 2; k++) {
        double again = copy_seconds(raw_path, copy_path);
        if (again < copy) copy = again;
    }
    int32_t loaded = 0;
    uint64_t held = 0;
    double raw_load = load_seconds(raw_path, false, &loaded, &held);
    if (loaded != records) printf("raw load failed: %d records\n", loaded);
    double allocate = allocate_seconds(held);
    double region = region_seconds(held);
    for (int k = 0; k < 2; k++) {
        double again = allocate_seconds(held);
        if (again < allocate) allocate = again;
        again = region_seconds(held);
        if (again < region) region = again;
    }
    double bzip2_save = save_seconds(db, bzip2_path, true);
    double bzip2_load = load_seconds(bzip2_path, true, &loaded);
    if (loaded != records) printf("bzip2 load failed: %d records\n", loaded);

    // The codec alone on the same bytes.
    std::string raw_bytes;
    read_all(raw_path, &raw_bytes);
    std::string packed(raw_bytes.size() + raw_bytes.size() / 100 + 1024, '\0');
    unsigned int packed_size = unsigned(packed.size());
    double start = seconds();
    BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, raw_bytes.data(), unsigned(raw_bytes.size()), 9, 0,
                             30);
    double codec_compress = seconds() - start;
    std::string unpacked(raw_bytes.size(), '\0');
    unsigned int unpacked_size = unsigned(unpacked.size());
    start = seconds();
    BZ2_bzBuffToBuffDecompress(unpacked.data(), &unpacked_size, packed.data(), packed_size, 0, 0);
    double codec_decompress = seconds() - start;

    uint64_t raw_size = file_size(raw_path);
    uint64_t bzip2_size = file_size(bzip2_path);
    printf("file size: raw %llu bytes (%.2f per record), bzip2 %llu bytes (%.2f per record)\n",
           (unsigned long long)raw_size, double(raw_size) / records, (unsigned long long)bzip2_size,
           double(bzip2_size) / records);
    printf("copy of the raw file        %7.3f s\n", copy);
    printf("bzip2 codec: compress       %7.3f s, decompress %7.3f s\n", codec_compress, codec_decompress);
    printf("raw save                    %7.3f s  %5.2f x copy  (target %.2f)\n", raw_save, raw_save / copy,
           RAW_TARGET);
    printf("allocate and touch %6.1f MB %7.3f s  (what the loaded db holds, in 64 KB blocks)\n",
           double(held) / 1048576.0, allocate);
    printf("the same in one region      %7.3f s\n", region);
    printf("raw load                    %7.3f s  %5.2f x copy  (target %.2f)  %5.2f x (copy + allocate)  "
           "%5.2f x (copy + region)\n",
           raw_load, raw_load / copy, RAW_TARGET, raw_load / (copy + allocate), raw_load / (copy + region));
    printf("bzip2 save                  %7.3f s  %5.2f x copy  %5.2f x codec  (target %.2f)\n", bzip2_save,
           bzip2_save / copy, bzip2_save / codec_compress, BZIP2_TARGET);
    printf("bzip2 load                  %7.3f s  %5.2f x copy  %5.2f x codec  (target %.2f)\n", bzip2_load,
           bzip2_load / copy, bzip2_load / codec_decompress, BZIP2_TARGET);

    DeleteFileA(raw_path.c_str());
    DeleteFileA(bzip2_path.c_str());
    DeleteFileA(copy_path.c_str());
    RemoveDirectoryA(folder.c_str());
    db_destroy(db);
    return 0;
}

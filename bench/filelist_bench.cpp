// Speed of turning a large file list into a "filelist:" value, against baselines measured in the
// same run: reading the same names with the CSV reader and joining each to the list's folder, and
// reading a text list whole and copying it once.
// Run by hand through the emulator:  wine64 bin/filelist_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "dialogs/advanced_search.h"
#include "os/os_init.h"

namespace {

// Best of three runs, in milliseconds.
template <typename F> double time_ms(F f)
{
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        double start = bench_seconds();
        f();
        double ms = (bench_seconds() - start) * 1e3;
        if (ms < best) best = ms;
    }
    return best;
}

void report(const char *what, double ours, double baseline, int64_t bytes)
{
    printf("%-36s ours %8.1f ms  baseline %8.1f ms  ratio %5.2f  (target 2.00)  value %lld bytes\n", what,
           ours, baseline, ours / baseline, (long long)bytes);
}

bool write_whole(const std::string &path, const std::string &bytes)
{
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(h);
    return ok;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();

    constexpr int32_t rows = 1000000;
    bench_names names;
    bench_make_names(&names, rows, 10, 4711);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "filelist_bench_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string cfl_path = folder + "\\list.cfl";
    std::string txt_path = folder + "\\list.txt";

    // A cfl list of relative names in a few sub-folders, and the same names as a text list.
    std::string cfl = "Filename,Size,Date Modified,Attributes\r\n";
    std::string txt;
    for (int32_t i = 0; i < rows; i++) {
        std::string name =
            "dir" + std::to_string(i % 97) + "\\" + std::string(names.names[i].text, names.names[i].len);
        cfl += "\"" + name + "\"," + std::to_string(i * 37) + ",133000000000000000,32\r\n";
        txt += name + "\r\n";
    }
    if (!write_whole(cfl_path, cfl) || !write_whole(txt_path, txt)) {
        printf("cannot write the lists in %s\n", folder.c_str());
        return 1;
    }

    utf8_buf out;
    utf8_buf_init(&out);

    double cfl_ours = time_ms([&] { advanced_search_filelist_from_file(&out, cfl_path.c_str()); });
    int64_t cfl_bytes = out.len;
    double cfl_base = time_ms([&] {
        utf8_buf_empty(&out);
        utf8_buf list_folder, joined;
        utf8_buf_init(&list_folder);
        utf8_buf_init(&joined);
        utf8_buf_copy_path_parent(&list_folder, cfl_path.c_str());
        csv_reader *r = csv_reader_open(cfl_path.c_str());
        while (csv_reader_get_field(r)) {
        }
        while (csv_reader_next_row(r)) {
            char *field = csv_reader_get_field(r);
            while (csv_reader_get_field(r)) {
            }
            if (!field) continue;
            utf8_buf_path_cat(&joined, list_folder.buf, field);
            if (out.len) utf8_buf_cat_char(&out, '|');
            utf8_buf_cat_counted(&out, joined.buf, joined.len);
        }
        csv_reader_close(r);
        utf8_buf_kill(&joined);
        utf8_buf_kill(&list_folder);
    });
    report("cfl list, 1,000,000 relative names", cfl_ours, cfl_base, cfl_bytes);

    double txt_ours = time_ms([&] { advanced_search_filelist_from_file(&out, txt_path.c_str()); });
    int64_t txt_bytes = out.len;
    double txt_base = time_ms([&] {
        char *text = utf8_alloc_from_file(txt_path.c_str());
        utf8_buf_copy_utf8(&out, text);
        mem_free(text);
    });
    report("text list, 1,000,000 lines", txt_ours, txt_base, txt_bytes);

    utf8_buf_kill(&out);
    DeleteFileA(cfl_path.c_str());
    DeleteFileA(txt_path.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}

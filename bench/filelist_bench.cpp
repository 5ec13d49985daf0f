// Speed of turning a large file list into a "filelist:" value, against baselines measured in the
// same run: reading the same names with the CSV reader and joining each to the list's folder, and
// reading a text list whole and copying it once. Then the same text list in the Advanced Search
// dialog on the screen: Browse until the list's edit holds the value, against the reader alone
// plus one WM_SETTEXT into a plain edit; and OK's copy of the controls into the field model with
// the build of the search text, against one WM_GETTEXT of the edit, its conversion to UTF-8 and
// one copy, with the peak working set while OK's work runs.
// Run by hand through the emulator:  wine64 bin/filelist_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "bench_memory.h"
#include "bench_names.h"
#include "dialogs/advanced_search_internal.h"
#include "os/os_shell_internal.h"
#include "window/ui_window.h"
#include "base/wchar_buf.h"
#include "services/advanced_search_filelist.h"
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

void report(const char *what, double ours, double baseline, int64_t bytes, double target = 2.0)
{
    printf("%-36s ours %8.1f ms  baseline %8.1f ms  ratio %5.2f  (target %4.2f)  value %lld bytes\n", what,
           ours, baseline, ours / baseline, target, (long long)bytes);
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

// The dialog part: the real dialog over a bare window record (the dialog reads the record's
// match flags, search text, filter name and last file-list file, and Cancel touches nothing else).
const char *dialog_list_path;

int answer_with_list(_os_common_dialog_call *call)
{
    utf8_buf_copy_utf8(call->out, dialog_list_path);
    return 1;
}

struct dialog_figures {
    double browse_ms, browse_base_ms;
    double ok_ms, ok_base_ms;
    uint64_t ok_peak_growth, value_bytes;
};
dialog_figures figures;

HWND find_dialog()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (wcscmp(name, L"#32770") || !IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND *>(param) = window;
            return FALSE;
        },
        (LPARAM)&found);
    return found;
}

void CALLBACK measure_in_dialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = find_dialog();
    if (!dialog) return;
    KillTimer(nullptr, timer);
    auto *d = reinterpret_cast<advanced_search_dialog *>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    HWND page = d->page;
    HWND list_edit = GetDlgItem(page, AS_FILE_LIST);

    _os_common_dialog_hook = answer_with_list;
    figures.browse_ms = time_ms([&] {
        SetWindowTextW(list_edit, L"");
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(1137, BN_CLICKED), (LPARAM)GetDlgItem(page, 1137));
    });
    _os_common_dialog_hook = nullptr;
    HWND plain = CreateWindowExW(0, L"Edit", L"", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 10, 10, dialog, nullptr,
                                 nullptr, nullptr);
    SendMessageW(plain, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    figures.browse_base_ms = time_ms([&] {
        SetWindowTextW(plain, L"");
        utf8_buf value;
        utf8_buf_init(&value);
        advanced_search_filelist_from_file(&value, dialog_list_path);
        wchar_buf wide;
        wchar_buf_init(&wide);
        wchar_buf_copy_utf8(&wide, value.buf);
        SendMessageW(plain, WM_SETTEXT, 0, (LPARAM)wide.buf);
        wchar_buf_kill(&wide);
        utf8_buf_kill(&value);
    });
    DestroyWindow(plain);

    advanced_search_window_flags flags = {};
    uint64_t before = bench_working_set();
    ws_sampler sampler;
    figures.ok_ms = time_ms([&] {
        utf8_buf out;
        utf8_buf_init(&out);
        _advanced_search_fields_from_controls(d);
        _advanced_search_build(&d->fields, &flags, &out);
        figures.value_bytes = uint64_t(out.len);
        utf8_buf_kill(&out);
    });
    figures.ok_peak_growth = sampler.stop() - before;
    figures.ok_base_ms = time_ms([&] {
        int length = GetWindowTextLengthW(list_edit);
        wchar_t *wide = static_cast<wchar_t *>(mem_alloc(uint64_t(length + 1) * 2));
        GetWindowTextW(list_edit, wide, length + 1);
        char *text = utf8_alloc_from_wchar(wide);
        mem_free(wide);
        char *copy = utf8_alloc(text);
        mem_free(text);
        mem_free(copy);
    });
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

void dialog_benchmarks(const std::string &txt_path)
{
    dialog_list_path = txt_path.c_str();
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600,
                                 nullptr, nullptr, nullptr, nullptr);
    auto *window = static_cast<ui_window *>(mem_alloc(sizeof(ui_window)));
    memset(window, 0, sizeof(*window));
    window->hwnd = owner;
    SetTimer(nullptr, 0, 50, measure_in_dialog);
    advanced_search_dialog_open(window);
    mem_free(window->search_dialog_file);
    mem_free(window);
    DestroyWindow(owner);
    report("dialog Browse of the text list", figures.browse_ms, figures.browse_base_ms,
           int64_t(figures.value_bytes), 1.5);
    report("dialog OK: copy and build", figures.ok_ms, figures.ok_base_ms, int64_t(figures.value_bytes));
    printf("%-36s peak working set growth %llu bytes = %.2f times the value\n", "dialog OK: memory",
           (unsigned long long)figures.ok_peak_growth,
           figures.value_bytes ? double(figures.ok_peak_growth) / double(figures.value_bytes) : 0.0);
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
    utf8_buf_init(&out);
    dialog_benchmarks(txt_path);

    utf8_buf_kill(&out);
    DeleteFileA(cfl_path.c_str());
    DeleteFileA(txt_path.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}

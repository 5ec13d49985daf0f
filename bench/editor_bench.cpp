// The File List Editor's document at a million rows, against baselines measured in the same run.
// Run by hand through the emulator:  wine64 bin/editor_bench.exe [rows, default 1000000] [window]
// ("window" runs only the list's figures in an editor window).
// The scan builds a tree of 100,000 files in 1,000 folders under %TEMP% and removes it afterwards.
// The window part opens a real editor, so it needs a display (DISPLAY set, Xvfb will do).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "bench_names.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "index/file_list.h"
#include "os/os_file.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "os/sort.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace {

// Times operations of the file list editor next to a plainer version of the same work done in the
// same run, and prints both times with their ratio. The main function runs the parts one after
// another. The insert, scan, sort and file parts each set up a private editor and tear it down
// again, while the window part takes the editor that editor_open leaves in editor_last. Synthetic
// rows come from one deterministic generator, so runs with the same row count see the same data.
// Targets are only printed: nothing compares them with the ratio, and a missed one leaves the exit
// code at 0.
void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("%-34s %8.3f s  %-34s %8.3f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

std::string row_name(int i)
{
    char name[96];
    // Neighbouring rows fall in different folders, so the rows are not handed over in name order.
    // The extension depends on divisibility: row 1 gives Folder001\File_0007919.jpg, row 3 is a
    // txt because 3 divides it and 5 does not, and row 15 is a dat because both do.
    snprintf(name, sizeof name, "C:\\Data\\Folder%03d\\File_%07d.%s", i % 1000, (i * 7919) % 10000000,
             i % 3   ? "jpg"
             : i % 5 ? "txt"
                     : "dat");
    return name;
}

// Appends to whatever the editor already holds; a caller that wants exactly count rows starts from
// an empty one.
void fill(editor *e, int count)
{
    file_info fi;
    for (int i = 0; i < count; i++) {
        // Sizes repeat after 100,000 rows (row 3000 gets 111000 % 100000 = 11000, and so does row
        // 103000), so a sort by size meets many equal keys. Every 50th row, starting with row 0,
        // gets 0x10 instead of the archive attribute.
        fi = {(uint64_t)(i * 37 % 100000),
              130000000000000000ull + (uint64_t)((i * 7919) % 1000000) * 10000000, 130000000000000000ull,
              FILE_INFO_NOT_AVAILABLE, (uint32_t)(i % 50 ? FILE_ATTRIBUTE_ARCHIVE : 0x10)};
        editor_entry_insert(e, e->count, row_name(i).c_str(), &fi);
    }
}

// Counts the files and folders below the given folder, at every depth, without counting the folder
// itself. A folder that cannot be listed adds 0.
int64_t count_walk(const std::string &folder)
{
    utf8_buf name;
    utf8_buf_init(&name);
    file_info fi;
    int64_t n = 0;
    // Sub-folders are remembered and walked after the loop, so the find handle and the name buffer
    // are released before the recursion and only one search is open at a time.
    std::vector<std::string> folders;
    HANDLE find = os_find_first((folder + "\\*").c_str(), &name, &fi);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Following these two entries would lead back to the same folder or its parent and the
            // recursion would not end.
            if (!strcmp(name.buf, ".") || !strcmp(name.buf, "..")) continue;
            n++;
            if (fi.attributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(folder + "\\" + name.buf);
        } while (os_find_next(find, &name, &fi));
        FindClose(find);
    }
    utf8_buf_kill(&name);
    for (const std::string &f : folders) n += count_walk(f);
    return n;
}

// Compares one heap block per entry plus a pointer in a vector with the editor's own insert, then
// works out how many bytes an entry costs in the editor.
void bench_inserts(int count)
{
    // The names are made beforehand, so both sides time only the blocks and the pointers.
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(row_name(i));
    file_info fi;
    file_info_init(&fi);
    double start = bench_seconds();
    // No space is reserved, so the vector's growth is part of the baseline time.
    std::vector<void *> blocks;
    for (const std::string &name : names) {
        // A fixed part followed directly by the name and its terminating zero, which is the 1
        // added here.
        void *block = mem_alloc(EDITOR_ENTRY_FIXED_SIZE + name.size() + 1);
        memcpy(block, &fi, EDITOR_ENTRY_FIXED_SIZE);
        memcpy((char *)block + EDITOR_ENTRY_FIXED_SIZE, name.c_str(), name.size() + 1);
        blocks.push_back(block);
    }
    double baseline = bench_seconds() - start;
    // Freed after the clock was read, so the baseline covers allocation only.
    for (void *b : blocks) mem_free(b);

    editor e;
    editor_init(&e);
    start = bench_seconds();
    for (const std::string &name : names) editor_entry_insert(&e, e.count, name.c_str(), &fi);
    double ours = bench_seconds() - start;
    report("editor_entry_insert appends", ours, baseline, "mem_alloc + vector push", "at most 0.7");

    // block_bytes is what the entries would need as separate blocks of exact size; pool_bytes is
    // what the editor's pool takes for them.
    uint64_t block_bytes = 0, pool_bytes = 0;
    for (int32_t i = 0; i < e.count; i++)
        block_bytes += EDITOR_ENTRY_FIXED_SIZE + strlen(e.entries[i]->name) + 1;
    // The first pointer-sized bytes of a chunk hold the address of the next one and a null ends
    // the chain. Each chunk is counted as 65,536 bytes, including any unused tail.
    for (uint8_t *chunk = e.pool.first_chunk; chunk; chunk = *(uint8_t **)chunk) pool_bytes += 65536;
    // The pointer array is charged by capacity and not by count, so spare slots weigh on the
    // figure too.
    double per_entry = (double)(pool_bytes + (uint64_t)e.capacity * 8) / e.count;
    // Allows 2 percent over an exact block and its pointer: blocks averaging 60 bytes would give
    // (60 + 8) * 1.02 = 69.36.
    double budget = ((double)block_bytes / e.count + 8) * 1.02;
    printf("memory per entry %.1f bytes (blocks %.1f + 8-byte pointer, budget %.1f)\n", per_entry,
           (double)block_bytes / e.count, budget);
    editor_kill(&e);
}

// Times a scan into an empty editor against a bare walk of the same tree, then the same scan
// placed in front of existing rows. With the whole tree in place the walk counts 101,000 items:
// 1,000 folders and 100,000 files.
void bench_scan(int rows)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string top = std::string(temp) + "editor_bench_tree";
    CreateDirectoryA(top.c_str(), nullptr);
    for (int f = 0; f < 1000; f++) {
        std::string folder = top + "\\f" + std::to_string(f);
        // A folder left by an interrupted run is used again; a folder that fails for another
        // reason is skipped with its files.
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) continue;
        for (int i = 0; i < 100; i++) {
            std::string file = folder + "\\file" + std::to_string(i) + ".txt";
            // CREATE_NEW fails on a file that already exists, so leftovers stay as they are. The
            // files are empty, since only their directory entries matter here.
            HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    // This untimed walk lets the system cache the directories, so that the timed walk does not pay
    // for a cold start that the scan after it would be spared.
    count_walk(top);
    double start = bench_seconds();
    int64_t walked = count_walk(top);
    double walk_s = bench_seconds() - start;

    editor e;
    editor_init(&e);
    start = bench_seconds();
    _editor_scan_folder(&e, 0, top.c_str());
    double scan_s = bench_seconds() - start;
    printf("scan of %lld items\n", (long long)walked);
    report("_editor_scan_folder", scan_s, walk_s, "recursive find walk", "at most 1.3");
    // The editor is emptied and given the full row count, so this scan has to make room ahead of
    // all those rows.
    _editor_clear(&e);
    fill(&e, rows);
    start = bench_seconds();
    _editor_scan_folder(&e, 0, top.c_str());
    double front_s = bench_seconds() - start;
    report("scan inserted at row 0", front_s, scan_s, "scan appended", "at most 1.5");
    editor_kill(&e);

    for (int f = 0; f < 1000; f++) {
        std::string folder = top + "\\f" + std::to_string(f);
        // Deletes by the same names that were created. RemoveDirectoryA takes only empty folders,
        // so a file from elsewhere would stay, together with its folder.
        for (int i = 0; i < 100; i++) DeleteFileA((folder + "\\file" + std::to_string(i) + ".txt").c_str());
        RemoveDirectoryA(folder.c_str());
    }
    RemoveDirectoryA(top.c_str());
}

void bench_sort(int rows)
{
    editor e;
    editor_init(&e);
    fill(&e, rows);
    // Copies the pointers, not the entries: this is the unsorted order that every timed run starts
    // from. The entries still belong to the editor and must outlive this vector's use.
    std::vector<editor_entry *> shuffled(e.entries, e.entries + e.count);
    struct Column {
        int column;
        const char *name;
        sort_compare_func bare;
    };
    const Column columns[] = {
        {EDITOR_COLUMN_FILENAME, "Filename", _editor_compare_filename},
        {EDITOR_COLUMN_SIZE, "Size", _editor_compare_size},
        {EDITOR_COLUMN_DATE_MODIFIED, "Date Modified", _editor_compare_date_modified},
        {EDITOR_COLUMN_EXTENSION, "Extension", _editor_compare_extension},
    };
    // Best of three on each side: the sorts run on several threads of a shared machine.
    auto ours_seconds = [&](int column) {
        double best = 1e30;
        for (int run = 0; run < 3; run++) {
            // Without putting the order back, the second and third runs would sort rows that are
            // already sorted.
            memcpy(e.entries, shuffled.data(), shuffled.size() * sizeof(editor_entry *));
            block_array_clear(&e.selection);
            // Every tenth row is selected, so the editor's sort runs with a sizeable selection
            // present, which the bare sort does not have.
            for (int32_t i = 0; i < e.count; i += 10) _editor_select(&e, i);
            // Clears the column left by the previous run, so each run starts from the same state.
            e.sort_column = -1;
            double start = bench_seconds();
            _editor_sort(&e, column);
            double s = bench_seconds() - start;
            if (s < best) best = s;
        }
        return best;
    };
    double extension_s = 0;
    for (const Column &c : columns) {
        double bare_s = 1e30;
        for (int run = 0; run < 3; run++) {
            // A fresh unsorted copy for each run, made before the clock starts.
            std::vector<editor_entry *> copy = shuffled;
            double start = bench_seconds();
            sort_multithreaded((void **)copy.data(), (int32_t)copy.size(), c.bare);
            double s = bench_seconds() - start;
            if (s < bare_s) bare_s = s;
        }
        double ours = ours_seconds(c.column);
        // Kept as the baseline for the sort by Type, which has no bare comparison in the table
        // above.
        if (c.column == EDITOR_COLUMN_EXTENSION) extension_s = ours;
        std::string what = std::string("_editor_sort by ") + c.name;
        report(what.c_str(), ours, bare_s, "sort_multithreaded, bare", "at most 1.15");
    }
    report("_editor_sort by Type", ours_seconds(EDITOR_COLUMN_TYPE), extension_s, "_editor_sort by Extension",
           "at most 2");
    editor_kill(&e);
}

// Times saving against rows written one by one with printf formatting, and loading against a plain
// pass of the CSV reader over the file the editor has just saved.
void bench_file(int rows)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "editor_bench.cfl";
    std::string plain = std::string(temp) + "editor_bench_plain.cfl";
    editor e;
    editor_init(&e);
    fill(&e, rows);

    double start = bench_seconds();
    output_file *f = output_file_create(plain.c_str());
    output_file_write_string(f, "Filename,Size,Date Modified,Date Created,Attributes\r\n");
    for (int32_t i = 0; i < e.count; i++) {
        const editor_entry *entry = e.entries[i];
        output_file_write_csv_string(f, entry->name);
        output_file_printf(f, ",%I64u,%I64u,%I64u,%u\r\n", entry->size, entry->date_modified,
                           entry->date_created, entry->attributes);
    }
    output_file_close(f);
    double plain_s = bench_seconds() - start;
    start = bench_seconds();
    _editor_save_file(&e, path.c_str());
    double save_s = bench_seconds() - start;
    report("_editor_save_file", save_s, plain_s, "output_file_printf rows", "at most 1.5");

    start = bench_seconds();
    csv_reader *r = csv_reader_open(path.c_str());
    // Volatile, so the compiler must keep the additions and cannot drop the parsing whose results
    // nobody uses.
    volatile uint64_t sink = 0;
    do {
        int k = 0;
        // A null field ends the row. Columns are told apart by position: 0 is the name and is only
        // read, 1 the size, 2 and 3 the dates, 4 the attributes. The heading row passes through
        // the same loop.
        for (char *field; (field = csv_reader_get_field(r)); k++) {
            if (k == 1) sink = sink + parse_u64(field);
            if (k == 2 || k == 3) sink = sink + parse_filetime(field);
            if (k == 4) sink = sink + parse_u32(field);
        }
    } while (csv_reader_next_row(r));
    csv_reader_close(r);
    double read_s = bench_seconds() - start;
    // Opened into an empty editor, as after New: the clearing of the old rows is not reading.
    _editor_clear(&e);
    start = bench_seconds();
    editor_load_file(&e, path.c_str());
    double load_s = bench_seconds() - start;
    report("editor_load_file", load_s, read_s, "csv_reader fields", "at most 2");
    // Runs the row reader alone, without creating entries, to show how much of the load time above
    // is reading.
    start = bench_seconds();
    int32_t outcome;
    file_list_reader *fr = file_list_reader_open(path.c_str(), &outcome);
    file_list_row row;
    while (file_list_reader_next(fr, &row)) sink = sink + row.info.size;
    file_list_reader_close(fr);
    double reader_s = bench_seconds() - start;
    report("  of which the shared row reader", reader_s, read_s, "csv_reader fields", "none");
    editor_kill(&e);
    DeleteFileA(path.c_str());
    DeleteFileA(plain.c_str());
}

// Best of several runs of one operation, with a setup before each that is not timed.
template <typename Setup, typename Work> double best_of(int runs, Setup setup, Work work)
{
    // Larger than any real time, so the first run replaces it. With runs at 0 it would be returned
    // as it is.
    double best = 1e30;
    for (int run = 0; run < runs; run++) {
        setup();
        double start = bench_seconds();
        work();
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

// UpdateWindow has the paint message handled before it returns. Invalidating alone would leave the
// painting for later, outside the measured time.
void paint_now(editor *e)
{
    InvalidateRect(e->list, nullptr, FALSE);
    UpdateWindow(e->list);
}

// The list in a real editor window: what painting, paging and selecting cost at a million rows,
// against drawing the same texts and building the same selections by hand.
void bench_window(int rows)
{
    ui_test_start_up();
    os_system_image_list_init();
    editor_x = 10;
    editor_y = 10;
    editor_wide = 1000;
    editor_high = 740;
    if (!editor_open(nullptr)) {
        printf("no editor window (no display?): window figures skipped\n");
        return;
    }
    editor *e = editor_last;
    fill(e, rows);
    _editor_refresh(e);
    RECT client;
    GetClientRect(e->list, &client);
    int32_t middle = rows / 2;
    // The top row is read back from the list instead of assumed, because the baselines below must
    // use the same rows that the paint shows.
    _editor_list_set_vpos(e, middle);
    int32_t first = _editor_list_get_vpos(e);
    // Rounds up, so a row cut off at the bottom edge counts as well: 576 pixels below the header
    // at 17 per row give (576 + 16) / 17 = 34.
    int visible = (client.bottom - e->header_height + e->row_height - 1) / e->row_height;
    printf("editor list %ld x %ld, %d rows of %d pixels on screen from row %d\n", client.right, client.bottom,
           visible, e->row_height, first);

    // Painting against DrawTextW of the same cell texts into the same kind of row DC.
    const int runs = 7;
    double paint_s = best_of(
        runs, [] {}, [&] { paint_now(e); });
    // The texts are made and converted beforehand, so the drawing baseline holds no cost of
    // producing them.
    std::vector<std::vector<std::wstring>> texts;
    utf8_buf text;
    utf8_buf_init(&text);
    RECT columns[EDITOR_COLUMN_COUNT];
    for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) Header_GetItemRect(e->header, k, &columns[k]);
    for (int32_t row = first; row < first + visible && row < e->count; row++) {
        texts.emplace_back();
        for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
            _editor_get_cell_text(e, row, k, &text);
            texts.back().push_back(to_wide(text.buf));
        }
    }
    HDC screen = GetDC(e->list);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC starts with a monochrome bitmap, and a
    // bitmap compatible with that would be monochrome too.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, e->row_height);
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    HGDIOBJ old_font = SelectObject(memory, _editor_font());
    SetBkMode(memory, TRANSPARENT);
    double draw_s = best_of(
        runs, [] {},
        [&] {
            for (const std::vector<std::wstring> &cells : texts) {
                RECT row = {0, 0, client.right, e->row_height};
                FillRect(memory, &row, GetSysColorBrush(COLOR_WINDOW));
                for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) {
                    // Leaves 6 pixels free on each side: a column from 100 to 250 is drawn from
                    // 106 to 244.
                    RECT r = {columns[k].left + 6, 0, columns[k].right - 6, e->row_height};
                    DrawTextW(memory, cells[k].c_str(), (int)cells[k].size(), &r,
                              DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_NOCLIP);
                }
                // Each row is copied to the same spot under the header; the baseline needs the
                // cost of the copy, not a correct picture.
                BitBlt(screen, 0, e->header_height, client.right, e->row_height, memory, 0, 0, SRCCOPY);
            }
        });
    // This and the next two loops each time one share of the painting on its own, over the same
    // visible rows, so that a slow paint can be traced to its cause.
    double lookups_s = best_of(
        runs, [] {},
        [&] {
            for (int32_t row = first; row < first + visible && row < e->count; row++) {
                SHFILEINFOW info = {};
                utf8_buf_copy_utf8(&text, "foo");
                // Only the extension of the made-up name matters: SHGFI_USEFILEATTRIBUTES makes
                // the shell answer from the name and attributes without a file on disk.
                utf8_buf_cat_utf8(&text, path_get_dot_extension(e->entries[row]->name));
                os_shell_get_file_info(text.buf, FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                       SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON);
                os_shell_get_type_name(e->entries[row]->name, e->entries[row]->attributes, &text);
            }
        });
    double icons_s = best_of(
        runs, [] {},
        [&] {
            for (int32_t row = first; row < first + visible && row < e->count; row++)
                os_draw_imagelist_icon(os_small_image_list, memory, 4, 1, 16, 16, os_file_icon_index,
                                       GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_HIGHLIGHT), 0, 255);
        });
    double cells_s = best_of(
        runs, [] {},
        [&] {
            for (int32_t row = first; row < first + visible && row < e->count; row++)
                for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) _editor_get_cell_text(e, row, k, &text);
        });
    // The old font and bitmap go back first, because GDI objects must not be deleted while
    // selected into a DC.
    SelectObject(memory, old_font);
    SelectObject(memory, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(e->list, screen);
    utf8_buf_kill(&text);
    report("paint of the client area", paint_s, draw_s, "DrawTextW of the cell texts", "at most 3");
    report("  of which icon and type lookups", lookups_s, draw_s, "DrawTextW of the cell texts", "none");
    report("  of which icons drawn", icons_s, draw_s, "DrawTextW of the cell texts", "none");
    report("  of which cell texts made", cells_s, draw_s, "DrawTextW of the cell texts", "none");

    // Memory: one row bitmap, nothing per row.
    uint64_t before = mem_alloc_count();
    // One more paint, untimed, to count the mem_alloc calls it makes. Memory that Windows takes
    // for its own drawing is not in that count.
    paint_now(e);
    printf("paint: %llu mem_alloc calls for %d rows; row bitmap %ld x %d pixels (%ld bytes at 32 bits)\n",
           (unsigned long long)(mem_alloc_count() - before), visible, client.right, e->row_height,
           client.right * e->row_height * 4);

    // Page Down: the scroll and the repaint of the rows it uncovers, against painting them once.
    double page_s = best_of(
        runs,
        [&] {
            // Returns to the middle row and finishes the pending paint before the clock starts, so
            // each run pages from the same place and pays only for its own repaint.
            _editor_list_select(e, middle, 0, 0, 0, 0);
            _editor_list_set_vpos(e, middle);
            UpdateWindow(e->list);
        },
        [&] {
            // Sent straight to the list, so the key is handled before the call returns and no
            // message loop is needed.
            SendMessageW(e->list, WM_KEYDOWN, VK_NEXT, 0);
            UpdateWindow(e->list);
        });
    report("Page Down with its repaint", page_s, paint_s, "paint of the client area", "at most 1.5");

    // Shift+End from row 0 and then Shift+Up, against selecting everything.
    double all_s = best_of(
        runs, [&] { block_array_clear(&e->selection); }, [&] { _editor_select_all(e); });
    // Selects row 0 alone, the starting point from which the extended selections below grow.
    auto from_top = [&] {
        _editor_list_select(e, 0, 0, 0, 0, 0);
        UpdateWindow(e->list);
    };
    double end_s = best_of(runs, from_top, [&] { _editor_list_select(e, e->count - 1, 0, 1, 0, 0); });
    double up_s = best_of(
        runs,
        [&] {
            // The full range is rebuilt before each run; otherwise only the first run would shrink
            // it and the rest would find nothing to change.
            from_top();
            _editor_list_select(e, e->count - 1, 0, 1, 0, 0);
        },
        [&] { _editor_list_select(e, e->count - 2, 0, 1, 0, 0); });
    // A check on the result: rows 0 to count - 2 are count - 1 rows, so a list of 1,000,000 should
    // show 999999.
    printf("selected after Shift+Up: %d\n", e->selection.count);
    report("Shift+End from row 0", end_s, all_s, "_editor_select_all", "at most 1.5");
    report("Shift+Up after it", up_s, all_s, "_editor_select_all", "at most 1.5");

    // One step of a drag that grows a 500,000-row range by one row, against building that range once.
    int32_t range = rows / 2;
    double step_s = best_of(
        runs,
        [&] {
            from_top();
            _editor_list_select(e, range - 1, 0, 1, 0, 0);
        },
        [&] { _editor_list_select(e, range, 0, 1, 0, 0); });
    block_array built;
    block_array_init(&built);
    double build_s = best_of(
        runs, [&] { block_array_clear(&built); },
        [&] {
            // Both start as null and therefore equal, so the first pass appends a block. After
            // that they meet only when a block is full.
            void **cursor = nullptr, **end = nullptr;
            for (int32_t i = 0; i <= range; i++) {
                if (cursor == end) {
                    cursor = block_array_append_block(&built);
                    end = cursor + BLOCK_ARRAY_SLOTS;
                }
                *cursor++ = (void *)(intptr_t)i;
            }
            // Receives the write position and the block's end, which together tell how many slots
            // of the last block were left unfilled.
            block_array_append_finish(&built, cursor, end);
        });
    block_array_kill(&built);
    report("drag step over a 500,000-row range", step_s, build_s, "building that selection", "at most 1.5");
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    // The row count comes first, so "window" is recognised only as the second argument; any other
    // second argument still runs every part. Text that is not a number makes atoi return 0.
    int rows = argc > 1 ? atoi(argv[1]) : 1000000;
    printf("%d rows, processors %u\n", rows, os_processor_count);
    if (argc <= 2 || strcmp(argv[2], "window") != 0) {
        bench_inserts(rows);
        bench_scan(rows);
        bench_sort(rows);
        bench_file(rows);
    }
    bench_window(rows);
    return 0;
}

// The rename format language over 100,000 names, against baselines measured in the same run, and
// the dialog around it on the screen: recomputing and reading its lists, and a Rename of 10,000
// files in a temp folder.
// Run by hand through the emulator:  wine64 bin/rename_bench.exe [names, default 100000]
//                                    [files renamed, default 10000]
#include <windows.h>

#include <pcre.h>
#include <pcreposix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/config_lists.h"
#include "services/config_keys.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/paths_internal.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "dialogs/rename_dialog.h"
#include "dialogs/rename_dialog_internal.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

namespace {

// Returns the shortest of seven runs, the one least disturbed by other activity. The callable runs
// seven times in a row, so it must reset or overwrite whatever it leaves behind.
template <typename F> double best_of_seven(F run)
{
    double best = 1e30;
    for (int i = 0; i < 7; i++) {
        double start = bench_seconds();
        run();
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

// The ratio is ours divided by the baseline, so 2.00 means twice as slow. The target is only
// printed as text; nothing compares it with the ratio.
void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("%-34s %8.4f s  %-30s %8.4f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

// Each line points into the string of the same index in texts, so texts must not be changed or
// freed while lines is in use.
struct names_set {
    std::vector<std::string> texts;
    std::vector<rename_line> lines;
};

// The factor 7919 shares no divisor with 1,000,000, so the numbers look shuffled yet don't repeat
// within a million names: i = 1 gives IMG_007919.jpg and i = 127 gives IMG_005713.jpg, from
// 1,005,713.
void make_lines(names_set *set, int count, const char *folder)
{
    set->texts.reserve((size_t)count);
    char name[64];
    for (int i = 0; i < count; i++) {
        snprintf(name, sizeof name, "IMG_%06d.jpg", (i * 7919) % 1000000);
        set->texts.push_back(std::string(folder) + name);
    }
    // A second loop, run once texts is complete: if the vector grew after a line was made, its
    // strings could move and leave the line's pointer dangling.
    for (const std::string &t : set->texts) set->lines.push_back({t.c_str(), (int32_t)t.size(), nullptr, 0});
}

// Runs the format language over one set of names, sharing one pool and one output buffer between
// the measurements. The set must not be empty, as its first name is printed and used for
// comparison.
void bench_mode(const char *mode, names_set *set)
{
    printf("-- %s: %zu names such as %s\n", mode, set->lines.size(), set->texts[0].c_str());
    chunk_pool pool;
    chunk_pool_init(&pool);
    utf8_buf joined;
    utf8_buf_init(&joined);
    int32_t count = (int32_t)set->lines.size();

    // Baseline: the names copied into a fresh pool and joined with CR LF.
    double copy_s = best_of_seven([&] {
        // Emptied on each pass, so that all seven do the same work and the output doesn't grow
        // from run to run.
        chunk_pool_clear(&pool);
        utf8_buf_empty(&joined);
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            char *copy = (char *)chunk_pool_alloc(&pool, (uint32_t)line.len + 1, 4096);
            // The extra byte takes the terminating zero along. The separator goes before every
            // name but the first, so 3 names get 2 separators.
            memcpy(copy, line.text, (size_t)line.len + 1);
            if (i) utf8_buf_cat_counted(&joined, "\r\n", 2);
            utf8_buf_cat_counted(&joined, copy, line.len);
        }
    });

    utf8_buf old_format, new_format;
    utf8_buf_init(&old_format);
    utf8_buf_init(&new_format);
    // Generated once outside the clock, so that the next measurement covers only the use of the
    // formats.
    _rename_generate_formats(set->lines.data(), count, 0, &old_format, &new_format);
    double generated_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, old_format.buf, new_format.buf, 1, 0, &pool,
                                  &joined);
    });
    report("generated formats", generated_s, copy_s, "copy and join", "at most 10");

    // Measured against the generated formats' run above, not against the copy.
    double upper_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, "%1.%2", "$uppercase(%1).%2", 1, 0, &pool,
                                  &joined);
    });
    report("%1.%2 -> $uppercase(%1).%2", upper_s, generated_s, "generated formats", "at most 2");

    // The same regexec runs alone: each name's runs, same bounds, until no match.
    regex_t pattern;
    // Compiled once, so that the baseline times matching alone.
    regcomp(&pattern, "(\\d+)", REG_UTF8 | REG_UCP);
    double exec_s = best_of_seven([&] {
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            // The end of a match is taken as counted from p, hence the addition. In IMG_007919.jpg
            // the first search ends at 10, the second starts at ".jpg", finds no digits and stops.
            // REG_NOTBOL tells later searches that they don't start at the beginning of a line. An
            // end of 0 would leave p in place and loop forever, so it stops too.
            int32_t p = 0;
            int flags = 0;
            while (p < line.len) {
                regmatch_t slots[10];
                slots[0].rm_so = p;
                slots[0].rm_eo = line.len;
                if (regexec(&pattern, line.text, 10, slots, REG_STARTEND | flags) != 0) break;
                flags = REG_NOTBOL;
                if (slots[0].rm_eo == 0) break;
                p += slots[0].rm_eo;
            }
        }
    });
    regfree(&pattern);
    // The flag before the pool is 1 here and 0 in the runs above: the old format is now a regular
    // expression, and \1 in the new one is its first group.
    double regex_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, "(\\d+)", "<\\1>", 1, 1, &pool, &joined);
    });
    report("regex (\\d+) -> <\\1>", regex_s, exec_s, "regexec alone", "at most 1.3");

    double memcmp_s = best_of_seven([&] {
        // volatile keeps the comparisons from being dropped. Taking the shorter length keeps
        // memcmp inside both names.
        volatile int sink = 0;
        const rename_line &first = set->lines[0];
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            sink =
                sink + memcmp(line.text, first.text, (size_t)(line.len < first.len ? line.len : first.len));
        }
    });
    // Writes into the same two format buffers as before, which the earlier measurements no longer
    // need.
    double generate_s = best_of_seven(
        [&] { _rename_generate_formats(set->lines.data(), count, 0, &old_format, &new_format); });
    report("_rename_generate_formats", generate_s, memcmp_s, "memcmp against the first", "at most 3");

    utf8_buf_kill(&old_format);
    utf8_buf_kill(&new_format);
    utf8_buf_kill(&joined);
    chunk_pool_kill(&pool);
}

// Runs the dialog in the mode on the given names as a command line would pass them, with the
// measuring step called from inside its modal loop.
void with_dialog(int mode, const std::vector<std::string> &names, void (*step)(HWND dialog))
{
    auto *options = (cmdline_options *)mem_alloc(sizeof(cmdline_options));
    cmdline_options_init(options);
    options->rename_mode = mode;
    for (const std::string &name : names) cmdline_options_add_rename_name(options, name.c_str());
    // The names reach the dialog through this global. It is set back to null before the options
    // are freed, so it never points at freed memory.
    main_startup_options = options;
    // A timer callback has to be a lambda without captures; a static local is what it can still
    // reach.
    static void (*pending)(HWND) = nullptr;
    pending = step;
    // rename_dialog_open returns only when the dialog ends, so the timer is set first and fires
    // from the dialog's message loop. It is killed before the step runs, so that a step that
    // handles messages isn't started twice.
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        HWND dialog = GetActiveWindow();
        pending(dialog);
        // A step that pressed OK may have ended the dialog already. If the window is still there,
        // Cancel closes it so that rename_dialog_open returns.
        if (IsWindow(dialog)) SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    rename_dialog_open(nullptr, mode);
    main_startup_options = nullptr;
    cmdline_options_free(options);
}

rename_dialog *record_of(HWND dialog)
{
    return (rename_dialog *)GetWindowLongPtrW(dialog, GWLP_USERDATA);
}

void bench_dialog_lists(HWND dialog)
{
    rename_dialog *r = record_of(dialog);
    utf8_buf old_format, new_format, joined;
    utf8_buf_init(&old_format);
    utf8_buf_init(&new_format);
    utf8_buf_init(&joined);
    os_dialog_item_get_text(dialog, RENAME_OLD_FORMAT, &old_format);
    os_dialog_item_get_text(dialog, RENAME_NEW_FORMAT, &new_format);
    // A changed new format, written without its own computation so that each pass is measured.
    utf8_buf_cat_utf8(&new_format, "x");
    r->init = 1;
    os_window_set_text(GetDlgItem(dialog, RENAME_NEW_FORMAT), new_format.buf);
    r->init = 0;
    double update_s = best_of_seven([&] { _rename_dialog_update_new_names(r); });
    // The baseline does the same computation on the dialog's own lines and pool, then sets the
    // text of the new names box once; what the dialog spends beyond that shows in the ratio.
    double compute_s = best_of_seven([&] {
        _rename_compute_new_names(r->lines, r->line_count, old_format.buf, new_format.buf, 1, 0, &r->pool_b,
                                  &joined);
        os_window_set_text(r->new_names, joined.buf);
    });
    report("_rename_dialog_update_new_names", update_s, compute_s, "compute + one WM_SETTEXT", "at most 1.5");

    double read_s = best_of_seven([&] { _rename_dialog_read_old_names(r); });
    double get_s = best_of_seven([&] { os_window_get_text(r->old_names, &joined); });
    report("_rename_dialog_read_old_names", read_s, get_s, "WM_GETTEXT + to UTF-8", "at most 2");
    utf8_buf_kill(&joined);
    utf8_buf_kill(&new_format);
    utf8_buf_kill(&old_format);
}

// A step receives only the window handle, so the target paths go in and the time comes out through
// these two. bench_dialog fills apply_targets before opening the dialog and reads apply_s after
// it.
double apply_s = 0;
std::vector<std::string> apply_targets;

void bench_dialog_apply(HWND dialog)
{
    // A new name for every file; OK runs the renames and ends the dialog.
    std::wstring names;
    for (const std::string &path : apply_targets) {
        if (!names.empty()) names += L"\r\n";
        // Keeps what follows the last backslash, so a path ending in \g_000003.txt gives
        // g_000003.txt. The lines stay in the order of the files, since each new name belongs to
        // the old name on the same line.
        names += to_wide(path.substr(path.rfind('\\') + 1));
    }
    SetDlgItemTextW(dialog, RENAME_NEW_NAMES, names.c_str());
    double start = bench_seconds();
    // SendMessageW returns only after the dialog has handled OK, so the clock covers that whole
    // handling.
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    apply_s = bench_seconds() - start;
}

void bench_dialog(int count, int files)
{
    std::vector<std::string> paths;
    char name[64];
    for (int i = 0; i < count; i++) {
        snprintf(name, sizeof name, "IMG_%06d.jpg", (i * 7919) % 1000000);
        paths.push_back(std::string("C:\\Users\\someone\\Pictures\\2026\\Holiday\\") + name);
    }
    printf("-- the dialog: Move To on %d paths\n", count);
    // These paths need not exist: the step only measures the lists, and the dialog is then
    // cancelled.
    with_dialog(2, paths, bench_dialog_lists);

    TempDir folder;
    std::vector<std::string> from, to;
    for (int i = 0; i < files; i++) {
        snprintf(name, sizeof name, "f_%06d.txt", i);
        from.push_back(folder.file(name));
        snprintf(name, sizeof name, "g_%06d.txt", i);
        to.push_back(folder.file(name));
        write_file(from.back(), "x");
    }
    double start = bench_seconds();
    for (int i = 0; i < files; i++) os_file_move(from[(size_t)i].c_str(), to[(size_t)i].c_str(), 0, 0);
    double move_s = bench_seconds() - start;
    // Moves the files back, untimed, so that the dialog finds them under their old names and
    // renames the same pairs as the baseline.
    for (int i = 0; i < files; i++) os_file_move(to[(size_t)i].c_str(), from[(size_t)i].c_str(), 0, 0);
    printf("-- the dialog: Rename of %d files in %s\n", files, folder.path().c_str());
    apply_targets = to;
    with_dialog(1, from, bench_dialog_apply);
    int renamed = 0;
    // Counts the targets on disk, since a rename that failed would make the apply time look too
    // good.
    for (int i = 0; i < files; i++) renamed += file_exists(to[(size_t)i]) ? 1 : 0;
    if (renamed != files) printf("only %d of %d files renamed\n", renamed, files);
    report("Rename apply", apply_s, move_s, "os_file_move of the pairs", "at most 1.5");
    for (int i = 0; i < files; i++) DeleteFileW(to_wide(to[(size_t)i]).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    // Unbuffered, so that each figure appears as soon as it is measured.
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    int count = argc > 1 ? atoi(argv[1]) : 100000;
    names_set rename_names, move_names;
    make_lines(&rename_names, count, "");
    make_lines(&move_names, count, "C:\\Users\\someone\\Pictures\\2026\\Holiday\\");
    bench_mode("Rename", &rename_names);
    bench_mode("Move To", &move_names);

    ui_test_start_up();
    TempDir settings;
    // Points the program's folders at a temp folder before the settings are touched, so that the
    // run stays away from the user's own.
    _paths_override_folders(settings.path().c_str(), settings.path().c_str(), settings.path().c_str());
    config_set_defaults();
    // Set after the defaults, so that these values are the ones that stand when the dialog opens.
    allow_rename = allow_cut = 1;
    tooltips = 0;
    bench_dialog(count, argc > 2 ? atoi(argv[2]) : 10000);
    return 0;
}

// The Options dialog's Apply with nothing changed: pages 3, 4, 5, 9 and 10 built over a folder-index
// database whose settings already match, so that an Apply costs its read-back, the settings save and
// the calls that find nothing to do. Printed with its stages, each against the settings save alone
// (config_save(0)), which every Apply includes, in the same run; no verdict.
// Run by hand through the emulator under a display:  wine64 bin/options_apply_bench.exe [files] [applies]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_internal.h"
#include "services/config.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_init.h"
#include "volume/volume_list.h"
#include "index/db_rebuild.h"
#include "support/db_test_support.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/rebuild_test_support.h"
#include "support/ui_test_util.h"

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    config_set_defaults();
    ui_test_start_up();
    ui_thread_init();
    int32_t files = argc > 1 ? atoi(argv[1]) : 20000;
    int32_t applies = argc > 2 ? atoi(argv[2]) : 50;

    // Settings and the database file in a folder of the bench's own; no volume is included.
    TempDir data;
    _paths_override_folders(data.path().c_str(), data.path().c_str(), data.path().c_str());
    auto_include_fixed_volumes = 0;
    auto_include_removable_volumes = 0;
    auto_include_fixed_refs_volumes = 0;
    auto_include_removable_refs_volumes = 0;
    TempDir tree;
    for (int32_t i = 0; i < files; i++) {
        if (i % 1000 == 0) make_folder(tree.path() + "\\d" + std::to_string(i / 1000));
        write_file(tree.path() + "\\d" + std::to_string(i / 1000) + "\\f" + std::to_string(i) + ".txt", "");
    }
    RebuildSettings settings;
    settings.folder(tree.path());
    struct db *db = rebuilt_db();
    _app_set_db(db);
    printf("%d files indexed\n", (int)paths_of(db, false).size());

    const int shown[] = {OPTIONS_PAGE_SEARCH, OPTIONS_PAGE_RESULTS, OPTIONS_PAGE_VIEW, OPTIONS_PAGE_HISTORY,
                         OPTIONS_PAGE_INDEXES};
    double apply = 0, save = 0;
    int jobs_after = -1;
    DialogDriver driver;
    driver.in(ui_text(171))
        .run([&](HWND dialog) {
            options_dialog *o = _options_dialog_last;
            for (int page : {OPTIONS_PAGE_SEARCH, OPTIONS_PAGE_RESULTS, OPTIONS_PAGE_VIEW,
                             OPTIONS_PAGE_HISTORY, OPTIONS_PAGE_INDEXES})
                SendDlgItemMessageW(dialog, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET,
                                    (LPARAM)o->tree_items[page]);
            // The first Apply writes settings the page shows as they stand: the runs that follow
            // find them all unchanged.
            _options_apply(o);
            pump_until_idle(db);
            apply = bench_best_seconds([&] {
                for (int32_t i = 0; i < applies; i++) _options_apply(o);
            });
            save = bench_best_seconds([&] {
                for (int32_t i = 0; i < applies; i++) config_save(0);
            });
            // A figure to follow, not a target: most of an Apply that changes nothing is the
            // settings save and db_apply_settings listing the NTFS and ReFS volumes.
            char what[64];
            snprintf(what, sizeof what, "%d Applies, pages 3 4 5 9 10", (int)applies);
            auto line = [&](const char *what, double t) {
                printf("%-44s %9.3f ms  x%5.2f of the saves\n", what, t * 1000, t / save);
            };
            line(what, apply);
            // Where an Apply's time goes, each stage as often as the Applies above.
            auto stage = [&](const char *what, auto run) {
                line(what, bench_best_seconds([&] {
                         for (int32_t i = 0; i < applies; i++) run();
                     }));
            };
            line("  stage: config_save(0)", save);
            stage("  stage: read-back of the five pages", [&] {
                options_apply_run run;
                _options_apply_run_init(&run);
                for (int page : shown) _options_pages[page].read_back(o, o->page_windows[page], &run);
                _options_apply_run_kill(&run);
            });
            stage("  stage: steps 1-12 without the database", [&] {
                options_apply_run run;
                _options_apply_run_init(&run);
                _options_apply_finish(o, &run);
                _options_apply_run_kill(&run);
            });
            stage("  stage: db_apply_settings, nothing changed", [&] {
                int research = 0;
                db_apply_settings(db, &research);
            });
            stage("  stage: its NTFS and ReFS volume lists", [&] {
                ntfs_volume_list_free(ntfs_volume_list_create(1));
                refs_volume_list_free(refs_volume_list_create(1));
            });
            jobs_after = pump_until_idle(db) && db->built ? 0 : 1;
        })
        .cancel();
    driver.start();
    options_dialog_open(nullptr, OPTIONS_PAGE_SEARCH);
    if (!driver.finished() || jobs_after != 0) {
        printf("the dialog or the database did not come back as expected\n");
        return 1;
    }
    _app_set_db(nullptr);
    db_destroy(db);
    _paths_override_folders(nullptr, nullptr, nullptr);
    return 0;
}

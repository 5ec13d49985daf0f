// Folder rescans and their schedules.
#include "index/db_folder_update.h"

#include "app/config_lists.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_interim.h"
#include "db/db_internal.h"
#include "index/db_folder_update_internal.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"

// Units of FILETIME arithmetic (100 ns).
constexpr int64_t FILETIME_PER_MILLISECOND = 10000;
constexpr int64_t FILETIME_PER_MINUTE = 600000000;
constexpr int64_t FILETIME_PER_HOUR = 36000000000;
constexpr int64_t FILETIME_PER_DAY = 864000000000;
constexpr int64_t FILETIME_PER_WEEK = 6048000000000;
constexpr int64_t MILLISECONDS_PER_DAY = 86400000;

int32_t _db_folder_schedule_type(const config_folder *folder)
{
    // A negative interval would put every next update in the past, and an interval of hours
    // whose minutes pass 32 bits would wrap: neither schedules anything.
    if (folder->update_type == DB_FOLDER_SCHEDULE_INTERVAL && folder->update_interval >= 1 &&
        (folder->update_interval_type == 0 ||
         (folder->update_interval_type == 1 && folder->update_interval <= INT32_MAX / 60))) {
        return DB_FOLDER_SCHEDULE_INTERVAL;
    }
    if (folder->update_type == DB_FOLDER_SCHEDULE_AT && folder->update_at >= 0 && folder->update_at < 24 &&
        folder->update_day >= 0 && folder->update_day <= 7) {
        return DB_FOLDER_SCHEDULE_AT;
    }
    return DB_FOLDER_SCHEDULE_NONE;
}

int32_t _db_folder_schedule_value(const config_folder *folder)
{
    switch (_db_folder_schedule_type(folder)) {
    case DB_FOLDER_SCHEDULE_INTERVAL:
        return folder->update_interval_type ? folder->update_interval * 60 : folder->update_interval;
    case DB_FOLDER_SCHEDULE_AT: return folder->update_at + 24 * folder->update_day;
    default: return 0;
    }
}

uint64_t _db_folder_next_update_time_from(int32_t kind, int32_t value, const SYSTEMTIME *local,
                                          uint64_t now_utc)
{
    int64_t now = static_cast<int64_t>(now_utc);
    if (kind == DB_FOLDER_SCHEDULE_INTERVAL) return static_cast<uint64_t>(now + value * FILETIME_PER_MINUTE);
    if (kind != DB_FOLDER_SCHEDULE_AT) return now_utc;
    int32_t day = value / 24;
    int32_t hour = value % 24;
    // Position and target from local midnight, or from Sunday 00:00 for a weekly schedule.
    int64_t position =
        ((local->wHour * 60 + local->wMinute) * 60 + local->wSecond) * 1000LL + local->wMilliseconds;
    int64_t target = hour;
    if (day != 0) {
        position += local->wDayOfWeek * MILLISECONDS_PER_DAY;
        target += (day - 1) * 24;
    }
    position *= FILETIME_PER_MILLISECOND;
    target *= FILETIME_PER_HOUR;
    // A target equal to the position is due now.
    if (position > target) target += day != 0 ? FILETIME_PER_WEEK : FILETIME_PER_DAY;
    return static_cast<uint64_t>(now + (target - position));
}

uint64_t _db_folder_next_update_time(int32_t kind, int32_t value)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    uint64_t next = _db_folder_next_update_time_from(kind, value, &local, os_local_time_to_filetime(&local));
    SYSTEMTIME at;
    if (os_filetime_to_local_time(&at, next)) {
        debug_printf("next update at %d/%02d %d:%02d\n", at.wDay, at.wMonth, at.wHour, at.wMinute);
    }
    return next;
}

int _db_folder_get_info(const char *path, file_info *info)
{
    HANDLE h = os_folder_open(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION data;
    int ok = GetFileInformationByHandle(h, &data) != 0;
    CloseHandle(h);
    if (!ok) return 0;
    auto filetime = [](const FILETIME &t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    info->size = 0;
    info->date_created = filetime(data.ftCreationTime);
    info->date_modified = filetime(data.ftLastWriteTime);
    info->date_accessed = filetime(data.ftLastAccessTime);
    info->attributes = data.dwFileAttributes;
    return 1;
}

// Placeholder until folder rescans exist: notes the call and moves the schedule on.
void _db_folder_update_start(struct db *db, db_index_folder *index)
{
    db_interim_log("_db_folder_update_start %p %s\n", db, index->path);
    if (index->schedule_type != DB_FOLDER_SCHEDULE_NONE) {
        index->next_update = _db_folder_next_update_time(index->schedule_type, index->schedule_value);
    }
}

// Interim until folder rescans exist: no timer reference to take.
void _db_folder_update_timer_update(struct db *) {}

// Interim until folder rescans exist: notes the call and what a running rescan would read.
void _db_folder_update_stop(struct db *db)
{
    int32_t entries = 0;
    for (db_index *index = db->index_first; index; index = index->next) entries++;
    int32_t patterns = -1;
    if (db->exclude) {
        patterns = 0;
        const exclude_pattern_list *lists[] = {&db->exclude->exclude_folders,
                                               &db->exclude->include_only_files, &db->exclude->exclude_files};
        for (const exclude_pattern_list *list : lists) {
            for (const exclude_pattern *p = list->head; p; p = p->next) patterns++;
        }
    }
    db_interim_log("_db_folder_update_stop %p indexes %d patterns %d\n", db, entries, patterns);
}

// Interim until folder rescans exist: there is never a finished rescan.
void _db_folder_update_complete_proc(void *) {}

namespace {

// Interim until folder rescans exist: the tree is only a flag that never gets set.
struct _db_interim_scan_tree {
    int32_t complete;
};

}  // namespace

// Interim until folder rescans exist: a tree that never completes.
scan_tree *_db_scan_tree_new(void)
{
    auto *tree = static_cast<_db_interim_scan_tree *>(mem_alloc(sizeof(_db_interim_scan_tree)));
    tree->complete = 0;
    return reinterpret_cast<scan_tree *>(tree);
}

// Interim until folder rescans exist: frees the flag.
void _db_scan_tree_free(scan_tree *tree)
{
    mem_free(tree);
}

// Interim until folder rescans exist: leaves the tree incomplete.
void _db_folder_scan(struct db *, scan_tree *, const char *) {}

// Interim until folder rescans exist: merges nothing.
void _db_folder_rescan_merge(struct db *, db_index_folder *, scan_tree *) {}

// Interim until folder rescans exist: none ever runs.
db_index_folder *_db_folder_update_index(struct db *)
{
    return nullptr;
}

// Folder rescan schedules.
#include <gtest/gtest.h>

#include "app/config_lists.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"

namespace {

constexpr uint64_t MINUTE = 600000000ull;

TEST(FolderSchedule, ValidatesTheConfiguredSchedule)
{
    struct Case {
        int32_t type, interval, interval_type, day, at;
        int32_t kind, value;
    };
    const Case cases[] = {
        {1, 2, 1, 0, 0, 1, 120},  // every 2 hours
        {1, 45, 0, 0, 0, 1, 45},
        {1, 0, 0, 0, 0, 0, 0},  // no interval
        {1, 2, 2, 0, 0, 0, 0},  // unknown interval type
        {2, 0, 0, 0, 3, 2, 3},  // daily at 03:00
        {2, 0, 0, 7, 23, 2, 23 + 24 * 7},
        {2, 0, 0, 0, 24, 0, 0},  // no such hour
        {2, 0, 0, 8, 3, 0, 0},   // no such day
        {0, 5, 0, 0, 3, 0, 0},
        // Intervals that would reschedule at every tick or wrap schedule nothing.
        {1, -5, 0, 0, 0, 0, 0},
        {1, 35791394, 1, 0, 0, 1, 35791394 * 60},
        {1, 35791395, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        config_folder folder = {};
        folder.update_type = c.type;
        folder.update_interval = c.interval;
        folder.update_interval_type = c.interval_type;
        folder.update_day = c.day;
        folder.update_at = c.at;
        EXPECT_EQ(c.kind, _db_folder_schedule_type(&folder)) << c.type << " " << c.interval << " " << c.at;
        EXPECT_EQ(c.value, _db_folder_schedule_value(&folder)) << c.type << " " << c.interval << " " << c.at;
    }
}

TEST(FolderSchedule, NextUpdateTime)
{
    struct Case {
        const char *name;
        int32_t kind, value;
        WORD day_of_week, hour, minute, second, millisecond;
        uint64_t after;  // the next update, counted from now
    };
    const uint64_t now = 130000000000000000ull;
    const Case cases[] = {
        {"daily 03:00 at 02:59", 2, 3, 3, 2, 59, 0, 0, MINUTE},
        {"daily 03:00 at 03:01", 2, 3, 3, 3, 1, 0, 0, 24 * 60 * MINUTE - MINUTE},
        {"Sundays 00:00 on Sunday at 00:00:00.000", 2, 24, 0, 0, 0, 0, 0, 0},
        {"Sundays 00:00 on Sunday a moment later", 2, 24, 0, 0, 0, 0, 1, 7 * 24 * 60 * MINUTE - 10000},
        {"Mondays 10:00 on Saturday 10:00", 2, 10 + 48, 6, 10, 0, 0, 0, 2 * 24 * 60 * MINUTE},
        {"every 2 hours", 1, 120, 3, 12, 0, 0, 0, 120 * MINUTE},
        {"none", 0, 0, 3, 12, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SYSTEMTIME local = {};
        local.wYear = 2024;
        local.wMonth = 1;
        local.wDay = 7;
        local.wDayOfWeek = c.day_of_week;
        local.wHour = c.hour;
        local.wMinute = c.minute;
        local.wSecond = c.second;
        local.wMilliseconds = c.millisecond;
        EXPECT_EQ(now + c.after, _db_folder_next_update_time_from(c.kind, c.value, &local, now)) << c.name;
    }
}

}  // namespace

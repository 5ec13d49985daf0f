// The column table: setting names, localized titles and the direction of a first click.
#include <gtest/gtest.h>

#include <string>

#include "services/config_keys.h"
#include "os/os_init.h"
#include "support/scoped_value.h"
#include "support/ui_test_util.h"
#include "services/ui_column.h"

namespace ui_column_test {

// Checks the column table as plain lookups by column kind, with no window created. Kinds are small
// integers used as indexes, and the tests also pass values just outside the range to pin the
// fallbacks. Names, titles and first-click directions are tested apart; the last two depend on
// global strings, settings and the Windows version, which scoped objects set for a test's
// duration.
TEST(ColumnTable, SettingNamesMapBackToTheirKindIgnoringCase)
{
    struct Case {
        const char *name;
        int kind;
    };
    // The whole name has to match: "date modified" gives 5, but "Modified" alone gives -1.
    const Case cases[] = {
        {"Name", 0},
        {"path", 1},
        {"SIZE", 2},
        {"date modified", 5},
        {"Date Accessed", 7},
        {"run count", 10},
        {"Date Run", 11},
        {"file list filename", 12},
        {"Date Recently Changed", 9},
        {"Modified", -1},
        {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.kind, ui_column_from_ini_name(c.name)) << c.name;
    EXPECT_EQ(-1, ui_column_from_ini_name(nullptr));
    // The round trip also proves the names distinct, since two kinds sharing one could not both
    // come back.
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
        EXPECT_EQ(kind, ui_column_from_ini_name(ui_column_get_ini_name(kind)));
    // A kind out of range yields the name of kind 0, not null, so callers cannot detect a bad kind
    // from the result.
    EXPECT_STREQ("Name", ui_column_get_ini_name(-1));
    EXPECT_STREQ("Name", ui_column_get_ini_name(UI_COLUMN_KIND_COUNT));
}

TEST(ColumnTable, TitlesFollowTheLanguageWhileSettingNamesStayEnglish)
{
    // String ids are no fixed offset from the kind: 0 and 2 use 101 and 103, but 11 uses 1228.
    ScopedUiStrings strings({{101, "Nom"}, {103, "Taille"}, {1228, "Dernière exécution"}});
    EXPECT_STREQ("Nom", ui_column_get_display_name(0));
    EXPECT_STREQ("Taille", ui_column_get_display_name(2));
    EXPECT_STREQ("Dernière exécution", ui_column_get_display_name(11));
    EXPECT_STREQ("Nom", ui_column_get_display_name(13));
    EXPECT_STREQ("Nom", ui_column_get_display_name(-1));
    EXPECT_STREQ("Size", ui_column_get_ini_name(2));
}

// Size and the three file dates follow their three-state setting: 1 on, 2 off, 0 on from
// Windows 6 on; the columns of counts and recent times always start with the most.
TEST(ColumnTable, FirstClickDirectionResolvesTheThreeStateSettings)
{
    struct Case {
        int8_t setting;
        int32_t windows_major;
        int ascending;
    };
    // With setting 0, version 6 sorts descending (0) and version 5 ascending (1); settings 1 and 2
    // give the same answer on either side of that boundary.
    const Case cases[] = {{0, 6, 0}, {0, 5, 1}, {1, 5, 0}, {1, 10, 0}, {2, 6, 1}, {2, 5, 1}};
    for (const Case &c : cases) {
        ScopedValue<int32_t> version(os_version_major, c.windows_major);
        {
            // One setting varies while the other stays off, then the roles swap, so a column
            // reading the wrong setting fails.
            ScopedValue<int8_t> size(size_descending_first, c.setting);
            ScopedValue<int8_t> date(date_descending_first, 2);
            EXPECT_EQ(c.ascending, ui_column_sorts_ascending_first(2))
                << int(c.setting) << " " << c.windows_major;
            EXPECT_EQ(1, ui_column_sorts_ascending_first(5));
        }
        ScopedValue<int8_t> size(size_descending_first, 2);
        ScopedValue<int8_t> date(date_descending_first, c.setting);
        for (int kind : {5, 6, 7})
            EXPECT_EQ(c.ascending, ui_column_sorts_ascending_first(kind))
                << kind << " " << int(c.setting) << " " << c.windows_major;
        EXPECT_EQ(1, ui_column_sorts_ascending_first(2));
    }
    // These run outside the scoped settings, so the expected directions must hold whatever the
    // settings are.
    for (int kind : {0, 1, 3, 4, 8, 12, 13, -1}) EXPECT_EQ(1, ui_column_sorts_ascending_first(kind)) << kind;
    for (int kind : {9, 10, 11}) EXPECT_EQ(0, ui_column_sorts_ascending_first(kind)) << kind;
}

}  // namespace ui_column_test

#include <gtest/gtest.h>

#include "base/ui_text.h"

namespace ui_text_test {

// Size and date texts are formatted in the runtime, long before (and without) a language load:
// the accessor must read the built-in English table from the very start.
TEST(UiText, BuiltInEnglishIsCurrentBeforeAnyLanguageLoads)
{
    struct Case {
        int id;
        const char *text;
    };
    const Case cases[] = {
        {0, "Corvenlake"}, {114, "KB"},     {437, "MB"},     {438, "GB"},     {1260, "TB"},
        {1261, "PB"},      {1171, "bytes"}, {1629, "%S %S"}, {1638, "%S %S"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.text, ui_text(c.id)) << c.id;
    }
    EXPECT_STREQ("", ui_text(-1));
    EXPECT_STREQ("", ui_text(1639));
}

TEST(UiText, ResettingTheTableReturnsToTheBuiltInTexts)
{
    const char *const replaced[] = {"Other", nullptr};
    ui_text_set_table(replaced, 2);
    EXPECT_STREQ("Other", ui_text(0));
    EXPECT_STREQ("", ui_text(1));
    EXPECT_STREQ("", ui_text(114));
    ui_text_set_table(nullptr, 0);
    EXPECT_STREQ("Corvenlake", ui_text(0));
    EXPECT_STREQ("KB", ui_text(114));
}

}  // namespace ui_text_test

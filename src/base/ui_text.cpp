/*
 * Looks up UI texts by number in one of two tables: the built-in English one, or a table installed
 * by ui_text_set_table. A null _ui_text_table is the switch between them, so lookups work before
 * anything is installed. The installed table is kept by pointer and not copied, so the array and
 * its texts must stay alive while it is current.
 */
#include "base/ui_text.h"

namespace {

// Null while the built-in table is current.
const char *const *_ui_text_table = nullptr;
// Number of entries in the installed table; not used while _ui_text_table is null.
int _ui_text_count = 0;

}  // namespace

// Kept apart from the table: ui_text_set_table does not change it, so a change of language has to
// set both.
uint8_t ui_text_rtl = 0;

// Never returns null, so the result can be passed on without a check. The pointer belongs to the
// table it came from and is not to be freed.
const char *ui_text(int id)
{
    // The table is chosen anew on each call, so a switch shows from the next lookup on. Texts
    // fetched earlier still point into the table that was current then.
    const char *const *table = _ui_text_table ? _ui_text_table : loc_strings.data();
    // Goes by the same test as the table above, so the pointer and its limit always match.
    int count = _ui_text_table ? _ui_text_count : LOC_STRING_COUNT;
    // The limit is that of the current table. If an installed table has 1000 entries, id 1200
    // reads as "" and does not fall back to the English text.
    if (id < 0 || id >= count) {
        return "";
    }
    const char *text = table[id];
    // An installed table may have null entries for texts it lacks; they too read as "" and not as
    // English.
    return text ? text : "";
}

// Takes effect at once for all later lookups. Only the pointer and the count are stored, so later
// changes to the caller's array show through.
void ui_text_set_table(const char *const *texts, int count)
{
    // A negative count is treated like 0. Both fields are reset, so no count of a former table is
    // left behind.
    if (!texts || count <= 0) {
        _ui_text_table = nullptr;
        _ui_text_count = 0;
        return;
    }
    _ui_text_table = texts;
    _ui_text_count = count;
}

#include "base/ui_text.h"

namespace {

// Until a localization is loaded, only the program's name exists: the fatal-error box needs it as
// its caption even when start-up never got that far.
const char *const _ui_text_builtin[] = {"Corvenlake"};

const char *const *_ui_text_table = _ui_text_builtin;
int _ui_text_count = 1;

} // namespace

uint8_t ui_text_rtl = 0;

const char *ui_text(int id)
{
    if (id < 0 || id >= _ui_text_count) {
        return "";
    }
    const char *text = _ui_text_table[id];
    return text ? text : "";
}

void ui_text_set_table(const char *const *texts, int count)
{
    if (!texts || count <= 0) {
        _ui_text_table = _ui_text_builtin;
        _ui_text_count = 1;
        return;
    }
    _ui_text_table = texts;
    _ui_text_count = count;
}

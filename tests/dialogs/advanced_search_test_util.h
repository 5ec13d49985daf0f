#pragma once
// Helpers of the Advanced Search tests: a scoped field model, scoped settings, and expectations on
// the model written as short texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "dialogs/advanced_search_internal.h"
#include "support/scoped_value.h"

// The field model of one opening, freed at scope end.
class Fields {
public:
    explicit Fields(const advanced_search_window_flags &window = {}) : f_(new advanced_search_fields)
    {
        _advanced_search_fields_init(f_.get(), &window);
    }
    ~Fields() { _advanced_search_fields_free(f_.get()); }
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;
    advanced_search_fields *get() { return f_.get(); }
    advanced_search_fields *operator->() { return f_.get(); }

private:
    std::unique_ptr<advanced_search_fields> f_;
};

using SettingOverride = ScopedValue<int8_t>;

// The indexing settings the builder's order depends on: size and date modified indexed, the
// others not (the program's defaults), unless a test says otherwise.
struct IndexSettings {
    explicit IndexSettings(int8_t all = -1)
        : size(index_size, all < 0 ? 1 : all), modified(index_date_modified, all < 0 ? 1 : all),
          created(index_date_created, all < 0 ? 0 : all), accessed(index_date_accessed, all < 0 ? 0 : all),
          attributes(index_attributes, all < 0 ? 0 : all)
    {
    }
    SettingOverride size, modified, created, accessed, attributes;
};

// Expectations on the model, one text each: "1004=foo bar" (an edit's text), "1005+" and "1005-"
// (a box ticked or clear), "1055#3" (a combo's selection), "1036@2024-3-5" and "1036@" (a picker's
// date, or none).
inline void expect_fields(advanced_search_fields *fields, const std::vector<const char *> &expectations)
{
    for (const char *e : expectations) {
        char *rest = nullptr;
        int32_t id = int32_t(strtol(e, &rest, 10));
        SCOPED_TRACE(e);
        advanced_search_control *control = _advanced_search_control(fields, id);
        switch (*rest) {
        case '=': EXPECT_EQ(std::string(rest + 1), _advanced_search_get_text(fields, id)); break;
        case '+': EXPECT_EQ(1, control->checked); break;
        case '-': EXPECT_EQ(0, control->checked); break;
        case '#': EXPECT_EQ(atoi(rest + 1), control->selection); break;
        case '@':
            if (!rest[1]) {
                EXPECT_EQ(0, control->has_date);
            } else {
                int y = 0, m = 0, d = 0;
                sscanf(rest + 1, "%d-%d-%d", &y, &m, &d);
                EXPECT_EQ(1, control->has_date);
                EXPECT_EQ(y, control->date.wYear);
                EXPECT_EQ(m, control->date.wMonth);
                EXPECT_EQ(d, control->date.wDay);
            }
            break;
        default: ADD_FAILURE() << "bad expectation"; break;
        }
    }
}

inline void set_date(advanced_search_fields *fields, int32_t id, int year, int month, int day)
{
    advanced_search_control *control = _advanced_search_control(fields, id);
    control->has_date = 1;
    control->date = {};
    control->date.wYear = WORD(year);
    control->date.wMonth = WORD(month);
    control->date.wDay = WORD(day);
}

// The blank-separated pieces of a text in byte order, for texts whose terms may come back in
// another order.
inline std::vector<std::string> sorted_terms(const std::string &text)
{
    std::vector<std::string> terms;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        if (i > start) terms.push_back(text.substr(start, i - start));
    }
    std::sort(terms.begin(), terms.end());
    return terms;
}

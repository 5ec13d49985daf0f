#pragma once
// Overrides of the user locale's formats for a scope. Every process of a test run shares them
// through the prefix's registry, so the suites that use this are named *UserLocale (CTest runs them
// one at a time) and the previous values are written back even when an assertion fails.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class LocaleOverride {
public:
    LocaleOverride() = default;
    ~LocaleOverride()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            SetLocaleInfoW(LOCALE_USER_DEFAULT, it->first, it->second.c_str());
    }
    LocaleOverride(const LocaleOverride &) = delete;
    LocaleOverride &operator=(const LocaleOverride &) = delete;

    // The first change of a type keeps its value from before.
    bool set(LCTYPE type, const wchar_t *value)
    {
        bool seen = false;
        for (const auto &s : saved_) seen = seen || s.first == type;
        if (!seen) {
            wchar_t previous[80] = {};
            GetLocaleInfoW(LOCALE_USER_DEFAULT, type, previous, 80);
            saved_.push_back({type, previous});
        }
        return SetLocaleInfoW(LOCALE_USER_DEFAULT, type, value);
    }

private:
    std::vector<std::pair<LCTYPE, std::wstring>> saved_;
};

/*
 * Edits a pattern inside its own buffer, so the text can only get shorter and no memory is
 * allocated.
 */
#include "base/wildcard.h"

#include <cstring>

int wildcard_collapse_stars(char *pattern)
{
    int wildcards = 0;
    char *out = pattern;
    for (const char *p = pattern; *p; p++) {
        if (*p == '*') {
            // Looks at the last character kept, not the last one read: "a**?*" becomes "a*?*" and
            // returns 3.
            if (out > pattern && out[-1] == '*') continue;
            wildcards++;
        } else if (*p == '?') {
            wildcards++;
        }
        *out++ = *p;
    }
    *out = 0;
    return wildcards;
}

int wildcard_strip_outer_stars(char *pattern)
{
    size_t n = strlen(pattern);
    if (n < 2 || pattern[0] != '*' || pattern[n - 1] != '*') return 0;
    memmove(pattern, pattern + 1, n - 2);
    pattern[n - 2] = 0;
    return 1;
}

int wildcard_strip_leading_star(char *pattern)
{
    if (pattern[0] != '*') return 0;
    // strlen bytes from the second character on include the NUL.
    memmove(pattern, pattern + 1, strlen(pattern));
    return 1;
}

int wildcard_strip_trailing_star(char *pattern)
{
    size_t n = strlen(pattern);
    if (n == 0 || pattern[n - 1] != '*') return 0;
    pattern[n - 1] = 0;
    return 1;
}

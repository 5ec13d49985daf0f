// Clean-up of a wildcard pattern before it is compiled, in place on a NUL-terminated pattern. The
// query compiler collapses the stars first; a single leading or trailing star, or an outer pair,
// is then stripped so that the term becomes a plain substring test.
#pragma once

// Every run of '*' becomes one '*'; returns the wildcards left (star runs plus '?').
int wildcard_collapse_stars(char *pattern);
// *x* becomes x (only the first and last character go) and 1 is returned; a pattern that does not
// begin and end with '*' or is a single character stays and gives 0.
int wildcard_strip_outer_stars(char *pattern);
// One leading '*' removed: 1; none: 0.
int wildcard_strip_leading_star(char *pattern);
// One trailing '*' removed: 1; none: 0.
int wildcard_strip_trailing_star(char *pattern);

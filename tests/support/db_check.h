#pragma once
// Invariant checker of a database and of its queries (test code only): tests call it after every
// step of a script.
#include <string>

struct db;

// 1 when every invariant of the records and arrays holds; else 0 and, in report, the first
// violations, one per line.
int db_check(struct db *db, std::string *report = nullptr);

#pragma once
// Date values and date terms, for their tests.
#include <windows.h>

#include <cstdint>

struct db_query;
struct db_query_term;
struct db_query_op;

// What a date value needs from outside: the local clock, the locale's first day of the week
// (0 = Sunday), its date order (0 month-day-year, 1 day-month-year, 2 year-month-day) and the
// calendar's two-digit-year maximum (0: none). One snapshot serves a whole value, both halves of a
// range included, so a value read across midnight never mixes two days.
struct db_query_date_facts {
    SYSTEMTIME now;
    int32_t first_weekday;
    int32_t date_order;
    int32_t two_digit_year_max;
};

void _db_query_date_facts_read(db_query_date_facts *facts);

// Test seam: when set, every date value reads these facts instead of the clock and the locale.
// The program never sets it; tests set it through a guard for a scope.
extern const db_query_date_facts *_db_query_date_facts_override;

// range[0] start, range[1] end, inclusive FILETIME values in UTC, written on every path.
void _db_query_parse_date(const char **cursor, uint64_t range[2], int allow_range);
void _db_query_parse_date_with(const db_query_date_facts *facts, const char **cursor, uint64_t range[2],
                               int allow_range);
// Local midnight at the start of the day as UTC; the month is normalised into the year first.
// 0 for a year above 30827 or a day that does not exist.
uint64_t _db_query_date_to_filetime(int32_t day, int32_t month, int32_t year);
void _db_query_normalize_month(uint16_t *year, uint16_t *month, int32_t m);

// A date comparison op (214-219) at the end of one program; a negated term gets the partner.
db_query_op *_db_query_op_new_date_compare(db_query_op **head, db_query_op **tail, db_query_term *term,
                                           int32_t opcode);
int _db_query_compile_date_vs_date(db_query *query, db_query_term *term, const char **cursor, int32_t code,
                                   int32_t not_stored, int32_t side);
int _db_query_compile_datemodified(db_query *query, db_query_term *term);
int _db_query_compile_datecreated(db_query *query, db_query_term *term);
int _db_query_compile_dateaccessed(db_query *query, db_query_term *term);
int _db_query_compile_recentchange(db_query *query, db_query_term *term);
int _db_query_compile_daterun(db_query *query, db_query_term *term);

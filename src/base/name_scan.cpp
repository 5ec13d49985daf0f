#include "base/name_scan.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "base/fold.h"
#include "base/name_scan_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Sets of the bytes 0x80-0xFF

inline void _set_add(name_high_set *set, uint8_t b)
{
    set->lo[b & 15] = (uint8_t)(set->lo[b & 15] | (1u << ((b >> 4) - 8)));
}

inline bool _set_has(const name_high_set *set, uint8_t b)
{
    return (set->lo[b & 15] >> ((b >> 4) - 8)) & 1;
}

inline bool _set_empty(const name_high_set *set)
{
    for (uint8_t l : set->lo)
        if (l) return false;
    return true;
}

inline void _set_union(name_high_set *set, const name_high_set *other)
{
    for (int l = 0; l < 16; l++) set->lo[l] = (uint8_t)(set->lo[l] | other->lo[l]);
}

// For each ASCII byte, the lead bytes of the characters from U+0080 up that a decoding flavour
// folds to it: only those can stand where the flavour's matcher finds that byte of a pattern.
// Characters above U+FFFF fold to themselves.
struct lead_sets {
    name_high_set of[3][128];  // nocase, nocase_nodiacritics, nodiacritics
    // The ASCII byte each character of two bytes (U+0080-U+07FF) folds to, or 0: the fold of the
    // characters a scan meets most, without the tables' binary search.
    uint8_t two_bytes[3][0x800 - 0x80];
};

void _add_leads(name_high_set *of, uint8_t *two_bytes, const uint16_t *keys, const uint16_t *values,
                int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const int32_t key = keys[i], value = values[i];
        if (key < 0x80 || value >= 0x80) continue;
        _set_add(&of[value], (uint8_t)(key < 0x800 ? 0xC0 | key >> 6 : 0xE0 | key >> 12));
        if (key < 0x800) two_bytes[key - 0x80] = (uint8_t)value;
    }
}

const lead_sets &_lead_sets()
{
    static const lead_sets sets = [] {
        lead_sets s;
        memset(&s, 0, sizeof(s));
        _add_leads(s.of[0], s.two_bytes[0], unicode_lower_table_keys, unicode_lower_table_values,
                   unicode_lower_table_count);
        _add_leads(s.of[1], s.two_bytes[1], unicode_fold_lower_table_keys, unicode_fold_lower_table_values,
                   unicode_fold_lower_table_count);
        _add_leads(s.of[2], s.two_bytes[2], unicode_fold_table_keys, unicode_fold_table_values,
                   unicode_fold_table_count);
        return s;
    }();
    return sets;
}

// The high bytes that may begin a character the flavour folds to the ASCII byte c.
name_high_set _leads(name_fold fold, uint8_t c)
{
    name_high_set none;
    memset(&none, 0, sizeof(none));
    switch (fold) {
    case name_fold::nocase: return _lead_sets().of[0][c];
    case name_fold::nocase_nodiacritics: return _lead_sets().of[1][c];
    case name_fold::nodiacritics: return _lead_sets().of[2][c];
    default: return none;
    }
}

// The ASCII bytes the flavour's byte table sends to c: c and its other case. None gives 0x80
// twice, which only adds candidates (as the matchers' own first-byte scan does).
void _bytes_for(const name_scan_plan *plan, uint8_t c, uint8_t out[2])
{
    out[0] = out[1] = plan->table[c] == c ? c : 0x80;
    const uint8_t other = (uint8_t)(c ^ 0x20);
    if (other < 0x80 && plan->table[other] == c) out[1] = other;
}

bool _all_ascii(const uint8_t *p, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (p[i] >= 0x80) return false;
    return true;
}

name_scan_piece _piece(const char *text, int32_t length, bool decides)
{
    const uint8_t *p = (const uint8_t *)text;
    return {p, length, _all_ascii(p, length), decides};
}

// The matchers' own first-byte scan of a pattern that is not all ASCII, as a filter: the first
// two bytes, and every byte of 0x80 and more where the flavour decodes.
template <class F> void _generic_filter(name_scan_filter *filter, const uint8_t *p, int32_t length)
{
    utf8_start_scan scan;
    utf8_start_scan_init<F>(&scan, p, length, true);
    filter->width = scan.pair ? 2 : 1;
    memcpy(filter->bytes[0], scan.first, 2);
    memcpy(filter->bytes[1], scan.second, 2);
    if (scan.high) {
        memset(filter->highs[0].lo, 0xFF, 16);
        memset(filter->highs[1].lo, 0xFF, 16);
        filter->high = true;
    }
}

// The filter of a piece anywhere. An ASCII piece's first three bytes: position 1 may also hold a
// lead byte of a character folding to its byte, and position 2 then a continuation byte of it.
void _filter(name_scan_plan *plan, const uint8_t *p, int32_t length)
{
    name_scan_filter *filter = &plan->filter;
    memset(filter, 0, sizeof(*filter));
    if (!_all_ascii(p, length < 3 ? length : 3)) {
        switch (plan->fold) {
        case name_fold::exact: _generic_filter<fold_exact>(filter, p, length); break;
        case name_fold::ascii_nocase: _generic_filter<fold_ascii_nocase>(filter, p, length); break;
        case name_fold::nocase: _generic_filter<fold_nocase>(filter, p, length); break;
        case name_fold::nocase_nodiacritics:
            _generic_filter<fold_nocase_nodiacritics>(filter, p, length);
            break;
        case name_fold::nodiacritics: _generic_filter<fold_nodiacritics>(filter, p, length); break;
        }
        return;
    }
    filter->width = length < 3 ? length : 3;
    for (int32_t k = 0; k < filter->width; k++) {
        _bytes_for(plan, p[k], filter->bytes[k]);
        filter->highs[k] = _leads(plan->fold, p[k]);
    }
    if (filter->width == 3 && !_set_empty(&filter->highs[1])) {
        for (int b = 0x80; b < 0xC0; b++) _set_add(&filter->highs[2], (uint8_t)b);
    }
    for (int32_t k = 0; k < filter->width; k++) filter->high = filter->high || !_set_empty(&filter->highs[k]);
}

// ---------------------------------------------------------------------------------------------
// Deciding one name

enum class verdict { no, yes, open };

// Where a compare of an ASCII pattern byte c meets a text byte of 0x80 or more: whether the
// character there, decoded within the name as the matchers decode it, folds to c. Only then can
// the matcher go on from there; the byte flavours never do.
bool _high_folds_to(const name_scan_plan *plan, int32_t cp, uint8_t c)
{
    if (cp >= 0x80 && cp < 0x800) return plan->two_bytes[cp - 0x80] == c;
    switch (plan->fold) {
    case name_fold::nocase: return unicode_lower(cp) == c;
    case name_fold::nocase_nodiacritics: return unicode_lower_nodiacritics(cp) == c;
    case name_fold::nodiacritics: return unicode_nodiacritics(cp) == c;
    default: return false;
    }
}

__attribute__((noinline)) bool _forward_folds_to(const name_scan_plan *plan, const uint8_t *t,
                                                 const uint8_t *end, uint8_t c)
{
    if (plan->high_never) return false;
    int32_t cp;
    utf8_decode_counted(t, end, &cp);
    return _high_folds_to(plan, cp, c);
}

// The same for the character that ends at last, decoded backwards as the suffix matchers do.
bool _backward_folds_to(const name_scan_plan *plan, const uint8_t *last, intptr_t left, uint8_t c)
{
    if (plan->high_never) return false;
    int32_t cp;
    utf8_decode_backwards(last, left, &cp);
    return _high_folds_to(plan, cp, c);
}

verdict _start(const name_scan_plan *plan, const uint8_t *name, uint32_t length)
{
    const name_scan_piece &piece = plan->start;
    if (!piece.ascii) return verdict::open;
    if (length < (uint32_t)piece.length) return verdict::no;
    for (int32_t k = 0; k < piece.length; k++) {
        const uint8_t t = name[k];
        if (t >= 0x80) {
            return _forward_folds_to(plan, name + k, name + length, piece.text[k]) ? verdict::open
                                                                                   : verdict::no;
        }
        if (plan->table[t] != piece.text[k]) return verdict::no;
    }
    return piece.decides ? verdict::yes : verdict::open;
}

verdict _end(const name_scan_plan *plan, const uint8_t *name, uint32_t length)
{
    const name_scan_piece &piece = plan->end;
    if (!piece.ascii) return verdict::open;
    if (length < (uint32_t)piece.length) return verdict::no;
    const uint8_t *t = name + length - piece.length;
    for (int32_t k = piece.length - 1; k >= 0; k--) {
        if (t[k] >= 0x80) {
            const intptr_t left = t + k - name + 1;
            return _backward_folds_to(plan, t + k, left, piece.text[k]) ? verdict::open : verdict::no;
        }
        if (plan->table[t[k]] != piece.text[k]) return verdict::no;
    }
    return piece.decides ? verdict::yes : verdict::open;
}

bool _last_ok(const name_scan_plan *plan, const uint8_t *name, uint32_t length)
{
    if (length == 0) return false;
    const uint8_t b = name[length - 1];
    if (b < 0x80) return (plan->last_ascii[b >> 3] >> (b & 7)) & 1;
    if (plan->last_any_high) return true;
    // The lead byte of the character the name ends with, as the backward decoding finds it.
    uint32_t k = length - 1;
    for (int back = 0; back < 3 && k > 0 && utf8_is_continuation_byte(name[k]); back++) k--;
    const uint8_t lead = name[k];
    return lead >= 0xC0 && ((plan->last_leads[lead & 7] >> ((lead >> 3) & 7)) & 1);
}

// A name the scan could not settle by a deciding piece: the other needs, then the test.
__attribute__((noinline)) bool _decide(const name_scan_plan *plan, const uint8_t *name, uint32_t length)
{
    if (plan->start.length) {
        const verdict v = _start(plan, name, length);
        if (v != verdict::open) return v == verdict::yes;
    }
    if (plan->end.length) {
        const verdict v = _end(plan, name, length);
        if (v != verdict::open) return v == verdict::yes;
    }
    if (plan->last_check && !_last_ok(plan, name, length)) return false;
    return plan->test(plan->context, (const char *)name, (int32_t)length) != 0;
}

// The piece anywhere at a candidate start s of the name [first, end) of the run's bytes.
enum class at_start { no, name_yes, name_open };

inline at_start _anywhere_at(const name_scan_plan *plan, const uint8_t *bytes, uint32_t s, uint32_t first,
                             uint32_t end)
{
    const name_scan_piece &piece = plan->anywhere;
    for (int32_t k = 0; k < piece.length; k++) {
        if (s + (uint32_t)k >= end) return at_start::no;
        const uint8_t t = bytes[s + k];
        // A character that folds to the piece's byte moves the rest of the compare: only the
        // matcher can go on from there.
        if (t >= 0x80) {
            return _forward_folds_to(plan, bytes + s + k, bytes + end, piece.text[k]) ? at_start::name_open
                                                                                      : at_start::no;
        }
        if (plan->table[t] != piece.text[k]) return at_start::no;
    }
    if (!piece.decides) return at_start::name_open;
    if (plan->word) {
        const uint8_t *p = piece.text;
        if (utf8_is_word_byte(p[0]) && s > first && utf8_is_word_byte(bytes[s - 1])) return at_start::no;
        const uint32_t after = s + (uint32_t)piece.length;
        if (utf8_is_word_byte(p[piece.length - 1]) && after < end && utf8_is_word_byte(bytes[after]))
            return at_start::no;
    }
    return at_start::name_yes;
}

// ---------------------------------------------------------------------------------------------
// The walk over the run

// The name holding a byte offset, found by adding lengths from the last one.
struct cursor {
    const uint8_t *lengths;
    const uint32_t *longs;
    int32_t index = -1;
    int32_t long_index = 0;
    uint32_t first = 0, end = 0;

    void to(uint32_t offset)
    {
        while (end <= offset) {
            index++;
            first = end;
            uint32_t length = lengths[index];
            if (length == NAME_RUN_LONG) length = longs[long_index++];
            end = first + length;
        }
    }
};

// What the vector loop calls at each candidate: settles the name or the start, and returns the
// offset the scan goes on from.
struct candidate_handler {
    const name_scan_plan *plan;
    const uint8_t *bytes;
    cursor at;
    uint16_t *found;
    int32_t count;

    // In the vector loop: a broad search stops at nearly every name. What is rare (a character
    // of several bytes, the matcher) stays out of line.
    __attribute__((always_inline)) uint32_t operator()(uint32_t s)
    {
        at.to(s);
        bool yes;
        if (plan->anywhere.ascii) {
            const at_start r = _anywhere_at(plan, bytes, s, at.first, at.end);
            if (r == at_start::no) return s + 1;
            yes = r == at_start::name_yes || _decide(plan, bytes + at.first, at.end - at.first);
        } else {
            yes = _decide(plan, bytes + at.first, at.end - at.first);
        }
        if (yes) found[count++] = (uint16_t)at.index;
        return at.end;
    }
};

// Candidate bits from a vector's compares: kept to the run, each handed to the handler, and the
// bits before the offset it returns dropped. Returns where the next vector starts.
template <int Step, class H>
__attribute__((always_inline)) inline uint32_t _take(uint32_t mask, uint32_t at, uint32_t size, H &handler)
{
    const uint32_t left = size - at;
    if (left < Step) mask &= (1u << left) - 1;
    while (mask) {
        const uint32_t next = handler(at + (uint32_t)__builtin_ctz(mask));
        if (next >= at + Step) return next;
        mask &= ~0u << (next - at);
    }
    return at + Step;
}

__attribute__((target("avx2"))) inline __m256i _in_avx2(__m256i v, __m256i set, __m256i halves, __m256i low4)
{
    const __m256i lo = _mm256_and_si256(v, low4);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
    const __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(set, lo), _mm256_shuffle_epi8(halves, hi));
    return _mm256_xor_si256(_mm256_cmpeq_epi8(bits, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
}

__attribute__((target("avx2"))) inline __m256i _either_avx2(__m256i v, const uint8_t bytes[2])
{
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8((char)bytes[0])),
                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8((char)bytes[1])));
}

// No 32-byte value may live on the stack here: this compiler does not align the stack for them on
// Windows. The loop keeps everything in registers.
template <int W, bool High, class H>
__attribute__((target("avx2"))) void _scan_avx2(const name_scan_filter *f, const uint8_t *bytes,
                                                uint32_t size, H &handler)
{
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i halves = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, (char)128, 0, 0,
                                            0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, (char)128);
    const __m256i h0 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)f->highs[0].lo));
    const __m256i h1 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)f->highs[1].lo));
    const __m256i h2 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)f->highs[2].lo));
    for (uint32_t at = 0; at < size;) {
        const uint8_t *p = bytes + at;
        const __m256i v0 = _mm256_loadu_si256((const __m256i *)p);
        __m256i c = _either_avx2(v0, f->bytes[0]);
        if constexpr (W >= 2) {
            const __m256i v1 = _mm256_loadu_si256((const __m256i *)(p + 1));
            __m256i next = _either_avx2(v1, f->bytes[1]);
            if constexpr (High) next = _mm256_or_si256(next, _in_avx2(v1, h1, halves, low4));
            c = _mm256_and_si256(c, next);
        }
        if constexpr (W >= 3) {
            const __m256i v2 = _mm256_loadu_si256((const __m256i *)(p + 2));
            __m256i next = _either_avx2(v2, f->bytes[2]);
            if constexpr (High) next = _mm256_or_si256(next, _in_avx2(v2, h2, halves, low4));
            c = _mm256_and_si256(c, next);
        }
        if constexpr (High) c = _mm256_or_si256(c, _in_avx2(v0, h0, halves, low4));
        at = _take<32>((uint32_t)_mm256_movemask_epi8(c), at, size, handler);
    }
}

inline __m128i _either_sse2(__m128i v, const uint8_t bytes[2])
{
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)bytes[0])),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8((char)bytes[1])));
}

// Without a byte shuffle, a high set that is not empty stands for every byte of 0x80 and more:
// more candidates, the same answers.
template <int W, bool High, class H>
void _scan_sse2(const name_scan_filter *f, const uint8_t *bytes, uint32_t size, H &handler)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i any[3];
    for (int k = 0; k < 3; k++) any[k] = _set_empty(&f->highs[k]) ? zero : _mm_set1_epi8(-1);
    for (uint32_t at = 0; at < size;) {
        const uint8_t *p = bytes + at;
        const __m128i v0 = _mm_loadu_si128((const __m128i *)p);
        __m128i c = _either_sse2(v0, f->bytes[0]);
        if constexpr (W >= 2) {
            const __m128i v1 = _mm_loadu_si128((const __m128i *)(p + 1));
            __m128i next = _either_sse2(v1, f->bytes[1]);
            if constexpr (High) next = _mm_or_si128(next, _mm_and_si128(_mm_cmplt_epi8(v1, zero), any[1]));
            c = _mm_and_si128(c, next);
        }
        if constexpr (W >= 3) {
            const __m128i v2 = _mm_loadu_si128((const __m128i *)(p + 2));
            __m128i next = _either_sse2(v2, f->bytes[2]);
            if constexpr (High) next = _mm_or_si128(next, _mm_and_si128(_mm_cmplt_epi8(v2, zero), any[2]));
            c = _mm_and_si128(c, next);
        }
        if constexpr (High) c = _mm_or_si128(c, _mm_and_si128(_mm_cmplt_epi8(v0, zero), any[0]));
        at = _take<16>((uint32_t)_mm_movemask_epi8(c), at, size, handler);
    }
}

std::atomic<int> _isa{-1};  // name_scan_isa, or -1 before the first scan

template <bool Avx2, int W, bool High>
void _scan_with(const name_scan_plan *plan, const name_run *run, candidate_handler &h)
{
    if constexpr (Avx2) {
        _scan_avx2<W, High>(&plan->filter, run->bytes, run->size, h);
    } else {
        _scan_sse2<W, High>(&plan->filter, run->bytes, run->size, h);
    }
}

template <bool Avx2>
void _scan_filtered(const name_scan_plan *plan, const name_run *run, candidate_handler &h)
{
    const bool high = plan->filter.high;
    switch (plan->filter.width) {
    case 1: return high ? _scan_with<Avx2, 1, true>(plan, run, h) : _scan_with<Avx2, 1, false>(plan, run, h);
    case 2: return high ? _scan_with<Avx2, 2, true>(plan, run, h) : _scan_with<Avx2, 2, false>(plan, run, h);
    default: return high ? _scan_with<Avx2, 3, true>(plan, run, h) : _scan_with<Avx2, 3, false>(plan, run, h);
    }
}

}  // namespace

name_scan_isa _name_scan_get_isa()
{
    int isa = _isa.load(std::memory_order_relaxed);
    if (isa < 0) {
        __builtin_cpu_init();
        isa = (int)(__builtin_cpu_supports("avx2") ? name_scan_isa::avx2 : name_scan_isa::sse2);
        _isa.store(isa, std::memory_order_relaxed);
    }
    return (name_scan_isa)isa;
}

void _name_scan_set_isa(name_scan_isa isa)
{
    _isa.store((int)isa, std::memory_order_relaxed);
}

void name_scan_plan_init(name_scan_plan *plan, name_fold fold, name_test_function test, const void *context)
{
    memset(plan, 0, sizeof(*plan));
    plan->test = test;
    plan->context = context;
    plan->fold = fold;
    const bool lower = fold == name_fold::ascii_nocase || fold == name_fold::nocase ||
                       fold == name_fold::nocase_nodiacritics;
    plan->table = lower ? ascii_lower_table : ascii_identity_table;
    plan->high_never = fold == name_fold::exact || fold == name_fold::ascii_nocase;
    if (!plan->high_never) {
        const int f = fold == name_fold::nocase ? 0 : fold == name_fold::nocase_nodiacritics ? 1 : 2;
        plan->two_bytes = _lead_sets().two_bytes[f];
    }
}

void name_scan_need_anywhere(name_scan_plan *plan, const char *text, int32_t length, bool decides, bool word)
{
    if (length <= 0) return;
    plan->anywhere = _piece(text, length, decides);
    plan->word = decides && word;
    _filter(plan, plan->anywhere.text, length);
}

void name_scan_need_start(name_scan_plan *plan, const char *text, int32_t length, bool decides)
{
    if (length > 0) plan->start = _piece(text, length, decides);
}

void name_scan_need_end(name_scan_plan *plan, const char *text, int32_t length, bool decides)
{
    if (length > 0) plan->end = _piece(text, length, decides);
}

void name_scan_allow_last(name_scan_plan *plan, const char *text, int32_t length)
{
    plan->last_check = true;
    if (length <= 0) {
        memset(plan->last_ascii, 0xFF, sizeof(plan->last_ascii));
        plan->last_any_high = true;
        return;
    }
    const uint8_t c = (uint8_t)text[length - 1];
    if (c >= 0x80) {
        plan->last_any_high = true;
        return;
    }
    uint8_t bytes[2];
    _bytes_for(plan, c, bytes);
    for (uint8_t b : bytes)
        if (b < 0x80) plan->last_ascii[b >> 3] = (uint8_t)(plan->last_ascii[b >> 3] | (1u << (b & 7)));
    const name_high_set leads = _leads(plan->fold, c);
    for (int b = 0xC0; b < 0x100; b++) {
        if (_set_has(&leads, (uint8_t)b))
            plan->last_leads[b & 7] = (uint8_t)(plan->last_leads[b & 7] | (1u << ((b >> 3) & 7)));
    }
}

int32_t name_scan(const name_scan_plan *plan, const name_run *run, uint16_t *found)
{
    if (plan->filter.width > 0) {
        candidate_handler h = {plan, run->bytes, {run->lengths, run->longs}, found, 0};
        if (_name_scan_get_isa() == name_scan_isa::avx2) {
            _scan_filtered<true>(plan, run, h);
        } else {
            _scan_filtered<false>(plan, run, h);
        }
        return h.count;
    }
    int32_t count = 0, long_index = 0;
    uint32_t first = 0;
    for (int32_t i = 0; i < run->count; i++) {
        uint32_t length = run->lengths[i];
        if (length == NAME_RUN_LONG) length = run->longs[long_index++];
        if (_decide(plan, run->bytes + first, length)) found[count++] = (uint16_t)i;
        first += length;
    }
    return count;
}

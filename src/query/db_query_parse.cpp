// The term parser: a shift-reduce loop over the text with an explicit stack of pending
// operators on the heap, so that no text, however deeply nested, can exhaust the thread's stack.
#include "query/db_query_parse.h"

#include <cstddef>
#include <cstring>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "query/db_query_parse_internal.h"

namespace {

// Frame kinds.
enum : int32_t {
    // The kind values double as row numbers in modifier_changes: 2 to 21 are the plain modifiers,
    // which change flags when popped, and 24 to 33 the filter forms, which change them when
    // pushed. Renumbering a kind means moving its row too.
    FRAME_NOT = 0,
    FRAME_GROUP = 1,
    FRAME_OR = 22,
    FRAME_AND = 23,
    FRAME_FILTER_FIRST = 24,
    FRAME_LAST = 33,
};

// Precedence levels besides the two operators'.
constexpr int32_t LEVEL_GROUP = 0;
// Above both operator levels (1 and 2), so a prefix is popped before any AND or OR after its
// operand is shifted: "!a b" negates a alone.
constexpr int32_t LEVEL_PREFIX = 3;

// One pending operator.
struct parse_frame {
    // Read back when an OR or AND is popped, to find the left operand again; the other kinds only
    // work on the current operand.
    db_query_term *left_first;  // the first term of the operand to its left
    parse_frame *below;
    int32_t level;  // the level when it was pushed
    int32_t kind;
    uint32_t flags;  // the flags when it was pushed
};

// Each keyword ends in its colon, so none is a prefix of another and "file:" cannot swallow the
// start of "files:".
struct modifier {
    const char *keyword;
    int32_t kind;
};

// In the order they are tested.
constexpr modifier modifiers[] = {
    {"wholefilename:", 2},
    {"wfn:", 2},
    {"exact:", 2},
    {"nowholefilename:", 3},
    {"nowfn:", 3},
    {"noexact:", 3},
    {"file:", 4},
    {"files:", 4},
    {"nofolders:", 4},
    {"folders:", 5},
    {"folder:", 5},
    {"nofiles:", 5},
    {"nofileonly:", 6},
    {"nofolderonly:", 7},
    {"path:", 8},
    {"nopath:", 9},
    {"case:", 10},
    {"nocase:", 11},
    {"filtercase:", 24},
    {"nofiltercase:", 25},
    {"filterpath:", 26},
    {"nofilterpath:", 27},
    {"filterwholeword:", 28},
    {"nofilterwholeword:", 29},
    {"filterdiacritics:", 30},
    {"nofilterdiacritics:", 31},
    {"filterregex:", 32},
    {"nofilterregex:", 33},
    {"regex:", 12},
    {"noregex:", 13},
    {"diacritics:", 14},
    {"nodiacritics:", 15},
    {"wholeword:", 16},
    {"ww:", 16},
    {"wholewords:", 16},
    {"nowholeword:", 17},
    {"noww:", 17},
    {"nowholewords:", 17},
    {"utf8:", 19},
    {"noascii:", 19},
    {"ascii:", 18},
    {"wildcards:", 20},
    {"nowildcards:", 21},
};

// What popping a plain modifier (kinds 2 to 21) does to the terms of its operand, and what
// pushing a filter form (24 to 33) does to the current flags.
struct flag_change {
    // Set bits go in before clear bits come out, so a bit named in both would end up clear.
    uint32_t set;
    uint32_t clear;
};

// file: and folder: each drop these two bits along with the other's own bit, so whichever is
// applied last fully decides. In "folder:file:x" file: is popped first and folder: then overrides
// it.
constexpr uint32_t ONLY_BITS = TERM_FOLDER_ALWAYS | TERM_FILE_ALWAYS;

constexpr flag_change modifier_changes[] = {
    {0, 0},                                                    // 0 NOT
    {0, 0},                                                    // 1 group
    {TERM_WHOLE_FILENAME | TERM_WHOLE_FILENAME_WILDCARDS, 0},  // 2
    {0, TERM_WHOLE_FILENAME | TERM_WHOLE_FILENAME_WILDCARDS},  // 3
    {TERM_FILES_ONLY, TERM_FOLDERS_ONLY | ONLY_BITS},          // 4
    {TERM_FOLDERS_ONLY, TERM_FILES_ONLY | ONLY_BITS},          // 5
    {0, TERM_FILES_ONLY},                                      // 6
    {0, TERM_FOLDERS_ONLY},                                    // 7
    {TERM_PATH, 0},                                            // 8
    {0, TERM_PATH},                                            // 9
    {TERM_CASE, 0},                                            // 10
    {0, TERM_CASE},                                            // 11
    {TERM_REGEX, 0},                                           // 12
    {0, TERM_REGEX},                                           // 13
    {TERM_DIACRITICS, 0},                                      // 14
    {0, TERM_DIACRITICS},                                      // 15
    {TERM_WHOLE_WORD, 0},                                      // 16
    {0, TERM_WHOLE_WORD},                                      // 17
    {TERM_ASCII, 0},                                           // 18
    {0, TERM_ASCII},                                           // 19
    {TERM_WILDCARDS | TERM_WILDCARDS_GIVEN, 0},                // 20
    {0, TERM_WILDCARDS | TERM_WILDCARDS_GIVEN},                // 21
    {0, 0},                                                    // 22 OR
    {0, 0},                                                    // 23 AND
    {TERM_CASE, 0},                                            // 24
    {0, TERM_CASE},                                            // 25
    {TERM_PATH, 0},                                            // 26
    {0, TERM_PATH},                                            // 27
    {TERM_WHOLE_WORD, 0},                                      // 28
    {0, TERM_WHOLE_WORD},                                      // 29
    {TERM_DIACRITICS, 0},                                      // 30
    {0, TERM_DIACRITICS},                                      // 31
    {TERM_REGEX, 0},                                           // 32
    {0, TERM_REGEX},                                           // 33
};
// Catches a missing or surplus row, but not rows in the wrong order.
static_assert(sizeof(modifier_changes) / sizeof(modifier_changes[0]) == FRAME_LAST + 1);

// Functions whose compare suffix ":>" or ":<" stays attached to them.
constexpr const char *compare_functions[] = {
    "bitdepth",
    "childcount",
    "childfilecount",
    "childfoldercount",
    "count",
    "dateaccessed",
    "datecreated",
    "datemodified",
    "daterun",
    "da",
    "dc",
    "dm",
    "dr",
    "frn",
    "fsi",
    "len",
    "depth",
    "parents",
    "rc",
    "recentchange",
    "runcount",
    "size",
    "wide",
    "width",
    "high",
    "height",
    "dimension",
    "dimensions",
    "track",
    "year",
};

// Functions without a parameter: each is a whole term by itself.
constexpr const char *parameterless_functions[] = {
    "root:",         "empty:",      "dupe:",
    "sizedupe:",     "dupesize:",   "datecreateddupe:",
    "dcdupe:",       "dupedc:",     "datemodifieddupe:",
    "dmdupe:",       "dupedm:",     "dateaccesseddupe:",
    "dadupe:",       "dupeda:",     "attributesdupe:",
    "attribdupe:",   "dupeattrib:", "namepartdupe:",
    "dupenamepart:",
};

// Escape words and what they stand for, in the order they are tested.
constexpr struct {
    // Matched at any position of a term outside quotes, so a character that would otherwise be
    // syntax can be entered as text: "alt:b" is read as "a<b".
    const char *word;
    char replacement;
} escapes[] = {{"quot:", '"'}, {"apos:", '\''}, {"amp:", '&'}, {"lt:", '<'}, {"gt:", '>'}};

// The parser's settings, read once per parse.
struct parse_settings {
    bool exclamation_not;
    bool literal_operators;
    bool round_brackets;
    // The two operator levels are 1 and 2 in either order, which leaves 0 for a group's inside and
    // 3 for prefixes.
    int32_t or_level;
    int32_t and_level;
};

bool _db_query_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char *_db_query_skip_blanks(const char *p)
{
    while (_db_query_is_blank(*p)) p++;
    // The terminating zero is not a blank, so the skip cannot run past the end of the text.
    return p;
}

bool _db_query_starts_with(const char *p, const char *keyword)
{
    size_t n = strlen(keyword);
    // strncmp stops at the terminator, so a text shorter than the keyword is compared without
    // reading beyond it.
    return strncmp(p, keyword, n) == 0;
}

// Whether the character after an operator word lets it stand alone.
bool _db_query_ends_word(char c, int32_t group_depth, bool round_brackets)
{
    // An opening '<' may follow directly, as in "NOT<a b>", while "NOTE" or "ORANGE" stays an
    // ordinary word.
    if (!c || _db_query_is_blank(c) || c == '<' || c == '|') return true;
    // Outside a group '>' is plain text and does not end the word.
    if (group_depth > 0 && c == '>') return true;
    return round_brackets && (c == '(' || (group_depth > 0 && c == ')'));
}

// An upper-case operator word standing alone at the cursor.
bool _db_query_match_keyword(const char *p, const char *keyword, int32_t group_depth, bool round_brackets)
{
    size_t n = strlen(keyword);
    // p[n] is read only once the n characters before it have matched, so it lies within the text
    // or is its terminator.
    return strncmp(p, keyword, n) == 0 && _db_query_ends_word(p[n], group_depth, round_brackets);
}

// An OR at the cursor: "|", or a standalone "OR" with literal operators; the length to consume.
int32_t _db_query_match_or_keyword(const char *p, int32_t group_depth, const parse_settings &settings)
{
    if (*p == '|') return 1;
    if (settings.literal_operators &&
        _db_query_match_keyword(p, "OR", group_depth, settings.round_brackets)) {
        return 2;
    }
    return 0;
}

// Either pass of the text reader: counts, and writes when there is somewhere to write.
struct text_writer {
    // Null in the sizing pass; length then still advances exactly as in the writing pass.
    char *out;
    int32_t length = 0;
    void put(char c)
    {
        if (out) out[length] = c;
        length++;
    }
    void put(const char *text, int32_t n)
    {
        if (out) memcpy(out + length, text, static_cast<size_t>(n));
        length += n;
    }
};

// One UTF-16 code unit as UTF-8; a lone surrogate is carried as its three-byte form.
void _db_query_put_unit(text_writer *w, uint16_t unit)
{
    // For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    if (unit < 0x80) {
        w->put(static_cast<char>(unit));
    } else if (unit < 0x800) {
        w->put(static_cast<char>(0xC0 | (unit >> 6)));
        w->put(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        w->put(static_cast<char>(0xE0 | (unit >> 12)));
        w->put(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        w->put(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

int _db_query_hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The state of one parse. Terms are appended to one list in reading order, so the operand being
// worked on is always the tail of that list, from operand_first to the end. The reductions depend
// on this: a loop from operand_first covers the whole operand and nothing else.
struct parser {
    parse_settings settings;
    uint32_t filter_mark;
    const char *p;
    uint32_t flags;
    // Counts the open groups. '>' and, with round brackets on, ')' are syntax only while it is
    // above 0.
    int32_t depth = 0;
    // Non-zero only while an operator or prefix frame is on the stack, so a reduction called for
    // by level finds a frame to pop.
    int32_t level = LEVEL_GROUP;
    db_query_term *operand_first = nullptr;
    parse_frame *stack = nullptr;
    db_query_term *head = nullptr;
    db_query_term *tail = nullptr;

    // Saves the state as it stands, so callers must change level and flags after the push;
    // otherwise the pop would restore the changed values.
    void push(int32_t kind)
    {
        parse_frame *frame = static_cast<parse_frame *>(mem_alloc(sizeof(parse_frame)));
        frame->left_first = operand_first;
        frame->below = stack;
        frame->level = level;
        frame->kind = kind;
        frame->flags = flags;
        stack = frame;
    }

    db_query_term *new_term(uint32_t term_flags, int32_t length)
    {
        // The text is stored inside the term's own block, with one byte more for its terminator.
        db_query_term *term = static_cast<db_query_term *>(
            mem_alloc(offsetof(db_query_term, text) + static_cast<size_t>(length) + 1));
        term->next = nullptr;
        term->notnext = nullptr;
        term->list_next = nullptr;
        term->fileop = nullptr;
        term->folderop = nullptr;
        term->flags = term_flags;
        term->filter_mark = filter_mark;
        if (tail) {
            tail->list_next = term;
        } else {
            head = term;
        }
        tail = term;
        return term;
    }

    // Prefix operators, groups and modifiers in front of an operand; false when none is left.
    bool read_prefix()
    {
        if ((settings.exclamation_not && *p == '!') || _db_query_starts_with(p, "not:")) {
            // Blanks after '!' or "not:" are not skipped, unlike after the word NOT below.
            p += *p == '!' ? 1 : 4;
            push(FRAME_NOT);
            level = LEVEL_PREFIX;
            return true;
        }
        if (settings.literal_operators && _db_query_match_keyword(p, "NOT", depth, settings.round_brackets)) {
            p = _db_query_skip_blanks(p + 3);
            push(FRAME_NOT);
            level = LEVEL_PREFIX;
            return true;
        }
        // Either bracket opens the same kind of frame, and the closing side does not check which
        // one it was, so with round brackets on "<a)" is a complete group.
        if (*p == '<' || (settings.round_brackets && *p == '(')) {
            p++;
            depth++;
            push(FRAME_GROUP);
            level = LEVEL_GROUP;
            return true;
        }
        for (const modifier &m : modifiers) {
            if (!_db_query_starts_with(p, m.keyword)) continue;
            // A blank after the colon is left in place and ends the operand: "folder: abc" gives
            // an empty term under folder:, joined by AND with abc.
            p += strlen(m.keyword);
            push(m.kind);
            level = LEVEL_PREFIX;
            // Filter forms take effect here, on the terms read from now on, until the pop restores
            // the saved flags. With two in a row the inner one wins: "filtercase:nofiltercase:x"
            // reads x without TERM_CASE. Plain modifiers act on the pop, innermost first, so in
            // "case:nocase:x" the outer case: wins.
            if (m.kind >= FRAME_FILTER_FIRST) {
                const flag_change &change = modifier_changes[m.kind];
                flags = (flags | change.set) & ~change.clear;
            }
            return true;
        }
        return false;
    }

    void read_term()
    {
        // A run of a-z and 0-9 up to ':' or the end may name a search function.
        const char *scan = p;
        while ((*scan >= 'a' && *scan <= 'z') || (*scan >= '0' && *scan <= '9')) scan++;
        // The scan looks at the raw text, so a term that starts with a quote or a capital does not
        // qualify. A plain word that ends the text does: in "abc def" only def gets the flag.
        uint32_t term_flags = flags | ((*scan == ':' || !*scan) ? uint32_t{TERM_FUNCTION} : 0u);
        const char *sizing = p;
        // The first pass works on a copy of the cursor and only measures; the second fills the
        // block and moves p. Both must take the same path through the text, or the term's block
        // would have the wrong size.
        int32_t length = _db_query_read_term_text(nullptr, &sizing, depth);
        db_query_term *term = new_term(term_flags, length);
        int32_t written = _db_query_read_term_text(term->text, &p, depth);
#ifndef NDEBUG
        if (written != length || p != sizing) {
            DEBUG_FATAL_ERROR("term text sized %d bytes, filled %d", length, written);
        }
#else
        (void)written;
#endif
        operand_first = term;
    }

    bool at_group_end(const char *q) const
    {
        // Tests the character at q without skipping blanks: in "<a >" the blank after a is taken
        // as an AND with an empty term before the group closes.
        return depth > 0 && (*q == '>' || (settings.round_brackets && *q == ')'));
    }

    // Pops one frame; false when the stack is empty and the parse is done.
    bool reduce()
    {
        // An empty stack is the parse's only way to finish, so each frame pushed has been popped
        // and freed by then.
        parse_frame *frame = stack;
        if (!frame) return false;
        stack = frame->below;
        // Ends the reach of a filter form; for kinds that left the flags alone this puts back the
        // same value.
        flags = frame->flags;
        level = frame->level;
        const int32_t kind = frame->kind;
        // The kind indexes modifier_changes below, so a value outside the table must not get
        // through.
        if (kind < 0 || kind > FRAME_LAST) {
            debug_fatal_error("src/db_query", __LINE__, "_db_query_term_parse_all",
                              "invalid db query term parse frame pop %d", kind);
        }
        if (kind == FRAME_NOT) {
            // De Morgan on the decision graph: NOT (a AND b) is NOT a OR NOT b.
            for (db_query_term *t = operand_first; t; t = t->list_next) {
                // Toggled rather than set, so that a double NOT cancels out.
                t->flags ^= TERM_NEGATE_TOGGLE;
                // For "!<a b>" the AND has already set a's next to b. The swap moves that link to
                // notnext: a's negated test succeeding now decides the result, and only its
                // failure goes on to b.
                db_query_term *next = t->next;
                t->next = t->notnext;
                t->notnext = next;
            }
        } else if (kind == FRAME_GROUP) {
            depth--;
            // At the end of the text there is no bracket to consume, so an unclosed group simply
            // ends there.
            if (*p == '>' || (settings.round_brackets && *p == ')')) p++;
        } else if (kind == FRAME_OR || kind == FRAME_AND) {
            // The left operand's unfinished exits of the operator's kind lead to the right one.
            for (db_query_term *t = frame->left_first; t != operand_first; t = t->list_next) {
                // Only null links are filled, as the others already lead to a place within the
                // left operand. For "<a|b> c" the OR has set a's notnext to b; the AND then sends
                // next of both a and b to c, while b's notnext stays null, the failing exit.
                db_query_term **link = kind == FRAME_AND ? &t->next : &t->notnext;
                if (!*link) *link = operand_first;
            }
            // The joined operand now starts at the left one, so an enclosing operator or modifier
            // covers both sides.
            operand_first = frame->left_first;
        } else if (kind < FRAME_OR) {
            // Changes terms already read, so a modifier before a group reaches each term inside
            // it. Filter forms have kinds above the operators and need nothing more here.
            const flag_change &change = modifier_changes[kind];
            for (db_query_term *t = operand_first; t; t = t->list_next) {
                t->flags = (t->flags | change.set) & ~change.clear;
            }
        }
        mem_free(frame);
        return true;
    }

    // After an operand: false when the parse is done.
    bool reduce_or_shift()
    {
        // Blanks are looked past but not consumed yet: a reduction leaves p where it is, and the
        // next call sees the same position with the outer level restored.
        const char *after_blanks = _db_query_skip_blanks(p);
        const int32_t or_length = _db_query_match_or_keyword(after_blanks, depth, settings);
        // Pops the operators inside the group one per call until the group's own frame is on top,
        // which then consumes the bracket.
        if (at_group_end(p)) return reduce();
        // An operator that binds tighter than OR must be joined first, so that its result becomes
        // the OR's left operand.
        if (level > settings.or_level && or_length) return reduce();
        if (!*p) return reduce();
        // An equal level shifts rather than reduces, so a chain such as "a|b|c" nests to the right
        // and is linked from its last pair back to the first.
        if (level <= settings.or_level && or_length) {
            p = _db_query_skip_blanks(after_blanks + or_length);
            push(FRAME_OR);
            level = settings.or_level;
            return read_operand();
        }
        // Whatever follows without an OR is joined by AND. No blank or word is needed: "a<b>"
        // joins a with the group as "a AND <b>" does.
        if (level <= settings.and_level) {
            p = after_blanks;
            if (settings.literal_operators &&
                _db_query_match_keyword(p, "AND", depth, settings.round_brackets)) {
                p = _db_query_skip_blanks(p + 3);
            }
            push(FRAME_AND);
            level = settings.and_level;
            return read_operand();
        }
        // Reached when the pending level is above AND's, such as a prefix or, without operator
        // precedence, an OR. The pop lowers the level and the next call tries again.
        return reduce();
    }

    bool read_operand()
    {
        // Each prefix costs one heap frame and no recursion. A term is read even when nothing is
        // left, so the operand may be an empty term but never missing.
        while (read_prefix()) {
        }
        read_term();
        return true;
    }
};

}  // namespace

// Reads "#65:" or "#x41:", both 65. The cursor moves only on success, so on a 0 return the caller
// still stands on the '#' and takes it as plain text.
int _db_query_parse_char_code(const char **cursor, uint16_t *value)
{
    const char *p = *cursor;
    if (*p != '#') return 0;
    p++;
    uint32_t code = 0;
    if (*p == 'x' || *p == 'X') {
        p++;
        const char *digits = p;
        int v;
        while ((v = _db_query_hex_value(*p)) >= 0) {
            code = code * 16 + static_cast<uint32_t>(v);
            p++;
        }
        if (p == digits) return 0;
    } else {
        while (*p >= '0' && *p <= '9') {
            code = code * 10 + static_cast<uint32_t>(*p - '0');
            p++;
        }
    }
    // Without the closing colon it is no code, so "#12 abc" keeps its "#12". The value keeps its
    // low 16 bits: 65601 gives 65.
    if (*p != ':') return 0;
    *value = static_cast<uint16_t>(code);
    *cursor = p + 1;
    return 1;
}

// Keeps the '<' or '>' of a comparison from being read as a group bracket: from "size:>10" it
// takes the six bytes "size:>" and leaves "10" to the term reader. Returns 0 with the cursor
// unmoved when there is no such start.
int32_t _db_query_keep_compare_suffix(const char **cursor, char *out)
{
    const char *p = *cursor;
    for (const char *name : compare_functions) {
        size_t n = strlen(name);
        if (strncmp(p, name, n) != 0) continue;
        // The colon must come right after the name, so a short name such as "da" does not match
        // the start of "datemodified:>". p[n + 1] is read only after the colon is seen, never
        // beyond the terminator.
        if (p[n] != ':' || (p[n + 1] != '>' && p[n + 1] != '<')) continue;
        if (out) memcpy(out, p, n + 2);
        *cursor = p + n + 2;
        return static_cast<int32_t>(n + 2);
    }
    return 0;
}

// Called twice per term: with a null out it returns the length without terminator, and with a
// buffer of that length plus one it writes the text. The cursor is left on the character that
// ended the term, for the caller to interpret.
int32_t _db_query_read_term_text(char *out, const char **cursor, int32_t group_depth)
{
    const bool round_brackets = allow_round_bracket_parenthesis != 0;
    const char *p = *cursor;
    text_writer w{out};
    for (const char *name : parameterless_functions) {
        // The term ends at the colon whatever follows, so "empty:abc" becomes the two terms
        // "empty:" and "abc", joined by AND.
        if (!_db_query_starts_with(p, name)) continue;
        int32_t n = static_cast<int32_t>(strlen(name));
        w.put(name, n);
        if (out) out[n] = 0;
        *cursor = p + n;
        return n;
    }
    // Writes straight to the start of out, which works only because nothing has been put before
    // it; the length then makes the writer continue behind it.
    w.length = _db_query_keep_compare_suffix(&p, out);
    bool quoted = false;
    while (*p) {
        char c = *p;
        if (c == '"') {
            // Quotes are dropped and may open in mid-term, so a"b c"d is the single term "ab cd".
            // An unclosed quote runs to the end of the text.
            quoted = !quoted;
            p++;
            continue;
        }
        // Comes before the tests below, so inside quotes blanks, brackets, '|', escape words and
        // '#' codes are plain characters.
        if (quoted) {
            w.put(c);
            p++;
            continue;
        }
        if (_db_query_is_blank(c) || c == '<' || c == '|') break;
        if (group_depth > 0 && (c == '>' || (round_brackets && c == ')'))) break;
        bool escaped = false;
        for (const auto &e : escapes) {
            if (_db_query_starts_with(p, e.word)) {
                w.put(e.replacement);
                p += strlen(e.word);
                escaped = true;
                break;
            }
        }
        if (escaped) continue;
        uint16_t unit;
        if (c == '#' && _db_query_parse_char_code(&p, &unit)) {
            // A code of zero is consumed but writes nothing, as a zero byte would end the term's
            // text early.
            if (unit) _db_query_put_unit(&w, unit);
            continue;
        }
        w.put(c);
        p++;
    }
    if (out) out[w.length] = 0;
    *cursor = p;
    return w.length;
}

db_query_term *_db_query_term_parse_all(db_query *, uint32_t flags, const char *text, uint32_t filter_mark)
{
    parser ps;
    ps.settings.exclamation_not = allow_exclamation_point_not != 0;
    ps.settings.literal_operators = allow_literal_operators != 0;
    ps.settings.round_brackets = allow_round_bracket_parenthesis != 0;
    // The higher level binds tighter.
    ps.settings.or_level = operator_precedence ? 1 : 2;
    // With precedence "a b|c" is <a b>|c: the AND, level 2, is popped when the '|' of level 1
    // arrives. Without it the levels are swapped: the OR is shifted above the pending AND and
    // popped first, giving a <b|c>.
    ps.settings.and_level = operator_precedence ? 2 : 1;
    ps.filter_mark = filter_mark;
    ps.flags = flags;
    // Quotes, operators, modifiers and escapes keep their literal characters here, and the term
    // does not get TERM_FUNCTION from the parser.
    if (flags & TERM_REGEX) {
        // The whole text is one regular expression.
        int32_t length = static_cast<int32_t>(strlen(text));
        db_query_term *term = ps.new_term(flags, length);
        memcpy(term->text, text, static_cast<size_t>(length) + 1);
        return term;
    }
    ps.p = _db_query_skip_blanks(text);
    ps.read_operand();
    while (ps.reduce_or_shift()) {
    }
    // By now operand_first is back at the first term, so the head of the list is also where the
    // decision links start.
    return ps.head;
}

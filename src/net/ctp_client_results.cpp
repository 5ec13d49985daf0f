// The CTP client as a result source: the query options it sends, the result lines it reads, the
// window of results it keeps and the table of operations the search window calls.
#include <winsock2.h>

#include <cstring>

#include "services/config_lists.h"
#include "base/compare.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "net/ctp_client_internal.h"
#include "os/os_shell.h"

// Runs searches against the server and serves their results to a window that asks by index. A
// search becomes one line for each option that differs from the value last sent, then a QUERY
// line, and a count of outstanding replies shows where the results begin. Result lines gather
// fields until a file or folder line turns them into a pending item, and the last reply swaps the
// pending list in for the shown one. The operations table reads and selects within that loaded
// window, while a search that comes before the login has ended waits until the login is done.
size_t _ctp_client_max_reply_bytes = CTP_CLIENT_MAX_REPLY_BYTES;

namespace {

constexpr int CTP_TEXT_SENDING_QUERY = 1602;

// Ends the connection as an over-long line does. The client may be gone afterwards: 0.
int _ctp_client_refuse_reply(ctp_client *c)
{
    _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_LINE_TOO_LONG, 0);
    return 0;
}

// A value that can be a path or a name on Windows.
int _ctp_client_field_fits(const char *value)
{
    size_t length = strlen(value);
    // A UTF-16 unit takes one to three bytes (a pair of them four), so only a text between the
    // two bounds needs counting.
    if (length <= (size_t)CTP_CLIENT_MAX_FIELD_UNITS) return 1;
    if (length > (size_t)CTP_CLIENT_MAX_FIELD_UNITS * 3) return 0;
    return utf8_wchar_length_counted(value, (int32_t)length) <= CTP_CLIENT_MAX_FIELD_UNITS;
}

// Only plain ASCII digits pass, so a value with a leading minus sign or blank never reaches the
// number parsers, and an empty value fails on its terminator.
int _ctp_client_is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A date field: a FILETIME number or an ISO 8601 date; one that is no date, or a negative number,
// is unknown rather than 1601.
uint64_t _ctp_client_parse_date(const char *value)
{
    uint64_t date = _ctp_client_is_digit(*value) ? parse_filetime(value) : 0;
    // Zero means either no leading digit or nothing usable parsed: "-5" skips the parser, gives 0
    // and ends as UINT64_MAX, the mark for an unknown date.
    return date ? date : UINT64_MAX;
}

// Drops the fields gathered for the next item. It must run after each file or folder line, also
// after one that is dropped, or the path, size and dates of one result would pass to the next.
void _ctp_client_pending_reset(ctp_client *c)
{
    mem_free(c->pending_path);
    mem_free(c->pending_file_list_filename);
    c->pending_path = nullptr;
    c->pending_file_list_filename = nullptr;
    c->pending_date_recently_changed = UINT64_MAX;
    file_info_init(&c->pending_info);
}

// What an item is charged against the reply limit: the struct, its slot in the list and its
// strings with their terminators. A name of 5 bytes and a path of 4 add 6 + 5 to the two sizes.
// The type name is not counted, as it is looked up later on demand.
size_t _ctp_client_item_bytes(const ctp_client_item *item)
{
    size_t bytes =
        sizeof(ctp_client_item) + sizeof(ctp_client_item *) + strlen(item->name) + 1 + strlen(item->path) + 1;
    if (item->file_list_filename) bytes += strlen(item->file_list_filename) + 1;
    return bytes;
}

// Frees the item and the strings it owns. The caller has to drop the pointer from its list itself.
void _ctp_client_item_free(ctp_client_item *item)
{
    mem_free(item->name);
    mem_free(item->path);
    mem_free(item->file_list_filename);
    mem_free(item->type_name);
    mem_free(item);
}

// Only for parameters that own their strings, such as the deferred ones. Those filled by
// _ctp_client_sent_params or built in ctp_client_search borrow theirs and must not come here.
// Clearing the pointers keeps a second call from freeing the same strings.
void _ctp_client_params_kill(ctp_client_search_params *p)
{
    mem_free(p->search);
    mem_free(p->filter_search);
    p->search = p->filter_search = nullptr;
}

// The values last sent, as a search.
void _ctp_client_sent_params(ctp_client *c, ctp_client_search_params *p)
{
    // Relies on the six match options following CTP_OPTION_CASE without a gap, in the order of
    // match[]. _ctp_client_send_query counts on the same layout.
    for (int i = 0; i < 6; i++) p->match[i] = (int)c->sent.value[CTP_OPTION_CASE + i];
    // Both texts are borrowed from c->sent. Sending them again is fine: they compare equal to the
    // sent text, so the copy that would replace them is never made.
    p->search = c->sent.search;
    p->filter_flags = c->sent.filter_flags;
    p->filter_search = c->sent.filter_search;
    p->sort = (int32_t)c->sent.value[CTP_OPTION_SORT];
}

// Bytes below 0x80 compared through the ASCII lower case, others exactly.
int _ctp_client_is_prefix(const char *prefix, const char *text)
{
    // A text shorter than the prefix ends the loop by itself: its terminator differs from the
    // prefix byte, so nothing past the end is read. An empty prefix matches any text.
    for (; *prefix; prefix++, text++) {
        unsigned char a = (unsigned char)*prefix, b = (unsigned char)*text;
        if (a >= 'A' && a <= 'Z') a = (unsigned char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (unsigned char)(b - 'A' + 'a');
        if (a != b) return 0;
    }
    return 1;
}

// Indexes count over the whole result, while items holds only a window of it. With window_start
// 100 and 50 items loaded, 100 to 149 are loaded. Comparing the difference avoids a sum that could
// overflow.
int _ctp_client_is_loaded(ctp_client *c, int32_t index)
{
    return index >= c->window_start && index - c->window_start < c->loaded_count;
}

// Gives null for an index outside the loaded window, negative ones included. Callers have to
// expect that, since the total count usually allows more indexes than are loaded.
ctp_client_item *_ctp_client_item(ctp_client *c, int32_t index)
{
    return _ctp_client_is_loaded(c, index) ? c->items[index - c->window_start] : nullptr;
}

// The old item with the same path and name that is selected passes its selection on.
void _ctp_client_item_keep_selection(ctp_client *c, ctp_client_item *item, ctp_client_item **selected,
                                     int32_t selected_count)
{
    for (int32_t i = 0; i < selected_count; i++) {
        ctp_client_item *old = selected[i];
        // An old item whose flag is already cleared has passed its selection on. So with two new
        // rows of the same path and name, one selected old row selects one of them, not both.
        if (!(old->flags & CTP_ITEM_SELECTED)) continue;
        if (strcmp(old->name, item->name) != 0 || strcmp(old->path, item->path) != 0) continue;
        old->flags &= ~CTP_ITEM_SELECTED;
        item->flags |= CTP_ITEM_SELECTED;
        c->selection_count++;
        return;
    }
}

// Makes the finished pending list the shown one and tells the owner. The order matters: the
// selection is matched while the old items still exist, and window_start is read from c->sent
// before a deferred query can put another offset there.
void _ctp_client_commit(ctp_client *c)
{
    ctp_client_item **old = c->items;
    int32_t old_count = c->loaded_count;
    // Only the selected old items can pass anything on.
    int32_t selected_count = 0;
    for (int32_t i = 0; i < old_count; i++) selected_count += (old[i]->flags & CTP_ITEM_SELECTED) != 0;
    ctp_client_item **selected = nullptr;
    if (selected_count) {
        // Gathering the selected items first keeps the matching cheap: 1000 new items against 3
        // selected old ones need at most 3000 comparisons, however many old items there were.
        selected =
            static_cast<ctp_client_item **>(mem_alloc(sizeof(ctp_client_item *) * (size_t)selected_count));
        // Starts again as the fill position and ends at the same count as before.
        selected_count = 0;
        for (int32_t i = 0; i < old_count; i++) {
            if (old[i]->flags & CTP_ITEM_SELECTED) selected[selected_count++] = old[i];
        }
    }
    c->items = c->pending;
    c->loaded_count = c->pending_count;
    c->selection_count = 0;
    for (int32_t i = 0; i < c->loaded_count && selected_count; i++)
        _ctp_client_item_keep_selection(c, c->items[i], selected, selected_count);
    mem_free(selected);
    c->pending = nullptr;
    c->pending_count = c->pending_size = 0;
    c->pending_bytes = 0;
    // The old items go only now, because the selected list pointed into them during the matching.
    for (int32_t i = 0; i < old_count; i++) _ctp_client_item_free(old[i]);
    mem_free(old);
    // Throws away fields that came without a file or folder line to close them, so they do not
    // reach the first item of the next reply.
    _ctp_client_pending_reset(c);
    // The window the server answered is the one last sent.
    c->window_start = (int32_t)c->sent.value[CTP_OPTION_OFFSET];
    c->total_count = c->pending_total;
    // Back to zero, so that a reply without a result_count line shows a total of 0 and not that of
    // the reply before it.
    c->pending_total = 0;
    // Has to come before the deferred search is sent, as _ctp_client_send_query enters the query
    // state only from idle. Items, window and total are already in place when the status callback
    // below runs.
    c->state = CTP_CLIENT_IDLE;
    _ctp_client_set_status(c, 0);
    _ctp_client_send_deferred(c);
    // An index selected while it lay outside the window becomes a real selection once its item is
    // loaded. An item already selected, perhaps carried over above, is not counted twice.
    if (c->remembered >= 0 && _ctp_client_is_loaded(c, c->remembered)) {
        ctp_client_item *item = _ctp_client_item(c, c->remembered);
        if (!(item->flags & CTP_ITEM_SELECTED)) {
            item->flags |= CTP_ITEM_SELECTED;
            c->selection_count++;
        }
        c->remembered = -1;
    }
    c->callback(c->owner, CTP_CLIENT_EVENT_RESULTS);
    if (c->repeat) {
        // Cleared before the callback, since ctp_client_requery does nothing while it is set and a
        // requery made from inside the callback would be lost.
        c->repeat = 0;
        c->callback(c->owner, CTP_CLIENT_EVENT_REQUERY);
    }
}

}  // namespace

// Must run before any search or selection: remembered uses -1 for none, so a zeroed client would
// seem to have index 0 selected. Options equal to the initial sent values are never transmitted,
// so these values have to agree with what the server starts from.
void _ctp_client_results_init(ctp_client *c)
{
    ctp_query_options_init(&c->sent);
    c->remembered = -1;
    file_info_init(&c->pending_info);
    c->pending_date_recently_changed = UINT64_MAX;
}

// Frees the pending list as well as the shown one, because a connection can end in the middle of a
// reply. The lists keep their old counts, so no result may be asked for afterwards.
void _ctp_client_results_kill(ctp_client *c)
{
    ctp_query_options_kill(&c->sent);
    _ctp_client_params_kill(&c->deferred_params);
    for (int32_t i = 0; i < c->loaded_count; i++) _ctp_client_item_free(c->items[i]);
    mem_free(c->items);
    for (int32_t i = 0; i < c->pending_count; i++) _ctp_client_item_free(c->pending[i]);
    mem_free(c->pending);
    _ctp_client_pending_reset(c);
}

// Sends only the options whose wanted value differs from the sent one, then always QUERY. If just
// the search text changed, two lines go out and outstanding grows by 2. During a running query the
// count simply grows further, which makes the result lines of the earlier one stop counting.
void _ctp_client_send_query(ctp_client *c, const ctp_client_search_params *p)
{
    // What this query wants the server to hold, option by option in the order they travel.
    uint32_t want[CTP_OPTION_TOTAL] = {};
    want[CTP_OPTION_SIZE_COLUMN] = (uint32_t)c->columns[0];
    want[CTP_OPTION_ATTRIBUTES_COLUMN] = (uint32_t)c->columns[1];
    want[CTP_OPTION_DATE_MODIFIED_COLUMN] = (uint32_t)c->columns[2];
    want[CTP_OPTION_DATE_CREATED_COLUMN] = (uint32_t)c->columns[3];
    // Always asked for, whatever columns the window shows: the links are built from the path, and
    // an item without one is taken for a root.
    want[CTP_OPTION_PATH_COLUMN] = 1;
    want[CTP_OPTION_FILE_LIST_FILENAME_COLUMN] = (uint32_t)c->columns[4];
    want[CTP_OPTION_DATE_RECENTLY_CHANGED_COLUMN] = (uint32_t)c->columns[5];
    // Offset and count come from the client and not from the search, so the same search asks for
    // another window once they have changed.
    want[CTP_OPTION_OFFSET] = (uint32_t)c->offset;
    want[CTP_OPTION_COUNT] = (uint32_t)c->count;
    // Brought to 0 or 1, so that two different non-zero values do not look like a change and send
    // the option again.
    for (int i = 0; i < 6; i++) want[CTP_OPTION_CASE + i] = p->match[i] != 0;
    want[CTP_OPTION_SORT] = (uint32_t)p->sort;
    char key[64];
    utf8_buf sort_name;
    utf8_buf_init(&sort_name);
    for (int32_t id = 0; id < CTP_OPTION_TOTAL; id++) {
        const ctp_option_row &row = ctp_option_rows[id];
        if (row.kind == CTP_KIND_FILTER) want[id] = (p->filter_flags & row.bit) != 0;
        int32_t i = 0;
        // Upper-cases ASCII letters by subtracting 32, as 'a' is 97 and 'A' is 65. At most 63
        // characters are copied, which leaves room for the terminator in key[64].
        for (; row.key[i] && i < 63; i++)
            key[i] = row.key[i] >= 'a' && row.key[i] <= 'z' ? (char)(row.key[i] - 32) : row.key[i];
        key[i] = 0;
        if (row.kind == CTP_KIND_TEXT) {
            // Any text option other than the search is taken for the filter text. A third text
            // option would need its own place in c->sent and in the parameters.
            char **sent = id == CTP_OPTION_SEARCH ? &c->sent.search : &c->sent.filter_search;
            const char *text = id == CTP_OPTION_SEARCH ? p->search : p->filter_search;
            // A missing text counts as an empty one, since strcmp needs a string on both sides.
            if (!text) text = "";
            if (strcmp(*sent, text) == 0) continue;
            _ctp_client_printf(c, "Corvenlake %s %s", key, text);
            *sent = utf8_realloc_copy(*sent, text);
        } else {
            if (c->sent.value[id] == want[id]) continue;
            if (row.kind == CTP_KIND_SORT) {
                ctp_client_sort_name(&sort_name, (int32_t)want[id]);
                _ctp_client_printf(c, "Corvenlake %s %s", key, sort_name.buf);
            } else if (row.kind == CTP_KIND_MATCH || row.kind == CTP_KIND_FILTER) {
                _ctp_client_printf(c, "Corvenlake %s %d", key, (int32_t)want[id]);
            } else {
                _ctp_client_printf(c, "Corvenlake %s %u", key, want[id]);
            }
            // Noted when sent, not when answered, so a following query compares with what is
            // already on its way. The commit reads its window offset from here too.
            c->sent.value[id] = want[id];
            // The combined flags are kept in step with the single values, because
            // _ctp_client_sent_params hands them back whole for a refresh or a new sort.
            if (row.kind == CTP_KIND_FILTER)
                c->sent.filter_flags =
                    want[id] ? c->sent.filter_flags | row.bit : c->sent.filter_flags & ~row.bit;
        }
        // Options that did not change skip this through continue, so outstanding is the exact
        // number of lines that still await a final reply.
        c->outstanding++;
    }
    utf8_buf_kill(&sort_name);
    _ctp_client_printf(c, "Corvenlake QUERY");
    c->outstanding++;
    // A query sent during another one leaves state and status alone. The state returns to idle
    // only when the replies of both have come in.
    if (c->state == CTP_CLIENT_IDLE) {
        c->state = CTP_CLIENT_QUERY;
        _ctp_client_set_status(c, CTP_TEXT_SENDING_QUERY);
    }
}

void _ctp_client_send_deferred(ctp_client *c)
{
    if (!c->deferred) return;
    c->deferred = 0;
    ctp_client_search_params p = c->deferred_params;
    // The strings now belong to p. With the pointers cleared, a search deferred while this one is
    // being sent cannot free them, and they are freed once after sending.
    c->deferred_params.search = c->deferred_params.filter_search = nullptr;
    _ctp_client_send_query(c, &p);
    _ctp_client_params_kill(&p);
}

// Called for each final reply in the query state, whatever its code. A refused option has to count
// as well, or outstanding would not reach zero and the results would never be shown. With three
// options and a QUERY sent, the first three replies bring the count from 4 to 1 and the fourth
// commits.
int _ctp_client_query_reply(ctp_client *c)
{
    if (c->outstanding > 0) c->outstanding--;
    if (!c->outstanding) _ctp_client_commit(c);
    return 1;
}

// Field lines only fill the pending fields; a file or folder line closes the item. So "path C:\x",
// "size 12" and "file a.txt" make one item, and a size sent after the file line would belong to
// the next. Unknown keywords are skipped. Returns 0 only when the reply was refused, and then c
// must not be touched again.
int _ctp_client_result_line(ctp_client *c, char *line)
{
    // Only the lines of the last QUERY count.
    if (c->state != CTP_CLIENT_QUERY || c->outstanding != 1) return 1;
    char *keyword = (char *)utf8_skip_blanks(line), *value;
    ctp_split_word(keyword, &value);
    auto is = [keyword](const char *word) { return utf8_compare_ascii_nocase_to_folded(keyword, word) == 0; };
    int path = is("path"), file_list_filename = is("file_list_filename"), folder = is("folder");
    if ((path || file_list_filename || folder || is("file")) && !_ctp_client_field_fits(value))
        return _ctp_client_refuse_reply(c);
    if (is("result_count")) {
        // A count too large for any window still shows as the largest one.
        uint64_t total = parse_u64(value);
        c->pending_total =
            total > (uint64_t)CTP_CLIENT_MAX_RESULT_COUNT ? CTP_CLIENT_MAX_RESULT_COUNT : (int32_t)total;
    } else if (path) {
        c->pending_path = utf8_realloc_copy(c->pending_path, value);
    } else if (file_list_filename) {
        c->pending_file_list_filename = utf8_realloc_copy(c->pending_file_list_filename, value);
    } else if (is("attributes")) {
        // Attribute bits that do not fit stand for none rather than for some others.
        uint32_t attributes = 0;
        c->pending_info.attributes = parse_u32_checked(value, &attributes) ? attributes : 0;
    } else if (is("size")) {
        // No size is better than a wrong one: a negative or oversized one is unknown.
        uint64_t size = UINT64_MAX;
        // The value is set again here so that nothing depends on what a failed parse leaves in
        // size.
        if (!_ctp_client_is_digit(*value) || !parse_u64_checked(value, &size)) size = UINT64_MAX;
        c->pending_info.size = size;
    } else if (is("date_created")) {
        c->pending_info.date_created = _ctp_client_parse_date(value);
    } else if (is("date_modified")) {
        c->pending_info.date_modified = _ctp_client_parse_date(value);
    } else if (is("date_recently_changed")) {
        c->pending_date_recently_changed = _ctp_client_parse_date(value);
    } else if (folder || is("file")) {
        return _ctp_client_add_result(c, value, folder);
    }
    return 1;
}

// Builds an item from the name and the pending fields and appends it to the pending list. A result
// of 0 means the connection was refused, so callers must pass it on without using c.
int _ctp_client_add_result(ctp_client *c, const char *name, int folder)
{
    // A server that sends more than it was asked for, or more than a window can show, adds nothing.
    uint32_t limit = c->sent.value[CTP_OPTION_COUNT];
    if (limit > (uint32_t)CTP_CLIENT_MAX_ITEMS) limit = (uint32_t)CTP_CLIENT_MAX_ITEMS;
    if ((uint32_t)c->pending_count >= limit) {
        // The dropped item's fields must go too. With a count of 100, the 101st file line ends
        // here and later ones do the same.
        _ctp_client_pending_reset(c);
        return 1;
    }
    ctp_client_item *item = static_cast<ctp_client_item *>(mem_alloc(sizeof(ctp_client_item)));
    mem_set(item, 0, sizeof(ctp_client_item));
    utf8_buf link;
    utf8_buf_init(&link);
    if (c->pending_path && *c->pending_path) {
        // In an ftp URL the name is a part of the path like any other.
        if (_ctp_client_result_link(c, c->pending_path, &link)) {
            item->path = utf8_alloc(link.buf);
            // Escaping empties link first, so the path had to be copied out before. The name is
            // escaped on its own because path and name are joined only later, when a full path is
            // asked for.
            _ctp_client_buf_url_escape(&link, name);
            item->name = utf8_alloc(link.buf);
        } else {
            item->path = utf8_alloc(link.buf);
            item->name = utf8_alloc(name);
        }
    } else {
        // Without a path the name is a whole path itself, such as "C:", and is rewritten like one.
        // The empty path then marks the item as a root for ctp_client_is_root_result.
        _ctp_client_result_link(c, name, &link);
        item->path = utf8_alloc("");
        item->name = utf8_alloc(link.buf);
    }
    item->file_list_filename = c->pending_file_list_filename;
    // The string was handed over and not copied. Clearing the pointer keeps the reset below from
    // freeing what the item now owns.
    c->pending_file_list_filename = nullptr;
    item->date_recently_changed = c->pending_date_recently_changed;
    item->info = c->pending_info;
    // No result line carries an access date, so it is marked unknown.
    item->info.date_accessed = UINT64_MAX;
    item->flags = folder ? CTP_ITEM_FOLDER : 0;
    _ctp_client_pending_reset(c);
    size_t bytes = _ctp_client_item_bytes(item);
    // Compares with the room that is left instead of adding, so a sum cannot wrap. With a limit of
    // 1000 and 900 used, an item of 120 bytes is over the remaining 100 and ends the reply. The
    // room stays valid because each item is added only after passing this test.
    if (bytes > _ctp_client_max_reply_bytes - c->pending_bytes) {
        // The item is not in the pending list yet, so _ctp_client_results_kill would not find it.
        _ctp_client_item_free(item);
        utf8_buf_kill(&link);
        return _ctp_client_refuse_reply(c);
    }
    c->pending_bytes += bytes;

    // The shell is asked by extension and attributes only, which SHGFI_USEFILEATTRIBUTES allows:
    // the file lies on another machine and need not exist here. So "report.pdf" is looked up as
    // "foo.pdf", and a folder is told apart by its attribute.
    utf8_buf_printf(&link, "foo%s", path_get_dot_extension(item->name));
    SHFILEINFOW info{};
    DWORD attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (os_shell_get_file_info(link.buf, attributes, &info, sizeof(info),
                               SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES)) {
        item->icon_index = info.iIcon;
    } else {
        item->icon_index = folder ? os_folder_icon_index : os_file_icon_index;
    }
    // An icon handle from the shell belongs to the caller. As info starts zeroed, there is nothing
    // to destroy when none was returned.
    if (info.hIcon) DestroyIcon(info.hIcon);
    utf8_buf_kill(&link);

    if (c->pending_count == c->pending_size) {
        // The list grows by doubling, 64, 128, 256 and so on, so that appending does not copy all
        // the pointers each time.
        int32_t size = c->pending_size ? c->pending_size * 2 : 64;
        ctp_client_item **bigger =
            static_cast<ctp_client_item **>(mem_alloc(sizeof(ctp_client_item *) * (size_t)size));
        if (c->pending_count)
            mem_copy(bigger, c->pending, sizeof(ctp_client_item *) * (size_t)c->pending_count);
        mem_free(c->pending);
        c->pending = bigger;
        c->pending_size = size;
    }
    c->pending[c->pending_count++] = item;
    return 1;
}

// Turns a Windows path into the path part of a URL: "C:\a#b" becomes "C%3A/a%23b". Bytes outside
// the short list, blanks and UTF-8 included, are copied as they are. The buffer is emptied first,
// so text must not point into it.
void _ctp_client_buf_url_escape(utf8_buf *out, const char *text)
{
    utf8_buf_empty(out);
    for (const char *p = text; *p; p++) {
        if (*p == '\\')
            utf8_buf_cat_char(out, '/');
        else if (strchr("#%/:?", *p))
            utf8_buf_cat_printf(out, "%%%02X", (uint32_t)(unsigned char)*p);
        else
            utf8_buf_cat_char(out, *p);
    }
}

// Writes the form in which this machine can reach a server path. The rewrite pairs come first and
// the first match wins, before the link type is looked at. Returns 1 only for an ftp URL, which
// tells the caller to escape the name as well.
int _ctp_client_result_link(ctp_client *c, const char *text, utf8_buf *out)
{
    if (!*text) {
        utf8_buf_empty(out);
        return 0;
    }
    for (config_rewrite_pair *pair = config_rewrite_pair_head; pair; pair = pair->next) {
        if (!_ctp_client_is_prefix(pair->pattern, text)) continue;
        utf8_buf_printf(out, "%s%s", pair->substitution, text + strlen(pair->pattern));
        return 0;
    }
    // Only paths with a drive letter can become shares. For a host "srv", "C:\docs" turns into
    // "\\srv\C\docs" as a share and "\\srv\C$\docs" as an admin share; other paths fall through
    // and are copied unchanged.
    int drive = text[0] && text[1] == ':';
    if (c->link_type == CTP_LINK_SHARE && drive) {
        utf8_buf_printf(out, "\\\\%s\\%c%s", c->host, text[0], text + 2);
        return 0;
    }
    if (c->link_type == CTP_LINK_ADMIN_SHARE && drive) {
        utf8_buf_printf(out, "\\\\%s\\%c$%s", c->host, text[0], text + 2);
        return 0;
    }
    if (c->link_type == CTP_LINK_FTP) {
        utf8_buf name, escaped;
        utf8_buf_init(&name);
        utf8_buf_init(&escaped);
        ctp_client_get_display_name(c, &name);
        _ctp_client_buf_url_escape(&escaped, text);
        utf8_buf_printf(out, "ftp://%s/%s", name.buf, escaped.buf);
        utf8_buf_kill(&name);
        utf8_buf_kill(&escaped);
        return 1;
    }
    utf8_buf_copy_utf8(out, text);
    return 0;
}

// Builds user:password@host:port and leaves out what is not needed: the password when empty, the
// whole part up to @ when user and password are both empty, and the port when it is 21, the FTP
// default. User "guest" without a password on port 2121 gives "guest@host:2121".
void ctp_client_get_display_name(ctp_client *c, utf8_buf *out)
{
    utf8_buf_empty(out);
    if (*c->user || *c->password) {
        utf8_buf_cat_utf8(out, c->user);
        if (*c->password) utf8_buf_cat_printf(out, ":%s", c->password);
        utf8_buf_cat_char(out, '@');
    }
    utf8_buf_cat_utf8(out, c->host);
    if (c->port != 21) utf8_buf_cat_printf(out, ":%d", c->port);
}

// During a running query the owner is told at once and again after the commit. Further calls until
// then do nothing, so many changes lead to a single repeat.
void ctp_client_requery(ctp_client *c)
{
    if (c->repeat) return;
    if (c->state == CTP_CLIENT_QUERY) c->repeat = 1;
    c->callback(c->owner, CTP_CLIENT_EVENT_REQUERY);
}

namespace {

ctp_client *_cc(void *source)
{
    return static_cast<ctp_client *>(source);
}

void ctp_client_search(void *source, int match_case, int match_whole_word, int match_path,
                       int match_diacritics, int match_regex, int hide_empty_search_results, int,
                       const char *search, int filter_flags, const char *filter, int sort, int, int, int)
{
    ctp_client *c = _cc(source);
    ctp_client_search_params p = {
        {match_case, match_whole_word, match_path, match_diacritics, match_regex, hide_empty_search_results},
        const_cast<char *>(search ? search : ""),
        (uint32_t)filter_flags,
        const_cast<char *>(filter ? filter : ""),
        sort};
    // Before the login is done the search is kept with its own copies of the strings, as the
    // caller's may not last. A newer search replaces an older one, so only the last goes out.
    if (c->state != CTP_CLIENT_IDLE && c->state != CTP_CLIENT_QUERY) {
        _ctp_client_params_kill(&c->deferred_params);
        c->deferred_params = p;
        c->deferred_params.search = utf8_alloc(p.search);
        c->deferred_params.filter_search = utf8_alloc(p.filter_search);
        c->deferred = 1;
        return;
    }
    _ctp_client_send_query(c, &p);
}

// Runs the last search again with another sort (refresh keeps the sort). A search still waiting
// for the login is the last search: it takes the new sort and goes out when it can.
void _ctp_client_search_again(ctp_client *c, int change_sort, int32_t sort)
{
    if (c->deferred) {
        if (change_sort) c->deferred_params.sort = sort;
        return;
    }
    ctp_client_search_params p;
    _ctp_client_sent_params(c, &p);
    if (change_sort) p.sort = sort;
    // On a refresh the search options equal the sent ones, so just QUERY travels unless the window
    // or the columns have changed meanwhile.
    ctp_client_search(c, p.match[0], p.match[1], p.match[2], p.match[3], p.match[4], p.match[5], 0, p.search,
                      (int)p.filter_flags, p.filter_search, p.sort, 0, 0, 0);
}

void ctp_client_refresh(void *source)
{
    _ctp_client_search_again(_cc(source), 0, 0);
}

void ctp_client_sort(void *source, int32_t sort, int32_t, int32_t)
{
    _ctp_client_search_again(_cc(source), 1, sort);
}

// The sort last sent. One that still waits with a deferred search is not seen here.
int32_t ctp_client_get_sort(void *source)
{
    return (int32_t)_cc(source)->sent.value[CTP_OPTION_SORT];
}

// The server's total, not the number of loaded items, so a caller may ask for indexes that have no
// item here.
int32_t ctp_client_get_result_count(void *source)
{
    return _cc(source)->total_count;
}

// Counts the flagged items of the loaded window; the remembered index is not part of it. Each
// change of a selected flag in the shown list has to keep this count in step.
int32_t ctp_client_get_selection_count(void *source)
{
    return _cc(source)->selection_count;
}

void ctp_client_select_result_range(void *source, int32_t first, int32_t count)
{
    ctp_client *c = _cc(source);
    for (int32_t i = 0; i < c->loaded_count; i++) {
        // Computed in 64 bits so that neither sum can overflow. Only the loaded part of the range
        // is selected: with 100 to 149 loaded, a range of 20 from 140 selects 140 to 149.
        int64_t index = (int64_t)c->window_start + i;
        if (index < first || index >= (int64_t)first + count) continue;
        if (c->items[i]->flags & CTP_ITEM_SELECTED) continue;
        c->items[i]->flags |= CTP_ITEM_SELECTED;
        c->selection_count++;
    }
}

void ctp_client_select_all(void *source)
{
    ctp_client *c = _cc(source);
    c->remembered = -1;
    for (int32_t i = 0; i < c->loaded_count; i++) c->items[i]->flags |= CTP_ITEM_SELECTED;
    c->selection_count = c->loaded_count;
}

int32_t ctp_client_invert_all_selection(void *source)
{
    ctp_client *c = _cc(source);
    c->remembered = -1;
    for (int32_t i = 0; i < c->loaded_count; i++) c->items[i]->flags ^= CTP_ITEM_SELECTED;
    // What was not selected now is: of 5 loaded items with 2 selected, 3 are selected afterwards.
    c->selection_count = c->loaded_count - c->selection_count;
    return c->selection_count;
}

int ctp_client_select_result(void *source, int32_t index)
{
    ctp_client *c = _cc(source);
    ctp_client_item *item = _ctp_client_item(c, index);
    if (item) {
        if (item->flags & CTP_ITEM_SELECTED) return 0;
        item->flags |= CTP_ITEM_SELECTED;
        c->selection_count++;
        return 1;
    }
    // Outside the window a single index can be remembered. A second one is refused with 0 until
    // the first is deselected or its item gets loaded.
    if (c->remembered >= 0) return 0;
    c->remembered = index;
    return 1;
}

int ctp_client_deselect_result(void *source, int32_t index)
{
    ctp_client *c = _cc(source);
    ctp_client_item *item = _ctp_client_item(c, index);
    if (item) {
        if (!(item->flags & CTP_ITEM_SELECTED)) return 0;
        item->flags &= ~CTP_ITEM_SELECTED;
        c->selection_count--;
        return 1;
    }
    // The test for a negative index matters because -1 also means that nothing is remembered, and
    // would match.
    if (c->remembered != index || index < 0) return 0;
    c->remembered = -1;
    return 1;
}

void ctp_client_invert_result_selection(void *source, int32_t index)
{
    ctp_client *c = _cc(source);
    ctp_client_item *item = _ctp_client_item(c, index);
    if (item) {
        item->flags ^= CTP_ITEM_SELECTED;
        // The flag is already flipped here, so this reads the new state.
        c->selection_count += item->flags & CTP_ITEM_SELECTED ? 1 : -1;
    } else if (c->remembered == index) {
        c->remembered = -1;
    } else if (c->remembered < 0) {
        c->remembered = index;
    }
}

int ctp_client_is_result_selected(void *source, int32_t index)
{
    ctp_client *c = _cc(source);
    ctp_client_item *item = _ctp_client_item(c, index);
    if (item) return (item->flags & CTP_ITEM_SELECTED) != 0;
    return index >= 0 && index == c->remembered;
}

void ctp_client_deselect_all(void *source)
{
    ctp_client *c = _cc(source);
    c->remembered = -1;
    for (int32_t i = 0; i < c->loaded_count; i++) c->items[i]->flags &= ~CTP_ITEM_SELECTED;
    c->selection_count = 0;
}

// Finds the n-th selected index, or -1 when there are fewer. With 500 remembered and 103 and 107
// selected in the window, n = 0, 1, 2 give 500, 103, 107 and n = 3 gives -1.
int32_t ctp_client_get_selection_result_index(void *source, int32_t n)
{
    ctp_client *c = _cc(source);
    // The remembered index comes first and takes n = 0; the loaded selected items follow it.
    if (c->remembered >= 0 && !_ctp_client_is_loaded(c, c->remembered)) {
        if (n == 0) return c->remembered;
        n--;
    }
    for (int32_t i = 0; i < c->loaded_count; i++) {
        if (!(c->items[i]->flags & CTP_ITEM_SELECTED)) continue;
        if (n-- == 0) return c->window_start + i;
    }
    return -1;
}

int ctp_client_is_folder_result(void *source, int32_t index)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    return item && (item->flags & CTP_ITEM_FOLDER);
}

int ctp_client_is_root_result(void *source, int32_t index)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    return item && !*item->path;
}

int ctp_client_is_folder_selection(void *source, int32_t n)
{
    // An n past the selection gives index -1, for which no item is found, so the answer is 0.
    return ctp_client_is_folder_result(source, ctp_client_get_selection_result_index(source, n));
}

int ctp_client_is_root_selection(void *source, int32_t n)
{
    return ctp_client_is_root_result(source, ctp_client_get_selection_result_index(source, n));
}

void ctp_client_get_result_full_path_name(void *source, int32_t index, utf8_buf *out)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    if (item)
        utf8_buf_path_cat(out, item->path, item->name);
    else
        utf8_buf_empty(out);
}

void ctp_client_get_result_name(void *source, int32_t index, utf8_buf *out)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    utf8_buf_copy_utf8(out, item ? item->name : "");
}

void ctp_client_get_result_path(void *source, int32_t index, utf8_buf *out)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    utf8_buf_copy_utf8(out, item ? item->path : "");
}

void ctp_client_get_highlighted_result_full_path_name(void *source, int32_t index, utf8_buf *text,
                                                      utf8_buf *mask)
{
    ctp_client_get_result_full_path_name(source, index, text);
    // The result lines tell nothing about which characters matched, so the mask stays empty. The
    // name and path versions do the same.
    utf8_buf_empty(mask);
}

void ctp_client_get_highlighted_result_name(void *source, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    ctp_client_get_result_name(source, index, text);
    utf8_buf_empty(mask);
}

void ctp_client_get_highlighted_result_path(void *source, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    ctp_client_get_result_path(source, index, text);
    utf8_buf_empty(mask);
}

void ctp_client_get_selection_full_path_name(void *source, int32_t n, utf8_buf *out)
{
    ctp_client_get_result_full_path_name(source, ctp_client_get_selection_result_index(source, n), out);
}

// A reference is a heap copy of an index, freed through itemref_destroy. It is checked against the
// total and not the window, so it may name a result that is not loaded. It follows the position,
// not the item, when new results arrive.
void *ctp_client_itemref_create(void *source, int32_t, int32_t index)
{
    int32_t *ref = static_cast<int32_t *>(mem_alloc(sizeof(int32_t)));
    *ref = index >= 0 && index < _cc(source)->total_count ? index : -1;
    return ref;
}

// An index that has fallen off the end is lost for good: a reference to 80 becomes -1 when read at
// a total of 50, and stays so if the total grows to 100 later.
int32_t ctp_client_itemref_get(void *source, void *ref)
{
    int32_t *index = static_cast<int32_t *>(ref);
    if (*index >= 0 && *index < _cc(source)->total_count) return *index;
    *index = -1;
    return -1;
}

void ctp_client_itemref_set(void *source, void *ref, int32_t index)
{
    *static_cast<int32_t *>(ref) = index >= 0 && index < _cc(source)->total_count ? index : -1;
}

int32_t ctp_client_get_cached_result_file_info(void *source, int32_t index, uint32_t wanted,
                                               result_file_info *out)
{
    result_file_info_init(out);
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    if (!item) return out->icon_index;
    out->fd = item->info;
    out->icon_index = item->icon_index;
    if (wanted & RESULT_INFO_TYPE_NAME) {
        // Looked up at the first request and kept with the item. The pointer handed out belongs to
        // the item and ends with it at the next commit.
        if (!item->type_name) {
            utf8_buf name;
            utf8_buf_init(&name);
            os_shell_get_type_name(
                item->name, item->flags & CTP_ITEM_FOLDER ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                &name);
            item->type_name = utf8_alloc(name.buf ? name.buf : "");
            utf8_buf_kill(&name);
        }
        out->type_name = item->type_name;
    }
    return out->icon_index;
}

// Adds the ghost mark and keeps the selection. Earlier ghosts stay until ctp_client_clear_ghosts,
// while items of a new reply start without the mark.
void ctp_client_ghost_selection(void *source)
{
    ctp_client *c = _cc(source);
    for (int32_t i = 0; i < c->loaded_count; i++) {
        if (c->items[i]->flags & CTP_ITEM_SELECTED) c->items[i]->flags |= CTP_ITEM_GHOST;
    }
}

int ctp_client_is_ghost_result(void *source, int32_t index)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    return item && (item->flags & CTP_ITEM_GHOST);
}

void ctp_client_clear_ghosts(void *source)
{
    ctp_client *c = _cc(source);
    for (int32_t i = 0; i < c->loaded_count; i++) c->items[i]->flags &= ~CTP_ITEM_GHOST;
}

void ctp_client_get_result_extension(void *source, int32_t index, utf8_buf *out)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    // A folder named "a.b" has no extension, so folders give an empty text like items that are not
    // loaded.
    utf8_buf_copy_utf8(out, item && !(item->flags & CTP_ITEM_FOLDER) ? path_get_extension(item->name) : "");
}

void ctp_client_get_result_file_list_filename(void *source, int32_t index, utf8_buf *out)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    utf8_buf_copy_utf8(out, item && item->file_list_filename ? item->file_list_filename : "");
}

uint64_t ctp_client_get_result_date_recently_changed(void *source, int32_t index)
{
    ctp_client_item *item = _ctp_client_item(_cc(source), index);
    return item ? item->date_recently_changed : UINT64_MAX;
}

int32_t ctp_client_find_nearest_string_match_result(void *source, const char *text, int32_t length,
                                                    int32_t start)
{
    ctp_client *c = _cc(source);
    // The start is turned into a position in the loaded window and clamped to it. With
    // window_start 100, 50 items and start 120, the first pass covers positions 20 to 49 and the
    // second 0 to 19, so the search wraps around. Names outside the window are not searched.
    int64_t first = (int64_t)start - c->window_start;
    if (first < 0) first = 0;
    if (first > c->loaded_count) first = c->loaded_count;
    for (int pass = 0; pass < 2; pass++) {
        int32_t from = pass ? 0 : (int32_t)first, to = pass ? (int32_t)first : c->loaded_count;
        for (int32_t i = from; i < to; i++) {
            const char *name = c->items[i]->name;
            if (utf8_is_prefix_nocase(text, length, name, (int32_t)strlen(name))) return c->window_start + i;
        }
    }
    return -1;
}

// Returns 0 and leaves out untouched when there is no status to show.
int ctp_client_get_status_text(void *source, utf8_buf *out)
{
    ctp_client *c = _cc(source);
    if (!c->status_text) return 0;
    utf8_buf_copy_utf8(out, c->status_text);
    return 1;
}

// The sorts a window may switch to without waiting for a sorting pass.
constexpr uint32_t CTP_CLIENT_FAST_SORTS =
    1u << 0 | 1u << 1 | 1u << 18 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 24 | 1u << 25;

int ctp_client_is_fast_sort(void *, int32_t sort)
{
    // The range is tested before the shift, because shifting a 32-bit value by 32 or more is
    // undefined. Sort 18 finds its bit set and gives 1, sort 2 gives 0.
    return sort >= 0 && sort < 32 && (CTP_CLIENT_FAST_SORTS >> sort & 1);
}

}  // namespace

// What the client cannot answer, such as run counts and total sizes, goes to stubs with a neutral
// result, so callers need no test for a missing operation.
constexpr query_ops ctp_client_query_ops = {
    .search = ctp_client_search,
    .get_result_count = ctp_client_get_result_count,
    .get_selection_count = ctp_client_get_selection_count,
    .select_result_range = ctp_client_select_result_range,
    .select_all = ctp_client_select_all,
    .invert_all_selection = ctp_client_invert_all_selection,
    .select_result = ctp_client_select_result,
    .deselect_result = ctp_client_deselect_result,
    .invert_result_selection = ctp_client_invert_result_selection,
    .is_result_selected = ctp_client_is_result_selected,
    .deselect_all = ctp_client_deselect_all,
    .is_folder_selection = ctp_client_is_folder_selection,
    .is_root_selection = ctp_client_is_root_selection,
    .is_folder_result = ctp_client_is_folder_result,
    .is_root_result = ctp_client_is_root_result,
    .get_result_full_path_name = ctp_client_get_result_full_path_name,
    .get_result_name = ctp_client_get_result_name,
    .get_result_path = ctp_client_get_result_path,
    .get_highlighted_result_full_path_name = ctp_client_get_highlighted_result_full_path_name,
    .get_highlighted_result_name = ctp_client_get_highlighted_result_name,
    .get_highlighted_result_path = ctp_client_get_highlighted_result_path,
    .get_selection_full_path_name = ctp_client_get_selection_full_path_name,
    .itemref_create = ctp_client_itemref_create,
    .itemref_destroy = mem_free_callback,
    .itemref_get = ctp_client_itemref_get,
    .itemref_set = ctp_client_itemref_set,
    .get_selection_result_index = ctp_client_get_selection_result_index,
    .is_busy = stub_return_zero,
    .request_fileinfo = stub_do_nothing,
    .get_result_file_info_change = stub_return_zero,
    .get_cached_result_file_info = ctp_client_get_cached_result_file_info,
    .read_extended_info_on_selection = stub_do_nothing,
    .ghost_selection = ctp_client_ghost_selection,
    .is_ghost_result = ctp_client_is_ghost_result,
    .clear_ghosts = ctp_client_clear_ghosts,
    .get_result_extension = ctp_client_get_result_extension,
    .get_result_file_list_filename = ctp_client_get_result_file_list_filename,
    .get_result_run_count = stub_return_zero,
    .get_result_date_run = stub_return_minus_one,
    .get_result_date_recently_changed = ctp_client_get_result_date_recently_changed,
    .refresh = ctp_client_refresh,
    .get_sort = ctp_client_get_sort,
    .sort = ctp_client_sort,
    .find_nearest_string_match_result = ctp_client_find_nearest_string_match_result,
    .destroy_query = ctp_client_destroy_query,
    .cancel_query = stub_return_zero,
    .get_status_text = ctp_client_get_status_text,
    .set_selection_run_count = stub_do_nothing,
    .get_top_run_result_index = stub_return_minus_one,
    .get_last_run_result_index = stub_return_minus_one,
    .is_db_loaded = stub_return_one,
    .is_fast_sort = ctp_client_is_fast_sort,
    .run_history_save = stub_do_nothing,
    .get_total_result_size = stub_return_zero,
    .get_total_selection_size = stub_return_zero,
    .get_result_index_from_filename = stub_return_minus_one,
};
static_assert(query_ops_all_set(ctp_client_query_ops));

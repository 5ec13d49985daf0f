// Test fixture builder: the database that the rebuild would make from the same sources.
#include "support/db_fixture.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/block_array.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"
#include "os/sort.h"

namespace {

// First id given to a folder of an NTFS or ReFS index that comes without one.
constexpr uint64_t FIRST_MADE_UP_ID = 0x10000;

// A folder or file record to be, with its place in the tree.
struct fixture_node {
    // A view into the spec's strings, of one path component or, for a top record, of the top's
    // whole path. The spec must stay unchanged while the builder works.
    std::string_view name;
    int32_t parent;  // node number; -1 for a top record
    int32_t index;
    // Index into the spec's items.
    int32_t item;  // -1 for an ancestor the items only imply
    bool is_folder;
    // Set by assign_ids for folders of NTFS and ReFS indexes; other nodes keep 0 in both halves.
    uint64_t id_low;  // FRN, or the file id's first 8 bytes
    uint64_t id_high;
    // Null until make_records has allocated the db's record for the node; the later steps reach
    // records through it.
    void *record;
};

// Where an item lies: its index, its top and the rest of its path below that top.
struct item_place {
    int32_t item;
    int32_t index;
    // Number within the tops of that index; -1 for a file-list item until place_items has sorted
    // the list's tops.
    int32_t top;
    std::string_view rest;  // empty when the item is the top itself
};

// The rebuild's path order: '\' below every other byte, the end of a path below '\'. Paths of one
// folder share long prefixes: they are skipped eight bytes at a time.
int path_order(std::string_view a, std::string_view b)
{
    // Sorting '\' lowest puts a folder's whole subtree right behind the folder: "a", "a\x", "a b".
    // Plain byte order would put "a b" between the other two, since a space (0x20) is below '\'
    // (0x5C), and make_nodes could no longer build the tree in one pass.
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t wa, wb;
        memcpy(&wa, a.data() + i, 8);
        memcpy(&wb, b.data() + i, 8);
        if (wa != wb) {
            // On a little-endian machine the lowest differing bit lies in the first differing
            // byte. If the words first differ in byte 3, the lowest set bit is one of 24 to 31,
            // and dividing by 8 gives 3. The loop below then decides at that byte.
            i += static_cast<size_t>(__builtin_ctzll(wa ^ wb)) / 8;
            break;
        }
        i += 8;
    }
    // Runs over the last bytes, fewer than eight, when the words were equal; after a mismatch it
    // starts right at the differing byte and returns in its first pass.
    for (; i < n; i++) {
        uint8_t ca = static_cast<uint8_t>(a[i]);
        uint8_t cb = static_cast<uint8_t>(b[i]);
        if (ca == cb) continue;
        if (ca == '\\') return -1;
        if (cb == '\\') return 1;
        return ca < cb ? -1 : 1;
    }
    // One path is a prefix of the other here, so the shorter one, which may be an ancestor, comes
    // first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A top of a file list: the drive or the server ("\\srv") that a path starts with.
size_t file_list_top_length(std::string_view path)
{
    // The search skips the two leading backslashes of a server path: "\\srv\share\x" gives 5, the
    // length of "\\srv", and "C:\a" gives 2. A path with a single leading backslash gives 0, which
    // place_items rejects.
    size_t start = 0;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') start = 2;
    size_t end = path.find('\\', start);
    return end == std::string_view::npos ? path.size() : end;
}

// Rejects a leading, trailing or doubled '\', because make_nodes splits the rest at each '\' and
// would otherwise create records with empty names. An empty rest is accepted: the item is then the
// top itself.
bool is_well_formed_rest(std::string_view rest)
{
    if (rest.empty()) return true;
    if (rest.front() == '\\' || rest.back() == '\\') return false;
    return rest.find("\\\\") == std::string_view::npos;
}

// Copies the text with its terminating zero into memory from mem_alloc, so that the index
// structures hold strings of their own instead of pointers into the spec.
char *heap_copy(const std::string &text)
{
    char *copy = static_cast<char *>(mem_alloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Presized as the rebuild sizes its arrays, then written in place.
void fill_presized(block_array *array, void *const *items, size_t count)
{
    // With nothing to store the array is left as it was, without a resize.
    if (!count) return;
    // The resize hands back the block table; item i then goes to block i /
    // BLOCK_ARRAY_RESIZE_ITEMS at slot i % BLOCK_ARRAY_RESIZE_ITEMS. The items must already be in
    // the array's sort order, since nothing here compares them.
    block_array_block **blocks = block_array_resize(array, static_cast<int32_t>(count));
    for (size_t i = 0; i < count; i++) {
        blocks[i / BLOCK_ARRAY_RESIZE_ITEMS]->items()[i % BLOCK_ARRAY_RESIZE_ITEMS] = items[i];
    }
}

// Works in two phases. The bool steps check the spec and lay out the tree in plain vectors, so a
// failure leaves no database behind; the void steps then create the database and fill it. The
// members pile up results from step to step, so a builder serves for one build.
class fixture_builder {
public:
    fixture_builder(const fixture_spec &spec) : spec_(spec) {}
    struct db *build(std::string *error);

private:
    bool fail(const std::string &message)
    {
        message_ = message;
        return false;
    }
    bool check_layout();
    bool check_indexes();
    bool place_items();
    bool make_nodes();
    bool assign_ids();
    void make_db();
    void make_records();
    void make_id_arrays();
    void count_children();
    void sum_folder_sizes();
    void presort();
    const file_info *node_info(const fixture_node &node) const;

    // Held by reference, and the string views in tops_, places_ and nodes_ point into it, so the
    // spec must outlive the builder.
    const fixture_spec &spec_;
    std::string message_;
    std::vector<std::vector<std::string_view>> tops_;  // per index, in top-number order
    // Sorted by index, top and path order once place_items returns; make_nodes relies on that.
    std::vector<item_place> places_;
    // A parent stands before its children, so a loop in node order can use what it has already
    // done for the parent.
    std::vector<fixture_node> nodes_;
    struct db *db_ = nullptr;
    // Numbered like the spec's indexes, so a node's index number works for both.
    std::vector<db_index *> db_indexes_;
    // Points at scratch records during the name sort in make_records, then at the db's own records
    // in the same order.
    std::vector<void *> folders_;  // records in name order
    std::vector<void *> files_;
};

bool fixture_builder::check_layout()
{
    // A presorted array is ordered by a property that its comparator reads from the records, so
    // the property must be stored as well. The path and extension orders need no pair here, as
    // both follow from names.
    static const struct {
        uint32_t presorted;
        uint32_t property;
    } pairs[] = {
        {DB_LAYOUT_FAST_SIZE, DB_LAYOUT_SIZE},
        {DB_LAYOUT_FAST_DATE_CREATED, DB_LAYOUT_DATE_CREATED},
        {DB_LAYOUT_FAST_DATE_MODIFIED, DB_LAYOUT_DATE_MODIFIED},
        {DB_LAYOUT_FAST_DATE_ACCESSED, DB_LAYOUT_DATE_ACCESSED},
        {DB_LAYOUT_FAST_ATTRIBUTES, DB_LAYOUT_ATTRIBUTES},
    };
    for (const auto &pair : pairs) {
        if ((spec_.layout_flags & pair.presorted) && !(spec_.layout_flags & pair.property)) {
            // The fixed text takes 46 characters and the two hex numbers at most 8 each, so the
            // message fits with its terminator.
            char text[96];
            snprintf(text, sizeof(text), "presorted flag 0x%x without its property flag 0x%x", pair.presorted,
                     pair.property);
            return fail(text);
        }
    }
    return true;
}

bool fixture_builder::check_indexes()
{
    // One list of tops for each index. That of a file list stays empty here, because its tops come
    // from the paths of its items.
    tops_.resize(spec_.indexes.size());
    for (size_t i = 0; i < spec_.indexes.size(); i++) {
        const fixture_index &index = spec_.indexes[i];
        if (index.type < DB_INDEX_NTFS || index.type > DB_INDEX_REFS) {
            return fail("index " + std::to_string(i) + " has an unknown type");
        }
        if (index.type == DB_INDEX_FILE_LIST) continue;
        if (index.tops.empty()) return fail("index " + std::to_string(i) + " has no top");
        for (const std::string &top : index.tops) {
            // place_items expects a '\' in the path right after the top. With a top "C:\" the path
            // "C:\x" would have 'x' at that place and would not match.
            if (top.empty() || top.back() == '\\') return fail("bad top path '" + top + "'");
            tops_[i].push_back(top);
        }
    }
    return true;
}

bool fixture_builder::place_items()
{
    places_.reserve(spec_.items.size());
    for (size_t i = 0; i < spec_.items.size(); i++) {
        const fixture_item &item = spec_.items[i];
        std::string_view path = item.path;
        if (path.empty()) return fail("empty path");
        item_place place{static_cast<int32_t>(i), -1, -1, {}};
        size_t top_length = 0;
        for (size_t x = 0; x < spec_.indexes.size(); x++) {
            // An item that names an index is tried against that one alone; a negative number
            // leaves the choice to the tops.
            if (item.index >= 0 && static_cast<size_t>(item.index) != x) continue;
            if (spec_.indexes[x].type == DB_INDEX_FILE_LIST) {
                // A file list has no tops to match against yet, so it takes just the items that
                // name it.
                if (item.index < 0) continue;
                place.index = static_cast<int32_t>(x);
                top_length = file_list_top_length(path);
                break;
            }
            // The longest top of the index that the path lies in.
            for (size_t t = 0; t < tops_[x].size(); t++) {
                std::string_view top = tops_[x][t];
                // The comparison is byte for byte, so a path must spell its top with the same
                // case.
                if (path.size() < top.size() || path.compare(0, top.size(), top) != 0) continue;
                // The top must end at a component boundary: "C:\ab" starts with the top "C:\a" but
                // does not lie in it.
                if (path.size() > top.size() && path[top.size()] != '\\') continue;
                // With the tops "C:" and "C:\a", the path "C:\a\b" goes to "C:\a" whichever of the
                // two is listed first.
                if (place.index >= 0 && top.size() <= top_length) continue;
                place.index = static_cast<int32_t>(x);
                place.top = static_cast<int32_t>(t);
                top_length = top.size();
            }
            // The first index with a matching top wins; a longer top in a later index is not
            // looked for.
            if (place.index >= 0) break;
        }
        // Tested before the general case below, as an index number out of range also leaves
        // place.index at -1 and deserves the clearer message.
        if (item.index >= static_cast<int32_t>(spec_.indexes.size())) {
            return fail("'" + item.path + "' names an index that does not exist");
        }
        if (place.index < 0) return fail("'" + item.path + "' lies outside every top");
        // Catches file-list paths that have no drive or server name: "\x" gives a top of length 0,
        // and "\\" or "\\\x" a top made of the two backslashes alone.
        if (top_length == 0 || (top_length == 2 && path[0] == '\\' && path[1] == '\\')) {
            return fail("'" + item.path + "' is not a path");
        }
        // Skips the '\' behind the top: "C:\a\b" with the top "C:" leaves "a\b".
        place.rest = top_length < path.size() ? path.substr(top_length + 1) : std::string_view();
        // A path that goes on behind its top and still has an empty rest is the top plus a '\',
        // such as "C:\"; it must not pass for the top itself.
        if (!is_well_formed_rest(place.rest) || (path.size() > top_length && place.rest.empty())) {
            return fail("'" + item.path + "' is not a path");
        }
        if (spec_.indexes[place.index].type == DB_INDEX_FILE_LIST) {
            // Numbered once all tops of the list are known.
            place.top = -1;
            tops_[place.index].push_back(path.substr(0, top_length));
        }
        places_.push_back(place);
    }
    // File-list tops in path order, so that the numbering does not depend on the input order.
    for (size_t x = 0; x < spec_.indexes.size(); x++) {
        if (spec_.indexes[x].type != DB_INDEX_FILE_LIST) continue;
        std::vector<std::string_view> &tops = tops_[x];
        std::sort(tops.begin(), tops.end(),
                  [](std::string_view a, std::string_view b) { return path_order(a, b) < 0; });
        // Equal tops are neighbours after the sort, so this leaves one of each, and a top's place
        // in the list becomes its number.
        tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    }
    for (item_place &place : places_) {
        // Items of the other indexes got their top number above; those of file lists still hold
        // -1.
        if (place.top >= 0) continue;
        std::string_view path = spec_.items[place.item].path;
        std::string_view top = path.substr(0, file_list_top_length(path));
        const std::vector<std::string_view> &tops = tops_[place.index];
        // The search must use the same order as the sort above. It finds an exact match, because
        // each of these tops was taken from an item's path in the same way.
        auto it = std::lower_bound(tops.begin(), tops.end(), top, [](std::string_view a, std::string_view b) {
            return path_order(a, b) < 0;
        });
        place.top = static_cast<int32_t>(it - tops.begin());
    }
    // make_nodes walks this list with a single cursor that moves through indexes, then tops, then
    // paths, so the keys must come in this order. The item number breaks ties, as std::sort does
    // not keep the order of equal elements.
    std::sort(places_.begin(), places_.end(), [](const item_place &a, const item_place &b) {
        if (a.index != b.index) return a.index < b.index;
        if (a.top != b.top) return a.top < b.top;
        int r = path_order(a.rest, b.rest);
        if (r) return r < 0;
        return a.item < b.item;
    });
    return true;
}

bool fixture_builder::make_nodes()
{
    nodes_.reserve(places_.size() + places_.size() / 8 + 16);
    // The folders from below the top down to the current place, each with its name and node
    // number. As the items come in path order, one such stack is enough to find or create the
    // ancestors of the next item.
    std::vector<std::pair<std::string_view, int32_t>> chain;  // folders below the top
    std::vector<std::string_view> components;
    // Cursor into places_, shared by all tops; each top consumes its own run of items.
    size_t p = 0;
    for (size_t x = 0; x < spec_.indexes.size(); x++) {
        for (size_t t = 0; t < tops_[x].size(); t++) {
            // The top record: the item that names it, or a folder that the items imply.
            int32_t top = static_cast<int32_t>(nodes_.size());
            // Starts out as an implied folder, so a top that no item names still gets a record.
            fixture_node node{tops_[x][t], -1, static_cast<int32_t>(x), -1, true, 0, 0, nullptr};
            // The empty rest sorts first within a top, so an item that names the top can only
            // stand at the cursor now.
            if (p < places_.size() && places_[p].index == static_cast<int32_t>(x) &&
                places_[p].top == static_cast<int32_t>(t) && places_[p].rest.empty()) {
                node.item = places_[p].item;
                node.is_folder = (spec_.items[node.item].fd.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                p++;
            }
            nodes_.push_back(node);
            chain.clear();
            const item_place *previous = nullptr;
            bool previous_is_folder = false;
            while (p < places_.size() && places_[p].index == static_cast<int32_t>(x) &&
                   places_[p].top == static_cast<int32_t>(t)) {
                const item_place &place = places_[p++];
                const std::string &path = spec_.items[place.item].path;
                // The top's own item was consumed above, so another empty rest is a second item
                // for the top. Elsewhere equal paths are neighbours in the sorted list, so
                // comparing with the previous item is enough.
                if (place.rest.empty() || (previous && previous->rest == place.rest)) {
                    return fail("duplicate path '" + path + "'");
                }
                if (!nodes_[top].is_folder) return fail("'" + path + "' lies below a file");
                // Everything below a file would follow the file at once in path order.
                if (previous && !previous_is_folder && place.rest.size() > previous->rest.size() &&
                    place.rest.compare(0, previous->rest.size(), previous->rest) == 0 &&
                    place.rest[previous->rest.size()] == '\\') {
                    return fail("'" + path + "' lies below a file");
                }
                // Splits the rest at each '\': "a\c\d" becomes a, c and d. The last component is
                // the item itself, the ones before it are its ancestors.
                components.clear();
                size_t start = 0;
                for (;;) {
                    size_t end = place.rest.find('\\', start);
                    if (end == std::string_view::npos) {
                        components.push_back(place.rest.substr(start));
                        break;
                    }
                    components.push_back(place.rest.substr(start, end - start));
                    start = end + 1;
                }
                size_t matched = 0;
                // Stops before the last component, which belongs to the item. With the chain a, b
                // and the item "a\c\d", one folder matches, b is dropped, c is added as an implied
                // folder below a, and d becomes a child of c.
                while (matched + 1 < components.size() && matched < chain.size() &&
                       chain[matched].first == components[matched]) {
                    matched++;
                }
                chain.resize(matched);
                // A folder that has an item of its own sorts before its contents and is on the
                // chain by now, so the ancestors made here have no item of their own.
                for (size_t c = matched; c + 1 < components.size(); c++) {
                    int32_t parent = chain.empty() ? top : chain.back().second;
                    chain.emplace_back(components[c], static_cast<int32_t>(nodes_.size()));
                    nodes_.push_back(
                        {components[c], parent, static_cast<int32_t>(x), -1, true, 0, 0, nullptr});
                }
                int32_t parent = chain.empty() ? top : chain.back().second;
                bool is_folder = (spec_.items[place.item].fd.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // The number is taken before the push below, so it is the one the node is about to
                // get. A file stays off the chain, as nothing may lie below it.
                if (is_folder) chain.emplace_back(components.back(), static_cast<int32_t>(nodes_.size()));
                nodes_.push_back({components.back(), parent, static_cast<int32_t>(x), place.item, is_folder,
                                  0, 0, nullptr});
                previous = &place;
                previous_is_folder = is_folder;
            }
        }
    }
    return true;
}

bool fixture_builder::assign_ids()
{
    // The standard library has no hash for pairs, which the set of used ids needs.
    struct id_hash {
        size_t operator()(const std::pair<uint64_t, uint64_t> &id) const
        {
            return std::hash<uint64_t>()(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };
    // Ids have to be unique within one index, so the set starts empty for each.
    for (size_t x = 0; x < spec_.indexes.size(); x++) {
        int32_t type = spec_.indexes[x].type;
        if (type != DB_INDEX_NTFS && type != DB_INDEX_REFS) continue;
        std::unordered_set<std::pair<uint64_t, uint64_t>, id_hash> used;
        std::vector<bool> given(nodes_.size(), false);
        // A first pass collects the given ids, so that the made-up ones can step around them even
        // when the given one belongs to a later node.
        for (size_t n = 0; n < nodes_.size(); n++) {
            fixture_node &node = nodes_[n];
            if (node.index != static_cast<int32_t>(x) || !node.is_folder || node.item < 0) continue;
            const fixture_item &item = spec_.items[node.item];
            if (type == DB_INDEX_NTFS && item.has_frn) {
                node.id_low = item.frn;
            } else if (type == DB_INDEX_REFS && item.has_file_id) {
                // A file id has 16 bytes; both halves count when ids are compared.
                memcpy(&node.id_low, item.file_id, 8);
                memcpy(&node.id_high, item.file_id + 8, 8);
            } else {
                continue;
            }
            if (!used.insert({node.id_low, node.id_high}).second) {
                return fail("duplicate id of '" + item.path + "'");
            }
            given[n] = true;
        }
        // The others in node order, which is path order: the same items give the same ids.
        uint64_t next = FIRST_MADE_UP_ID;
        for (size_t n = 0; n < nodes_.size(); n++) {
            fixture_node &node = nodes_[n];
            if (node.index != static_cast<int32_t>(x) || !node.is_folder || given[n]) continue;
            while (used.count({next, 0})) next++;
            // The counter moves past each id it hands out, so these need not enter the set. If the
            // spec already gives 0x10000, the first made-up id is 0x10001.
            node.id_low = next++;
            node.id_high = 0;
        }
    }
    return true;
}

void fixture_builder::make_db()
{
    // Nothing after this point reports an error; the checks that can fail have passed by now.
    db_ = _db_new(nullptr);
    _db_layout_set_flags(&db_->layout, spec_.layout_flags);
    for (const fixture_index &spec : spec_.indexes) {
        db_index *index = nullptr;
        switch (spec.type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS: {
            auto *volume = static_cast<db_index_volume *>(
                _db_index_add(db_, spec.type, spec.out_of_date, sizeof(db_index_volume)));
            volume->volume_name = heap_copy(spec.volume_name);
            // The first top stands in for a path left empty; check_indexes has made sure that it
            // exists for every type but the file list.
            volume->path = heap_copy(spec.path.empty() ? spec.tops[0] : spec.path);
            volume->root = heap_copy(spec.root);
            volume->include_only = heap_copy(spec.include_only);
            volume->monitor = static_cast<uint8_t>(spec.monitor);
            volume->journal_id = spec.journal_id;
            volume->next_usn = spec.next_usn;
            volume->load_recent_changes = spec.load_recent_changes;
            index = volume;
            break;
        }
        case DB_INDEX_FILE_LIST: {
            auto *list = static_cast<db_index_file_list *>(
                _db_index_add(db_, spec.type, spec.out_of_date, sizeof(db_index_file_list)));
            list->monitor = spec.monitor;
            list->file_name = heap_copy(spec.file_name);
            list->file_date = spec.file_date;
            list->change_handle = INVALID_HANDLE_VALUE;  // no watcher
            index = list;
            break;
        }
        // check_indexes has limited the type to the known range, so what arrives here is one of
        // the types not handled above.
        default: {
            auto *folder = static_cast<db_index_folder *>(
                _db_index_add(db_, spec.type, spec.out_of_date, sizeof(db_index_folder)));
            folder->path = heap_copy(spec.path.empty() ? spec.tops[0] : spec.path);
            folder->monitor = spec.monitor;
            folder->buffer_size = spec.buffer_size;
            folder->rescan_if_full = spec.rescan_if_full;
            folder->schedule_type = spec.schedule_type;
            folder->schedule_value = spec.schedule_value;
            folder->next_update = spec.next_update;
            folder->update_now = 0;
            index = folder;
            break;
        }
        }
        db_indexes_.push_back(index);
    }
}

const file_info *fixture_builder::node_info(const fixture_node &node) const
{
    // An ancestor that only the items imply: nothing known, a folder.
    static const file_info implied{FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE,
                                   FILE_INFO_NOT_AVAILABLE, FILE_ATTRIBUTE_DIRECTORY};
    // Returns a pointer into the spec or to the shared constant, so callers may read through it
    // but not keep it beyond the spec.
    return node.item >= 0 ? &spec_.items[node.item].fd : &implied;
}

void fixture_builder::make_records()
{
    // Scratch records first: the comparators see real records (name, parent, index), and each
    // carries its node number where the properties go. Sorted, they give the name order in
    // which the db's records are allocated, as the rebuild allocates them.
    std::vector<size_t> offsets(nodes_.size());
    size_t total = 0;
    for (size_t n = 0; n < nodes_.size(); n++) {
        const fixture_node &node = nodes_[n];
        // Size and position are computed by the same call in both loops; if the arguments of one
        // changed alone, the records would overlap or run past the arena.
        total += _db_record_size(node.name.size(), sizeof(int32_t), node.parent < 0, 0);
    }
    std::vector<uint8_t> arena(total);
    std::vector<void *> scratch(nodes_.size());
    size_t at = 0;
    for (size_t n = 0; n < nodes_.size(); n++) {
        const fixture_node &node = nodes_[n];
        uint8_t *p = arena.data() + at;
        at += _db_record_size(node.name.size(), sizeof(int32_t), node.parent < 0, 0);
        // A top record has no parent that leads to its index, so the index pointer is stored in
        // front of it, and the record proper starts behind that pointer.
        if (node.parent < 0) {
            memcpy(p, &db_indexes_[node.index], sizeof(void *));
            p += DB_RECORD_INDEX_SIZE;
        }
        uint8_t length_byte = static_cast<uint8_t>(node.name.size());
        // A long name keeps its real length in four bytes in front of the record, and the length
        // byte holds the marker value instead. The order is index pointer, long length, record.
        if (node.name.size() >= DB_RECORD_LONG_NAME) {
            uint32_t length = static_cast<uint32_t>(node.name.size());
            memcpy(p, &length, sizeof(length));
            p += DB_RECORD_LONG_LENGTH_SIZE;
            length_byte = DB_RECORD_LONG_NAME;
        }
        // The parent's scratch record exists already, since parents come first in nodes_.
        _db_item_set_parent(p, node.parent < 0 ? nullptr : static_cast<db_folder *>(scratch[node.parent]));
        p[8] = length_byte;
        memcpy(p + DB_RECORD_NAME_OFFSET, node.name.data(), node.name.size());
        // The way back from a sorted record to its node; the loop below reads it from the same
        // offset.
        _db_item_set_u32(p, 0, static_cast<uint32_t>(n));
        scratch[n] = p;
        (node.is_folder ? folders_ : files_).push_back(p);
    }
    // Folders and files are sorted apart, because the database keeps a name array for each.
    sort_multithreaded(folders_.data(), static_cast<int32_t>(folders_.size()), _db_folder_compare_name);
    sort_multithreaded(files_.data(), static_cast<int32_t>(files_.size()), _db_file_compare_name);

    const db_layout &layout = db_->layout;
    for (int kind = 0; kind < 2; kind++) {
        bool is_folder = kind == 0;
        std::vector<void *> &records = is_folder ? folders_ : files_;
        // Taken by reference: each slot is read as a scratch record and, at the end of the pass,
        // overwritten with the db's record, so no pointer into the arena is left when it is freed.
        for (void *&record : records) {
            fixture_node &node = nodes_[_db_item_get_u32(record, 0)];
            db_index *index = db_indexes_[node.index];
            size_t tail = is_folder ? _db_folder_tail_size(index->type) : 0;
            // Allocated in name order, in which a child may come before its parent, so no parent
            // is passed yet; the last loop of this method links them.
            void *r = _db_record_alloc(db_, node.parent < 0 ? index : nullptr, nullptr, node.name.data(),
                                       node.name.size(),
                                       is_folder ? layout.folder_data_size : layout.file_data_size, tail);
            const file_info *fd = node_info(node);
            if (!is_folder && (layout.flags & DB_LAYOUT_SIZE)) _db_item_set_u64(r, 0, fd->size);
            // A zero for now; sum_folder_sizes writes the total once the tree is linked.
            if (is_folder && (layout.flags & DB_LAYOUT_FOLDER_SIZE)) _db_item_set_u64(r, 0, 0);
            if (layout.flags & DB_LAYOUT_DATE_CREATED) {
                _db_item_set_u64(
                    r, is_folder ? layout.folder_date_created_offset : layout.file_date_created_offset,
                    fd->date_created);
            }
            if (layout.flags & DB_LAYOUT_DATE_MODIFIED) {
                _db_item_set_u64(
                    r, is_folder ? layout.folder_date_modified_offset : layout.file_date_modified_offset,
                    fd->date_modified);
            }
            if (layout.flags & DB_LAYOUT_DATE_ACCESSED) {
                _db_item_set_u64(
                    r, is_folder ? layout.folder_date_accessed_offset : layout.file_date_accessed_offset,
                    fd->date_accessed);
            }
            if (layout.flags & DB_LAYOUT_ATTRIBUTES) {
                _db_item_set_u32(r,
                                 is_folder ? layout.folder_attributes_offset : layout.file_attributes_offset,
                                 fd->attributes);
            }
            if (tail) {
                uint8_t *t = _db_folder_get_tail(db_, r);
                // Starts at zero and is raised by count_children. It sits behind the id, at byte 8
                // after an 8-byte FRN and at byte 16 after a 16-byte file id.
                int32_t child_count = 0;
                memcpy(t, &node.id_low, 8);
                if (index->type == DB_INDEX_REFS) {
                    memcpy(t + 8, &node.id_high, 8);
                    memcpy(t + 16, &child_count, 4);
                } else {
                    memcpy(t + 8, &child_count, 4);
                }
            }
            node.record = r;
            record = r;
        }
    }
    // Parents, now that every folder has its record.
    for (const fixture_node &node : nodes_) {
        if (node.parent >= 0)
            _db_item_set_parent(node.record, static_cast<db_folder *>(nodes_[node.parent].record));
    }
    fill_presized(&db_->folder_name_array, folders_.data(), folders_.size());
    fill_presized(&db_->file_name_array, files_.data(), files_.size());
}

void fixture_builder::make_id_arrays()
{
    std::vector<void *> ntfs, refs;
    // Each of the two arrays covers the folders of all indexes of its type together, sorted by id;
    // files are not part of them.
    for (void *folder : folders_) {
        int32_t type = _db_item_get_index(folder)->type;
        if (type == DB_INDEX_NTFS) ntfs.push_back(folder);
        if (type == DB_INDEX_REFS) refs.push_back(folder);
    }
    sort_multithreaded(ntfs.data(), static_cast<int32_t>(ntfs.size()), _db_ntfs_folder_compare_frn);
    sort_multithreaded(refs.data(), static_cast<int32_t>(refs.size()), _db_refs_folder_compare_file_id);
    fill_presized(&db_->ntfs_folder_array, ntfs.data(), ntfs.size());
    fill_presized(&db_->refs_folder_array, refs.data(), refs.size());
}

void fixture_builder::count_children()
{
    for (const fixture_node &node : nodes_) {
        // A top has no parent whose count could rise. Files and folders both count as children,
        // and deeper descendants count for their direct parent alone.
        if (node.parent < 0) continue;
        int32_t type = db_indexes_[node.index]->type;
        db_folder *parent = static_cast<db_folder *>(nodes_[node.parent].record);
        if (type == DB_INDEX_NTFS) _db_ntfs_folder_inc_child_count(db_, parent);
        if (type == DB_INDEX_REFS) _db_refs_folder_inc_child_count(db_, parent);
    }
}

void fixture_builder::sum_folder_sizes()
{
    if (!(db_->layout.flags & DB_LAYOUT_FOLDER_SIZE)) return;
    // Each folder first gets the known sizes of its own files (taken from the items, also when
    // the layout stores no file size), then every folder's own sum goes to all its ancestors.
    std::vector<uint64_t> own(nodes_.size(), 0);
    for (const fixture_node &node : nodes_) {
        if (node.is_folder || node.parent < 0) continue;
        uint64_t size = node_info(node)->size;
        // An unknown size must be left out, since adding its marker value would spoil the sums of
        // all ancestors.
        if (size != FILE_INFO_NOT_AVAILABLE) own[node.parent] += size;
    }
    // The sums go into a copy, so that own[] keeps the direct sizes. With 5 bytes in A and 10 in
    // A\B, own is 5 and 10; B passes its 10 up and A ends at 15. Adding within one array could
    // pass a size upwards twice.
    std::vector<uint64_t> total(own);
    for (size_t n = 0; n < nodes_.size(); n++) {
        // A folder without bytes of its own has nothing to pass up, which saves the walk to the
        // top.
        if (!nodes_[n].is_folder || !own[n]) continue;
        for (int32_t a = nodes_[n].parent; a >= 0; a = nodes_[a].parent) total[a] += own[n];
    }
    for (size_t n = 0; n < nodes_.size(); n++) {
        if (nodes_[n].is_folder) _db_item_set_u64(nodes_[n].record, 0, total[n]);
    }
}

void fixture_builder::presort()
{
    using comparator = int (*)(const void *, const void *);
    struct presorted {
        uint32_t flags;
        // A pointer to member rather than to an array, so that one static table serves any
        // database.
        block_array db::*array;
        comparator compare;
    };
    const uint32_t flags = db_->layout.flags;
    static const presorted folder_orders[] = {
        {DB_LAYOUT_FAST_PATH, &db::folder_path_array, _db_folder_compare_path},
        {DB_LAYOUT_FAST_SIZE | DB_LAYOUT_FOLDER_SIZE, &db::folder_size_array, _db_folder_compare_size},
        {DB_LAYOUT_FAST_DATE_CREATED, &db::folder_date_created_array, _db_folder_compare_date_created},
        {DB_LAYOUT_FAST_DATE_MODIFIED, &db::folder_date_modified_array, _db_folder_compare_date_modified},
        {DB_LAYOUT_FAST_DATE_ACCESSED, &db::folder_date_accessed_array, _db_folder_compare_date_accessed},
        {DB_LAYOUT_FAST_ATTRIBUTES, &db::folder_attributes_array, _db_folder_compare_attributes},
    };
    static const presorted file_orders[] = {
        {DB_LAYOUT_FAST_PATH, &db::file_path_array, _db_file_compare_path},
        {DB_LAYOUT_FAST_SIZE, &db::file_size_array, _db_file_compare_size},
        {DB_LAYOUT_FAST_DATE_CREATED, &db::file_date_created_array, _db_file_compare_date_created},
        {DB_LAYOUT_FAST_DATE_MODIFIED, &db::file_date_modified_array, _db_file_compare_date_modified},
        {DB_LAYOUT_FAST_DATE_ACCESSED, &db::file_date_accessed_array, _db_file_compare_date_accessed},
        {DB_LAYOUT_FAST_ATTRIBUTES, &db::file_attributes_array, _db_file_compare_attributes},
        {DB_LAYOUT_FAST_EXTENSION, &db::file_extension_array, _db_file_compare_extension},
    };
    // Each sort starts from the order the previous one left, as in the rebuild.
    std::vector<void *> work(folders_);
    for (const presorted &order : folder_orders) {
        // Every flag of the entry must be set; an order that is switched off leaves its array
        // untouched and does not disturb the order in work.
        if ((flags & order.flags) != order.flags) continue;
        sort_multithreaded(work.data(), static_cast<int32_t>(work.size()), order.compare);
        fill_presized(&(db_->*order.array), work.data(), work.size());
    }
    // The files start again from their name order.
    work = files_;
    for (const presorted &order : file_orders) {
        if ((flags & order.flags) != order.flags) continue;
        sort_multithreaded(work.data(), static_cast<int32_t>(work.size()), order.compare);
        fill_presized(&(db_->*order.array), work.data(), work.size());
    }
}

struct db *fixture_builder::build(std::string *error)
{
    // The steps depend on each other in this order, and the first one that fails ends the chain,
    // so message_ holds its reason. No database exists yet, so there is nothing to free.
    if (!check_layout() || !check_indexes() || !place_items() || !make_nodes() || !assign_ids()) {
        if (error) *error = message_;
        return nullptr;
    }
    make_db();
    // The rest needs the linked records made here. The folder sizes must be final before presort,
    // whose size comparator reads them from the records.
    make_records();
    make_id_arrays();
    count_children();
    sum_folder_sizes();
    presort();
    if (spec_.loaded_and_built) {
        db_->loaded = 1;
        db_->built = 1;
    }
    if (error) error->clear();
    return db_;
}

}  // namespace

fixture_item fixture_folder(const std::string &path, uint64_t date_modified, uint32_t attributes)
{
    fixture_item item;
    item.path = path;
    item.fd.date_modified = date_modified;
    // The directory bit is what make_nodes tells folders by, so it is set whatever the caller
    // passes. The size keeps the default of fixture_item.
    item.fd.attributes = attributes | FILE_ATTRIBUTE_DIRECTORY;
    return item;
}

fixture_item fixture_file(const std::string &path, uint64_t size, uint64_t date_modified, uint32_t attributes)
{
    fixture_item item;
    item.path = path;
    item.fd.size = size;
    item.fd.date_modified = date_modified;
    // Clears the directory bit, so that attributes copied from a folder cannot turn the file into
    // one.
    item.fd.attributes = attributes & ~static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY);
    return item;
}

struct db *db_fixture_build(const fixture_spec &spec, std::string *error)
{
    // The builder lives for this call alone; the database it returns stays valid after it and
    // after the spec, and belongs to the caller, who releases it with db_fixture_free.
    fixture_builder builder(spec);
    return builder.build(error);
}

void db_fixture_free(struct db *db)
{
    // The database must not be null. Its contents go first, then the arrays, locks and helper
    // objects, and the structure itself last, since each step before reads its fields.
    _db_clear(db);
    static block_array db::*const arrays[] = {
        &db::folder_name_array,           &db::file_name_array,
        &db::folder_path_array,           &db::file_path_array,
        &db::folder_size_array,           &db::file_size_array,
        &db::folder_date_created_array,   &db::file_date_created_array,
        &db::folder_date_modified_array,  &db::file_date_modified_array,
        &db::folder_date_accessed_array,  &db::file_date_accessed_array,
        &db::folder_attributes_array,     &db::file_attributes_array,
        &db::file_extension_array,        &db::changed_set,
        &db::recent_change_by_item,       &db::recent_change_by_date,
        &db::run_history_entries_by_path, &db::run_history_entries_by_count,
        &db::run_history_links_by_item,   &db::run_history_links_by_count,
        &db::run_history_links_by_date,   &db::ntfs_folder_array,
        &db::refs_folder_array,
    };
    // Just the arrays in this table are released here, so a block_array added to the structure
    // needs an entry of its own.
    for (block_array db::*array : arrays) block_array_kill(&(db->*array));
    DeleteCriticalSection(&db->text_lock);
    DeleteCriticalSection(&db->monitor_lock);
    mem_free(db->pool_free_lists);
    exclude_filter_kill(db->exclude);
    mem_free(db->exclude);
    if (db->file_list_path) mem_free(db->file_list_path);
    mem_free(db);
}

// ---------------------------------------------------------------------------------------------
// Synthetic data

namespace {

// splitmix64: small, fast and the same everywhere.
struct fixture_random {
    // The whole state of the generator: two with the same value give the same sequence.
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0; the result runs from 0 to n - 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // True about n times in 1000, so 15 means 1.5 percent. It uses up one draw whatever the
    // outcome.
    bool per_mille(uint32_t n) { return below(1000) < n; }
};

// Adds random items to a spec. The data follows from the seed and from the order of the draws, so
// adding, dropping or moving a single draw changes everything generated after it.
class fixture_generator {
public:
    fixture_generator(fixture_spec *spec, int32_t index, uint32_t seed)
        : spec_(spec), index_(index), random_{0x5EED000000000000ull + seed}
    {
    }
    void run(const std::string &top, int32_t folders, int32_t files);

private:
    std::string stem();
    std::string name(bool is_file);
    bool case_twin(std::string *name);
    bool diacritic_twin(std::string *name);
    uint64_t date();
    void add(const std::string &path, bool is_folder);

    // Not owned; the items are appended to those already there.
    fixture_spec *spec_;
    int32_t index_;
    fixture_random random_;
    // Shared by folder and file names, so no number is used twice within a run.
    uint32_t counter_ = 0;
};

std::string fixture_generator::stem()
{
    static const char *const syllables[] = {"ba", "ko", "ri", "te", "nu",  "sa", "lo", "mi", "de", "fa",
                                            "gu", "ve", "pa", "zo", "chi", "en", "ar", "ol", "us", "ix"};
    static const char *const accented[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\xA5", "\xC3\xB1"};  // é ü å ñ
    std::string text;
    bool is_long = random_.per_mille(1);
    // About one stem in a thousand grows to at least 255 to 314 bytes, lengths around and above
    // what a single length byte can hold. A target of 0 has no effect on the others.
    size_t target = is_long ? 255 + random_.below(60) : 0;
    int32_t count = 1 + static_cast<int32_t>(random_.below(6));
    // A short stem ends after its one to six pieces. A long one goes on until it reaches the
    // target, while count simply runs below zero.
    while (count-- > 0 || text.size() < target) {
        if (random_.per_mille(15)) {
            text += accented[random_.below(4)];
        } else {
            text += syllables[random_.below(sizeof(syllables) / sizeof(syllables[0]))];
        }
    }
    if (random_.per_mille(30)) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (random_.per_mille(5)) text.insert(text.begin(), '.');  // a dot file, all extension
    return text;
}

std::string fixture_generator::name(bool is_file)
{
    // A counter in every name keeps the paths unique.
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text = stem();
    text += '_';
    uint32_t n = counter_++;
    // Base 36 with the lowest digit first: 0 gives "0", 35 gives "z" and 36 gives "01". The loop
    // tests at its end, so that 0 still gets a digit.
    do {
        text += digits[n % 36];
        n /= 36;
    } while (n);
    if (is_file) {
        static const char *const extensions[] = {".txt", ".jpg", ".JPG", ".png",      ".doc",    ".pdf",
                                                 ".cpp", ".h",   ".mp3", ".zip",      ".tar.gz", ".log",
                                                 "",     ".",    ".Txt", ".d\xC3\xA9"};
        text += extensions[random_.below(sizeof(extensions) / sizeof(extensions[0]))];
    }
    return text;
}

// The same name with the case of its first letter flipped.
bool fixture_generator::case_twin(std::string *name)
{
    // Looks for an ASCII letter and passes over dots, digits and the bytes of accented letters:
    // ".ba_0" becomes ".Ba_0". Without such a letter the name stays unchanged and false tells the
    // caller to drop the twin.
    for (char &c : *name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            return true;
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            return true;
        }
    }
    return false;
}

// The same name with its first e, a or u accented.
bool fixture_generator::diacritic_twin(std::string *name)
{
    static const struct {
        char plain;
        const char *accented;
    } vowels[] = {{'e', "\xC3\xA9"}, {'a', "\xC3\xA0"}, {'u', "\xC3\xBB"}};
    // Goes by position in the name, not by the order of the vowels in the table: "bake" becomes
    // "bàke". The accented letter takes two bytes, so the name grows by one.
    for (size_t i = 0; i < name->size(); i++) {
        for (const auto &v : vowels) {
            if ((*name)[i] == v.plain) {
                name->replace(i, 1, v.accented);
                return true;
            }
        }
    }
    return false;
}

uint64_t fixture_generator::date()
{
    // 2000-01-01 to 2025-01-01 as FILETIME; some not available.
    constexpr uint64_t first = 125911584000000000ull;
    constexpr uint64_t span = 7889184000000000ull;
    // One date in twenty is unknown, so that the date orders also meet records without a value.
    if (random_.per_mille(50)) return FILE_INFO_NOT_AVAILABLE;
    return first + random_.next() % span;
}

void fixture_generator::add(const std::string &path, bool is_folder)
{
    fixture_item item;
    item.path = path;
    item.index = index_;
    item.fd.date_modified = date();
    item.fd.date_created = date();
    item.fd.date_accessed = date();
    if (is_folder) {
        item.fd.attributes = FILE_ATTRIBUTE_DIRECTORY | (random_.per_mille(30) ? FILE_ATTRIBUTE_HIDDEN : 0);
    } else {
        // Repeated entries set the weights: 0x20 comes up six times in ten. None of the values
        // contains the directory bit, so make_nodes takes these items for files.
        static const uint32_t attributes[] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x21, 0x22, 0x24, 0};
        item.fd.attributes = attributes[random_.below(sizeof(attributes) / sizeof(attributes[0]))];
        // The other five percent keep the default size of fixture_item.
        if (!random_.per_mille(50)) {
            // Sizes spread over many magnitudes, with equal values among the small ones.
            uint32_t bits = random_.below(34);
            item.fd.size = bits ? random_.next() % (1ull << bits) : 0;
        }
    }
    spec_->items.push_back(std::move(item));
}

void fixture_generator::run(const std::string &top, int32_t folders, int32_t files)
{
    constexpr int32_t max_depth = 40;
    // The top is a possible parent but is not added as an item; make_nodes makes a record for it
    // if the spec has none. Both vectors share their numbering, so depths[i] belongs to paths[i].
    std::vector<std::string> paths{top};
    std::vector<int32_t> depths{0};
    paths.reserve(static_cast<size_t>(folders) + 1);
    spec_->items.reserve(spec_->items.size() + static_cast<size_t>(folders) + static_cast<size_t>(files));
    int32_t made = 0;
    while (made < folders) {
        // Mostly below a random folder; often below the newest one, which makes deep chains.
        uint32_t k = static_cast<uint32_t>(paths.size());
        // In three cases of ten the newest folder becomes the parent, otherwise one drawn from all
        // so far, including the top.
        uint32_t parent = random_.per_mille(300) ? k - 1 : random_.below(k);
        // At the depth limit the new folder goes directly below the top instead, so no folder lies
        // deeper than 40 levels.
        if (depths[parent] >= max_depth) parent = 0;
        std::string leaf = name(false);
        // The first pass adds the name itself, the second sometimes a case twin and the third
        // sometimes an accented one, as siblings. The twins change leaf in place, so the third
        // starts from the second if that was made. The count is tested each time, so exactly the
        // requested number is added.
        for (int twin = 0; twin < 3 && made < folders; twin++) {
            if (twin == 1 && !(random_.per_mille(20) && case_twin(&leaf))) continue;
            if (twin == 2 && !(random_.per_mille(10) && diacritic_twin(&leaf))) continue;
            paths.push_back(paths[parent] + "\\" + leaf);
            depths.push_back(depths[parent] + 1);
            add(paths.back(), true);
            made++;
        }
    }
    // Files come after the folders, so each can land in any of them or directly in the top.
    made = 0;
    while (made < files) {
        const std::string &folder = paths[random_.below(static_cast<uint32_t>(paths.size()))];
        std::string leaf = name(true);
        for (int twin = 0; twin < 3 && made < files; twin++) {
            if (twin == 1 && !(random_.per_mille(30) && case_twin(&leaf))) continue;
            if (twin == 2 && !(random_.per_mille(20) && diacritic_twin(&leaf))) continue;
            add(folder + "\\" + leaf, false);
            made++;
        }
    }
}

}  // namespace

void fixture_generate(fixture_spec *spec, int32_t index, const std::string &top, uint32_t seed,
                      int32_t folders, int32_t files)
{
    // The counter and the random state start afresh with each call. Repeating a call with the same
    // index, top and seed would repeat paths, which the builder rejects as duplicates.
    fixture_generator generator(spec, index, seed);
    generator.run(top, folders, files);
}

/*
 * Keeps a folder tree in memory as the reference for what an indexed volume should hold, and
 * mirrors it to an image file and a change journal. An operation edits items_, rewrites the
 * touched record through _write_item() and queues its reasons in pending_; flush() then moves
 * queued records to the journal and to appended_. Before start() there is no image handle and no
 * journal, so the same operations change items_ alone, and start() writes the resulting tree in
 * one go. random_operations() drives these operations from a seed and logs them. difference()
 * builds a second db from items_ and compares it with the given one, record text by record text.
 */
#include "support/ntfs_volume_model.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "db/db_internal.h"
#include "os/os_volume_image.h"
#include "support/db_fixture.h"
#include "support/db_test_util.h"
#include "support/harness.h"

namespace {

// The low 48 bits of an FRN are the record number, the high 16 bits the sequence number.
constexpr uint64_t RECORD_MASK = 0x0000FFFFFFFFFFFFull;
// Times count in 100 ns units, as FILETIME does, so ten million of them make a second.
constexpr uint64_t SECOND = 10000000ull;
constexpr uint32_t DIRECTORY = 0x10, HIDDEN = 0x2, ARCHIVE = 0x20;

// Wide characters on Windows are UTF-16 units already, so copying unit by unit keeps surrogate
// pairs intact.
std::u16string to_u16(const std::string &utf8)
{
    std::wstring wide = to_wide(utf8);
    return std::u16string(wide.begin(), wide.end());
}

// NTFS compares Win32 names without case; ASCII folding is enough for the names the model makes.
std::string fold(const std::string &name)
{
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, so names that
    // differ only in the case of a non-ASCII letter count as different.
    std::string out = name;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool ends_with_folded(const std::string &name, const std::string &suffix)
{
    // Both sides are folded, so "A.TMP" ends with ".tmp". The size test must come first, as the
    // subtraction would wrap for a name shorter than the suffix.
    std::string n = fold(name), s = fold(suffix);
    return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
}

std::string frn_text(uint64_t frn)
{
    // Record number, then sequence number: the root's 0x0005000000000005 becomes "5:5".
    return std::to_string(frn & RECORD_MASK) + ":" + std::to_string(frn >> 48);
}

// One record of the db as a line: kind, full path, and what the layout stores.
std::string record_text(struct db *db, const void *item, bool folder)
{
    // Offsets are read only when the layout has the matching flag. Two texts can be compared only
    // if both dbs have the same layout flags, which difference() arranges for the db it builds.
    const db_layout &l = db->layout;
    std::string text = std::string(folder ? "folder " : "file ") + full_path(item);
    auto u64 = [&](const char *what, int32_t offset) {
        text += std::string(" ") + what + "=" + std::to_string(_db_item_get_u64(item, offset));
    };
    if (folder) {
        auto *f = static_cast<const db_folder *>(item);
        // FRN and child count are printed for folders only; a file's line tells nothing of its
        // FRN, so a file with the right path and properties matches whatever its record number.
        text += " frn=" + frn_text(_db_folder_get_frn(db, f)) +
                " children=" + std::to_string(_db_ntfs_folder_get_child_count(db, f));
        if (l.flags & DB_LAYOUT_FOLDER_SIZE) u64("size", 0);
    } else if (l.flags & DB_LAYOUT_SIZE) {
        u64("size", 0);
    }
    if (l.flags & DB_LAYOUT_DATE_CREATED)
        u64("created", folder ? l.folder_date_created_offset : l.file_date_created_offset);
    if (l.flags & DB_LAYOUT_DATE_MODIFIED)
        u64("modified", folder ? l.folder_date_modified_offset : l.file_date_modified_offset);
    if (l.flags & DB_LAYOUT_DATE_ACCESSED)
        u64("accessed", folder ? l.folder_date_accessed_offset : l.file_date_accessed_offset);
    if (l.flags & DB_LAYOUT_ATTRIBUTES) {
        char a[16];
        snprintf(a, sizeof a, "%x",
                 _db_item_get_u32(item, folder ? l.folder_attributes_offset : l.file_attributes_offset));
        text += std::string(" attributes=") + a;
    }
    return text;
}

// The index's records by full path (folders and files apart), each as its line.
std::map<std::pair<std::string, bool>, std::string> records_of(struct db *db, const db_index *index)
{
    // The folder flag is part of the key, so a path that is a folder in one db and a file in the
    // other shows up as two differences instead of one record hiding the other.
    std::map<std::pair<std::string, bool>, std::string> out;
    for (bool folder : {true, false}) {
        for (void *item : items_of(folder ? &db->folder_name_array : &db->file_name_array)) {
            // The name arrays belong to the whole db, so records of its other indexes have to be
            // skipped here.
            if (_db_item_get_index(item) != index) continue;
            out[{full_path(item), folder}] = record_text(db, item, folder);
        }
    }
    return out;
}

}  // namespace

NtfsVolumeModel::NtfsVolumeModel(uint32_t capacity)
    : capacity_(capacity), slots_(capacity), now_(132500000000000000ull)
{
    // The root is its own parent, which is why walks up the tree stop at NTFS_ROOT_FRN and child
    // searches leave it out. Its attributes 0x16 include HIDDEN (0x2), so code that tests for
    // hidden items must exempt the root or the whole tree would vanish.
    NtfsModelItem root = {NTFS_ROOT_FRN, NTFS_ROOT_FRN, ".", true, 0, now_, now_, now_, 0x16};
    items_[NTFS_ROOT_FRN] = root;
    // The root's slot needs a capacity of at least 6. The other slots below
    // NTFS_MODEL_FIRST_RECORD stay unmarked, since _allocate() never looks at them.
    slots_[NTFS_ROOT_FRN & RECORD_MASK] = {5, true};
}

NtfsVolumeModel::~NtfsVolumeModel()
{
    // Members are destroyed after this body, so the write handle is closed before volume_ goes.
    if (image_handle_) CloseHandle(image_handle_);
}

void NtfsVolumeModel::_log(const std::string &line)
{
    history_.push_back(line);
}

uint64_t NtfsVolumeModel::_allocate()
{
    // The lowest free slot wins, so a create soon after a delete tends to reuse the record number,
    // and only the sequence number tells the new item from the old one.
    for (uint64_t n = NTFS_MODEL_FIRST_RECORD; n < capacity_; n++) {
        Slot &s = slots_[n];
        if (s.used) continue;
        s.used = true;
        // A freed slot comes back with the next sequence number, never 0.
        s.sequence = uint16_t(s.sequence + 1 ? s.sequence + 1 : 1);
        // The first item in slot 64 gets sequence 1 and so the FRN 0x0001000000000040.
        return uint64_t(s.sequence) << 48 | n;
    }
    // No slot is free. 0 can stand for failure because handed-out record numbers start at
    // NTFS_MODEL_FIRST_RECORD.
    return 0;
}

ntfs_bytes NtfsVolumeModel::_record(const NtfsModelItem &item) const
{
    // Flags 3 mean in use and directory, 1 in use only. The size of 1024 must match the image's
    // record size, since _write() derives the file offset from it.
    NtfsRecord r(1024, uint16_t(item.frn >> 48), item.folder ? 3 : 1);
    r.standard_information(item.created, item.modified, item.accessed, item.attributes);
    r.file_name(item.parent, to_u16(item.name));
    if (!item.folder) {
        // Large files keep their data outside the record, as one sparse run.
        if (item.size <= 512)
            r.data_resident(uint32_t(item.size));
        else
            r.data_nonresident(0, item.size, {{(item.size + 4095) / 4096, 0, true}});
    }
    return r.finish();
}

void NtfsVolumeModel::_write(uint64_t number, const ntfs_bytes &record)
{
    // Without a handle the change stays in items_, from which start() builds every record.
    if (!image_handle_) return;
    // The position relies on start() leaving the geometry and MFT place at their defaults, with
    // the MFT in one contiguous run. With 4096-byte clusters and the MFT at cluster 16, record 64
    // lies at 16 * 4096 + 64 * 1024 = 131072. Options changed in start() have to be changed here
    // too.
    NtfsImageOptions defaults;
    uint64_t cluster = uint64_t(defaults.bytes_per_sector) * defaults.sectors_per_cluster;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(defaults.mft_lcn * cluster + number * record.size());
    DWORD written = 0;
    if (!SetFilePointerEx(image_handle_, at, nullptr, FILE_BEGIN) ||
        !WriteFile(image_handle_, record.data(), DWORD(record.size()), &written, nullptr) ||
        written != record.size())
        ADD_FAILURE() << "cannot write record " << number << " of " << image();
}

void NtfsVolumeModel::_write_item(uint64_t frn)
{
    _write(frn & RECORD_MASK, _record(items_.at(frn)));
}

// The slot stays with the item's sequence number, its record no longer in use.
void NtfsVolumeModel::_free(uint64_t frn)
{
    // The record on disk already gets the next sequence number while the slot keeps the old one,
    // which _allocate() raises itself. After freeing 64:1 the image says 2, and the next item
    // there is 64:2.
    uint64_t n = frn & RECORD_MASK;
    slots_[n].used = false;
    _write(n, NtfsRecord(1024, uint16_t((frn >> 48) + 1), 0).finish());
    items_.erase(frn);
}

void NtfsVolumeModel::_queue(uint32_t reasons, const NtfsModelItem &item)
{
    // Changes made before start() are part of the first image, so no journal record may tell of
    // them.
    if (!started()) return;
    NtfsModelRecord r = {reasons, item.attributes, item.frn, item.parent, int64_t(now_), item.name};
    // The old name of a rename is never the handle's last record.
    if (!(reasons & NTFS_MODEL_RENAME_OLD_NAME)) {
        // With split_close a create queues 0x100 and then 0x80000100; without it, only the second.
        // Tests that count records for flush() have to allow for this.
        if (split_close) pending_.push_back(r);
        r.reason |= NTFS_MODEL_CLOSE;
    }
    pending_.push_back(r);
}

bool NtfsVolumeModel::_name_taken(uint64_t parent, const std::string &name, uint64_t except) const
{
    // The item being moved is passed as `except`, so it does not block its own change of case;
    // create() passes 0, which matches no item. The root is skipped because it is listed as its
    // own child.
    std::string folded = fold(name);
    for (const auto &[frn, item] : items_) {
        if (frn != except && frn != NTFS_ROOT_FRN && item.parent == parent && fold(item.name) == folded)
            return true;
    }
    return false;
}

bool NtfsVolumeModel::_is_below(uint64_t frn, uint64_t folder) const
{
    // An item counts as below itself, which is what lets move() refuse a folder as its own target
    // with the same test. An unknown item or a broken parent chain gives false.
    for (uint64_t at = frn; at != NTFS_ROOT_FRN;) {
        if (at == folder) return true;
        auto found = items_.find(at);
        if (found == items_.end()) return false;
        at = found->second.parent;
    }
    return folder == NTFS_ROOT_FRN;
}

std::vector<uint64_t> NtfsVolumeModel::_children(uint64_t folder) const
{
    // The result is a copy in FRN order, so remove() can erase items while it walks the list.
    // Leaving out the root keeps the recursions in remove() and difference() from entering it
    // again.
    std::vector<uint64_t> out;
    for (const auto &[frn, item] : items_)
        if (frn != NTFS_ROOT_FRN && item.parent == folder) out.push_back(frn);
    return out;
}

const NtfsModelItem *NtfsVolumeModel::item(uint64_t frn) const
{
    auto found = items_.find(frn);
    return found == items_.end() ? nullptr : &found->second;
}

std::string NtfsVolumeModel::path_of(uint64_t frn) const
{
    std::string path;
    for (uint64_t at = frn; at != NTFS_ROOT_FRN;) {
        const NtfsModelItem *i = item(at);
        // An unknown FRN, 0 from a failed create() included, gives "?" instead of a path, so
        // history lines can be built without a check.
        if (!i) return "?";
        path = path.empty() ? i->name : i->name + "\\" + path;
        at = i->parent;
    }
    return path;
}

const NtfsModelItem *NtfsVolumeModel::find(const std::string &path) const
{
    // Paths are compared exactly, case included, unlike the name test in _name_taken(). The empty
    // path finds the root.
    for (const auto &[frn, i] : items_)
        if (path_of(frn) == path) return &i;
    return nullptr;
}

const std::string &NtfsVolumeModel::volume() const
{
    // The function returns a reference, so the empty result before start() needs an object that
    // outlives the call.
    static const std::string none;
    return volume_ ? volume_->volume : none;
}

const std::string &NtfsVolumeModel::image() const
{
    static const std::string none;
    return volume_ ? volume_->image : none;
}

const std::string &NtfsVolumeModel::journal() const
{
    static const std::string none;
    return volume_ ? volume_->journal : none;
}

std::string NtfsVolumeModel::table_line() const
{
    return volume_ ? volume_->table_line() : "";
}

// ---------------------------------------------------------------------------------------------
// Operations

uint64_t NtfsVolumeModel::create(uint64_t parent, const std::string &name, bool folder, uint64_t size,
                                 uint32_t attributes)
{
    const NtfsModelItem *p = item(parent);
    // Everything is checked before _allocate(), so a refused create uses up no slot and no
    // sequence number and leaves the clock alone.
    if (!p || !p->folder || name.empty() || _name_taken(parent, name, 0)) return 0;
    uint64_t frn = _allocate();
    if (!frn) return 0;
    now_ += SECOND;
    NtfsModelItem i = {frn,
                       parent,
                       name,
                       folder,
                       folder ? 0 : size,
                       now_,
                       now_,
                       now_,
                       folder ? (attributes | DIRECTORY) : (attributes | ARCHIVE)};
    items_[frn] = i;
    // The image is changed before the journal record is queued, so a reader that follows the
    // record finds the item's new state in the MFT.
    _write_item(frn);
    _queue(NTFS_MODEL_CREATE, i);
    return frn;
}

bool NtfsVolumeModel::remove(uint64_t frn)
{
    const NtfsModelItem *i = item(frn);
    if (!i || frn == NTFS_ROOT_FRN) return false;
    // Windows deletes a folder's contents before the folder.
    if (i->folder)
        for (uint64_t child : _children(frn)) remove(child);
    now_ += SECOND;
    // Queued before _free(), which erases the item that `i` points to.
    _queue(NTFS_MODEL_DELETE, *i);
    _free(frn);
    return true;
}

bool NtfsVolumeModel::move(uint64_t frn, uint64_t new_parent, const std::string &new_name)
{
    const NtfsModelItem *i = item(frn), *p = item(new_parent);
    if (!i || !p || frn == NTFS_ROOT_FRN || !p->folder) return false;
    std::string name = new_name.empty() ? i->name : new_name;
    // The comparison is exact, so a rename from "a.txt" to "A.TXT" goes ahead, while a move that
    // changes nothing is refused and queues nothing.
    if (new_parent == i->parent && name == i->name) return false;
    if (i->folder && _is_below(new_parent, frn)) return false;
    if (_name_taken(new_parent, name, frn)) return false;
    now_ += SECOND;
    // `i` and `m` are the same item, so the old-name record must be queued before the fields
    // change: it carries the old parent and name. Both records of the pair have the same time, and
    // flush(1) can separate them.
    _queue(NTFS_MODEL_RENAME_OLD_NAME, *i);
    NtfsModelItem &m = items_.at(frn);
    m.parent = new_parent;
    m.name = name;
    _write_item(frn);
    _queue(NTFS_MODEL_RENAME_NEW_NAME, m);
    return true;
}

bool NtfsVolumeModel::rename(uint64_t frn, const std::string &new_name)
{
    const NtfsModelItem *i = item(frn);
    // An empty new_name means "keep the name" to move(), which then has nothing to change and
    // returns false.
    return i && move(frn, i->parent, new_name);
}

bool NtfsVolumeModel::set_size(uint64_t frn, uint64_t size)
{
    auto found = items_.find(frn);
    if (found == items_.end() || found->second.folder) return false;
    now_ += SECOND;
    NtfsModelItem &m = found->second;
    // From 100 bytes to 300 the reasons are 0x1 | 0x2 = 0x3, from 100 to 50 they are 0x5, and an
    // equal size gives 0x1 alone while still updating the modified date.
    uint32_t reasons = NTFS_MODEL_DATA_OVERWRITE;
    if (size > m.size) reasons |= NTFS_MODEL_DATA_EXTEND;
    if (size < m.size) reasons |= NTFS_MODEL_DATA_TRUNCATION;
    m.size = size;
    m.modified = now_;
    _write_item(frn);
    _queue(reasons, m);
    return true;
}

bool NtfsVolumeModel::set_modified(uint64_t frn, uint64_t modified)
{
    auto found = items_.find(frn);
    if (found == items_.end()) return false;
    now_ += SECOND;
    // The given date goes into the item only; the journal record is stamped with now_, so the two
    // can differ.
    found->second.modified = modified;
    _write_item(frn);
    _queue(NTFS_MODEL_BASIC_INFO_CHANGE, found->second);
    return true;
}

bool NtfsVolumeModel::set_attributes(uint64_t frn, uint32_t attributes)
{
    auto found = items_.find(frn);
    if (found == items_.end()) return false;
    now_ += SECOND;
    NtfsModelItem &m = found->second;
    // The given bits replace the old ones, ARCHIVE included, so a caller that wants to flip one
    // bit passes the current attributes with that bit changed. The directory bit always follows
    // the item's kind.
    m.attributes = m.folder ? (attributes | DIRECTORY) : (attributes & ~DIRECTORY);
    _write_item(frn);
    _queue(NTFS_MODEL_BASIC_INFO_CHANGE, m);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Image and journal

bool NtfsVolumeModel::start()
{
    if (started()) return false;
    NtfsImageOptions options;
    // The MFT covers every slot from the start, so that new records need no new runs.
    options.valid_records = capacity_;
    NtfsImage image(options);
    // Items created before start() all go into the image here; from now on each operation rewrites
    // only its own record.
    for (const auto &[frn, i] : items_) image.set(frn & RECORD_MASK, _record(i));
    volume_ = std::make_unique<ImageVolume>(image);
    if (!volume_->registered || !os_volume_image_journal_activate(volume_->journal.c_str())) return false;
    // The program may hold the image open meanwhile: share reads and writes both ways.
    image_handle_ = CreateFileW(to_wide(volume_->image).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The failure value is not null, so left as it is it would pass the handle tests in _write()
    // and the destructor.
    if (image_handle_ == INVALID_HANDLE_VALUE) image_handle_ = nullptr;
    return image_handle_ != nullptr;
}

size_t NtfsVolumeModel::flush(size_t count)
{
    // A count above the queue's length is cut to it, which makes the default SIZE_MAX mean
    // everything.
    size_t n = std::min(count, pending_.size()), done = 0;
    for (; done < n; done++) {
        const NtfsModelRecord &r = pending_[done];
        os_volume_image_change change = {r.reason, r.attributes, r.frn, r.parent, r.time, r.name.c_str()};
        // A refused record ends the loop and stays at the head of the queue with all that follow
        // it, so a later flush() goes on in order without repeating or losing one.
        if (os_volume_image_journal_append(journal().c_str(), &change) < 0) break;
        appended_.push_back(r);
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(done));
    _log("flush " + std::to_string(done) + ", " + std::to_string(pending_.size()) + " left");
    return done;
}

void NtfsVolumeModel::discard()
{
    _log("discard " + std::to_string(pending_.size()));
    pending_.clear();
}

int64_t NtfsVolumeModel::journal_next_usn() const
{
    os_volume_image_journal_info info = {};
    // -1 covers both a volume that is not started and a journal whose information cannot be read.
    return started() && os_volume_image_journal_get_info(journal().c_str(), &info) ? info.next_usn : -1;
}

// ---------------------------------------------------------------------------------------------
// The generator

void NtfsVolumeModel::populate(uint32_t seed, int folders, int files)
{
    std::mt19937 rng(seed);
    _log("populate seed " + std::to_string(seed) + " folders " + std::to_string(folders) + " files " +
         std::to_string(files));
    // Each new folder becomes a possible parent for the next ones, so the tree grows to varying
    // depths.
    std::vector<uint64_t> made = {NTFS_ROOT_FRN};
    for (int k = 0; k < folders; k++) {
        uint64_t parent = made[rng() % made.size()];
        uint64_t frn = create(parent, "Folder " + std::to_string(++name_counter_), true);
        if (frn) made.push_back(frn);
    }
    const char *extensions[] = {".txt", ".doc", ".jpg", ".TXT", ""};
    for (int k = 0; k < files; k++) {
        uint64_t parent = made[rng() % made.size()];
        // The counter is shared with random_operations() and never reset, so generated names
        // differ by their number and do not collide within a folder.
        std::string name = "file" + std::to_string(++name_counter_) + extensions[rng() % 5];
        create(parent, name, false, rng() % 100000);
    }
}

void NtfsVolumeModel::random_operations(uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    _log("operations seed " + std::to_string(seed) + " count " + std::to_string(count));
    // An empty list gives 0, which the cases below treat as nothing to do.
    auto pick = [&](const std::vector<uint64_t> &from) {
        return from.empty() ? 0 : from[rng() % from.size()];
    };
    auto percent = [&](uint32_t p) { return rng() % 100 < p; };
    // True when neither the item nor a folder above it is hidden. The walk stops before the root,
    // whose own hidden bit must not count.
    auto visible = [&](uint64_t frn) {
        for (uint64_t at = frn; at != NTFS_ROOT_FRN; at = items_.at(at).parent)
            if (items_.at(at).attributes & HIDDEN) return false;
        return true;
    };
    auto new_name = [&](bool folder, bool tmp) {
        // Two stems hold non-ASCII UTF-8, so the conversion to UTF-16 names is exercised as well.
        static const char *const stems[] = {"file", "Report", "r\xc3\xa9sum\xc3\xa9",
                                            "\xe6\x97\xa5\xe6\x9c\xac", "data"};
        static const char *const extensions[] = {".txt", ".doc", ".JPG", ""};
        std::string stem = stems[rng() % 5] + std::to_string(++name_counter_);
        if (folder) return "Folder " + stem;
        return stem + (tmp ? ".tmp" : extensions[rng() % 4]);
    };
    auto size = [&]() -> uint64_t {
        uint32_t r = rng() % 100;
        if (r < 10) return 0;
        if (r < 15) return (uint64_t(rng()) << 8) + rng() % 256;  // beyond 4 GB
        return rng() % 2000000;
    };
    for (int k = 0; k < count; k++) {
        // The lists are built anew for each operation, since the one before may have removed,
        // moved or hidden items.
        std::vector<uint64_t> files, folders, shown_folders, empty_folders;
        for (const auto &[frn, i] : items_) {
            if (!i.folder) {
                files.push_back(frn);
                continue;
            }
            folders.push_back(frn);
            if (visible(frn)) shown_folders.push_back(frn);
            if (frn != NTFS_ROOT_FRN && _children(frn).empty()) empty_folders.push_back(frn);
        }
        // The weights of the mix, in the order of the cases below.
        static const uint32_t weights[] = {24, 8, 9, 3, 10, 8, 4, 4, 12, 5, 6, 2};
        uint32_t total = 0, choice = 0;
        for (uint32_t w : weights) total += w;
        // The draw is reduced by each weight it passes. The weights sum to 95; a draw of 30 passes
        // the first (24), leaves 6, which is below 8, and so picks case 1. A new case needs its
        // weight at the same position.
        uint32_t r = rng() % total;
        while (r >= weights[choice]) r -= weights[choice++];
        std::string line;
        switch (choice) {
        case 0: {  // a file, sometimes hidden, excluded or in a hidden folder
            uint64_t parent = percent(95) ? pick(shown_folders) : pick(folders);
            std::string name = new_name(false, percent(15));
            uint64_t s = size();
            uint32_t attributes = percent(10) ? HIDDEN : 0;
            uint64_t frn = create(parent, name, false, s, attributes);
            line = "create file " + path_of(frn) + " size " + std::to_string(s) +
                   (attributes ? " hidden" : "") + " at " + frn_text(frn);
            break;
        }
        case 1: {
            uint64_t frn = create(pick(shown_folders), new_name(true, false), true);
            line = "create folder " + path_of(frn) + " at " + frn_text(frn);
            break;
        }
        case 2: {
            uint64_t frn = pick(files);
            // Nothing suits this case, so the round ends without an operation or a history line;
            // `count` is therefore an upper limit.
            if (!frn) continue;
            // The line is built before the removal, after which path_of() would give "?".
            line = "delete file " + path_of(frn) + " at " + frn_text(frn);
            remove(frn);
            break;
        }
        case 3: {  // a folder with what it holds, kept to a dozen items
            std::vector<uint64_t> small;
            for (uint64_t f : shown_folders) {
                if (f == NTFS_ROOT_FRN) continue;
                size_t below = 0;
                // Items at any depth below the folder count, the folder itself does not, although
                // _is_below() includes it.
                for (const auto &entry : items_) below += entry.first != f && _is_below(entry.first, f);
                if (below <= 12) small.push_back(f);
            }
            uint64_t frn = pick(small);
            if (!frn) continue;
            line = "delete folder " + path_of(frn) + " at " + frn_text(frn);
            remove(frn);
            break;
        }
        case 4: {  // into and out of excluded names
            uint64_t frn = pick(files);
            if (!frn) continue;
            // A file that ends in ".tmp" always gets another ending, and other files turn into
            // ".tmp" one time in five, so files cross the filter in both directions.
            bool tmp = !ends_with_folded(items_.at(frn).name, ".tmp") && percent(20);
            std::string from = path_of(frn);
            rename(frn, new_name(false, tmp));
            line = "rename file " + from + " to " + items_.at(frn).name;
            break;
        }
        case 5: {
            uint64_t frn = pick(files), to = percent(90) ? pick(shown_folders) : pick(folders);
            if (!frn) continue;
            std::string from = path_of(frn);
            // An empty name keeps the old one, so a draw of the file's own folder changes nothing;
            // move() refuses it and the round leaves no line.
            if (!move(frn, to, percent(50) ? new_name(false, percent(10)) : "")) continue;
            line = "move file " + from + " to " + path_of(frn);
            break;
        }
        case 6: {
            uint64_t frn = pick(folders);
            if (!frn || frn == NTFS_ROOT_FRN) continue;
            std::string from = path_of(frn);
            rename(frn, new_name(true, false));
            line = "rename folder " + from + " to " + items_.at(frn).name;
            break;
        }
        case 7: {  // between shown folders only
            uint64_t frn = pick(shown_folders), to = pick(shown_folders);
            if (!frn || frn == NTFS_ROOT_FRN) continue;
            std::string from = path_of(frn);
            // move() also refuses a target inside the moved folder, which the random pair can
            // produce.
            if (!move(frn, to, percent(50) ? new_name(true, false) : "")) continue;
            line = "move folder " + from + " to " + path_of(frn);
            break;
        }
        case 8: {
            uint64_t frn = pick(files), s = size();
            if (!frn) continue;
            set_size(frn, s);
            line = "size " + path_of(frn) + " " + std::to_string(s);
            break;
        }
        case 9: {
            uint64_t frn = percent(70) ? pick(files) : pick(folders);
            if (!frn) continue;
            // Up to 999 seconds before the current clock, so modified dates go backwards as well
            // as forwards.
            uint64_t date = now_ - (rng() % 1000) * SECOND;
            set_modified(frn, date);
            line = "modified " + path_of(frn) + " " + std::to_string(date);
            break;
        }
        case 10: {
            uint64_t frn = pick(files);
            if (!frn) continue;
            // Only the hidden bit is flipped; the others are passed back because set_attributes()
            // replaces them all.
            uint32_t attributes = items_.at(frn).attributes ^ HIDDEN;
            set_attributes(frn, attributes);
            line = std::string(attributes & HIDDEN ? "hide " : "show ") + path_of(frn);
            break;
        }
        case 11: {  // folders change their hidden bit only while empty
            // An empty folder has no subtree that would have to appear in or vanish from the index
            // along with it.
            uint64_t frn = pick(empty_folders);
            if (!frn) continue;
            uint32_t attributes = items_.at(frn).attributes ^ HIDDEN;
            set_attributes(frn, attributes);
            line = std::string(attributes & HIDDEN ? "hide " : "show ") + path_of(frn);
            break;
        }
        }
        _log(line);
    }
}

std::string NtfsVolumeModel::history() const
{
    std::string out;
    for (const std::string &line : history_) out += line + "\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// The comparison

std::string NtfsVolumeModel::difference(struct db *db, const std::string &path,
                                        const NtfsModelFilter &filter) const
{
    const db_index *index = nullptr;
    // The index is looked up by type and volume name, so the db may hold other indexes beside it.
    for (const db_index *i = db->index_first; i; i = i->next) {
        if (i->type == DB_INDEX_NTFS && volume() == static_cast<const db_index_volume *>(i)->volume_name)
            index = i;
    }
    if (!index) return "the db has no index of " + volume() + "\n";

    fixture_spec spec;
    // The expected db takes over the layout flags, so both sides print the same set of fields in
    // record_text().
    spec.layout_flags = db->layout.flags;
    fixture_index fi;
    fi.type = DB_INDEX_NTFS;
    fi.volume_name = volume();
    fi.path = path;
    fi.tops = {path};
    spec.indexes = {fi};
    // What a rebuild keeps: the root, then each item whose folder was kept and the filter passes.
    std::function<void(uint64_t, const std::string &)> add = [&](uint64_t frn, const std::string &at) {
        const NtfsModelItem &i = items_.at(frn);
        fixture_item f;
        f.path = at;
        f.index = 0;
        f.fd = {i.folder ? FILE_INFO_NOT_AVAILABLE : i.size, i.modified, i.created, i.accessed, i.attributes};
        f.has_frn = i.folder;
        // Only folders hand their FRN to the fixture, in line with record_text(), which compares
        // FRNs for folders only.
        f.frn = i.folder ? frn : 0;
        spec.items.push_back(f);
        if (!i.folder) return;
        // A child that is filtered out is never entered, so a hidden folder takes its whole
        // subtree with it. The root is added directly below and so escapes the filter despite its
        // hidden bit.
        for (uint64_t child : _children(frn)) {
            const NtfsModelItem &c = items_.at(child);
            if (filter.exclude_hidden && (c.attributes & HIDDEN)) continue;
            bool excluded = false;
            // Suffixes apply to files only: a folder named "x.tmp" stays, with its contents.
            for (const std::string &suffix : filter.excluded_file_suffixes)
                excluded |= !c.folder && ends_with_folded(c.name, suffix);
            if (!excluded) add(child, at + "\\" + c.name);
        }
    };
    add(NTFS_ROOT_FRN, path);
    std::string error;
    struct db *expected = db_fixture_build(spec, &error);
    if (!expected) return "the model gives no db: " + error + "\n";
    // The maps hold copies of the texts, so the expected db can be freed before the comparison.
    auto want = records_of(expected, expected->index_first), got = records_of(db, index);
    db_fixture_free(expected);

    // The union of both key sets is needed to report records missing from the db as well as ones
    // it should no longer have.
    std::set<std::pair<std::string, bool>> keys;
    for (const auto &entry : want) keys.insert(entry.first);
    for (const auto &entry : got) keys.insert(entry.first);
    std::string out;
    int differences = 0;
    for (const auto &key : keys) {
        auto w = want.find(key), g = got.find(key);
        if (w != want.end() && g != got.end() && w->second == g->second) continue;
        // Counting goes on past the 40 pairs printed, so 45 differences end with "... 5 more".
        if (++differences > 40) continue;
        out += "  db:    " + (g == got.end() ? "(none) " + key.first : g->second) + "\n";
        out += "  model: " + (w == want.end() ? "(none) " + key.first : w->second) + "\n";
    }
    if (differences > 40) out += "  ... " + std::to_string(differences - 40) + " more\n";
    return out;
}

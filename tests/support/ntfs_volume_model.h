#pragma once
// A model NTFS volume that tests change the way Windows changes a volume: items kept by FRN
// (record number and sequence number) with their parent, name and properties; each operation
// rewrites the changed file records of the image in place and queues the change-journal records
// Windows writes for it. flush() appends queued records to the volume's journal, so a test can
// end a batch anywhere, a rename pair split across two batches included. Beside it a seeded
// generator of operations and a comparison of a db's volume index with the model.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ntfs_builder.h"

struct db;

// One folder or file of the model.
struct NtfsModelItem {
    uint64_t frn;
    uint64_t parent;
    std::string name;  // UTF-8
    bool folder;
    uint64_t size;  // files only
    uint64_t created, modified, accessed;
    uint32_t attributes;  // FILE_ATTRIBUTE_DIRECTORY on folders
};

// One journal record as the model queued or appended it.
struct NtfsModelRecord {
    uint32_t reason;
    uint32_t attributes;
    uint64_t frn;
    uint64_t parent;
    int64_t time;
    std::string name;
};

// What the index leaves out: hidden items with their subtrees (the root never), and files whose
// names end in one of the suffixes (ASCII case ignored), as "*.tmp" does.
struct NtfsModelFilter {
    bool exclude_hidden = false;
    std::vector<std::string> excluded_file_suffixes;
};

// Reason bits of the records the model writes.
constexpr uint32_t NTFS_MODEL_DATA_OVERWRITE = 0x1, NTFS_MODEL_DATA_EXTEND = 0x2,
                   NTFS_MODEL_DATA_TRUNCATION = 0x4, NTFS_MODEL_CREATE = 0x100, NTFS_MODEL_DELETE = 0x200,
                   NTFS_MODEL_RENAME_OLD_NAME = 0x1000, NTFS_MODEL_RENAME_NEW_NAME = 0x2000,
                   NTFS_MODEL_BASIC_INFO_CHANGE = 0x8000, NTFS_MODEL_CLOSE = 0x80000000u;

// First record number the model hands out (the ones below belong to the file system).
constexpr uint64_t NTFS_MODEL_FIRST_RECORD = 64;

class NtfsVolumeModel {
public:
    // capacity: MFT record slots of the image; its MFT covers them all from the start.
    explicit NtfsVolumeModel(uint32_t capacity = 4096);
    ~NtfsVolumeModel();
    NtfsVolumeModel(const NtfsVolumeModel &) = delete;
    NtfsVolumeModel &operator=(const NtfsVolumeModel &) = delete;

    // Before start(): a tree of `folders` folders and `files` files from the seed, without
    // journal records.
    void populate(uint32_t seed, int folders, int files);
    // Writes the image, registers it in this process and activates its journal; false on failure.
    bool start();
    bool started() const { return volume_ != nullptr; }

    // Windows writes an operation's reasons first without CLOSE, then with it (CREATE, then
    // CREATE|CLOSE); off, one record carries them (CREATE|CLOSE).
    bool split_close = false;

    // Operations: each returns the item's FRN (0 when it cannot be done: an unknown item, a
    // folder moved into itself, a name taken). Before start() they only change the model.
    uint64_t create(uint64_t parent, const std::string &name, bool folder, uint64_t size = 0,
                    uint32_t attributes = 0);
    // A folder goes with its contents, deepest items first.
    bool remove(uint64_t frn);
    // Within its folder, or into another one (new_name empty keeps the name).
    bool move(uint64_t frn, uint64_t new_parent, const std::string &new_name = "");
    bool rename(uint64_t frn, const std::string &new_name);
    bool set_size(uint64_t frn, uint64_t size);
    bool set_modified(uint64_t frn, uint64_t modified);
    // The attribute bits besides FILE_ATTRIBUTE_DIRECTORY (kept on folders).
    bool set_attributes(uint64_t frn, uint32_t attributes);

    // Appends the first `count` queued records to the journal (all of them by default); the
    // number appended, which is less only when the journal refuses one.
    size_t flush(size_t count = SIZE_MAX);
    size_t pending_count() const { return pending_.size(); }
    // Drops the queued records: the image keeps the changes, no journal will tell of them (as
    // when the journal was lost meanwhile).
    void discard();
    // Every record appended so far, in order.
    const std::vector<NtfsModelRecord> &appended() const { return appended_; }
    // The journal's next USN (what an index that has read everything records), or -1.
    int64_t journal_next_usn() const;

    // Runs `count` operations of the usual mix from the seed (files and folders created, deleted,
    // renamed and moved within and across folders; files into and out of hidden and ".tmp"
    // names; sizes and dates; a folder deleted with its contents; freed slots reused). Folders
    // turn hidden or visible only while empty, and no folder moves into or out of a hidden one.
    // Each is written to the history.
    void random_operations(uint32_t seed, int count);
    // The operations and flushes so far, one per line, after the seeds used.
    std::string history() const;

    const NtfsModelItem *item(uint64_t frn) const;
    // The item at a path below the root ("a\\b.txt"; "" is the root), or null.
    const NtfsModelItem *find(const std::string &path) const;
    std::string path_of(uint64_t frn) const;  // "a\\b.txt"; the root gives ""
    const std::map<uint64_t, NtfsModelItem> &items() const { return items_; }

    // The registered volume ("\\?\Volume{...}"), its image and journal files.
    const std::string &volume() const;
    const std::string &image() const;
    const std::string &journal() const;
    // The CORVENLAKE_VOLUME_IMAGES table line that gives a child process the same volume.
    std::string table_line() const;
    // The clock of the operations: each one moves it on by a second.
    uint64_t now() const { return now_; }

    // The difference between the db's index of this volume (found by the volume path) and what
    // a rebuild of the model would give under the filter: every folder and file by full path
    // (below `path`, the index's path such as "X:"), the folders' FRNs and child counts, and the
    // properties the db's layout stores (folder sizes included). Empty when they agree.
    std::string difference(struct db *db, const std::string &path, const NtfsModelFilter &filter) const;

private:
    struct Slot {
        uint16_t sequence = 0;  // of the last item that used it
        bool used = false;
    };
    uint64_t _allocate();
    ntfs_bytes _record(const NtfsModelItem &item) const;
    void _write(uint64_t number, const ntfs_bytes &record);
    void _write_item(uint64_t frn);
    void _free(uint64_t frn);
    void _touch(uint64_t folder);
    void _queue(uint32_t reasons, const NtfsModelItem &item);
    bool _name_taken(uint64_t parent, const std::string &name, uint64_t except) const;
    bool _is_below(uint64_t frn, uint64_t folder) const;
    std::vector<uint64_t> _children(uint64_t folder) const;
    void _log(const std::string &line);

    uint32_t capacity_;
    std::map<uint64_t, NtfsModelItem> items_;
    std::vector<Slot> slots_;
    std::vector<NtfsModelRecord> pending_, appended_;
    std::vector<std::string> history_;
    uint64_t now_;
    uint32_t name_counter_ = 0;
    std::unique_ptr<ImageVolume> volume_;
    void *image_handle_ = nullptr;
};

#pragma once
// Writes NTFS file records and small NTFS image files for the volume tests and benches: a boot
// sector with chosen fields, the MFT's own record with the runs a test picks, the root folder as
// record 5, and the test's own records. Corruptions are explicit options.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

using ntfs_bytes = std::vector<uint8_t>;

constexpr uint64_t NTFS_ROOT_FRN = 0x0005000000000005ull;

// One run of a run list: count clusters at lcn, or a sparse run.
struct NtfsRun {
    uint64_t count;
    uint64_t lcn;
    bool sparse = false;
};
// Mapping pairs of a run list, offsets relative to the previous run, ended by a zero byte.
ntfs_bytes ntfs_encode_runs(const std::vector<NtfsRun> &runs);

struct NtfsListEntry {
    uint32_t type;
    uint64_t starting_vcn;
    uint64_t segment;  // FRN of the record that holds this part
    std::u16string name;
};

// A file record built attribute by attribute.
class NtfsRecord {
public:
    // flags: 1 in use, 2 directory. A base reference marks an extension record.
    explicit NtfsRecord(uint32_t size = 1024, uint16_t sequence = 1, uint16_t flags = 1, uint64_t base = 0);

    NtfsRecord &standard_information(uint64_t created, uint64_t modified, uint64_t accessed,
                                     uint32_t attributes);
    NtfsRecord &file_name(uint64_t parent, const std::u16string &name, uint8_t name_space = 1);
    NtfsRecord &file_name_nonresident(uint64_t parent, const std::u16string &name);
    NtfsRecord &data_resident(uint32_t length, const std::u16string &name = u"");
    NtfsRecord &data_nonresident(uint64_t lowest_vcn, uint64_t data_size, const std::vector<NtfsRun> &runs,
                                 const std::u16string &name = u"", uint64_t valid_length = UINT64_MAX);
    NtfsRecord &attribute_list_resident(const std::vector<NtfsListEntry> &entries);
    NtfsRecord &attribute_list_nonresident(uint64_t size, const std::vector<NtfsRun> &runs);
    // Any bytes as one attribute (the type and length fields are the caller's).
    NtfsRecord &raw(const ntfs_bytes &bytes);

    // Ends the attributes and applies the update sequence with `value`; `break_stride` >= 0 leaves
    // that stride's last 16 bits wrong.
    ntfs_bytes finish(uint16_t value = 1, int break_stride = -1) const;

    static ntfs_bytes list_entries(const std::vector<NtfsListEntry> &entries);

private:
    NtfsRecord &attribute_type_fix(uint32_t type);
    NtfsRecord &_resident(uint32_t type, const ntfs_bytes &value, const std::u16string &name);
    NtfsRecord &_nonresident(uint32_t type, uint64_t lowest_vcn, uint64_t highest_vcn, uint64_t data_size,
                             uint64_t valid_length, const ntfs_bytes &pairs, const std::u16string &name);
    uint32_t size_;
    uint16_t sequence_;
    uint16_t flags_;
    uint64_t base_;
    uint16_t next_id_ = 0;
    ntfs_bytes attributes_;
};

struct NtfsImageOptions {
    uint32_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 8;   // 4 KiB clusters
    int8_t clusters_per_record = -10;  // 1 KiB records
    uint64_t mft_lcn = 16;
    uint64_t total_sectors = 0;  // 0: from the image size
    uint64_t serial_number = 0x1234ABCD5678EF90ull;
    char oem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    uint64_t image_bytes = 16 << 20;
    // The MFT's runs; empty: contiguous at mft_lcn, as long as the records need.
    std::vector<NtfsRun> mft_runs;
    // With a count k > 0, record 0 holds the first k runs and the record below (an extension of the
    // MFT's own record) holds the rest.
    uint32_t runs_in_record0 = 0;
    uint64_t mft_extension_record = 15;
    // Number of record slots the MFT's valid data length covers; 0: up to the last record written.
    uint64_t valid_records = 0;
    // Record 0 written as given instead of built.
    ntfs_bytes record0;
};

class NtfsImage {
public:
    explicit NtfsImage(const NtfsImageOptions &options = {});
    uint32_t record_size() const;
    uint64_t cluster_size() const;
    // Record `number` of the MFT; the root (5) exists unless replaced.
    void set(uint64_t number, const ntfs_bytes &record);
    void erase(uint64_t number);
    // The boot sector, record 0 and every record; records beyond the map come from `fill` when set
    // (called for each slot up to valid_records, the buffer already zero).
    bool write(const std::string &path,
               const std::function<void(uint64_t number, uint8_t *record)> &fill = {}) const;
    // The MFT's runs as written (computed when the options leave them empty).
    std::vector<NtfsRun> mft_runs() const;
    uint64_t record_count() const;

    NtfsImageOptions options;

private:
    std::map<uint64_t, ntfs_bytes> records_;
};

// A record with standard information, one Win32 name and a resident $DATA of `size` bytes (folders
// get none): the common case of the tests.
ntfs_bytes ntfs_simple_record(uint64_t parent, const std::u16string &name, uint64_t size, bool folder,
                              uint16_t sequence = 1, uint32_t record_size = 1024);

// An image volume for one test: the image and its journal file in a temp folder, registered under
// a volume path of its own; every image is unregistered at scope end.
class ImageVolume {
public:
    explicit ImageVolume(const NtfsImage &image);
    // A committed or decompressed image file, used in place.
    explicit ImageVolume(const std::string &image_path);
    ~ImageVolume();
    ImageVolume(const ImageVolume &) = delete;
    ImageVolume &operator=(const ImageVolume &) = delete;

    // The volume opened the way the program opens it (read access).
    void *open(bool overlapped = false) const;

    std::string dir_path;
    std::string volume;  // "\\?\Volume{...}"
    std::string image;
    std::string journal;
    // The table line for CORVENLAKE_VOLUME_IMAGES.
    std::string table_line() const;
    bool registered = false;

private:
    void _register();
    std::string temp_;
};

// The committed image `name` ("basic.img"), decompressed once per build beside the test executable
// from its ".bz2"; empty when that fails.
std::string ntfs_fixture_image(const char *name);

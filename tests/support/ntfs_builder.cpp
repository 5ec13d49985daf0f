/*
 * Builds NTFS file records and whole volume images for tests, deliberately broken ones included.
 * Attributes are appended to an NtfsRecord in call order, and finish puts the header and the
 * sector fixups around them. NtfsImage keeps finished records by number; its write adds the boot
 * sector and record 0 and lays the records along the MFT's runs. ImageVolume puts such an image,
 * or an existing file, behind a volume name of its own and registers it, while ntfs_fixture_image
 * unpacks a ready image for reuse.
 */
#include "support/ntfs_builder.h"

#include <windows.h>

#include <bzlib.h>

#include <cstdio>
#include <cstring>

#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"

namespace {

constexpr uint32_t USA_OFFSET = 48;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t align8(uint32_t n)
{
    return (n + 7) & ~7u;
}

// Bytes needed for a signed value.
uint32_t signed_size(int64_t v)
{
    // The top bit of the last byte is the sign, so 127 fits one byte but 128 needs two (80 00);
    // -128 fits one again.
    for (uint32_t n = 1; n < 8; n++) {
        int64_t low = -((int64_t)1 << (8 * n - 1)), high = ((int64_t)1 << (8 * n - 1)) - 1;
        if (v >= low && v <= high) return n;
    }
    return 8;
}
uint32_t unsigned_size(uint64_t v)
{
    uint32_t n = 1;
    while (n < 8 && (v >> (8 * n))) n++;
    return n;
}

}

// Writes each run as a header byte, the cluster count and the distance from the last run's start,
// low bytes first. The header has the count's size in its low half and the offset's size in its
// high half. Runs of 8 clusters at 100 and 4 at 90 give 11 08 64, then 11 04 F6 for -10, then the
// closing 00.
ntfs_bytes ntfs_encode_runs(const std::vector<NtfsRun> &runs)
{
    ntfs_bytes out;
    int64_t previous = 0;
    for (const NtfsRun &r : runs) {
        uint32_t count_size = unsigned_size(r.count);
        int64_t offset = r.sparse ? 0 : (int64_t)r.lcn - previous;
        uint32_t offset_size = r.sparse ? 0 : signed_size(offset);
        out.push_back((uint8_t)(count_size | offset_size << 4));
        for (uint32_t i = 0; i < count_size; i++) out.push_back((uint8_t)(r.count >> (8 * i)));
        for (uint32_t i = 0; i < offset_size; i++) out.push_back((uint8_t)((uint64_t)offset >> (8 * i)));
        // A sparse run has no offset bytes and leaves the base alone, so the next real run counts
        // from the last real one.
        if (!r.sparse) previous = (int64_t)r.lcn;
    }
    out.push_back(0);
    return out;
}

NtfsRecord::NtfsRecord(uint32_t size, uint16_t sequence, uint16_t flags, uint64_t base)
    : size_(size), sequence_(sequence), flags_(flags), base_(base)
{
}

// Appends an attribute whose value lies in the record: a 24-byte header, the name, then the value,
// with value and end on 8-byte bounds. A 3-character name and a 5-byte value put the value at 32
// and make the length 40.
NtfsRecord &NtfsRecord::_resident(uint32_t type, const ntfs_bytes &value, const std::u16string &name)
{
    uint32_t name_offset = 24;
    uint32_t value_offset = align8(name_offset + 2 * (uint32_t)name.size());
    uint32_t length = align8(value_offset + (uint32_t)value.size());
    ntfs_bytes a(length, 0);
    put32(&a[0], type);
    put32(&a[4], length);
    a[8] = 0;
    a[9] = (uint8_t)name.size();
    put16(&a[10], (uint16_t)name_offset);
    put16(&a[14], next_id_++);
    put32(&a[16], (uint32_t)value.size());
    put16(&a[20], (uint16_t)value_offset);
    std::memcpy(&a[name_offset], name.data(), 2 * name.size());
    if (!value.empty()) std::memcpy(&a[value_offset], value.data(), value.size());
    attributes_.insert(attributes_.end(), a.begin(), a.end());
    return *this;
}

NtfsRecord &NtfsRecord::_nonresident(uint32_t type, uint64_t lowest_vcn, uint64_t highest_vcn,
                                     uint64_t data_size, uint64_t valid_length, const ntfs_bytes &pairs,
                                     const std::u16string &name)
{
    uint32_t name_offset = 64;
    uint32_t pairs_offset = align8(name_offset + 2 * (uint32_t)name.size());
    uint32_t length = align8(pairs_offset + (uint32_t)pairs.size());
    // With no name and no pairs the length would be 64, and the pairs offset would point at the
    // attribute's end.
    if (length < 72) length = 72;
    ntfs_bytes a(length, 0);
    put32(&a[0], type);
    put32(&a[4], length);
    a[8] = 1;
    a[9] = (uint8_t)name.size();
    put16(&a[10], (uint16_t)name_offset);
    put16(&a[14], next_id_++);
    put64(&a[16], lowest_vcn);
    put64(&a[24], highest_vcn);
    put16(&a[32], (uint16_t)pairs_offset);
    put64(&a[40], data_size);
    put64(&a[48], data_size);
    put64(&a[56], valid_length);
    std::memcpy(&a[name_offset], name.data(), 2 * name.size());
    std::memcpy(&a[pairs_offset], pairs.data(), pairs.size());
    attributes_.insert(attributes_.end(), a.begin(), a.end());
    return *this;
}

NtfsRecord &NtfsRecord::standard_information(uint64_t created, uint64_t modified, uint64_t accessed,
                                             uint32_t attributes)
{
    ntfs_bytes v(72, 0);
    put64(&v[0], created);
    put64(&v[8], modified);
    // The modified time also serves as the record change time, the third of the four.
    put64(&v[16], modified);
    put64(&v[24], accessed);
    put32(&v[32], attributes);
    return _resident(0x10, v, u"");
}

namespace {

// Of the 64 bytes before the name length only the parent is filled; the times and sizes stay zero.
// The length is one byte, so a name holds at most 255 UTF-16 units.
ntfs_bytes file_name_value(uint64_t parent, const std::u16string &name, uint8_t name_space)
{
    ntfs_bytes v(66 + 2 * name.size(), 0);
    put64(&v[0], parent);
    v[64] = (uint8_t)name.size();
    v[65] = name_space;
    std::memcpy(&v[66], name.data(), 2 * name.size());
    return v;
}

}

NtfsRecord &NtfsRecord::file_name(uint64_t parent, const std::u16string &name, uint8_t name_space)
{
    return _resident(0x30, file_name_value(parent, name, name_space), u"");
}

// Only the length of the value is used: the attribute points at one cluster, 100, and nothing here
// writes the name there.
NtfsRecord &NtfsRecord::file_name_nonresident(uint64_t parent, const std::u16string &name)
{
    ntfs_bytes v = file_name_value(parent, name, 1);
    return _nonresident(0x30, 0, 0, v.size(), v.size(), ntfs_encode_runs({{1, 100}}), u"");
}

NtfsRecord &NtfsRecord::data_resident(uint32_t length, const std::u16string &name)
{
    return _resident(0x80, ntfs_bytes(length, 0x5A), name);
}

// The highest VCN follows from the runs: 8 and 4 clusters from VCN 10 end at 21. Without runs at
// VCN 0 it wraps to all ones. A valid length of UINT64_MAX stands for data_size.
NtfsRecord &NtfsRecord::data_nonresident(uint64_t lowest_vcn, uint64_t data_size,
                                         const std::vector<NtfsRun> &runs, const std::u16string &name,
                                         uint64_t valid_length)
{
    uint64_t clusters = 0;
    for (const NtfsRun &r : runs) clusters += r.count;
    return _nonresident(0x80, lowest_vcn, lowest_vcn + clusters - 1, data_size,
                        valid_length == UINT64_MAX ? data_size : valid_length, ntfs_encode_runs(runs), name);
}

ntfs_bytes NtfsRecord::list_entries(const std::vector<NtfsListEntry> &entries)
{
    ntfs_bytes out;
    for (const NtfsListEntry &entry : entries) {
        // 26 fixed bytes and the name, rounded up to 8: 32 without a name, 40 with four
        // characters.
        uint32_t length = align8(26 + 2 * (uint32_t)entry.name.size());
        ntfs_bytes e(length, 0);
        put32(&e[0], entry.type);
        put16(&e[4], (uint16_t)length);
        e[6] = (uint8_t)entry.name.size();
        e[7] = 26;
        put64(&e[8], entry.starting_vcn);
        // The segment has the record number in the low 48 bits and its sequence number above, so 1
        // << 48 is record 0 with sequence 1.
        put64(&e[16], entry.segment);
        std::memcpy(&e[26], entry.name.data(), 2 * entry.name.size());
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

NtfsRecord &NtfsRecord::attribute_list_resident(const std::vector<NtfsListEntry> &entries)
{
    return _resident(0x20, list_entries(entries), u"");
}

NtfsRecord &NtfsRecord::attribute_list_nonresident(uint64_t size, const std::vector<NtfsRun> &runs)
{
    return data_nonresident(0, size, runs).attribute_type_fix(0x20);
}

NtfsRecord &NtfsRecord::attribute_type_fix(uint32_t type)
{
    // The last attribute written gets another type (the layouts of $DATA and a list agree).
    uint32_t at = 0, last = 0;
    // Steps from attribute to attribute by the length at offset 4. There must be at least one, and
    // each length, raw bytes included, must be nonzero and lead to the next attribute.
    while (at < attributes_.size()) {
        last = at;
        uint32_t length = (uint32_t)attributes_[at + 4] | (uint32_t)attributes_[at + 5] << 8 |
                          (uint32_t)attributes_[at + 6] << 16 | (uint32_t)attributes_[at + 7] << 24;
        at += length;
    }
    put32(&attributes_[last], type);
    return *this;
}

NtfsRecord &NtfsRecord::raw(const ntfs_bytes &bytes)
{
    attributes_.insert(attributes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Lays out header, update sequence array, attributes and end marker. A 1024-byte record has 3
// array entries, the check value and two saved words, so attributes start at 56 and have 960
// bytes; what exceeds the room is cut off. The object itself is unchanged, so it can be finished
// again with other arguments.
ntfs_bytes NtfsRecord::finish(uint16_t value, int break_stride) const
{
    ntfs_bytes r(size_, 0);
    uint32_t count = size_ / 512 + 1;
    uint32_t first = align8(USA_OFFSET + 2 * count);
    std::memcpy(&r[0], "FILE", 4);
    put16(&r[4], USA_OFFSET);
    put16(&r[6], (uint16_t)count);
    put16(&r[16], sequence_);
    put16(&r[18], 1);
    put16(&r[20], (uint16_t)first);
    put16(&r[22], flags_);
    put64(&r[32], base_);
    put16(&r[40], next_id_);
    size_t room = size_ - first - 8;
    size_t n = attributes_.size() < room ? attributes_.size() : room;
    std::memcpy(&r[first], attributes_.data(), n);
    put32(&r[first + n], 0xFFFFFFFF);
    put32(&r[24], (uint32_t)(first + n + 8));
    put32(&r[28], size_);
    put16(&r[USA_OFFSET], value);
    // Must come last: the final two bytes of each 512-byte sector, which may be attribute data,
    // move to the array and the check value takes their place. The sector numbered break_stride,
    // counted from 0, gets value + 1 instead, so its check fails.
    for (uint32_t i = 0; i + 1 < count; i++) {
        uint8_t *last = &r[(i + 1) * 512 - 2];
        r[USA_OFFSET + 2 * (i + 1)] = last[0];
        r[USA_OFFSET + 2 * (i + 1) + 1] = last[1];
        put16(last, (int)i == break_stride ? (uint16_t)(value + 1) : value);
    }
    return r;
}

// A file's size is real content inside the record, so it has to fit: with 1024-byte records and a
// five-character name up to 736 bytes do. Beyond that finish cuts the data.
ntfs_bytes ntfs_simple_record(uint64_t parent, const std::u16string &name, uint64_t size, bool folder,
                              uint16_t sequence, uint32_t record_size)
{
    NtfsRecord r(record_size, sequence, folder ? 3 : 1);
    r.standard_information(0x01D0000000000001ull, 0x01D0000000000002ull, 0x01D0000000000003ull,
                           folder ? 0x10 : 0x20);
    r.file_name(parent, name);
    if (!folder) r.data_resident((uint32_t)size);
    return r.finish();
}

// ---------------------------------------------------------------------------------------------

NtfsImage::NtfsImage(const NtfsImageOptions &o) : options(o)
{
    NtfsRecord root(record_size(), 5, 3);
    root.standard_information(1, 2, 3, 0x16).file_name(NTFS_ROOT_FRN, u".");
    records_[5] = root.finish();
}

uint32_t NtfsImage::record_size() const
{
    int c = options.clusters_per_record;
    if (c > 0) return (uint32_t)(c * cluster_size());
    // A negative count is a power of two in bytes: -10 gives 1024. From -31 down 1024 is used,
    // which keeps the shift in range.
    return -c < 31 ? 1u << -c : 1024;
}

uint64_t NtfsImage::cluster_size() const
{
    // Boot sectors with broken fields still get an image.
    uint64_t size = (uint64_t)options.bytes_per_sector * options.sectors_per_cluster;
    return size ? size : 4096;
}

// A record 0 set here does not reach the image, as write makes its own or takes options.record0.
void NtfsImage::set(uint64_t number, const ntfs_bytes &record)
{
    records_[number] = record;
}

void NtfsImage::erase(uint64_t number)
{
    records_.erase(number);
}

uint64_t NtfsImage::record_count() const
{
    if (options.valid_records) return options.valid_records;
    uint64_t last = records_.empty() ? 0 : records_.rbegin()->first;
    // The extension record is made only during write, so it has to be counted here for the MFT to
    // be long enough.
    if (options.mft_extension_record > last && options.runs_in_record0) last = options.mft_extension_record;
    return last + 1;
}

std::vector<NtfsRun> NtfsImage::mft_runs() const
{
    if (!options.mft_runs.empty()) return options.mft_runs;
    uint64_t bytes = record_count() * record_size();
    // Rounded up: 41 records of 1024 bytes need 11 clusters of 4096.
    uint64_t clusters = (bytes + cluster_size() - 1) / cluster_size();
    return {{clusters, options.mft_lcn}};
}

// Creates or overwrites the image and returns false if a step fails; a partly written file then
// stays. fill is called in ascending order for slots below record_count that have no record, with
// a zeroed buffer of record_size bytes.
bool NtfsImage::write(const std::string &path, const std::function<void(uint64_t, uint8_t *)> &fill) const
{
    std::wstring wide(path.begin(), path.end());
    int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    wide.resize(n);
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    auto write_at = [&](uint64_t offset, const void *data, size_t count) {
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)offset;
        DWORD written = 0;
        return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
               WriteFile(h, data, (DWORD)count, &written, nullptr) && written == count;
    };
    bool ok = true;
    // The file gets its full length first, so pieces skipped below read as zeros.
    LARGE_INTEGER size;
    size.QuadPart = (LONGLONG)options.image_bytes;
    ok &= SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);

    uint8_t boot[512] = {};
    boot[0] = 0xEB;
    boot[1] = 0x52;
    boot[2] = 0x90;
    std::memcpy(boot + 3, options.oem, 8);
    put16(boot + 11, (uint16_t)options.bytes_per_sector);
    boot[13] = options.sectors_per_cluster;
    // One sector less than the image has, since NTFS leaves the last for the boot sector's copy: 1
    // MiB of 512-byte sectors gives 2047.
    uint64_t sectors =
        options.total_sectors
            ? options.total_sectors
            : options.image_bytes / (options.bytes_per_sector ? options.bytes_per_sector : 512) - 1;
    put64(boot + 40, sectors);
    put64(boot + 48, options.mft_lcn);
    put64(boot + 56, 2);
    boot[64] = (uint8_t)options.clusters_per_record;
    boot[68] = 1;
    put64(boot + 72, options.serial_number);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    ok &= write_at(0, boot, sizeof boot);

    uint32_t rs = record_size();
    uint64_t cs = cluster_size();
    uint64_t count = record_count();
    std::vector<NtfsRun> runs = mft_runs();
    std::map<uint64_t, ntfs_bytes> records = records_;
    if (!options.record0.empty()) {
        records[0] = options.record0;
    } else {
        uint64_t valid = count * rs;
        NtfsRecord r0(rs, 1, 1);
        r0.standard_information(1, 2, 3, 6).file_name(NTFS_ROOT_FRN, u"$MFT");
        uint64_t clusters = 0;
        for (const NtfsRun &r : runs) clusters += r.count;
        // Splits the MFT's runs over two records. With runs of 8 and 4 clusters and one run in
        // record 0, the head covers VCN 0 to 7 and the extension record starts at VCN 8; the
        // attribute list tells a reader where each part is.
        if (options.runs_in_record0 && options.runs_in_record0 < runs.size()) {
            std::vector<NtfsRun> head(runs.begin(), runs.begin() + options.runs_in_record0);
            std::vector<NtfsRun> tail(runs.begin() + options.runs_in_record0, runs.end());
            uint64_t head_clusters = 0;
            for (const NtfsRun &r : head) head_clusters += r.count;
            r0.attribute_list_resident(
                {{0x10, 0, 1ull << 48, u""},
                 {0x80, 0, 1ull << 48, u""},
                 {0x80, head_clusters, options.mft_extension_record | 1ull << 48, u""}});
            r0.data_nonresident(0, clusters * cs, head, u"", valid);
            // Continued in an extension record of the MFT's own record.
            NtfsRecord x(rs, 1, 1, 1ull << 48);
            x.data_nonresident(head_clusters, clusters * cs, tail, u"", valid);
            records[options.mft_extension_record] = x.finish();
        } else {
            r0.data_nonresident(0, clusters * cs, runs, u"", valid);
        }
        records[0] = r0.finish();
    }

    // Record slots in MFT order, written run by run in large pieces.
    uint64_t slot = 0;
    std::vector<uint8_t> buffer;
    for (const NtfsRun &run : runs) {
        uint64_t run_bytes = run.count * cs;
        for (uint64_t done = 0; done < run_bytes && ok;) {
            uint64_t piece = run_bytes - done < (4u << 20) ? run_bytes - done : (4u << 20);
            if (run.sparse) {
                // A sparse run still uses up record numbers, though its slots are not written.
                done += piece;
                slot += piece / rs;
                continue;
            }
            buffer.assign(piece, 0);
            bool any = false;
            for (uint64_t at = 0; at + rs <= piece; at += rs, slot++) {
                auto found = records.find(slot);
                if (found != records.end()) {
                    std::memcpy(&buffer[at], found->second.data(),
                                found->second.size() < rs ? found->second.size() : rs);
                    any = true;
                } else if (fill && slot < count) {
                    fill(slot, &buffer[at]);
                    any = true;
                }
            }
            if (any) ok &= write_at(run.lcn * cs + done, buffer.data(), piece);
            done += piece;
        }
    }
    CloseHandle(h);
    return ok;
}

// ---------------------------------------------------------------------------------------------

namespace {

int image_volume_counter;

}

ImageVolume::ImageVolume(const NtfsImage &source)
{
    temp_ = dir_path = make_new_temp_folder(L"ntfs-image-");
    image = dir_path + "\\volume.img";
    journal = dir_path + "\\journal.bin";
    registered = source.write(image);
    _register();
}

// Only the journal is placed in the temporary folder; the given image is used where it is.
ImageVolume::ImageVolume(const std::string &image_path)
{
    temp_ = dir_path = make_new_temp_folder(L"ntfs-image-");
    image = image_path;
    journal = dir_path + "\\journal.bin";
    registered = true;
    _register();
}

void ImageVolume::_register()
{
    // The full GUID layout, as the service accepts nothing else: process id and counter in the
    // last group keep parallel tests apart.
    char guid[64];
    snprintf(guid, sizeof guid, "\\\\?\\Volume{00000000-1111-2222-3333-%08lx%04x}",
             (unsigned long)GetCurrentProcessId(), (unsigned)(++image_volume_counter & 0xFFFF));
    volume = guid;
    if (registered) registered = os_volume_image_register(volume.c_str(), image.c_str(), journal.c_str());
}

ImageVolume::~ImageVolume()
{
    // Unregistered first, so that no registration outlives the files it names.
    os_volume_image_unregister_all();
    delete_tree(temp_);
}

void *ImageVolume::open(bool overlapped) const
{
    return os_volume_open(volume.c_str(), GENERIC_READ, overlapped ? 1 : 0);
}

std::string ImageVolume::table_line() const
{
    return volume + "\t" + image + "\t" + journal + "\n";
}

// Parallel test processes race: each writes a name of its own and renames it without replacing; a
// loser deletes its copy and uses the winner's.
std::string ntfs_fixture_image(const char *name)
{
    std::string path = exe_folder() + "\\" + name;
    // The final name appears only by the rename of a complete file, so an existing one can be used
    // at once.
    if (file_exists(path)) return path;
    std::string packed;
    if (!read_file(path + ".bz2", &packed)) return "";
    std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    HANDLE out = CreateFileW(to_wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return "";
    bz_stream s = {};
    BZ2_bzDecompressInit(&s, 0, 0);
    s.next_in = packed.data();
    s.avail_in = (unsigned)packed.size();
    std::vector<char> buffer(1 << 20);
    int status = BZ_OK;
    bool ok = true;
    while (status == BZ_OK) {
        s.next_out = buffer.data();
        s.avail_out = (unsigned)buffer.size();
        status = BZ2_bzDecompress(&s);
        DWORD n = (DWORD)(buffer.size() - s.avail_out), written = 0;
        if (n) ok &= WriteFile(out, buffer.data(), n, &written, nullptr) && written == n;
    }
    BZ2_bzDecompressEnd(&s);
    // Opened without sharing, the file has to be closed before it can be deleted or renamed.
    CloseHandle(out);
    if (status != BZ_STREAM_END || !ok) {
        DeleteFileW(to_wide(temp).c_str());
        return "";
    }
    if (!MoveFileExW(to_wide(temp).c_str(), to_wide(path).c_str(), 0)) DeleteFileW(to_wide(temp).c_str());
    return path;
}

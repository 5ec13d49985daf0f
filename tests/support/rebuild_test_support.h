#pragma once
// What the rebuild tests of this folder share: the settings a rebuild reads, set for a test and
// put back afterwards; a rebuild run to its end; folder trees made and walked; two dbs compared
// array by array.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

struct db;

constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;
constexpr uint32_t ALL_FLAGS = 0x7F3F;

// Every setting a rebuild reads, emptied or set for a test and put back afterwards.
class RebuildSettings {
public:
    RebuildSettings()
    {
        config_folder_list_copy(&folders_head_, &folders_tail_, config_folder_head);
        config_file_list_copy(&lists_head_, &lists_tail_, config_file_list_head);
        config_exclude_folder_list_copy(&excludes_head_, &excludes_tail_, config_exclude_folder_head);
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        config_file_list_free(&config_file_list_head, &config_file_list_tail);
        config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
        for (size_t i = 0; i < std::size(bytes_); i++) saved_bytes_[i] = *bytes_[i];
        saved_include_only_ = include_only_files;
        saved_exclude_files_ = exclude_files;
        include_only_files = empty_.data();
        exclude_files = empty_.data();
        exclude_hidden_files_and_folders = 0;
        exclude_system_files_and_folders = 0;
        exclude_list_enabled = 1;
        layout(0x2505);
        // Configured volumes whose GUID paths the system does not list stay in the volume lists.
        auto_remove_offline_ntfs_volumes = 0;
        auto_remove_offline_refs_volumes = 0;
        index_recent_changes = 0;
        config_ntfs_volume_head = config_ntfs_volume_tail = nullptr;
        config_refs_volume_head = config_refs_volume_tail = nullptr;
    }
    ~RebuildSettings()
    {
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        config_file_list_free(&config_file_list_head, &config_file_list_tail);
        config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
        config_folder_list_copy(&config_folder_head, &config_folder_tail, folders_head_);
        config_file_list_copy(&config_file_list_head, &config_file_list_tail, lists_head_);
        config_exclude_folder_list_copy(&config_exclude_folder_head, &config_exclude_folder_tail,
                                        excludes_head_);
        config_folder_list_free(&folders_head_, &folders_tail_);
        config_file_list_free(&lists_head_, &lists_tail_);
        config_exclude_folder_list_free(&excludes_head_, &excludes_tail_);
        for (size_t i = 0; i < std::size(bytes_); i++) *bytes_[i] = saved_bytes_[i];
        include_only_files = saved_include_only_;
        exclude_files = saved_exclude_files_;
        config_ntfs_volume_list_free();
        config_refs_volume_list_free();
        config_ntfs_volume_head = saved_volumes_[0];
        config_ntfs_volume_tail = saved_volumes_[1];
        config_refs_volume_head = saved_volumes_[2];
        config_refs_volume_tail = saved_volumes_[3];
    }
    RebuildSettings(const RebuildSettings &) = delete;
    RebuildSettings &operator=(const RebuildSettings &) = delete;

    // The index keys that give these layout flags.
    void layout(uint32_t flags) { layout_keys_set(flags); }
    void folder(const std::string &path, int monitor = 0, int update_type = 0, int interval = 0)
    {
        config_folder_add(&config_folder_head, &config_folder_tail, path.c_str(), monitor, 0x10000, 0,
                          update_type, 0, 0, interval, 0);
    }
    void file_list(const std::string &path, int monitor = 0)
    {
        config_file_list_add(&config_file_list_head, &config_file_list_tail, path.c_str(), monitor);
    }
    void exclude_folder(const char *pattern)
    {
        config_exclude_folder_add(&config_exclude_folder_head, &config_exclude_folder_tail, pattern);
    }
    void include_only(const char *text)
    {
        include_only_text_ = text;
        include_only_files = include_only_text_.data();
    }
    void exclude_files_text(const char *text)
    {
        exclude_files_text_ = text;
        exclude_files = exclude_files_text_.data();
    }
    // A configured volume (include 1, load recent changes 0).
    void ntfs_volume(const std::string &guid, const char *path, const char *root = "",
                     const char *include_only = "", int monitor = 0)
    {
        config_ntfs_volume_set(guid.c_str(), path, root, 1, 0, include_only, monitor);
    }
    void refs_volume(const std::string &guid, const char *path, const char *root = "",
                     const char *include_only = "", int monitor = 0)
    {
        config_refs_volume_set(guid.c_str(), path, root, 1, 0, include_only, monitor);
    }

private:
    config_folder *folders_head_ = nullptr, *folders_tail_ = nullptr;
    config_file_list *lists_head_ = nullptr, *lists_tail_ = nullptr;
    config_exclude_folder *excludes_head_ = nullptr, *excludes_tail_ = nullptr;
    config_volume *saved_volumes_[4] = {config_ntfs_volume_head, config_ntfs_volume_tail,
                                        config_refs_volume_head, config_refs_volume_tail};
    int8_t *const bytes_[23] = {&index_size,
                                &index_date_created,
                                &index_date_modified,
                                &index_date_accessed,
                                &index_attributes,
                                &index_folder_size,
                                &fast_size_sort,
                                &fast_date_created_sort,
                                &fast_date_modified_sort,
                                &fast_date_accessed_sort,
                                &fast_attributes_sort,
                                &fast_path_sort,
                                &fast_extension_sort,
                                &exclude_hidden_files_and_folders,
                                &exclude_system_files_and_folders,
                                &exclude_list_enabled,
                                &file_list_relative_paths,
                                &auto_remove_offline_ntfs_volumes,
                                &auto_remove_offline_refs_volumes,
                                &auto_include_fixed_volumes,
                                &auto_include_fixed_refs_volumes,
                                &index_recent_changes,
                                &monitor_pause};
    int8_t saved_bytes_[23] = {};
    char *saved_include_only_ = nullptr, *saved_exclude_files_ = nullptr;
    std::string empty_, include_only_text_, exclude_files_text_;
};

// Runs a rebuild to its end on the test thread as UI thread; the db is then loaded and idle.
void rebuild(struct db *db, int all = 0);
struct db *rebuilt_db();
std::vector<std::string> paths_of(struct db *db, bool folders);
bool has(const std::vector<std::string> &paths, const std::string &path);
void make_folder(const std::string &path);
// A file with known times. The access time lies ahead, so that reading the tree never moves it.
void make_file(const std::string &path, const std::string &bytes, uint64_t modified);
// Under top, the folders "dirdot." and "dirsp " with one file each, made through the long-path
// form that alone names them; returns the two files' paths.
std::vector<std::string> make_dot_and_blank_folders(const std::string &top);
// Known times on a folder, once its contents exist (adding to a folder changes its times).
void set_folder_times(const std::string &path, uint64_t modified);
// The items of a folder tree as a rebuild reads them: the top's own information and a walk of
// every entry.
void walk(const std::string &top, int32_t index, std::vector<fixture_item> *items);
// Two dbs hold the same records in the same order in every array: full path, index id, property
// bytes (folder sizes included), and a volume folder's FRN or file id and child count.
void expect_same_arrays(struct db *a, struct db *b);

// The test thread as UI thread, the interim record emptied, and the settings of a rebuild.
class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        take_interim_log();
    }
    RebuildSettings settings_;
};

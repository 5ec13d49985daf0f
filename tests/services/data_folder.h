// Points the executable's folder and the application-data folders at temp folders for a scope,
// with `app_data` on or off, so the lists' files land in a folder of the test and nowhere else.
#pragma once

#include <string>

#include "base/paths_internal.h"
#include "os/os_file_internal.h"
#include "os/os_settings.h"
#include "support/harness.h"

class DataFolder {
public:
    explicit DataFolder(bool use_app_data = false) : saved_app_data_(app_data)
    {
        exe_ = exe_dir_.path();
        appdata_ = appdata_dir_.path() + "\\Corvenlake";
        _paths_override_folders(exe_.c_str(), appdata_.c_str(), appdata_.c_str());
        app_data = use_app_data ? 1 : 0;
    }
    ~DataFolder()
    {
        _os_write_fail_hook = nullptr;
        app_data = saved_app_data_;
        _paths_override_folders(nullptr, nullptr, nullptr);
    }
    DataFolder(const DataFolder &) = delete;
    DataFolder &operator=(const DataFolder &) = delete;

    // Where the program keeps its data files now.
    std::string file(const std::string &name) const { return (app_data ? appdata_ : exe_) + "\\" + name; }
    const std::string &exe() const { return exe_; }
    // A scratch file outside both folders.
    std::string scratch(const std::string &name) const { return scratch_dir_.file(name); }

private:
    TempDir exe_dir_;
    TempDir appdata_dir_;
    TempDir scratch_dir_;
    std::string exe_;
    std::string appdata_;
    int8_t saved_app_data_;
};

// Fails every write of the running test after its file was created.
inline int fail_every_write(HANDLE)
{
    return 1;
}

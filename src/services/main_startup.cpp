/*
 * Holds the process-wide command line pointer and two icon handles: loading fills the handles, the
 * getters lend them out, and freeing destroys and nulls them, so a later load starts afresh.
 */
#include "services/main_startup.h"

#include "services/cmdline.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"

cmdline_options *main_startup_options = nullptr;

namespace {

HICON _main_small_icon = nullptr;
HICON _main_large_icon = nullptr;

}  // namespace

void main_load_icons()
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, "Corvenlake", ".ico");
    wchar_buf wpath;
    wchar_buf_init(&wpath);
    wchar_buf_copy_utf8_path(&wpath, path.buf);
    // Row 0 is small and row 1 large, the same order as the handles below.
    const int sizes[2][2] = {{GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)},
                             {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}};
    HICON *icons[2] = {&_main_small_icon, &_main_large_icon};
    for (int i = 0; i < 2; i++) {
        // A handle already held is kept, not leaked; one that failed to load is tried again on the
        // next call.
        if (*icons[i]) continue;
        *icons[i] =
            (HICON)LoadImageW(nullptr, wpath.buf, IMAGE_ICON, sizes[i][0], sizes[i][1], LR_LOADFROMFILE);
        // Without a loadable icon file, the icon resource 101 of os_instance is used.
        if (!*icons[i]) {
            *icons[i] = (HICON)LoadImageW(os_instance, MAKEINTRESOURCEW(101), IMAGE_ICON, sizes[i][0],
                                          sizes[i][1], 0);
        }
    }
    wchar_buf_kill(&wpath);
    utf8_buf_kill(&path);
}

// Null until a load succeeds; callers must not destroy the handle.
HICON main_get_small_icon()
{
    return _main_small_icon;
}

HICON main_get_large_icon()
{
    return _main_large_icon;
}

void main_free_icons()
{
    if (_main_small_icon) {
        DestroyIcon(_main_small_icon);
        _main_small_icon = nullptr;
    }
    if (_main_large_icon) {
        DestroyIcon(_main_large_icon);
        _main_large_icon = nullptr;
    }
}

#include "dialogs/dialog_file.h"

#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/list_organizer.h"
#include "os/os_file.h"
#include "os/os_window.h"

int dialog_export_file(HWND owner, const char *path, int (*write)(const char *path, const void *context),
                       const void *context)
{
    utf8_buf tmp_path;
    utf8_buf_init(&tmp_path);
    utf8_buf_copy_utf8(&tmp_path, path);
    utf8_buf_cat_utf8(&tmp_path, ".tmp");
    // Writing in place would leave a damaged file where the user's earlier export was when the
    // disk fills up half way.
    int ok = write(tmp_path.buf, context) && os_file_move(tmp_path.buf, path, 1, 0);
    if (!ok) {
        os_file_delete(tmp_path.buf);
        os_message_box(owner, MB_ICONERROR | MB_OK, ui_text(0), ui_text(LIST_DIALOG_TEXT_EXPORT_FAILED),
                       path);
    }
    utf8_buf_kill(&tmp_path);
    return ok;
}

/*
 * Runs the caller's writer on a temporary path and then moves the result into place; the && skips
 * the move when the writer fails, so the chosen file stays as it was.
 */
#include "dialogs/dialog_file.h"

#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"
#include "os/os_window.h"

int dialog_export_file(HWND owner, const char *path, dialog_file_writer writer, void *context)
{
    utf8_buf temporary;
    utf8_buf_init(&temporary);
    utf8_buf_copy_utf8(&temporary, path);
    utf8_buf_cat_utf8(&temporary, ".tmp");
    int ok = writer(temporary.buf, context) && os_file_move(temporary.buf, path, 1, 0);
    if (!ok) {
        os_file_delete(temporary.buf);
        os_message_box(owner, MB_ICONERROR, ui_text(0), ui_text(DIALOG_FILE_TEXT_EXPORT_FAILED), path);
    }
    utf8_buf_kill(&temporary);
    return ok;
}

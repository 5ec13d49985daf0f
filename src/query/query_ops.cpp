/*
 * Resets a result record to defaults, so fields left unfilled read as missing.
 */
#include "query/query_ops.h"

#include "os/os_shell.h"

void result_file_info_init(result_file_info *info)
{
    file_info_init(&info->fd);
    info->icon_index = os_file_icon_index;
    info->thumbnail = nullptr;
    info->type_name = nullptr;
}

#include "query/query_ops.h"

#include "os/os_shell.h"

void result_file_info_init(result_file_info *info)
{
    info->size = UINT64_MAX;
    info->date_modified = UINT64_MAX;
    info->date_created = UINT64_MAX;
    info->date_accessed = UINT64_MAX;
    info->attributes = 0;
    info->icon_index = os_file_icon_index;
    info->thumbnail = nullptr;
    info->type_name = nullptr;
}

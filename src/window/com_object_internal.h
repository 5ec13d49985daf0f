#pragma once
// The COM objects' parts that tests reach without a window.
#include "window/com_object.h"

// An empty data object (count 1, no entries); null when memory runs out.
IDataObject *_data_object_create();
// The number of entries a data object holds.
uint32_t _data_object_entry_count(IDataObject *data);
// The current reference count of one of the program's objects.
int32_t _com_object_count(void *object);
// A wrapper over given formats: the two globals are stored in the data object (CF_HDROP first,
// then the IDList array under its format id) and owned by it from then on, also on failure.
// E_OUTOFMEMORY when the desktop folder or memory cannot be had.
HRESULT _shell_folder_wrapper_create_from(HGLOBAL hdrop, HGLOBAL idlist, UINT idlist_format,
                                          IShellFolder **out);

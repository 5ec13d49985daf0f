#pragma once
// The class ids the test preview handler serves and the ways it can be told to misbehave, shared
// by the handler and the tests that register it.
#include <windows.h>

#include <cstdint>

enum : unsigned {
    HANDLER_NO_STREAM = 0x1,  // no IInitializeWithStream
    HANDLER_NO_FILE = 0x2,    // no IInitializeWithFile
    HANDLER_NO_ITEM = 0x4,    // no IInitializeWithItem
    HANDLER_SETWINDOW_FAILS = 0x8,
    HANDLER_DOPREVIEW_FAILS = 0x10,
    HANDLER_NO_VISUALS = 0x20,      // no IPreviewHandlerVisuals
    HANDLER_SETFOCUS_STAYS = 0x40,  // SetFocus succeeds and leaves the focus where it is
    HANDLER_SETFOCUS_FAILS = 0x80,
    HANDLER_UNLOAD_FAILS = 0x100,
    HANDLER_TWO_CHILDREN = 0x200,  // DoPreview makes two children, the first a tab stop
};

// The class id for a test process and a behaviour mask: a fixed prefix, the process id in bytes
// 2-5 of Data4 and the mask in the last two.
inline CLSID handler_class_id(uint32_t process, unsigned mask)
{
    CLSID id = {0x5e0c1a57, 0x7e57, 0x4c1d, {0x9a, 0x31, 0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < 4; i++) id.Data4[2 + i] = (uint8_t)(process >> (8 * (3 - i)));
    id.Data4[6] = (uint8_t)(mask >> 8);
    id.Data4[7] = (uint8_t)mask;
    return id;
}

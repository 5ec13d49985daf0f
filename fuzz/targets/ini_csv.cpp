#include <cstddef>
#include <cstdint>
#include "base/ini_section.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ini_section *s = ini_section_parse_counted((const char *)data, size, "corvenlake");
    if (s) ini_section_free(s);
    return 0;
}

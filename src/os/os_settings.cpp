#include "os/os_settings.h"

uint8_t reuse_threads = 1;

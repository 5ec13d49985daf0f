// The start-up banner of the debug log.
#pragma once

// Program, version, Windows version, processors, elevation, data location, service state and the
// command line, one message each.
void debug_print_banner();

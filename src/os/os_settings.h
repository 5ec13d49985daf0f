#pragma once
// Settings that the runtime itself reads. They are plain globals so that src/base and
// src/os can read them without reaching up into the application layer; the
// configuration key table binds each one to its ini key like any other setting.
#include <cstdint>

// Give a finished pooled thread back to the pool for the next job (ini "reuse_threads").
extern uint8_t reuse_threads;

// Update check internals the tests reach.
#pragma once

#include <cstdint>

// The whole exchange, from connect to the last byte of the reply, must end within this; a check
// still running then fails as a failed receive does.
constexpr uint32_t UPDATE_CHECK_DEADLINE_MS = 60000;
// UPDATE_CHECK_DEADLINE_MS, lowered by tests; no setting reaches it.
extern uint32_t _update_check_deadline_ms;

// Update check internals the tests reach.
#pragma once

#include <cstdint>

#include "base/utf8_buf.h"

// The whole exchange, from connect to the last byte of the reply, must end within this; a check
// still running then fails as a failed receive does.
constexpr uint32_t UPDATE_CHECK_DEADLINE_MS = 60000;
// UPDATE_CHECK_DEADLINE_MS, lowered by tests; no setting reaches it.
extern uint32_t _update_check_deadline_ms;

// The reply after the request went out: status line and headers, then the body by its framing
// (chunked, Content-Length or up to the close), decoded into body. 0 when it cannot be read.
int _update_check_read_reply(uintptr_t socket, utf8_buf *body, int32_t *abort);
// The version numbers (and the message, when the file has one, in *message) of the update file's
// section. 1 when all four numbers are there.
int _update_check_read_version(const char *body, int32_t version[4], char **message);

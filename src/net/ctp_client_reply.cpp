// The CTP client's reply reader: the login steps from the banner on and the final replies of a
// query, with the status, error and request lines they lead to. Apart from the connection's
// window and socket, so that the native fuzz build reads it too.
#include <cstdarg>
#include <cstring>

#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "net/ctp_client_internal.h"

namespace {

constexpr uint32_t CTP_CLIENT_SENT_COLOR = 0xFF00FF00;
constexpr uint32_t CTP_CLIENT_RECEIVED_COLOR = 0xFF0000FF;

// UI strings.
constexpr int CTP_TEXT_SENDING_USER = 1600;
constexpr int CTP_TEXT_SENDING_PASSWORD = 1601;
constexpr int CTP_TEXT_INVALID_LOGIN = 1609;

}  // namespace

void _ctp_client_enter(ctp_client *c, int32_t state, int status_id)
{
    c->state = state;
    _ctp_client_set_status(c, status_id);
}

void _ctp_client_set_status(ctp_client *c, int id)
{
    const char *text = id ? ui_text(id) : nullptr;
    if (text && c->status_text && strcmp(text, c->status_text) == 0) return;
    if (!text && !c->status_text) return;
    mem_free(c->status_text);
    c->status_text = text ? utf8_alloc(text) : nullptr;
    c->callback(c->owner, CTP_CLIENT_EVENT_STATUS);
}

void _ctp_client_error(ctp_client *c, int outer_id, int inner_id, int value)
{
    utf8_buf inner;
    utf8_buf_init(&inner);
    utf8_buf_printf(&inner, ui_text(inner_id), value);
    mem_free(c->error_text);
    c->error_text = utf8_alloc_printf(ui_text(outer_id), inner.buf);
    utf8_buf_kill(&inner);
    debug_printf("ctp client: %s\n", c->error_text);
    c->callback(c->owner, CTP_CLIENT_EVENT_ERROR);
}

void _ctp_client_printf(ctp_client *c, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    utf8_buf line;
    utf8_buf_init(&line);
    utf8_buf_vprintf(&line, format, args);
    va_end(args);
    if (debug_verbose) {
        // The password stays out of the log.
        if (strncmp(line.buf, "PASS ", 5) == 0)
            debug_color_printf(CTP_CLIENT_SENT_COLOR, "PASS ***\n");
        else
            debug_color_printf(CTP_CLIENT_SENT_COLOR, "%s\n", line.buf);
    }
    utf8_buf_cat_utf8(&line, "\r\n");
    int woke = net_conn_output_write(&c->output, line.buf, (size_t)line.len);
    woke |= net_conn_output_flush(&c->output);
    // An empty queue got bytes to send: the window procedure sends them (in the connecting state
    // the post is ignored and FD_WRITE sends them).
    if (woke) PostMessageW(c->window, CTP_CLIENT_WM_SOCKET, (WPARAM)c->socket, 0);
    utf8_buf_kill(&line);
}

int _ctp_client_reply(ctp_client *c, char *line)
{
    size_t length = ctp_line_length(line, strlen(line));
    line[length] = 0;
    if (debug_verbose) debug_color_printf(CTP_CLIENT_RECEIVED_COLOR, "%s\n", line);
    if (!length) return 1;
    int32_t code = ctp_reply_code(line);
    if (code < 0) return _ctp_client_result_line(c, line);
    if (code / 100 == 1) return 1;
    int positive = code / 100 == 2;
    switch (c->state) {
    case CTP_CLIENT_WELCOME:
        if (positive) {
            _ctp_client_printf(c, "USER %s", *c->user ? c->user : "anonymous");
            _ctp_client_enter(c, CTP_CLIENT_USER, CTP_TEXT_SENDING_USER);
        }
        return 1;
    case CTP_CLIENT_USER:
        if (positive) {
            _ctp_client_printf(c, "OPTS UTF8 ON");
            _ctp_client_enter(c, CTP_CLIENT_OPTS, 0);
            return 1;
        }
        if (code == 331) {
            _ctp_client_printf(c, "PASS %s", c->password);
            _ctp_client_enter(c, CTP_CLIENT_PASS, CTP_TEXT_SENDING_PASSWORD);
            return 1;
        }
        break;
    case CTP_CLIENT_PASS:
        if (positive) {
            _ctp_client_printf(c, "OPTS UTF8 ON");
            _ctp_client_enter(c, CTP_CLIENT_OPTS, 0);
            return 1;
        }
        if (code / 100 != 5) return 1;
        break;
    case CTP_CLIENT_OPTS:
        _ctp_client_enter(c, CTP_CLIENT_IDLE, 0);
        _ctp_client_send_deferred(c);
        return 1;
    case CTP_CLIENT_QUERY: return _ctp_client_query_reply(c);
    default: return 1;
    }
    _ctp_client_error(c, CTP_TEXT_DISCONNECTED, CTP_TEXT_INVALID_LOGIN, 0);
    return 0;
}

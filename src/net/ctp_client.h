// The CTP client: one connection to a remote CTP server that a search window uses as its result
// source. It resolves the host on a worker thread, connects, logs in, sends the window's search as
// query options and keeps the window of results the server sends back. Everything but the name
// resolution runs on the UI thread, driven by the asynchronous socket events of a hidden window.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "query/query_ops.h"

struct ctp_client;

// Codes the owner callback receives.
constexpr int CTP_CLIENT_EVENT_ERROR = 1;    // ctp_client_get_error_text tells why; the owner may destroy
constexpr int CTP_CLIENT_EVENT_RESULTS = 2;  // new results are in
constexpr int CTP_CLIENT_EVENT_STATUS = 3;   // the status text changed
constexpr int CTP_CLIENT_EVENT_REQUERY = 4;  // the owner should run its search again

typedef void (*ctp_client_callback)(void *owner, int code);

// Link types: how a server path is shown and opened here.
constexpr int32_t CTP_LINK_DRIVE = 0, CTP_LINK_SHARE = 1, CTP_LINK_ADMIN_SHARE = 2, CTP_LINK_FTP = 3;

// Connect text: [user[:password]@]host[:port], port 21 by default. Null (after a message box owned
// by owner) when Windows Sockets cannot start. The owner gets code 3 before this returns. A port
// outside 1..65535 connects nowhere: the owner gets code 1 ("getaddrinfo failed" with
// WSATYPE_NOT_FOUND) once this has returned.
ctp_client *ctp_client_create(HWND owner, ctp_client_callback callback, void *owner_data,
                              const char *connect_text, int32_t link_type);
// Ends the connection and frees everything; safe inside the owner callback.
void ctp_client_destroy_query(void *client);
// Asks the owner to search again (code 4 at once); while a query is in flight it is also repeated
// once its results are in.
void ctp_client_requery(ctp_client *client);

const char *ctp_client_get_host(ctp_client *client);
void ctp_client_get_error_text(ctp_client *client, utf8_buf *out);
// [user][:password]@host[:port]; the at-sign only with a user or password, the port unless 21.
void ctp_client_get_display_name(ctp_client *client, utf8_buf *out);
int32_t ctp_client_get_link_type(ctp_client *client);
// What the next query asks for; nothing goes out until the next search.
void ctp_client_set_offset(ctp_client *client, int32_t offset);
int32_t ctp_client_get_offset(ctp_client *client);
// -1 asks for every result.
void ctp_client_set_count(ctp_client *client, int32_t count);
int32_t ctp_client_get_count(ctp_client *client);
void ctp_client_set_size_column(ctp_client *client, int on);
void ctp_client_set_attributes_column(ctp_client *client, int on);
void ctp_client_set_date_modified_column(ctp_client *client, int on);
void ctp_client_set_date_created_column(ctp_client *client, int on);
void ctp_client_set_file_list_filename_column(ctp_client *client, int on);
void ctp_client_set_date_recently_changed_column(ctp_client *client, int on);

// The client's result-source table; the source object is the ctp_client.
extern const query_ops ctp_client_query_ops;

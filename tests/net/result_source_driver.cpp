/*
 * Creates a CTP client, starts searches on it and keeps what its callback reports in public fields
 * for the tests to compare. After connect and search, results come in through the callback while
 * the test thread pumps messages; it logs each code first and then fetches the error, rows or
 * status that belong to it. A test notes the size of the code list before a step and waits for a
 * code past that point. The client pointer is shared by all of this, and null means there is no
 * client to ask.
 */
#include "result_source_driver.h"

#include "base/utf8_buf.h"
#include "os/os_init.h"

ResultSourceDriver::~ResultSourceDriver()
{
    destroy();
}

bool ResultSourceDriver::connect(const std::string &connect_text, int32_t link_type)
{
    // The program sets its instance at start-up; the client registers its window class for it.
    if (!os_instance) os_instance = GetModuleHandleW(nullptr);
    // The client pointer is not assigned until the create call returns, so a status reported
    // inside it cannot be fetched yet. The flag makes the callback store a placeholder instead.
    creating_ = true;
    client = ctp_client_create(nullptr, callback, this, connect_text.c_str(), link_type);
    creating_ = false;
    // The status of code 3 during creation is read now that the client is known; no message ran since.
    for (std::string &status : statuses) {
        if (status == "<creating>" && client) {
            utf8_buf text;
            utf8_buf_init(&text);
            status = ops.get_status_text(client, &text) ? text.buf : "";
            utf8_buf_kill(&text);
        }
    }
    return client != nullptr;
}

void ResultSourceDriver::search(const DriverSearch &s)
{
    // Kept for code 4, which passes this same object back in; the assignment is then to itself and
    // changes nothing.
    last = s;
    // The search call has no arguments for offset, count or columns, so they are set on the client
    // before it.
    ctp_client_set_offset(client, s.offset);
    ctp_client_set_count(client, s.count);
    ctp_client_set_size_column(client, s.columns);
    ctp_client_set_attributes_column(client, s.columns);
    ctp_client_set_date_modified_column(client, s.columns);
    ctp_client_set_date_created_column(client, s.columns);
    ctp_client_set_file_list_filename_column(client, 0);
    ctp_client_set_date_recently_changed_column(client, s.columns);
    ops.search(client, s.match_case, 0, 0, 0, 0, 0, 0, s.text.c_str(), s.filter_flags, s.filter.c_str(),
               s.sort, 0, 0, 0);
}

bool ResultSourceDriver::wait_code(int code, size_t since, uint32_t timeout_ms)
{
    return pump_until(
        [&] {
            // Codes before the given index are skipped: with codes 3, 2 and an index of 2, only a
            // code added later counts.
            for (size_t i = since; i < codes.size(); i++) {
                if (codes[i] == code) return true;
            }
            return false;
        },
        timeout_ms);
}

void ResultSourceDriver::destroy()
{
    if (!client) return;
    ctp_client *c = client;
    // Cleared before the client is destroyed, so a callback during that call, or a second destroy,
    // finds no client.
    client = nullptr;
    ops.destroy_query(c);
}

void ResultSourceDriver::read_rows()
{
    rows.clear();
    total = ops.get_result_count(client);
    // Row numbers count from the start of the whole result, not of the window: with offset 10,
    // count 100 and 500 results, the rows read are 10 to 109 while total is 500.
    int32_t first = ctp_client_get_offset(client);
    utf8_buf text;
    utf8_buf_init(&text);
    for (int32_t i = first; i < total; i++) {
        DriverRow row;
        ops.get_result_name(client, i, &text);
        // A row past the loaded window reads empty: the window ends there.
        if (!text.len) break;
        // One buffer serves all the text getters, so each text is copied out before the next call
        // overwrites it.
        row.name = text.buf;
        ops.get_result_path(client, i, &text);
        row.path = text.buf;
        ops.get_result_full_path_name(client, i, &text);
        row.full_path_name = text.buf;
        ops.get_result_extension(client, i, &text);
        row.extension = text.buf;
        ops.get_result_file_list_filename(client, i, &text);
        row.file_list_filename = text.buf;
        row.folder = ops.is_folder_result(client, i) != 0;
        result_file_info info;
        // The icon is the call's return value; size, dates and attributes come back in the struct.
        row.icon = ops.get_cached_result_file_info(client, i, RESULT_INFO_SIZE | RESULT_INFO_ICON, &info);
        row.size = info.fd.size;
        row.date_modified = info.fd.date_modified;
        row.date_created = info.fd.date_created;
        row.attributes = info.fd.attributes;
        row.date_recently_changed = ops.get_result_date_recently_changed(client, i);
        rows.push_back(row);
    }
    utf8_buf_kill(&text);
}

void ResultSourceDriver::callback(void *owner, int code)
{
    ResultSourceDriver *d = static_cast<ResultSourceDriver *>(owner);
    d->codes.push_back(code);
    switch (code) {
    case CTP_CLIENT_EVENT_ERROR: {
        utf8_buf text;
        utf8_buf_init(&text);
        ctp_client_get_error_text(d->client, &text);
        // Copied here because the destroy below ends the client the text came from.
        d->error = text.buf;
        utf8_buf_kill(&text);
        if (d->on_error) d->on_error();
        if (d->destroy_on_error) d->destroy();
        break;
    }
    case CTP_CLIENT_EVENT_RESULTS:
        d->commits++;
        d->read_rows();
        break;
    case CTP_CLIENT_EVENT_STATUS: {
        if (d->creating_) {
            d->statuses.push_back("<creating>");
            break;
        }
        utf8_buf text;
        utf8_buf_init(&text);
        d->statuses.push_back(d->ops.get_status_text(d->client, &text) ? text.buf : "");
        utf8_buf_kill(&text);
        break;
    }
    case CTP_CLIENT_EVENT_REQUERY: d->search(d->last); break;
    }
}

/*
 * Turns a command line into a cmdline_options record. The text is cut into tokens, each switch is
 * looked up in one option table, and the kind of its row decides whether it sets a bit, takes
 * arguments or runs an action. cmdline_parse drives the loop, and rows that take arguments pull
 * them from the same parser, so the loop resumes behind them. The record owns its strings and
 * lists until cmdline_options_free. Search terms are only collected during parsing;
 * cmdline_get_search_text later joins them into plain or regex search text.
 */
#include "services/cmdline.h"

#include <windows.h>

#include <cstring>

#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "services/advanced_search_filelist.h"
#include "os/os_file.h"
#include "services/ui_column.h"

#include "services/cmdline_internal.h"

// Actions (kind 4).
enum : uint32_t {
    _ACTION_LOCAL = 0,
    _ACTION_DETAILS = 1,
    _ACTION_THUMBNAILS = 2,
    // This and the next two share one branch that takes all remaining tokens as names, so no
    // switch after them is read.
    _ACTION_RENAME = 3,
    _ACTION_COPYTO = 4,
    _ACTION_MOVETO = 5,
    _ACTION_PATH_INSTANCE = 6,
    _ACTION_VERSION_INSTANCE = 7,
    // Actions 8 to 12 differ only in the number they store in focus: 8 gives 1, 9 gives 2, and so
    // on up to 12, which gives 5.
    _ACTION_FOCUS_LAST_RUN_RESULT = 8,
    _ACTION_FOCUS_MOST_RUN_RESULT = 9,
    _ACTION_FOCUS_TOP_RESULT = 10,
    _ACTION_FOCUS_BOTTOM_RESULT = 11,
    _ACTION_FOCUS_RESULTS = 12,
    _ACTION_MONITOR_PAUSE = 13,
    _ACTION_MONITOR_RESUME = 14,
};

// Value slots (kind 5); each takes one argument. Slot 9 belongs to no option.
enum : uint32_t {
    _SLOT_FILE_LIST = 0,
    _SLOT_INSTANCE = 1,
    _SLOT_SEARCH = 2,
    _SLOT_URL = 3,
    _SLOT_LOAD_DELAY = 4,
    // Slots 5, 6, 7 and 29 store no path of their own; they go through _cmdline_apply_path_term
    // and end up as search terms.
    _SLOT_FILENAME = 5,
    _SLOT_PATH = 6,
    _SLOT_PARENT_PATH = 7,
    _SLOT_DB = 8,
    _SLOT_CONFIG = 10,
    _SLOT_EDIT = 11,
    _SLOT_BOOKMARK = 12,
    _SLOT_FILTER = 13,
    _SLOT_SERVICE_PIPE_NAME = 14,
    _SLOT_INSTALL = 15,
    _SLOT_INSTALL_OPTIONS = 16,
    _SLOT_UNINSTALL = 17,
    _SLOT_INSTALL_SERVICE_PIPE_NAME = 18,
    _SLOT_SVC_PIPE_NAME = 19,
    _SLOT_CONNECT = 20,
    _SLOT_LINK_TYPE = 21,
    _SLOT_SORT = 22,
    _SLOT_LANGUAGE = 23,
    _SLOT_INSTALL_CONFIG = 24,
    _SLOT_THUMBNAIL_SIZE = 25,
    _SLOT_DELETE_USN_JOURNAL = 26,
    _SLOT_SVC_SECURITY_DESCRIPTOR = 27,
    _SLOT_INSTALL_SERVICE_SECURITY_DESCRIPTOR = 28,
    _SLOT_PARENT = 29,
    _SLOT_SEARCH_FILE_LIST = 30,
    _SLOT_NAME_PART = 31,
    _SLOT_SELECT = 32,
    _SLOT_CREATE_FILE_LIST_EXCLUDE_FOLDERS = 33,
    _SLOT_CREATE_FILE_LIST_INCLUDE_ONLY_FILES = 34,
    // The highest slot. _cmdline_apply_row uses this name as its upper bound, so a slot added
    // after it is refused until that check names the new last one.
    _SLOT_CREATE_FILE_LIST_EXCLUDE_FILES = 35,
};

// The meaning of value depends on the kind: a flag bit, an action or slot number, a command
// number, a link type, or an unused 0. Several names may share one value, as "s" and "search" do.
// Lookup visits CMDLINE_OPTION_COUNT rows, so the count has to follow the table: too small does
// not compile, too large leaves zero-filled rows at the end. Names are written with '-', because
// '_' in the input is turned into '-' before the search.
constexpr cmdline_option cmdline_option_table[CMDLINE_OPTION_COUNT] = {
    // Global flags.
    {CMDLINE_KIND_FLAG, "?", CMDLINE_HELP},
    {CMDLINE_KIND_FLAG, "admin", CMDLINE_ADMIN},
    {CMDLINE_KIND_FLAG, "choose-language", CMDLINE_CHOOSE_LANGUAGE},
    {CMDLINE_KIND_FLAG, "client-svc", CMDLINE_CLIENT_SVC},
    {CMDLINE_KIND_FLAG, "close", CMDLINE_CLOSE},
    {CMDLINE_KIND_FLAG, "console", CMDLINE_CONSOLE},
    {CMDLINE_KIND_FLAG, "debug", CMDLINE_CONSOLE},
    {CMDLINE_KIND_FLAG, "debug-log", CMDLINE_DEBUG_LOG},
    {CMDLINE_KIND_FLAG, "exit", CMDLINE_EXIT},
    {CMDLINE_KIND_FLAG, "quit", CMDLINE_EXIT},
    {CMDLINE_KIND_FLAG, "h", CMDLINE_HELP},
    {CMDLINE_KIND_FLAG, "help", CMDLINE_HELP},
    {CMDLINE_KIND_FLAG, "home", CMDLINE_HOME},
    {CMDLINE_KIND_FLAG, "is-run-as", CMDLINE_IS_RUN_AS},
    {CMDLINE_KIND_FLAG, "no-db", CMDLINE_NO_DB},
    {CMDLINE_KIND_FLAG, "read-only", CMDLINE_READ_ONLY},
    {CMDLINE_KIND_FLAG, "reindex", CMDLINE_REINDEX},
    {CMDLINE_KIND_FLAG, "startup", CMDLINE_STARTUP},
    {CMDLINE_KIND_FLAG, "svc", CMDLINE_SVC},
    {CMDLINE_KIND_FLAG, "toggle-window", CMDLINE_TOGGLE_WINDOW},
    {CMDLINE_KIND_FLAG, "uninstall-user", CMDLINE_UNINSTALL_USER},
    {CMDLINE_KIND_FLAG, "update", CMDLINE_UPDATE},
    // On with the name, off with "no-".
    {CMDLINE_KIND_SET, "app-data", CMDLINE_APP_DATA},
    {CMDLINE_KIND_SET, "case", CMDLINE_CASE},
    {CMDLINE_KIND_SET, "choose-volumes", CMDLINE_CHOOSE_VOLUMES},
    {CMDLINE_KIND_SET, "diacritics", CMDLINE_DIACRITICS},
    {CMDLINE_KIND_SET, "first-instance", CMDLINE_FIRST_INSTANCE},
    {CMDLINE_KIND_SET, "fullscreen", CMDLINE_FULLSCREEN},
    {CMDLINE_KIND_SET, "match-path", CMDLINE_MATCH_PATH},
    {CMDLINE_KIND_SET, "maximized", CMDLINE_MAXIMIZED},
    {CMDLINE_KIND_SET, "minimized", CMDLINE_MINIMIZED},
    {CMDLINE_KIND_SET, "new-window", CMDLINE_NEW_WINDOW},
    {CMDLINE_KIND_SET, "ontop", CMDLINE_ONTOP},
    {CMDLINE_KIND_SET, "regex", CMDLINE_REGEX},
    {CMDLINE_KIND_SET, "verbose", CMDLINE_VERBOSE},
    {CMDLINE_KIND_SET, "whole-word", CMDLINE_WHOLE_WORD},
    {CMDLINE_KIND_SET, "ww", CMDLINE_WHOLE_WORD},
    // Only with "install-" or "uninstall-".
    {CMDLINE_KIND_INSTALL, "start-menu-shortcuts", CMDLINE_START_MENU_SHORTCUTS},
    {CMDLINE_KIND_INSTALL, "quick-launch-shortcut", CMDLINE_QUICK_LAUNCH_SHORTCUT},
    {CMDLINE_KIND_INSTALL, "desktop-shortcut", CMDLINE_DESKTOP_SHORTCUT},
    {CMDLINE_KIND_INSTALL, "folder-context-menu", CMDLINE_FOLDER_CONTEXT_MENU},
    {CMDLINE_KIND_INSTALL, "url-protocol", CMDLINE_URL_PROTOCOL},
    {CMDLINE_KIND_INSTALL, "run-on-system-startup", CMDLINE_RUN_ON_SYSTEM_STARTUP},
    {CMDLINE_KIND_INSTALL, "cfl-association", CMDLINE_CFL_ASSOCIATION},
    {CMDLINE_KIND_INSTALL, "all-users-desktop-shortcut", CMDLINE_ALL_USERS_DESKTOP_SHORTCUT},
    {CMDLINE_KIND_INSTALL, "all-users-start-menu-shortcuts", CMDLINE_ALL_USERS_START_MENU_SHORTCUTS},
    // Only with "enable-" or "disable-".
    {CMDLINE_KIND_ENABLE, "update-notification", CMDLINE_UPDATE_NOTIFICATION},
    {CMDLINE_KIND_ENABLE, "run-as-admin", CMDLINE_RUN_AS_ADMIN},
    // Actions.
    {CMDLINE_KIND_ACTION, "l", _ACTION_LOCAL},
    {CMDLINE_KIND_ACTION, "local", _ACTION_LOCAL},
    {CMDLINE_KIND_ACTION, "details", _ACTION_DETAILS},
    {CMDLINE_KIND_ACTION, "thumbnails", _ACTION_THUMBNAILS},
    {CMDLINE_KIND_ACTION, "rename", _ACTION_RENAME},
    {CMDLINE_KIND_ACTION, "copyto", _ACTION_COPYTO},
    {CMDLINE_KIND_ACTION, "moveto", _ACTION_MOVETO},
    {CMDLINE_KIND_ACTION, "path-instance", _ACTION_PATH_INSTANCE},
    {CMDLINE_KIND_ACTION, "version-instance", _ACTION_VERSION_INSTANCE},
    {CMDLINE_KIND_ACTION, "focus-last-run-result", _ACTION_FOCUS_LAST_RUN_RESULT},
    {CMDLINE_KIND_ACTION, "focus-most-run-result", _ACTION_FOCUS_MOST_RUN_RESULT},
    {CMDLINE_KIND_ACTION, "focus-top-result", _ACTION_FOCUS_TOP_RESULT},
    {CMDLINE_KIND_ACTION, "focus-bottom-result", _ACTION_FOCUS_BOTTOM_RESULT},
    {CMDLINE_KIND_ACTION, "focus-results", _ACTION_FOCUS_RESULTS},
    {CMDLINE_KIND_ACTION, "monitor-pause", _ACTION_MONITOR_PAUSE},
    {CMDLINE_KIND_ACTION, "monitor-resume", _ACTION_MONITOR_RESUME},
    // One argument.
    {CMDLINE_KIND_SLOT, "f", _SLOT_FILE_LIST},
    {CMDLINE_KIND_SLOT, "file-list", _SLOT_FILE_LIST},
    {CMDLINE_KIND_SLOT, "instance", _SLOT_INSTANCE},
    {CMDLINE_KIND_SLOT, "s", _SLOT_SEARCH},
    {CMDLINE_KIND_SLOT, "search", _SLOT_SEARCH},
    {CMDLINE_KIND_SLOT, "url", _SLOT_URL},
    {CMDLINE_KIND_SLOT, "load-delay", _SLOT_LOAD_DELAY},
    {CMDLINE_KIND_SLOT, "filename", _SLOT_FILENAME},
    {CMDLINE_KIND_SLOT, "p", _SLOT_PATH},
    {CMDLINE_KIND_SLOT, "path", _SLOT_PATH},
    {CMDLINE_KIND_SLOT, "parent-path", _SLOT_PARENT_PATH},
    {CMDLINE_KIND_SLOT, "db", _SLOT_DB},
    {CMDLINE_KIND_SLOT, "config", _SLOT_CONFIG},
    {CMDLINE_KIND_SLOT, "edit", _SLOT_EDIT},
    {CMDLINE_KIND_SLOT, "bookmark", _SLOT_BOOKMARK},
    {CMDLINE_KIND_SLOT, "filter", _SLOT_FILTER},
    {CMDLINE_KIND_SLOT, "service-pipe-name", _SLOT_SERVICE_PIPE_NAME},
    {CMDLINE_KIND_SLOT, "install", _SLOT_INSTALL},
    {CMDLINE_KIND_SLOT, "install-options", _SLOT_INSTALL_OPTIONS},
    {CMDLINE_KIND_SLOT, "uninstall", _SLOT_UNINSTALL},
    {CMDLINE_KIND_SLOT, "install-service-pipe-name", _SLOT_INSTALL_SERVICE_PIPE_NAME},
    {CMDLINE_KIND_SLOT, "svc-pipe-name", _SLOT_SVC_PIPE_NAME},
    {CMDLINE_KIND_SLOT, "connect", _SLOT_CONNECT},
    {CMDLINE_KIND_SLOT, "link-type", _SLOT_LINK_TYPE},
    {CMDLINE_KIND_SLOT, "sort", _SLOT_SORT},
    {CMDLINE_KIND_SLOT, "language", _SLOT_LANGUAGE},
    {CMDLINE_KIND_SLOT, "install-config", _SLOT_INSTALL_CONFIG},
    {CMDLINE_KIND_SLOT, "thumbnail-size", _SLOT_THUMBNAIL_SIZE},
    {CMDLINE_KIND_SLOT, "delete-usn-journal", _SLOT_DELETE_USN_JOURNAL},
    {CMDLINE_KIND_SLOT, "svc-security-descriptor", _SLOT_SVC_SECURITY_DESCRIPTOR},
    {CMDLINE_KIND_SLOT, "install-service-security-descriptor", _SLOT_INSTALL_SERVICE_SECURITY_DESCRIPTOR},
    {CMDLINE_KIND_SLOT, "parent", _SLOT_PARENT},
    {CMDLINE_KIND_SLOT, "search-file-list", _SLOT_SEARCH_FILE_LIST},
    {CMDLINE_KIND_SLOT, "name-part", _SLOT_NAME_PART},
    {CMDLINE_KIND_SLOT, "select", _SLOT_SELECT},
    {CMDLINE_KIND_SLOT, "create-file-list-exclude-folders", _SLOT_CREATE_FILE_LIST_EXCLUDE_FOLDERS},
    {CMDLINE_KIND_SLOT, "create-file-list-include-only-files", _SLOT_CREATE_FILE_LIST_INCLUDE_ONLY_FILES},
    {CMDLINE_KIND_SLOT, "create-file-list-exclude-files", _SLOT_CREATE_FILE_LIST_EXCLUDE_FILES},
    // On without a "no-" form.
    {CMDLINE_KIND_SET_ONLY, "n", CMDLINE_NEW_WINDOW},
    // Pipe service commands.
    {CMDLINE_KIND_SERVICE, "install-service", 1},
    {CMDLINE_KIND_SERVICE, "uninstall-service", 2},
    {CMDLINE_KIND_SERVICE, "start-service", 3},
    {CMDLINE_KIND_SERVICE, "stop-service", 4},
    // Link types of CTP results.
    {CMDLINE_KIND_LINK_TYPE, "drive-links", 0},
    {CMDLINE_KIND_LINK_TYPE, "server-share-links", 1},
    {CMDLINE_KIND_LINK_TYPE, "admin-server-share-links", 2},
    {CMDLINE_KIND_LINK_TYPE, "ftp-links", 3},
    {CMDLINE_KIND_CREATE_FILE_LIST, "create-file-list", 0},
    // Client service commands.
    {CMDLINE_KIND_CLIENT_SERVICE, "install-client-service", 1},
    {CMDLINE_KIND_CLIENT_SERVICE, "uninstall-client-service", 2},
    {CMDLINE_KIND_CLIENT_SERVICE, "start-client-service", 3},
    {CMDLINE_KIND_CLIENT_SERVICE, "stop-client-service", 4},
    {CMDLINE_KIND_SORT_ASCENDING, "sort-ascending", 0},
    {CMDLINE_KIND_SORT_DESCENDING, "sort-descending", 0},
    {CMDLINE_KIND_CREATE_USN_JOURNAL, "create-usn-journal", 0},
};

namespace {

// The shell's Computer folder: as a path it names no folder, so it gives an empty one.
const char _CMDLINE_COMPUTER_FOLDER[] = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// ---------------------------------------------------------------------------------------------
// Tokens

// Walks one token from p; writes it to out when out is given. Returns the end of the token and
// its length in *length, and whether quotes were seen in *quoted.
const char *_cmdline_scan_token(const char *p, char *out, int32_t *length, int *quoted)
{
    // Quotes may open and close anywhere inside a token and are dropped, so a"b c"d is the single
    // token "ab cd" with length 5. A quote that is never closed makes the token run to the end of
    // the text.
    int in_quotes = 0;
    int32_t n = 0;
    *quoted = 0;
    while (*p) {
        if (*p == '"') {
            *quoted = 1;
            // The test stops at the first character that differs, so it does not read past the
            // terminator when the text ends in one or two quotes.
            if (p[1] == '"' && p[2] == '"') {
                // Three quotes stand for one literal quote and leave the quoting as it was.
                if (out) out[n] = '"';
                n++;
                p += 3;
                continue;
            }
            in_quotes = !in_quotes;
            p++;
            continue;
        }
        // A blank ends the token only outside quotes. The terminator is not consumed either, so
        // the next call starts on the blank or on the final zero.
        if (!in_quotes && utf8_is_blank(*p)) break;
        if (out) out[n] = *p;
        n++;
        p++;
    }
    *length = n;
    // The length excludes a terminating zero, and none is written here; the caller adds it.
    return p;
}

}  // namespace

void cmdline_parser_init(cmdline_parser *parser, const char *text)
{
    // The parser keeps a pointer into text and does not copy it, so the text must stay alive and
    // unchanged while tokens are read. Null reads as an empty command line.
    parser->p = text ? text : "";
    utf8_buf_init(&parser->token);
    parser->quoted = 0;
}

void cmdline_parser_kill(cmdline_parser *parser)
{
    utf8_buf_kill(&parser->token);
}

// Reads the next token into parser->token and returns 1, or returns 0 at the end of the text. Each
// call overwrites the same buffer, so a caller that needs a token after the next call must copy it
// first. An empty pair of quotes is a token of length 0 and still returns 1.
int cmdline_next_token(cmdline_parser *parser)
{
    const char *start = utf8_skip_blanks(parser->p);
    if (!*start) {
        parser->p = start;
        return 0;
    }
    int32_t length;
    int quoted;
    // The first pass only measures, so the buffer can be sized exactly before the second pass
    // writes. Both passes start at the same place and take the same branches, which is why the
    // second cannot write more than length characters.
    _cmdline_scan_token(start, nullptr, &length, &quoted);
    // One more than the length, for the zero stored below. The old contents need not survive, as
    // the whole token is rewritten.
    char *out = utf8_buf_grow_no_copy(&parser->token, length + 1);
    parser->p = _cmdline_scan_token(start, out, &length, &quoted);
    out[length] = 0;
    parser->token.len = length;
    parser->quoted = quoted;
    return 1;
}

// Drops the first token, the program name, by scanning it without an output buffer, and copies the
// rest with its quotes untouched. For "C:\My Apps\x.exe" -s foo, where the path is quoted, the
// result is -s foo. Null or a lone program name gives empty text.
void _cmdline_get_arguments_from(utf8_buf *out, const char *command_line)
{
    const char *p = utf8_skip_blanks(command_line ? command_line : "");
    int32_t length;
    int quoted;
    p = _cmdline_scan_token(p, nullptr, &length, &quoted);
    utf8_buf_copy_utf8(out, utf8_skip_blanks(p));
}

void cmdline_get_arguments(utf8_buf *out)
{
    utf8_buf line;
    utf8_buf_init(&line);
    // The system supplies the command line as UTF-16, while the scanner works on UTF-8 bytes, so
    // it is converted first.
    utf8_buf_copy_wchar(&line, GetCommandLineW());
    _cmdline_get_arguments_from(out, line.buf);
    utf8_buf_kill(&line);
}

// ---------------------------------------------------------------------------------------------
// Records

void cmdline_options_init(cmdline_options *options)
{
    // Clears every pointer without freeing it, so this is for a fresh record; on a filled one the
    // strings and lists would be lost.
    mem_set(options, 0, sizeof(*options));
    // Equals the value of the "server-share-links" row, so that link type holds unless a switch
    // changes it.
    options->link_type = 1;
    // -1 means that no sort was named. It has to differ from 0, which _cmdline_apply_sort stores
    // for a name it does not recognise.
    options->sort_column = -1;
}

namespace {

// The result takes the place of old, so callers store it back into the field they passed. A null
// old gives a new string.
char *_cmdline_copy(char *old, const char *text)
{
    return utf8_realloc_copy(old, text);
}

// Resets the pointer after freeing, so the field can be freed again or filled again later.
void _cmdline_free_text(char **text)
{
    if (*text) {
        mem_free(*text);
        *text = nullptr;
    }
}

}  // namespace

// Releases the strings, the three lists and the record itself, so the pointer is dead afterwards.
// Null is accepted.
void cmdline_options_free(cmdline_options *options)
{
    if (!options) return;
    // The record's own strings. A string field added to the record must be listed here too, or it
    // leaks.
    char **texts[] = {
        &options->instance,
        &options->config,
        &options->db,
        &options->file_list,
        &options->edit,
        &options->bookmark,
        &options->filter,
        &options->install_folder,
        &options->install_options,
        &options->uninstall_folder,
        &options->connect,
        &options->install_config,
        &options->service_pipe_name,
        &options->svc_pipe_name,
        &options->svc_security_descriptor,
        &options->install_service_pipe_name,
        &options->install_service_security_descriptor,
        &options->select,
        &options->create_file_list_output,
        &options->create_file_list_folder,
        &options->create_file_list_exclude_folders,
        &options->create_file_list_include_only_files,
        &options->create_file_list_exclude_files,
    };
    for (char **text : texts) _cmdline_free_text(text);
    for (cmdline_search_term *term = options->search_term_head; term;) {
        // The link is read before the node is freed, since it lives inside the node. The two loops
        // below do the same.
        cmdline_search_term *next = term->next;
        _cmdline_free_text(&term->text);
        mem_free(term);
        term = next;
    }
    for (cmdline_usn_journal_command *command = options->usn_journal_command_head; command;) {
        cmdline_usn_journal_command *next = command->next;
        _cmdline_free_text(&command->volume);
        mem_free(command);
        command = next;
    }
    for (cmdline_rename_name *name = options->rename_name_head; name;) {
        cmdline_rename_name *next = name->next;
        _cmdline_free_text(&name->text);
        mem_free(name);
        name = next;
    }
    mem_free(options);
}

// Keeps at most one term of each type. A repeated type replaces the text but keeps its place in
// the list, so -s a -parent C:\x -s b leaves the text term "b" first and the parent term second.
// That order is also the order of the search text.
cmdline_search_term *cmdline_options_set_search_term(cmdline_options *options, const char *text,
                                                     uint32_t type)
{
    for (cmdline_search_term *term = options->search_term_head; term; term = term->next) {
        if (term->type == type) {
            term->text = _cmdline_copy(term->text, text);
            return term;
        }
    }
    cmdline_search_term *term = (cmdline_search_term *)mem_alloc(sizeof(cmdline_search_term));
    term->next = nullptr;
    term->type = type;
    term->text = _cmdline_copy(nullptr, text);
    if (options->search_term_tail)
        options->search_term_tail->next = term;
    else
        options->search_term_head = term;
    options->search_term_tail = term;
    return term;
}

// Unlike search terms, commands are not merged: each call appends one, even for a volume already
// listed, and they stay in command-line order. The sizes start at 0, and the caller fills them in
// through the returned pointer when the command needs them.
cmdline_usn_journal_command *cmdline_options_add_usn_journal_command(cmdline_options *options,
                                                                     const char *volume, uint32_t type)
{
    cmdline_usn_journal_command *command =
        (cmdline_usn_journal_command *)mem_alloc(sizeof(cmdline_usn_journal_command));
    command->next = nullptr;
    command->type = type;
    command->volume = _cmdline_copy(nullptr, volume);
    command->max_size = 0;
    command->allocation_delta = 0;
    if (options->usn_journal_command_tail)
        options->usn_journal_command_tail->next = command;
    else
        options->usn_journal_command_head = command;
    options->usn_journal_command_tail = command;
    return command;
}

void cmdline_options_add_rename_name(cmdline_options *options, const char *text)
{
    cmdline_rename_name *name = (cmdline_rename_name *)mem_alloc(sizeof(cmdline_rename_name));
    name->next = nullptr;
    name->text = _cmdline_copy(nullptr, text);
    if (options->rename_name_tail)
        options->rename_name_tail->next = name;
    else
        options->rename_name_head = name;
    options->rename_name_tail = name;
    // The count goes up with each append, so it equals the length of the list as long as names are
    // added only here.
    options->rename_name_count++;
}

// The local database, a file list and a server connection exclude one another. The "local",
// "file-list" and "connect" switches call this before storing their own choice, so the last of
// them wins: -connect host -f a.efu leaves only the file list.
void cmdline_clear_file_list(cmdline_options *options)
{
    options->global_flags &= ~CMDLINE_LOCAL;
    _cmdline_free_text(&options->file_list);
    _cmdline_free_text(&options->connect);
}

// Resolves argument against base and returns the string that replaces old, so callers assign the
// result back to the same field. The work goes through a temporary buffer, so argument may be the
// parser's token and is not changed.
char *cmdline_resolve_path(char *old, const char *argument, const char *base)
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_path_resolve_base(&path, argument, base);
    char *result = _cmdline_copy(old, path.buf);
    utf8_buf_kill(&path);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Option lookup

namespace {

// Whether a switch name equals a row's name, where each '-' of the row's name may be left out.
int _cmdline_name_matches(const char *row_name, const char *name)
{
    while (*row_name) {
        if (*row_name == *name) {
            row_name++;
            name++;
        } else if (*row_name == '-') {
            row_name++;
        } else {
            return 0;
        }
    }
    // The row's name is used up here, so anything left in the input, as in "regexx" for "regex",
    // is a mismatch.
    return *name == 0;
}

// The first matching row wins, whatever its kind, so a new name must not equal an earlier one once
// hyphens are left out.
int _cmdline_find_row(const char *name)
{
    for (int i = 0; i < CMDLINE_OPTION_COUNT; i++)
        if (_cmdline_name_matches(cmdline_option_table[i].name, name)) return i;
    return -1;
}

// The rest of name after prefix (whose own trailing '-' may be left out), or null.
const char *_cmdline_after_prefix(const char *prefix, const char *name)
{
    while (*prefix && *prefix != '-') {
        // A name shorter than the prefix fails here too, since its terminating zero equals no
        // prefix letter.
        if (*prefix != *name) return nullptr;
        prefix++;
        name++;
    }
    // Skips the hyphen when there is one, so with the prefix "no-" both "no-regex" and "noregex"
    // leave "regex".
    if (*name == '-') name++;
    return name;
}

}  // namespace

// Finds the row of a prefixed switch and returns its index, or -1. The kind check limits each
// prefix to the options meant for it: "no-regex" is found with CMDLINE_KIND_SET, while "no-help"
// gives -1 because "help" is a plain flag.
int cmdline_find_option(const char *prefix, const char *name, uint8_t kind)
{
    const char *rest = _cmdline_after_prefix(prefix, name);
    if (!rest) return -1;
    int row = _cmdline_find_row(rest);
    if (row < 0 || cmdline_option_table[row].kind != kind) return -1;
    return row;
}

// ---------------------------------------------------------------------------------------------
// Search text

void cmdline_escape_regex(utf8_buf *out, const char *text)
{
    // Appends to out without clearing it, so a caller can write an anchor first. The name a.b(1)
    // becomes a\.b\(1\). A backslash is escaped as well, which paths depend on.
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '$':
        case '(':
        case ')':
        case '*':
        case '+':
        case '.':
        case '?':
        case '[':
        case '\\':
        case '^':
        case '{':
        case '|': utf8_buf_cat_char(out, '\\'); break;
        default: break;
        }
        utf8_buf_cat_char(out, *p);
    }
}

namespace {

void _cmdline_cat_quoted_term(utf8_buf *out, const char *prefix, const char *text)
{
    utf8_buf_cat_utf8(out, prefix);
    utf8_buf_cat_char(out, '"');
    utf8_buf_cat_utf8(out, text);
    // The closing blank separates this term from the next. cmdline_get_search_text checks for it
    // and adds none of its own after a quoted term.
    utf8_buf_cat_utf8(out, "\" ");
}

}  // namespace

// Appends one term in plain or regex syntax. Text terms pass through as typed in both, so the
// user's own operators or pattern stay active; the other types treat their text as literal, quoted
// in one syntax and escaped in the other. An unknown type appends nothing.
void cmdline_append_search_term(utf8_buf *out, uint32_t type, int regex, const char *text)
{
    if (!regex) {
        switch (type) {
        case CMDLINE_TERM_TEXT: utf8_buf_cat_utf8(out, text); break;
        case CMDLINE_TERM_EXACT_NAME: _cmdline_cat_quoted_term(out, "", text); break;
        case CMDLINE_TERM_PARENT: _cmdline_cat_quoted_term(out, "parent:", text); break;
        // The name is matched without its path and as a whole file name, the counterpart of the
        // regex branch that ties it between the last backslash and the end.
        case CMDLINE_TERM_NAME_PART: _cmdline_cat_quoted_term(out, "nopath:wfn:", text); break;
        case CMDLINE_TERM_FILE_LIST: _cmdline_cat_quoted_term(out, "filelist:", text); break;
        default: break;
        }
        return;
    }
    switch (type) {
    case CMDLINE_TERM_TEXT: utf8_buf_cat_utf8(out, text); break;
    case CMDLINE_TERM_EXACT_NAME:
        utf8_buf_cat_char(out, '^');
        cmdline_escape_regex(out, text);
        break;
    case CMDLINE_TERM_PARENT:
        // Items directly inside that folder.
        utf8_buf_cat_char(out, '^');
        cmdline_escape_regex(out, text);
        // Adds a separator and then a run without separators up to the end, so C:\x gives
        // ^C:\\x\\[^\\]*$, which matches C:\x\a.txt but not C:\x\y\a.txt. The folder must come
        // without a trailing separator, which _cmdline_apply_path_term takes care of.
        utf8_buf_cat_utf8(out, "\\\\[^\\\\]*$");
        break;
    case CMDLINE_TERM_NAME_PART:
        // The pattern is written for full paths: everything up to a backslash is skipped, then the
        // escaped name has to reach the end.
        utf8_buf_cat_utf8(out, "^.*\\\\");
        cmdline_escape_regex(out, text);
        utf8_buf_cat_char(out, '$');
        break;
    default:
        // A file list has no regex form.
        break;
    }
}

void cmdline_get_search_text(utf8_buf *out, int regex, const cmdline_options *options)
{
    // Without terms out stays as it is, so text the caller already placed there survives. With at
    // least one term it is replaced.
    if (!options->search_term_head) return;
    // Only two or more terms need the lookahead wrapping; a single one is written as a bare
    // pattern.
    int several = options->search_term_head->next != nullptr;
    utf8_buf_empty(out);
    for (const cmdline_search_term *term = options->search_term_head; term; term = term->next) {
        const char *text = term->text ? term->text : "";
        if (regex) {
            // Every term must match: each becomes a lookahead.
            if (several) utf8_buf_cat_utf8(out, "(?=.*");
            cmdline_append_search_term(out, term->type, 1, text);
            if (several) utf8_buf_cat_char(out, ')');
        } else {
            // Adds a blank only where the previous term left none. The text foo followed by the
            // name part bar becomes foo nopath:wfn:"bar" with one blank between them. The length
            // test keeps the index valid for the first term.
            if (out->len > 0 && out->buf[out->len - 1] != ' ') utf8_buf_cat_char(out, ' ');
            cmdline_append_search_term(out, term->type, 0, text);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Returns 0 to 15, or -1 for any other character, including the terminating zero, on which
// _cmdline_decode_url relies at the end of its text.
int _cmdline_hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "url" argument: an optional "CS:" (any case) dropped, "%XX" decoded, any other '%' kept.
void _cmdline_decode_url(utf8_buf *out, const char *text)
{
    if ((text[0] == 'c' || text[0] == 'C') && (text[1] == 's' || text[1] == 'S') && text[2] == ':') text += 3;
    utf8_buf_empty(out);
    for (const char *p = text; *p; p++) {
        if (*p == '%') {
            int high = _cmdline_hex_value(p[1]);
            // The second digit is read only when the first is valid, so a '%' at the very end does
            // not lead past the terminator.
            int low = high >= 0 ? _cmdline_hex_value(p[2]) : -1;
            if (low >= 0) {
                // One byte is written per escape, so a character of several UTF-8 bytes is rebuilt
                // from consecutive escapes: %C3%A9 gives the two bytes of one letter. As an
                // example with a stray sign, cs:a%20b% becomes a b%.
                utf8_buf_cat_char(out, (char)(high * 16 + low));
                // Skips the two digits; the loop's own step skips the '%'.
                p += 2;
                continue;
            }
        }
        utf8_buf_cat_char(out, *p);
    }
}

int _cmdline_ends_with(const char *text, int32_t length, const char *suffix, int32_t suffix_length)
{
    // The length is compared first, since otherwise the pointer could fall before the start of a
    // short text.
    return length >= suffix_length && mem_compare(text + length - suffix_length, suffix, suffix_length) == 0;
}

// Splits an argument such as size-descending into the column name size and the direction -1.
// Without a suffix the direction is left alone, so one set by an earlier "sort-descending" switch
// still holds.
void _cmdline_apply_sort(cmdline_options *options, const char *argument)
{
    static const struct {
        const char *suffix;
        int32_t direction;
    } suffixes[] = {
        {"-ascending", 1},
        {"ascending", 1},
        {"-descending", -1},
        {"descending", -1},
    };
    utf8_buf name;
    utf8_buf_init(&name);
    utf8_buf_copy_utf8(&name, argument);
    for (const auto &suffix : suffixes) {
        int32_t suffix_length = (int32_t)strlen(suffix.suffix);
        if (_cmdline_ends_with(name.buf, name.len, suffix.suffix, suffix_length)) {
            name.len -= suffix_length;
            name.buf[name.len] = 0;
            options->sort_direction = suffix.direction;
            break;
        }
    }
    int kind = ui_column_from_ini_name(name.buf);
    // An unknown column name falls back to column 0 and not to -1, so the record still shows that
    // a sort was asked for.
    options->sort_column = kind < 0 ? 0 : kind;
    utf8_buf_kill(&name);
}

// Slots 5, 6, 7 and 29: a path made into an exact-name or a parent term.
void _cmdline_apply_path_term(cmdline_options *options, uint32_t slot, const char *argument, const char *base)
{
    utf8_buf path;
    utf8_buf_init(&path);
    // The Computer folder is compared before resolving, because resolving would treat its text as
    // a relative name and put the base in front of it.
    if (strcmp(argument, _CMDLINE_COMPUTER_FOLDER) != 0)
        utf8_buf_path_resolve_base(&path, argument, base);
    else
        utf8_buf_empty(&path);
    // Only slot 7 drops the last part: C:\a\b.txt becomes the folder C:\a, which is then handled
    // like an ordinary path below.
    if (slot == _SLOT_PARENT_PATH) utf8_buf_path_remove_name(&path);
    if (slot == _SLOT_PARENT) {
        if (path.len > 0) {
            utf8_buf long_path;
            utf8_buf_init(&long_path);
            os_get_long_path_name(&long_path, path.buf);
            // The separator goes because the parent term's regex form adds its own after the
            // folder.
            utf8_buf_path_strip_separator(&long_path);
            cmdline_options_set_search_term(options, long_path.buf, CMDLINE_TERM_PARENT);
            utf8_buf_kill(&long_path);
        } else {
            // An empty parent is kept as a term of its own, in contrast to the other slots, which
            // add no term when the path is empty.
            cmdline_options_set_search_term(options, "", CMDLINE_TERM_PARENT);
        }
    } else if (path.len > 0) {
        utf8_buf long_path;
        utf8_buf_init(&long_path);
        os_get_long_path_name(&long_path, path.buf);
        // A trailing separator marks a folder. Slots 6 and 7 get it without a check, while slot 5
        // may name a file and gets it only when the folder exists on disk, so its result depends
        // on the file system at parse time.
        if (slot != _SLOT_FILENAME || os_folder_exists(long_path.buf))
            utf8_buf_path_add_separator(&long_path);
        cmdline_options_set_search_term(options, long_path.buf, CMDLINE_TERM_EXACT_NAME);
        utf8_buf_kill(&long_path);
    }
    utf8_buf_kill(&path);
}

// Applies a slot with its argument; 0 for a slot no option should have.
int _cmdline_apply_slot(cmdline_options *options, uint32_t slot, const char *argument, const char *base)
{
    switch (slot) {
    case _SLOT_FILE_LIST:
        // Must run before the new value is stored, because it also frees file_list itself. The
        // "connect" case below has the same order.
        cmdline_clear_file_list(options);
        options->file_list = cmdline_resolve_path(options->file_list, argument, base);
        break;
    case _SLOT_INSTANCE: options->instance = _cmdline_copy(options->instance, argument); break;
    case _SLOT_SEARCH: cmdline_options_set_search_term(options, argument, CMDLINE_TERM_TEXT); break;
    case _SLOT_URL: {
        utf8_buf text;
        utf8_buf_init(&text);
        _cmdline_decode_url(&text, argument);
        // A decoded URL becomes the same type of term as "search", so whichever of the two comes
        // later replaces the other.
        cmdline_options_set_search_term(options, text.buf, CMDLINE_TERM_TEXT);
        utf8_buf_kill(&text);
        break;
    }
    case _SLOT_LOAD_DELAY: options->load_delay = parse_int(argument); break;
    case _SLOT_FILENAME:
    case _SLOT_PATH:
    case _SLOT_PARENT_PATH:
    case _SLOT_PARENT: _cmdline_apply_path_term(options, slot, argument, base); break;
    case _SLOT_DB: options->db = cmdline_resolve_path(options->db, argument, base); break;
    case _SLOT_CONFIG: options->config = cmdline_resolve_path(options->config, argument, base); break;
    case _SLOT_EDIT: options->edit = cmdline_resolve_path(options->edit, argument, base); break;
    case _SLOT_BOOKMARK: options->bookmark = _cmdline_copy(options->bookmark, argument); break;
    case _SLOT_FILTER: options->filter = _cmdline_copy(options->filter, argument); break;
    case _SLOT_SERVICE_PIPE_NAME:
        options->service_pipe_name = _cmdline_copy(options->service_pipe_name, argument);
        break;
    case _SLOT_INSTALL:
        options->install_folder = cmdline_resolve_path(options->install_folder, argument, base);
        break;
    case _SLOT_INSTALL_OPTIONS:
        options->install_options = _cmdline_copy(options->install_options, argument);
        break;
    case _SLOT_UNINSTALL:
        options->uninstall_folder = cmdline_resolve_path(options->uninstall_folder, argument, base);
        break;
    case _SLOT_INSTALL_SERVICE_PIPE_NAME:
        options->install_service_pipe_name = _cmdline_copy(options->install_service_pipe_name, argument);
        break;
    case _SLOT_SVC_PIPE_NAME: options->svc_pipe_name = _cmdline_copy(options->svc_pipe_name, argument); break;
    case _SLOT_CONNECT:
        cmdline_clear_file_list(options);
        // Stored as typed; unlike the file list it is not a path, so it is not resolved against
        // the base.
        options->connect = _cmdline_copy(options->connect, argument);
        break;
    case _SLOT_LINK_TYPE: options->link_type = parse_int(argument); break;
    case _SLOT_SORT: _cmdline_apply_sort(options, argument); break;
    case _SLOT_LANGUAGE: options->language = (int32_t)parse_u32(argument); break;
    case _SLOT_INSTALL_CONFIG:
        options->install_config = cmdline_resolve_path(options->install_config, argument, base);
        break;
    case _SLOT_THUMBNAIL_SIZE: options->thumbnail_size = parse_int(argument); break;
    case _SLOT_DELETE_USN_JOURNAL:
        // Deleting needs only the volume, so the command is complete at once and its sizes stay 0.
        cmdline_options_add_usn_journal_command(options, argument, CMDLINE_USN_DELETE);
        break;
    case _SLOT_SVC_SECURITY_DESCRIPTOR:
        options->svc_security_descriptor = _cmdline_copy(options->svc_security_descriptor, argument);
        break;
    case _SLOT_INSTALL_SERVICE_SECURITY_DESCRIPTOR:
        options->install_service_security_descriptor =
            _cmdline_copy(options->install_service_security_descriptor, argument);
        break;
    case _SLOT_SEARCH_FILE_LIST: {
        utf8_buf path;
        utf8_buf value;
        utf8_buf_init(&path);
        utf8_buf_init(&value);
        utf8_buf_path_resolve_base(&path, argument, base);
        // The term holds the text this call produces from the file, not the file's path, so the
        // file is read during parsing.
        advanced_search_filelist_from_file(&value, path.buf);
        cmdline_options_set_search_term(options, value.buf ? value.buf : "", CMDLINE_TERM_FILE_LIST);
        utf8_buf_kill(&value);
        utf8_buf_kill(&path);
        break;
    }
    case _SLOT_NAME_PART: {
        const char *name = argument;
        // Keeps what follows the last slash or backslash: C:\a\b.txt gives b.txt, a bare name is
        // kept whole, and a path ending in a separator gives an empty name.
        for (const char *p = argument; *p; p++)
            if (*p == '\\' || *p == '/') name = p + 1;
        cmdline_options_set_search_term(options, name, CMDLINE_TERM_NAME_PART);
        break;
    }
    case _SLOT_SELECT: options->select = cmdline_resolve_path(options->select, argument, base); break;
    case _SLOT_CREATE_FILE_LIST_EXCLUDE_FOLDERS:
        options->create_file_list_exclude_folders =
            _cmdline_copy(options->create_file_list_exclude_folders, argument);
        break;
    case _SLOT_CREATE_FILE_LIST_INCLUDE_ONLY_FILES:
        options->create_file_list_include_only_files =
            _cmdline_copy(options->create_file_list_include_only_files, argument);
        break;
    case _SLOT_CREATE_FILE_LIST_EXCLUDE_FILES:
        options->create_file_list_exclude_files =
            _cmdline_copy(options->create_file_list_exclude_files, argument);
        break;
    default: return 0;
    }
    return 1;
}

}  // namespace

// Outcome of applying one option.
enum class _cmdline_step { go_on, stop, unknown };

namespace {

// Reports a mistake by asking for the help. Options already read stay in the record, so a caller
// has to look at CMDLINE_HELP to notice the failure.
void _cmdline_error(cmdline_options *options, const char *message)
{
    debug_printf("%s", message);
    options->global_flags |= CMDLINE_HELP;
}

// Applies action 0..14; the rename actions consume the rest of the command line.
_cmdline_step _cmdline_apply_action(cmdline_options *options, uint32_t action, cmdline_parser *parser,
                                    const char *caller_base)
{
    switch (action) {
    case _ACTION_LOCAL:
        cmdline_clear_file_list(options);
        options->global_flags |= CMDLINE_LOCAL;
        break;
    case _ACTION_DETAILS:
        // Details and thumbnails exclude each other, so each action sets its own bit and removes
        // the other's; the later switch decides.
        options->global_flags = (options->global_flags | CMDLINE_DETAILS) & ~CMDLINE_THUMBNAILS;
        break;
    case _ACTION_THUMBNAILS:
        options->global_flags = (options->global_flags | CMDLINE_THUMBNAILS) & ~CMDLINE_DETAILS;
        break;
    case _ACTION_RENAME:
    case _ACTION_COPYTO:
    case _ACTION_MOVETO: {
        // The stored modes are 1 for rename, 2 for move and 3 for copy, which is not the order of
        // the action numbers.
        options->rename_mode = action == _ACTION_RENAME ? 1 : action == _ACTION_MOVETO ? 2 : 3;
        // The names come from a shell verb: relative ones belong to the caller's folder, or to
        // the executable's folder when the caller named none (never the current folder).
        utf8_buf path;
        utf8_buf_init(&path);
        // Every remaining token is taken as a name, even one that starts with '-'. That is why the
        // branch ends in stop: nothing is left to parse.
        while (cmdline_next_token(parser)) {
            // An empty argument would name the base folder itself.
            if (parser->token.len == 0) continue;
            utf8_buf_path_resolve_base(&path, parser->token.buf, caller_base);
            cmdline_options_add_rename_name(options, path.buf);
        }
        utf8_buf_kill(&path);
        return _cmdline_step::stop;
    }
    case _ACTION_PATH_INSTANCE: {
        utf8_buf folder;
        utf8_buf_init(&folder);
        utf8_buf_get_exe_folder(&folder);
        options->instance = _cmdline_copy(options->instance, folder.buf ? folder.buf : "");
        utf8_buf_kill(&folder);
        break;
    }
    case _ACTION_VERSION_INSTANCE: {
        utf8_buf version;
        utf8_buf_init(&version);
        utf8_buf_format_version(&version);
        options->instance = _cmdline_copy(options->instance, version.buf);
        utf8_buf_kill(&version);
        break;
    }
    case _ACTION_FOCUS_LAST_RUN_RESULT: options->focus = 1; break;
    case _ACTION_FOCUS_MOST_RUN_RESULT: options->focus = 2; break;
    case _ACTION_FOCUS_TOP_RESULT: options->focus = 3; break;
    case _ACTION_FOCUS_BOTTOM_RESULT: options->focus = 4; break;
    case _ACTION_FOCUS_RESULTS: options->focus = 5; break;
    case _ACTION_MONITOR_PAUSE:
        // Pause and resume share one bit kept in two masks. Each action adds it to one and removes
        // it from the other, so the bit is never in both, and absence from both means neither was
        // given.
        options->set_flags |= CMDLINE_MONITOR_PAUSE;
        options->clear_flags &= ~CMDLINE_MONITOR_PAUSE;
        break;
    case _ACTION_MONITOR_RESUME:
        options->clear_flags |= CMDLINE_MONITOR_PAUSE;
        options->set_flags &= ~CMDLINE_MONITOR_PAUSE;
        break;
    default: return _cmdline_step::unknown;
    }
    return _cmdline_step::go_on;
}

// Carries out one table row. It returns go_on when the row was handled, stop when parsing should
// end, and unknown when the row cannot be used by its bare name. Unknown is returned before any
// argument is read, so the caller can still try the prefixed forms with the parser unmoved.
_cmdline_step _cmdline_apply_row(cmdline_options *options, const cmdline_option *row, cmdline_parser *parser,
                                 const char *base, const char *caller_base)
{
    switch (row->kind) {
    case CMDLINE_KIND_FLAG: options->global_flags |= row->value; break;
    case CMDLINE_KIND_SET:
    case CMDLINE_KIND_SET_ONLY:
        options->set_flags |= row->value;
        options->clear_flags &= ~row->value;
        break;
    case CMDLINE_KIND_ACTION: return _cmdline_apply_action(options, row->value, parser, caller_base);
    case CMDLINE_KIND_SLOT: {
        // Tested before the argument is fetched, so an invalid slot does not swallow the next
        // token.
        if (row->value == 9 || row->value > _SLOT_CREATE_FILE_LIST_EXCLUDE_FILES)
            return _cmdline_step::unknown;
        // The next token is the argument whatever it looks like: -s -regex searches for the text
        // "-regex" and does not turn regex on.
        if (!cmdline_next_token(parser)) {
            // The one slot whose argument may be missing. It can only be missing at the end of the
            // line, and then the program's own folder is used.
            if (row->value == _SLOT_UNINSTALL) {
                utf8_buf folder;
                utf8_buf_init(&folder);
                utf8_buf_get_exe_folder(&folder);
                options->uninstall_folder =
                    _cmdline_copy(options->uninstall_folder, folder.buf ? folder.buf : "");
                utf8_buf_kill(&folder);
                break;
            }
            _cmdline_error(options, "expected argument for switch\n");
            return _cmdline_step::stop;
        }
        _cmdline_apply_slot(options, row->value, parser->token.buf, base);
        break;
    }
    case CMDLINE_KIND_SERVICE: options->service_command = (int32_t)row->value; break;
    case CMDLINE_KIND_LINK_TYPE: options->link_type = (int32_t)row->value; break;
    case CMDLINE_KIND_CREATE_FILE_LIST:
        if (!cmdline_next_token(parser)) {
            _cmdline_error(options, "expected argument for switch\n");
            return _cmdline_step::stop;
        }
        // The output is resolved and stored before the folder is fetched, because the next token
        // overwrites the parser's buffer. If the folder is missing, the output stays set and the
        // help is requested.
        options->create_file_list_output =
            cmdline_resolve_path(options->create_file_list_output, parser->token.buf, base);
        if (!cmdline_next_token(parser)) {
            _cmdline_error(options, "expected argument for switch\n");
            return _cmdline_step::stop;
        }
        options->create_file_list_folder =
            cmdline_resolve_path(options->create_file_list_folder, parser->token.buf, base);
        break;
    case CMDLINE_KIND_CLIENT_SERVICE: options->client_service_command = (int32_t)row->value; break;
    case CMDLINE_KIND_SORT_ASCENDING: options->sort_direction = 1; break;
    case CMDLINE_KIND_SORT_DESCENDING: options->sort_direction = -1; break;
    case CMDLINE_KIND_CREATE_USN_JOURNAL: {
        if (!cmdline_next_token(parser)) {
            _cmdline_error(options, "expected volume\n");
            return _cmdline_step::stop;
        }
        // The command enters the list as incomplete as soon as the volume is known, since the
        // volume has to be copied before the next token replaces it. If a size is missing, the
        // entry stays in the list with the incomplete type, by which it can be told from a usable
        // one.
        cmdline_usn_journal_command *command = cmdline_options_add_usn_journal_command(
            options, parser->token.buf, CMDLINE_USN_CREATE_INCOMPLETE);
        if (!cmdline_next_token(parser)) {
            _cmdline_error(options, "expected max-size\n");
            return _cmdline_step::stop;
        }
        command->max_size = parse_u64(parser->token.buf);
        if (!cmdline_next_token(parser)) {
            _cmdline_error(options, "expected allocation-delta\n");
            return _cmdline_step::stop;
        }
        command->allocation_delta = parse_u64(parser->token.buf);
        // Only now, with both sizes read, does the command become a real create command.
        command->type = CMDLINE_USN_CREATE;
        break;
    }
    default:
        // Kinds 2 and 3 exist only with their prefixes.
        return _cmdline_step::unknown;
    }
    return _cmdline_step::go_on;
}

// The prefixed forms: "no-", "install-", "uninstall-", "enable-", "disable-".
int _cmdline_apply_prefixed(cmdline_options *options, const char *name)
{
    static const struct {
        const char *prefix;
        uint8_t kind;
        int on;
    } forms[] = {
        {"no-", CMDLINE_KIND_SET, 0},
        {"install-", CMDLINE_KIND_INSTALL, 1},
        {"uninstall-", CMDLINE_KIND_INSTALL, 0},
        {"enable-", CMDLINE_KIND_ENABLE, 1},
        {"disable-", CMDLINE_KIND_ENABLE, 0},
    };
    for (const auto &form : forms) {
        // The kind belongs to the prefix, so "install-" cannot switch on a plain setting, and "n",
        // which has its own kind, has no "no-" form.
        int row = cmdline_find_option(form.prefix, name, form.kind);
        if (row < 0) continue;
        uint32_t bit = cmdline_option_table[row].value;
        if (form.on) {
            options->set_flags |= bit;
            options->clear_flags &= ~bit;
        } else {
            options->clear_flags |= bit;
            options->set_flags &= ~bit;
        }
        return 1;
    }
    return 0;
}

}  // namespace

// Parses text into a new record, which the caller frees with cmdline_options_free. Relative paths
// are resolved against base, or against the current folder when base is null. With keep_first 0
// the first token is skipped as the program name; otherwise it is parsed like the rest. Parsing
// ends early at an unknown switch, a missing argument or a rename action, and what was read before
// that is kept.
cmdline_options *cmdline_parse(const char *text, const char *base, int keep_first)
{
    if (!text) text = "";
    debug_printf("cl: %s\n", text);
    cmdline_options *options = (cmdline_options *)mem_alloc(sizeof(cmdline_options));
    cmdline_options_init(options);

    utf8_buf current;
    utf8_buf_init(&current);
    // Saved before base may be replaced by the current folder. The rename actions need to see the
    // null, since they must not fall back to that folder.
    const char *caller_base = base;
    if (!base) {
        os_get_current_directory(&current);
        // base now points into current, so that buffer has to live until the loop is done; it is
        // freed only at the end.
        base = current.buf ? current.buf : "";
    }

    cmdline_parser parser;
    cmdline_parser_init(&parser, text);
    utf8_buf name;
    utf8_buf_init(&name);
    int first = 1;
    while (cmdline_next_token(&parser)) {
        if (first && !keep_first) {
            first = 0;
            continue;
        }
        first = 0;
        const char *token = parser.token.buf;
        // A token with quotes anywhere in it is never a switch, so a file whose name starts with
        // '-' can be given in quotes. It also means that -s"foo" counts as a file name, while -s
        // "foo" is a switch and its argument.
        if (parser.quoted || (token[0] != '-' && token[0] != '/')) {
            // An empty pair of quotes is ignored. Of several bare file names the last one stays.
            if (parser.token.len > 0)
                options->file_list = cmdline_resolve_path(options->file_list, token, base);
            continue;
        }
        // A switch: "-x", "--x", "/x" and "/-x" are all "x"; '_' counts as '-'.
        const char *start = token + 1;
        if (*start == '-') start++;
        // The name gets its own buffer because the token's is overwritten as soon as a row reads
        // an argument, and the name is still needed afterwards for the prefixed forms and the
        // message.
        utf8_buf_copy_utf8(&name, start);
        for (int32_t i = 0; i < name.len; i++)
            if (name.buf[i] == '_') name.buf[i] = '-';

        _cmdline_step step = _cmdline_step::unknown;
        // Whole names are tried before prefixes, so "install-service" and "install-config" reach
        // their own rows and are not read as "install-" plus an option.
        int row = _cmdline_find_row(name.buf);
        if (row >= 0)
            step = _cmdline_apply_row(options, &cmdline_option_table[row], &parser, base, caller_base);
        // Also covers rows that were found but need a prefix: "run-as-admin" alone is unknown both
        // here and above, while "enable-run-as-admin" finds no whole row and succeeds here.
        if (step == _cmdline_step::unknown && _cmdline_apply_prefixed(options, name.buf))
            step = _cmdline_step::go_on;
        // A lone "-" ends up here as well, as its empty name matches no row. The rest of the line
        // is dropped, since it is unclear whether the next token would be an argument of the
        // unknown switch.
        if (step == _cmdline_step::unknown) {
            debug_printf("unknown command line switch %s\n", name.buf);
            options->global_flags |= CMDLINE_HELP;
            break;
        }
        if (step == _cmdline_step::stop) break;
    }
    utf8_buf_kill(&name);
    cmdline_parser_kill(&parser);
    utf8_buf_kill(&current);
    return options;
}

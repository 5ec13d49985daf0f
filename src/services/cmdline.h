#pragma once
// The command line: one syntax for the process's own arguments, for command lines that a second
// instance forwards and for the ones the program composes for itself (relaunches, shortcuts,
// registry commands). A command line is split into tokens, each switch is matched against one
// option table, and the result is a cmdline_options record.
#include <cstdint>

#include "base/utf8_buf.h"

// Global flags.
enum : uint32_t {
    CMDLINE_STARTUP = 0x2,
    CMDLINE_EXIT = 0x4,
    CMDLINE_CONSOLE = 0x8,
    CMDLINE_NO_DB = 0x10,
    CMDLINE_UPDATE = 0x40,
    CMDLINE_CHOOSE_LANGUAGE = 0x100,
    CMDLINE_LOCAL = 0x400,
    CMDLINE_HELP = 0x800,  // also every parse error
    CMDLINE_READ_ONLY = 0x1000,
    CMDLINE_SVC = 0x2000,
    CMDLINE_ADMIN = 0x4000,
    CMDLINE_UNINSTALL_USER = 0x8000,
    CMDLINE_REINDEX = 0x10000,
    CMDLINE_CLIENT_SVC = 0x20000,
    CMDLINE_IS_RUN_AS = 0x40000,
    CMDLINE_DETAILS = 0x80000,
    CMDLINE_THUMBNAILS = 0x100000,
    CMDLINE_CLOSE = 0x200000,
    CMDLINE_HOME = 0x400000,
    CMDLINE_TOGGLE_WINDOW = 0x800000,
    CMDLINE_DEBUG_LOG = 0x1000000,
};

// Bits of the set and clear words: an option turned on sets its bit in the set word, turned off
// in the clear word, so that applying a command line can leave unnamed options unchanged.
enum : uint32_t {
    CMDLINE_START_MENU_SHORTCUTS = 0x2,
    CMDLINE_QUICK_LAUNCH_SHORTCUT = 0x4,
    CMDLINE_DESKTOP_SHORTCUT = 0x8,
    CMDLINE_FOLDER_CONTEXT_MENU = 0x10,
    CMDLINE_URL_PROTOCOL = 0x20,
    CMDLINE_RUN_ON_SYSTEM_STARTUP = 0x40,
    CMDLINE_UPDATE_NOTIFICATION = 0x80,
    CMDLINE_NEW_WINDOW = 0x100,
    CMDLINE_MAXIMIZED = 0x200,
    CMDLINE_MINIMIZED = 0x400,
    CMDLINE_FULLSCREEN = 0x800,
    CMDLINE_REGEX = 0x1000,
    CMDLINE_CASE = 0x2000,
    CMDLINE_WHOLE_WORD = 0x4000,
    CMDLINE_MATCH_PATH = 0x8000,
    CMDLINE_DIACRITICS = 0x10000,
    CMDLINE_CFL_ASSOCIATION = 0x20000,
    CMDLINE_VERBOSE = 0x40000,
    CMDLINE_APP_DATA = 0x80000,
    CMDLINE_CHOOSE_VOLUMES = 0x100000,
    CMDLINE_ONTOP = 0x200000,
    CMDLINE_RUN_AS_ADMIN = 0x400000,
    CMDLINE_FIRST_INSTANCE = 0x800000,
    CMDLINE_ALL_USERS_DESKTOP_SHORTCUT = 0x1000000,
    CMDLINE_ALL_USERS_START_MENU_SHORTCUTS = 0x2000000,
    CMDLINE_MONITOR_PAUSE = 0x4000000,
};

// Search term types.
enum : uint32_t {
    CMDLINE_TERM_TEXT = 0,
    CMDLINE_TERM_EXACT_NAME = 1,
    CMDLINE_TERM_PARENT = 2,
    CMDLINE_TERM_NAME_PART = 3,
    CMDLINE_TERM_FILE_LIST = 4,
};

// USN-journal command types.
enum : uint32_t {
    CMDLINE_USN_CREATE_INCOMPLETE = 0,
    CMDLINE_USN_CREATE = 1,
    CMDLINE_USN_DELETE = 2,
};

struct cmdline_search_term {
    cmdline_search_term *next;
    uint32_t type;
    char *text;
};

struct cmdline_usn_journal_command {
    cmdline_usn_journal_command *next;
    uint32_t type;
    char *volume;
    uint64_t max_size;  // bytes; journals may exceed 4 GB
    uint64_t allocation_delta;
};

struct cmdline_rename_name {
    cmdline_rename_name *next;
    char *text;
};

// Texts and paths are heap UTF-8 or null; paths were resolved against the base folder.
struct cmdline_options {
    uint32_t global_flags;
    uint32_t set_flags;    // options turned on
    uint32_t clear_flags;  // options turned off
    char *instance;
    char *config;
    char *db;
    char *file_list;
    char *edit;
    char *bookmark;
    char *filter;
    char *install_folder;
    char *install_options;
    char *uninstall_folder;
    char *connect;
    char *install_config;
    char *service_pipe_name;
    char *svc_pipe_name;
    char *svc_security_descriptor;
    char *install_service_pipe_name;
    char *install_service_security_descriptor;
    char *select;
    int32_t language;   // 0: none
    int32_t link_type;  // initially 1
    int32_t load_delay;
    int32_t service_command;         // 0 none, 1 install, 2 uninstall, 3 start, 4 stop
    int32_t client_service_command;  // the same for the client service
    int32_t sort_direction;          // 0 none, 1 ascending, -1 descending
    int32_t sort_column;             // column kind, initially -1 (none)
    int32_t thumbnail_size;          // 0: none
    int32_t rename_mode;             // 0 none, 1 rename, 2 move to, 3 copy to
    int32_t focus;                   // 0 none, 1 last run, 2 most run, 3 top, 4 bottom, 5 the list
    cmdline_usn_journal_command *usn_journal_command_head;
    cmdline_usn_journal_command *usn_journal_command_tail;
    cmdline_search_term *search_term_head;
    cmdline_search_term *search_term_tail;
    char *create_file_list_output;
    char *create_file_list_folder;
    char *create_file_list_exclude_folders;
    char *create_file_list_include_only_files;
    char *create_file_list_exclude_files;
    cmdline_rename_name *rename_name_head;
    cmdline_rename_name *rename_name_tail;
    int32_t rename_name_count;
};

// Option kinds.
enum : uint8_t {
    CMDLINE_KIND_FLAG = 0,
    CMDLINE_KIND_SET = 1,
    CMDLINE_KIND_INSTALL = 2,
    CMDLINE_KIND_ENABLE = 3,
    CMDLINE_KIND_ACTION = 4,
    CMDLINE_KIND_SLOT = 5,
    CMDLINE_KIND_SET_ONLY = 6,
    CMDLINE_KIND_SERVICE = 7,
    CMDLINE_KIND_LINK_TYPE = 8,
    CMDLINE_KIND_CREATE_FILE_LIST = 9,
    CMDLINE_KIND_CLIENT_SERVICE = 10,
    CMDLINE_KIND_SORT_ASCENDING = 11,
    CMDLINE_KIND_SORT_DESCENDING = 12,
    CMDLINE_KIND_CREATE_USN_JOURNAL = 13,
};

struct cmdline_option {
    uint8_t kind;
    const char *name;  // without its leading dash
    uint32_t value;    // bit, action, slot or command
};

constexpr int CMDLINE_OPTION_COUNT = 119;
extern const cmdline_option cmdline_option_table[CMDLINE_OPTION_COUNT];

// Tokenizer state: the rest of the text, the last token and whether it had quotes.
struct cmdline_parser {
    const char *p;
    utf8_buf token;
    int quoted;
};

void cmdline_parser_init(cmdline_parser *parser, const char *text);
void cmdline_parser_kill(cmdline_parser *parser);
// 1 with the next token in parser->token, 0 at the end of the text.
int cmdline_next_token(cmdline_parser *parser);

// A new record; base is the folder for relative paths (null: the current folder); keep_first 0
// drops the first token as the program's name. Never fails: errors set CMDLINE_HELP.
cmdline_options *cmdline_parse(const char *text, const char *base, int keep_first);
void cmdline_options_init(cmdline_options *options);
// Frees every text, the three lists and the record itself.
void cmdline_options_free(cmdline_options *options);

// The process command line after the program's name; empty when there is none.
void cmdline_get_arguments(utf8_buf *out);

// The search terms as one search text; out untouched when there are none.
void cmdline_get_search_text(utf8_buf *out, int regex, const cmdline_options *options);
void cmdline_append_search_term(utf8_buf *out, uint32_t type, int regex, const char *text);
// Appends text with every regex special character behind a backslash.
void cmdline_escape_regex(utf8_buf *out, const char *text);

// Index of the row that the name after prefix matches when it has the required kind, else -1.
int cmdline_find_option(const char *prefix, const char *name, uint8_t kind);

cmdline_search_term *cmdline_options_set_search_term(cmdline_options *options, const char *text,
                                                     uint32_t type);
cmdline_usn_journal_command *cmdline_options_add_usn_journal_command(cmdline_options *options,
                                                                     const char *volume, uint32_t type);
void cmdline_options_add_rename_name(cmdline_options *options, const char *text);
// Clears the local flag and frees the file list and connect values.
void cmdline_clear_file_list(cmdline_options *options);
// Frees old and returns the argument resolved against base as a new heap path.
char *cmdline_resolve_path(char *old, const char *argument, const char *base);

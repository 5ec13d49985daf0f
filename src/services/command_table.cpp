#include "services/command_table.h"

// Menu categories (UI string numbers).
enum : uint16_t {
    CAT_FILE = 121,
    CAT_EDIT = 122,
    CAT_SEARCH = 123,
    CAT_TOOLS = 124,
    CAT_HELP = 125,
    CAT_ZOOM = 142,
    CAT_VIEW = 469,
    CAT_RESULT_LIST = 464,
    CAT_SEARCH_EDIT = 465,
    CAT_WINDOW_SIZE = 538,
    CAT_INDEXES = 552,
    CAT_FOLDERS = 556,
    CAT_BOOKMARKS = 651,
    CAT_SORT_BY = 941,
    CAT_GO_TO = 1014,
    CAT_ON_TOP = 1131,
    CAT_PREVIEW = 1567,
    CAT_ADVANCED = 1581,
};

// Focus contexts.
enum : uint16_t { ANY = 0, EDIT = 1, LIST = 2 };

constexpr command_table_row command_table[COMMAND_TABLE_COUNT + 1] = {
    {CMD_NEW_SEARCH_WINDOW, CAT_FILE, 135, ANY},                  // New Search Window
    {CMD_OPEN_FILE_LIST, CAT_FILE, 841, ANY},                     // Open File List...
    {CMD_CLOSE_FILE_LIST, CAT_FILE, 843, ANY},                    // Close File List
    {CMD_CLOSE, CAT_FILE, 136, ANY},                              // Close
    {CMD_EXPORT, CAT_FILE, 356, ANY},                             // Export...
    {CMD_COPY_FULL_NAME_TO_CLIPBOARD, CAT_FILE, 164, LIST},       // Copy Full Name to Clipboard
    {CMD_COPY_PATH_TO_CLIPBOARD, CAT_FILE, 163, LIST},            // Copy Path to Clipboard
    {CMD_SET_RUN_COUNT, CAT_FILE, 1184, LIST},                    // Set Run Count...
    {CMD_CREATE_SHORTCUT, CAT_FILE, 927, LIST},                   // Create Shortcut
    {CMD_DELETE, CAT_FILE, 624, LIST},                            // Delete
    {CMD_DELETE_PERMANENTLY, CAT_FILE, 712, LIST},                // Delete (Permanently)
    {CMD_EDIT, CAT_FILE, 713, LIST},                              // Edit
    {CMD_OPEN, CAT_FILE, 168, LIST},                              // Open
    {CMD_OPEN_SELECTION_AND_CLOSE, CAT_FILE, 714, LIST},          // Open Selection and Close
    {CMD_EXPLORE_PATH, CAT_FILE, 165, LIST},                      // Explore Path
    {CMD_OPEN_NEW, CAT_FILE, 715, LIST},                          // Open New
    {CMD_OPEN_PATH, CAT_FILE, 167, LIST},                         // Open Path
    {CMD_OPEN_WITH, CAT_FILE, 716, LIST},                         // Open With
    {CMD_OPEN_WITH_DEFAULT_VERB, CAT_FILE, 717, LIST},            // Open With Default Verb
    {CMD_PLAY, CAT_FILE, 718, LIST},                              // Play
    {CMD_PREVIEW, CAT_FILE, 719, LIST},                           // Preview
    {CMD_PRINT, CAT_FILE, 720, LIST},                             // Print
    {CMD_PRINT_TO, CAT_FILE, 721, LIST},                          // Print To
    {CMD_PROPERTIES, CAT_FILE, 628, LIST},                        // Properties
    {CMD_READ_EXTENDED_INFORMATION, CAT_FILE, 621, LIST},         // Read Extended Information
    {CMD_RENAME, CAT_FILE, 626, LIST},                            // Rename
    {CMD_RUN_AS, CAT_FILE, 722, LIST},                            // Run As
    {CMD_EXIT, CAT_FILE, 710, ANY},                               // Exit
    {CMD_COPY_NAME_TO_CLIPBOARD, CAT_FILE, 1523, LIST},           // Copy Name to Clipboard
    {CMD_OPEN_SELECTION_AND_DO_NOT_CLOSE, CAT_FILE, 1525, LIST},  // Open Selection and do not Close
    {CMD_OPEN_MOST_RUN, CAT_FILE, 1544, EDIT},                    // Open most run
    {CMD_OPEN_LAST_RUN, CAT_FILE, 1627, EDIT},                    // Open last run
    {CMD_CUSTOM_VERB_1, CAT_FILE, 915, LIST},                     // Custom Verb 1 .. 12
    {CMD_CUSTOM_VERB_2, CAT_FILE, 916, LIST},
    {CMD_CUSTOM_VERB_3, CAT_FILE, 917, LIST},
    {CMD_CUSTOM_VERB_4, CAT_FILE, 918, LIST},
    {CMD_CUSTOM_VERB_5, CAT_FILE, 919, LIST},
    {CMD_CUSTOM_VERB_6, CAT_FILE, 920, LIST},
    {CMD_CUSTOM_VERB_7, CAT_FILE, 921, LIST},
    {CMD_CUSTOM_VERB_8, CAT_FILE, 922, LIST},
    {CMD_CUSTOM_VERB_9, CAT_FILE, 923, LIST},
    {CMD_CUSTOM_VERB_10, CAT_FILE, 924, LIST},
    {CMD_CUSTOM_VERB_11, CAT_FILE, 925, LIST},
    {CMD_CUSTOM_VERB_12, CAT_FILE, 926, LIST},
    {CMD_RESCAN_ALL_NOW, CAT_FOLDERS, 879, ANY},                         // Rescan All Now
    {CMD_FORCE_REBUILD, CAT_INDEXES, 781, ANY},                          // Force Rebuild
    {CMD_CUT, CAT_EDIT, 137, LIST},                                      // Cut
    {CMD_COPY, CAT_EDIT, 138, LIST},                                     // Copy
    {CMD_PASTE, CAT_EDIT, 139, LIST},                                    // Paste
    {CMD_SELECT_ALL, CAT_EDIT, 140, LIST},                               // Select All
    {CMD_INVERT_SELECTION, CAT_EDIT, 141, LIST},                         // Invert Selection
    {CMD_COPY_TO_FOLDER, CAT_EDIT, 1561, LIST},                          // Copy to Folder...
    {CMD_MOVE_TO_FOLDER, CAT_EDIT, 1563, LIST},                          // Move to Folder...
    {CMD_ADVANCED_COPY_TO_FOLDER, CAT_ADVANCED, 1583, LIST},             // Advanced Copy to Folder...
    {CMD_ADVANCED_MOVE_TO_FOLDER, CAT_ADVANCED, 1585, LIST},             // Advanced Move to Folder...
    {CMD_VIEW_FILTERS, CAT_VIEW, 939, ANY},                              // Filters
    {CMD_VIEW_PREVIEW, CAT_VIEW, 1310, ANY},                             // Preview
    {CMD_VIEW_STATUS_BAR, CAT_VIEW, 1004, ANY},                          // Status Bar
    {CMD_VIEW_DETAILS, CAT_VIEW, 1240, ANY},                             // Details
    {CMD_VIEW_MEDIUM_THUMBNAILS, CAT_VIEW, 1242, ANY},                   // Medium Thumbnails
    {CMD_VIEW_LARGE_THUMBNAILS, CAT_VIEW, 1244, ANY},                    // Large Thumbnails
    {CMD_VIEW_EXTRA_LARGE_THUMBNAILS, CAT_VIEW, 1246, ANY},              // Extra Large Thumbnails
    {CMD_INCREASE_THUMBNAIL_SIZE, CAT_VIEW, 1517, ANY},                  // Increase Thumbnail Size
    {CMD_DECREASE_THUMBNAIL_SIZE, CAT_VIEW, 1518, ANY},                  // Decrease Thumbnail Size
    {CMD_WINDOW_SIZE_SMALL, CAT_WINDOW_SIZE, 542, ANY},                  // Small
    {CMD_WINDOW_SIZE_MEDIUM, CAT_WINDOW_SIZE, 544, ANY},                 // Medium
    {CMD_WINDOW_SIZE_LARGE, CAT_WINDOW_SIZE, 546, ANY},                  // Large
    {CMD_WINDOW_SIZE_AUTO_FIT, CAT_WINDOW_SIZE, 540, ANY},               // Auto Fit
    {CMD_ZOOM_IN, CAT_ZOOM, 143, ANY},                                   // Zoom In
    {CMD_ZOOM_OUT, CAT_ZOOM, 144, ANY},                                  // Zoom Out
    {CMD_ZOOM_RESET, CAT_ZOOM, 145, ANY},                                // Reset
    {CMD_GO_BACK, CAT_GO_TO, 1016, ANY},                                 // Back
    {CMD_GO_FORWARD, CAT_GO_TO, 1018, ANY},                              // Forward
    {CMD_GO_HOME, CAT_GO_TO, 1224, ANY},                                 // Home
    {CMD_GO_SHOW_ALL_HISTORY, CAT_GO_TO, 1357, ANY},                     // Show All History
    {CMD_SORT_BY_NAME, CAT_SORT_BY, 101, ANY},                           // Name
    {CMD_SORT_BY_PATH, CAT_SORT_BY, 102, ANY},                           // Path
    {CMD_SORT_BY_SIZE, CAT_SORT_BY, 103, ANY},                           // Size
    {CMD_SORT_BY_EXTENSION, CAT_SORT_BY, 348, ANY},                      // Extension
    {CMD_SORT_BY_TYPE, CAT_SORT_BY, 349, ANY},                           // Type
    {CMD_SORT_BY_DATE_MODIFIED, CAT_SORT_BY, 159, ANY},                  // Date Modified
    {CMD_SORT_BY_DATE_CREATED, CAT_SORT_BY, 160, ANY},                   // Date Created
    {CMD_SORT_BY_ATTRIBUTES, CAT_SORT_BY, 162, ANY},                     // Attributes
    {CMD_SORT_BY_FILE_LIST_FILENAME, CAT_SORT_BY, 1126, ANY},            // File List Filename
    {CMD_SORT_BY_RUN_COUNT, CAT_SORT_BY, 1164, ANY},                     // Run Count
    {CMD_SORT_BY_DATE_RUN, CAT_SORT_BY, 1228, ANY},                      // Date Run
    {CMD_SORT_BY_DATE_RECENTLY_CHANGED, CAT_SORT_BY, 1165, ANY},         // Date Recently Changed
    {CMD_SORT_BY_DATE_ACCESSED, CAT_SORT_BY, 161, ANY},                  // Date Accessed
    {CMD_SORT_BY_ASCENDING, CAT_SORT_BY, 943, ANY},                      // Ascending
    {CMD_SORT_BY_DESCENDING, CAT_SORT_BY, 944, ANY},                     // Descending
    {CMD_REFRESH, CAT_VIEW, 630, ANY},                                   // Refresh
    {CMD_FULLSCREEN, CAT_VIEW, 723, ANY},                                // Fullscreen
    {CMD_TOGGLE_DIRECTION, CAT_VIEW, 1232, ANY},                         // Toggle LTR/RTL direction
    {CMD_ON_TOP_NEVER, CAT_ON_TOP, 1133, ANY},                           // Never
    {CMD_ON_TOP_ALWAYS, CAT_ON_TOP, 1135, ANY},                          // Always
    {CMD_ON_TOP_WHILE_SEARCHING, CAT_ON_TOP, 1137, ANY},                 // While Searching
    {CMD_MATCH_CASE, CAT_SEARCH, 146, ANY},                              // Match Case
    {CMD_MATCH_WHOLE_WORD, CAT_SEARCH, 147, ANY},                        // Match Whole Word
    {CMD_MATCH_PATH, CAT_SEARCH, 148, ANY},                              // Match Path
    {CMD_MATCH_DIACRITICS, CAT_SEARCH, 548, ANY},                        // Match Diacritics
    {CMD_ENABLE_REGEX, CAT_SEARCH, 149, ANY},                            // Enable Regex
    {CMD_ADVANCED_SEARCH, CAT_SEARCH, 1397, ANY},                        // Advanced Search...
    {CMD_ADD_TO_FILTERS, CAT_SEARCH, 949, ANY},                          // Add to Filters...
    {CMD_ORGANIZE_FILTERS, CAT_SEARCH, 951, ANY},                        // Organize Filters...
    {CMD_ADD_TO_BOOKMARKS, CAT_BOOKMARKS, 653, ANY},                     // Add to Bookmarks...
    {CMD_ORGANIZE_BOOKMARKS, CAT_BOOKMARKS, 655, ANY},                   // Organize Bookmarks...
    {CMD_OPTIONS, CAT_TOOLS, 154, ANY},                                  // Options...
    {CMD_CONSOLE, CAT_TOOLS, 724, ANY},                                  // Console
    {CMD_FILE_LIST_EDITOR, CAT_TOOLS, 725, ANY},                         // File List Editor...
    {CMD_CONNECT_TO_CTP_SERVER, CAT_TOOLS, 152, ANY},                    // Connect to CTP Server...
    {CMD_DISCONNECT_FROM_CTP_SERVER, CAT_TOOLS, 153, ANY},               // Disconnect from CTP Server
    {CMD_HELP, CAT_HELP, 155, ANY},                                      // Help
    {CMD_SEARCH_SYNTAX, CAT_HELP, 471, ANY},                             // Search Syntax
    {CMD_REGEX_SYNTAX, CAT_HELP, 929, ANY},                              // Regex Syntax
    {CMD_COMMAND_LINE_OPTIONS, CAT_HELP, 562, ANY},                      // Command Line Options
    {CMD_WEBSITE, CAT_HELP, 156, ANY},                                   // Website
    {CMD_CHECK_FOR_UPDATES, CAT_HELP, 157, ANY},                         // Check for Updates...
    {CMD_ABOUT, CAT_HELP, 158, ANY},                                     // About...
    {CMD_DONATE, CAT_HELP, 1519, ANY},                                   // Donate
    {CMD_FOCUS_SEARCH_EDIT, CAT_SEARCH_EDIT, 751, ANY},                  // Focus Search Edit
    {CMD_DELETE_PREVIOUS_WORD, CAT_SEARCH_EDIT, 761, EDIT},              // Delete Previous Word
    {CMD_AUTO_COMPLETE_SEARCH, CAT_SEARCH_EDIT, 1006, EDIT},             // Auto Complete Search
    {CMD_SHOW_SEARCH_HISTORY, CAT_SEARCH_EDIT, 1012, EDIT},              // Show Search History
    {CMD_SHOW_ALL_SEARCH_HISTORY, CAT_SEARCH_EDIT, 1013, EDIT},          // Show All Search History
    {CMD_ITEM_UP, CAT_RESULT_LIST, 727, LIST},                           // Item Up
    {CMD_ITEM_DOWN, CAT_RESULT_LIST, 728, LIST},                         // Item Down
    {CMD_PAGE_UP, CAT_RESULT_LIST, 729, LIST},                           // Page Up
    {CMD_PAGE_DOWN, CAT_RESULT_LIST, 730, LIST},                         // Page Down
    {CMD_START_OF_LIST, CAT_RESULT_LIST, 731, LIST},                     // Start of List
    {CMD_END_OF_LIST, CAT_RESULT_LIST, 732, LIST},                       // End of List
    {CMD_ITEM_UP_EXTEND, CAT_RESULT_LIST, 733, LIST},                    // Item Up Extend
    {CMD_ITEM_DOWN_EXTEND, CAT_RESULT_LIST, 734, LIST},                  // Item Down extend
    {CMD_PAGE_UP_EXTEND, CAT_RESULT_LIST, 735, LIST},                    // Page Up Extend
    {CMD_PAGE_DOWN_EXTEND, CAT_RESULT_LIST, 736, LIST},                  // Page Down Extend
    {CMD_START_OF_LIST_EXTEND, CAT_RESULT_LIST, 737, LIST},              // Start of List Extend
    {CMD_END_OF_LIST_EXTEND, CAT_RESULT_LIST, 738, LIST},                // End of List Extend
    {CMD_FOCUS_UP, CAT_RESULT_LIST, 739, LIST},                          // Focus Up
    {CMD_FOCUS_DOWN, CAT_RESULT_LIST, 740, LIST},                        // Focus Down
    {CMD_FOCUS_PAGE_UP, CAT_RESULT_LIST, 741, LIST},                     // Focus Page Up
    {CMD_FOCUS_PAGE_DOWN, CAT_RESULT_LIST, 742, LIST},                   // Focus Page Down
    {CMD_FOCUS_START_OF_LIST, CAT_RESULT_LIST, 743, LIST},               // Focus Start of List
    {CMD_FOCUS_END_OF_LIST, CAT_RESULT_LIST, 744, LIST},                 // Focus End of List
    {CMD_FOCUS_UP_EXTEND, CAT_RESULT_LIST, 745, LIST},                   // Focus Up Extend
    {CMD_FOCUS_DOWN_EXTEND, CAT_RESULT_LIST, 746, LIST},                 // Focus Down Extend
    {CMD_FOCUS_PAGE_UP_EXTEND, CAT_RESULT_LIST, 747, LIST},              // Focus Page Up Extend
    {CMD_FOCUS_PAGE_DOWN_EXTEND, CAT_RESULT_LIST, 748, LIST},            // Focus Page Down Extend
    {CMD_FOCUS_START_OF_LIST_EXTEND, CAT_RESULT_LIST, 749, LIST},        // Focus Start of List Extend
    {CMD_FOCUS_END_OF_LIST_EXTEND, CAT_RESULT_LIST, 750, LIST},          // Focus End of List Extend
    {CMD_FOCUS_RESULT_LIST, CAT_RESULT_LIST, 752, ANY},                  // Focus Result List
    {CMD_FOCUS_HIGHEST_RUN_COUNT_RESULT, CAT_RESULT_LIST, 1315, EDIT},   // Focus Highest Run Count Result
    {CMD_FOCUS_LAST_RUN_RESULT, CAT_RESULT_LIST, 1316, EDIT},            // Focus Last Run Result
    {CMD_TOGGLE_PATH_COLUMN, CAT_RESULT_LIST, 772, ANY},                 // Toggle Path Column
    {CMD_TOGGLE_SIZE_COLUMN, CAT_RESULT_LIST, 773, ANY},                 // Toggle Size Column
    {CMD_TOGGLE_EXTENSION_COLUMN, CAT_RESULT_LIST, 774, ANY},            // Toggle Extension Column
    {CMD_TOGGLE_TYPE_COLUMN, CAT_RESULT_LIST, 775, ANY},                 // Toggle Type Column
    {CMD_TOGGLE_DATE_MODIFIED_COLUMN, CAT_RESULT_LIST, 776, ANY},        // Toggle Date Modified Column
    {CMD_TOGGLE_DATE_CREATED_COLUMN, CAT_RESULT_LIST, 777, ANY},         // Toggle Date Created Column
    {CMD_TOGGLE_ATTRIBUTES_COLUMN, CAT_RESULT_LIST, 778, ANY},           // Toggle Attributes Column
    {CMD_TOGGLE_FILE_LIST_FILENAME_COLUMN, CAT_RESULT_LIST, 1127, ANY},  // Toggle File List Filename Column
    {CMD_TOGGLE_RUN_COUNT_COLUMN, CAT_RESULT_LIST, 1166, ANY},           // Toggle Run Count Column
    {CMD_TOGGLE_DATE_RECENTLY_CHANGED_COLUMN, CAT_RESULT_LIST, 1167,
     ANY},                                                          // Toggle Date Recently Changed Column
    {CMD_TOGGLE_DATE_ACCESSED_COLUMN, CAT_RESULT_LIST, 1186, ANY},  // Toggle Date Accessed Column
    {CMD_TOGGLE_DATE_RUN_COLUMN, CAT_RESULT_LIST, 1229, ANY},       // Toggle Date Run Column
    {CMD_SIZE_ALL_COLUMNS_TO_FIT, CAT_RESULT_LIST, 753, LIST},      // Size All Columns to Fit
    {CMD_SIZE_RESULT_LIST_TO_FIT, CAT_RESULT_LIST, 1020, LIST},     // Size Result List to Fit
    {CMD_CONTEXT_MENU, CAT_RESULT_LIST, 754, LIST},                 // Context Menu
    {CMD_SCROLL_LEFT, CAT_RESULT_LIST, 755, LIST},                  // Scroll Left or Thumbnail Left
    {CMD_SCROLL_RIGHT, CAT_RESULT_LIST, 756, LIST},                 // Scroll Right or Thumbnail Right
    {CMD_SCROLL_PAGE_LEFT, CAT_RESULT_LIST, 757, LIST},        // Scroll Page Left or Thumbnail Focus Left
    {CMD_SCROLL_PAGE_RIGHT, CAT_RESULT_LIST, 758, LIST},       // Scroll Page Right or Thumbnail Focus Right
    {CMD_LEFT_EXTEND, CAT_RESULT_LIST, 1250, LIST},            // Left Extend
    {CMD_RIGHT_EXTEND, CAT_RESULT_LIST, 1251, LIST},           // Right Extend
    {CMD_FOCUS_LEFT_EXTEND, CAT_RESULT_LIST, 1252, LIST},      // Focus Left Extend
    {CMD_FOCUS_RIGHT_EXTEND, CAT_RESULT_LIST, 1253, LIST},     // Focus Right Extend
    {CMD_SELECT_FOCUS, CAT_RESULT_LIST, 759, LIST},            // Select Focus
    {CMD_TOGGLE_FOCUS_SELECTION, CAT_RESULT_LIST, 760, LIST},  // Toggle Focus Selection
    {CMD_COPY_AS_CSV, CAT_RESULT_LIST, 1128, LIST},            // Copy as CSV
    {CMD_FOCUS_PREVIEW, CAT_PREVIEW, 1568, ANY},               // Focus Preview
    {CMD_NONE, 0, 0, 0},
};

namespace {
constexpr bool table_is_well_formed()
{
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        if (command_table[i].id == CMD_NONE || command_table[i].context > 2) return false;
        for (int j = 0; j < i; j++)
            if (command_table[j].id == command_table[i].id) return false;
    }
    return command_table[COMMAND_TABLE_COUNT].id == CMD_NONE;
}
}

// Catches a row typed twice or left out when the table is edited.
static_assert(table_is_well_formed(), "command table rows must be unique and end with id 0");

int command_table_find(unsigned id)
{
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++)
        if (command_table[i].id == id) return i;
    return -1;
}

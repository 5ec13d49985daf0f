#include "app/command_table.h"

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
    {40010, CAT_FILE, 135, ANY},    // New Search Window
    {40014, CAT_FILE, 841, ANY},    // Open File List...
    {40015, CAT_FILE, 843, ANY},    // Close File List
    {40011, CAT_FILE, 136, ANY},    // Close
    {40012, CAT_FILE, 356, ANY},    // Export...
    {41007, CAT_FILE, 164, LIST},   // Copy Full Name to Clipboard
    {41008, CAT_FILE, 163, LIST},   // Copy Path to Clipboard
    {41068, CAT_FILE, 1184, LIST},  // Set Run Count...
    {41065, CAT_FILE, 927, LIST},   // Create Shortcut
    {41004, CAT_FILE, 624, LIST},   // Delete
    {41005, CAT_FILE, 712, LIST},   // Delete (Permanently)
    {41050, CAT_FILE, 713, LIST},   // Edit
    {41000, CAT_FILE, 168, LIST},   // Open
    {41057, CAT_FILE, 714, LIST},   // Open Selection and Close
    {41002, CAT_FILE, 165, LIST},   // Explore Path
    {41048, CAT_FILE, 715, LIST},   // Open New
    {41003, CAT_FILE, 167, LIST},   // Open Path
    {41049, CAT_FILE, 716, LIST},   // Open With
    {41056, CAT_FILE, 717, LIST},   // Open With Default Verb
    {41051, CAT_FILE, 718, LIST},   // Play
    {41053, CAT_FILE, 719, LIST},   // Preview
    {41052, CAT_FILE, 720, LIST},   // Print
    {41054, CAT_FILE, 721, LIST},   // Print To
    {41009, CAT_FILE, 628, LIST},   // Properties
    {41064, CAT_FILE, 621, LIST},   // Read Extended Information
    {41006, CAT_FILE, 626, LIST},   // Rename
    {41055, CAT_FILE, 722, LIST},   // Run As
    {40013, CAT_FILE, 710, ANY},    // Exit
    {41011, CAT_FILE, 1523, LIST},  // Copy Name to Clipboard
    {41076, CAT_FILE, 1525, LIST},  // Open Selection and do not Close
    {41077, CAT_FILE, 1544, EDIT},  // Open most run
    {41078, CAT_FILE, 1627, EDIT},  // Open last run
    {41500, CAT_FILE, 915, LIST},   // Custom Verb 1 .. 12
    {41501, CAT_FILE, 916, LIST},
    {41502, CAT_FILE, 917, LIST},
    {41503, CAT_FILE, 918, LIST},
    {41504, CAT_FILE, 919, LIST},
    {41505, CAT_FILE, 920, LIST},
    {41506, CAT_FILE, 921, LIST},
    {41507, CAT_FILE, 922, LIST},
    {41508, CAT_FILE, 923, LIST},
    {41509, CAT_FILE, 924, LIST},
    {41510, CAT_FILE, 925, LIST},
    {41511, CAT_FILE, 926, LIST},
    {41800, CAT_FOLDERS, 879, ANY},        // Rescan All Now
    {41801, CAT_INDEXES, 781, ANY},        // Force Rebuild
    {40020, CAT_EDIT, 137, LIST},          // Cut
    {40021, CAT_EDIT, 138, LIST},          // Copy
    {40022, CAT_EDIT, 139, LIST},          // Paste
    {40023, CAT_EDIT, 140, LIST},          // Select All
    {40029, CAT_EDIT, 141, LIST},          // Invert Selection
    {40092, CAT_EDIT, 1561, LIST},         // Copy to Folder...
    {40093, CAT_EDIT, 1563, LIST},         // Move to Folder...
    {40094, CAT_ADVANCED, 1583, LIST},     // Advanced Copy to Folder...
    {40095, CAT_ADVANCED, 1585, LIST},     // Advanced Move to Folder...
    {40035, CAT_VIEW, 939, ANY},           // Filters
    {40055, CAT_VIEW, 1310, ANY},          // Preview
    {40039, CAT_VIEW, 1004, ANY},          // Status Bar
    {40051, CAT_VIEW, 1240, ANY},          // Details
    {40052, CAT_VIEW, 1242, ANY},          // Medium Thumbnails
    {40053, CAT_VIEW, 1244, ANY},          // Large Thumbnails
    {40054, CAT_VIEW, 1246, ANY},          // Extra Large Thumbnails
    {40057, CAT_VIEW, 1517, ANY},          // Increase Thumbnail Size
    {40058, CAT_VIEW, 1518, ANY},          // Decrease Thumbnail Size
    {40045, CAT_WINDOW_SIZE, 542, ANY},    // Small
    {40046, CAT_WINDOW_SIZE, 544, ANY},    // Medium
    {40047, CAT_WINDOW_SIZE, 546, ANY},    // Large
    {40044, CAT_WINDOW_SIZE, 540, ANY},    // Auto Fit
    {40030, CAT_ZOOM, 143, ANY},           // Zoom In
    {40031, CAT_ZOOM, 144, ANY},           // Zoom Out
    {40032, CAT_ZOOM, 145, ANY},           // Reset
    {40040, CAT_GO_TO, 1016, ANY},         // Back
    {40041, CAT_GO_TO, 1018, ANY},         // Forward
    {40049, CAT_GO_TO, 1224, ANY},         // Home
    {40056, CAT_GO_TO, 1357, ANY},         // Show All History
    {41300, CAT_SORT_BY, 101, ANY},        // Name
    {41301, CAT_SORT_BY, 102, ANY},        // Path
    {41302, CAT_SORT_BY, 103, ANY},        // Size
    {41303, CAT_SORT_BY, 348, ANY},        // Extension
    {41304, CAT_SORT_BY, 349, ANY},        // Type
    {41305, CAT_SORT_BY, 159, ANY},        // Date Modified
    {41306, CAT_SORT_BY, 160, ANY},        // Date Created
    {41307, CAT_SORT_BY, 162, ANY},        // Attributes
    {41308, CAT_SORT_BY, 1126, ANY},       // File List Filename
    {41309, CAT_SORT_BY, 1164, ANY},       // Run Count
    {41312, CAT_SORT_BY, 1228, ANY},       // Date Run
    {41310, CAT_SORT_BY, 1165, ANY},       // Date Recently Changed
    {41311, CAT_SORT_BY, 161, ANY},        // Date Accessed
    {40037, CAT_SORT_BY, 943, ANY},        // Ascending
    {40038, CAT_SORT_BY, 944, ANY},        // Descending
    {40036, CAT_VIEW, 630, ANY},           // Refresh
    {40034, CAT_VIEW, 723, ANY},           // Fullscreen
    {40050, CAT_VIEW, 1232, ANY},          // Toggle LTR/RTL direction
    {40042, CAT_ON_TOP, 1133, ANY},        // Never
    {40043, CAT_ON_TOP, 1135, ANY},        // Always
    {40048, CAT_ON_TOP, 1137, ANY},        // While Searching
    {40060, CAT_SEARCH, 146, ANY},         // Match Case
    {40061, CAT_SEARCH, 147, ANY},         // Match Whole Word
    {40062, CAT_SEARCH, 148, ANY},         // Match Path
    {40066, CAT_SEARCH, 548, ANY},         // Match Diacritics
    {40063, CAT_SEARCH, 149, ANY},         // Enable Regex
    {40069, CAT_SEARCH, 1397, ANY},        // Advanced Search...
    {40067, CAT_SEARCH, 949, ANY},         // Add to Filters...
    {40068, CAT_SEARCH, 951, ANY},         // Organize Filters...
    {40090, CAT_BOOKMARKS, 653, ANY},      // Add to Bookmarks...
    {40091, CAT_BOOKMARKS, 655, ANY},      // Organize Bookmarks...
    {40074, CAT_TOOLS, 154, ANY},          // Options...
    {40075, CAT_TOOLS, 724, ANY},          // Console
    {40076, CAT_TOOLS, 725, ANY},          // File List Editor...
    {40072, CAT_TOOLS, 152, ANY},          // Connect to CTP Server...
    {40073, CAT_TOOLS, 153, ANY},          // Disconnect from CTP Server
    {40080, CAT_HELP, 155, ANY},           // Help
    {40084, CAT_HELP, 471, ANY},           // Search Syntax
    {40086, CAT_HELP, 929, ANY},           // Regex Syntax
    {40085, CAT_HELP, 562, ANY},           // Command Line Options
    {40081, CAT_HELP, 156, ANY},           // Website
    {40082, CAT_HELP, 157, ANY},           // Check for Updates...
    {40083, CAT_HELP, 158, ANY},           // About...
    {40087, CAT_HELP, 1519, ANY},          // Donate
    {42000, CAT_SEARCH_EDIT, 751, ANY},    // Focus Search Edit
    {42019, CAT_SEARCH_EDIT, 761, EDIT},   // Delete Previous Word
    {42020, CAT_SEARCH_EDIT, 1006, EDIT},  // Auto Complete Search
    {42021, CAT_SEARCH_EDIT, 1012, EDIT},  // Show Search History
    {42022, CAT_SEARCH_EDIT, 1013, EDIT},  // Show All Search History
    {41019, CAT_RESULT_LIST, 727, LIST},   // Item Up
    {41018, CAT_RESULT_LIST, 728, LIST},   // Item Down
    {41020, CAT_RESULT_LIST, 729, LIST},   // Page Up
    {41021, CAT_RESULT_LIST, 730, LIST},   // Page Down
    {41022, CAT_RESULT_LIST, 731, LIST},   // Start of List
    {41023, CAT_RESULT_LIST, 732, LIST},   // End of List
    {41025, CAT_RESULT_LIST, 733, LIST},   // Item Up Extend
    {41024, CAT_RESULT_LIST, 734, LIST},   // Item Down extend
    {41026, CAT_RESULT_LIST, 735, LIST},   // Page Up Extend
    {41027, CAT_RESULT_LIST, 736, LIST},   // Page Down Extend
    {41028, CAT_RESULT_LIST, 737, LIST},   // Start of List Extend
    {41029, CAT_RESULT_LIST, 738, LIST},   // End of List Extend
    {41031, CAT_RESULT_LIST, 739, LIST},   // Focus Up
    {41030, CAT_RESULT_LIST, 740, LIST},   // Focus Down
    {41032, CAT_RESULT_LIST, 741, LIST},   // Focus Page Up
    {41033, CAT_RESULT_LIST, 742, LIST},   // Focus Page Down
    {41034, CAT_RESULT_LIST, 743, LIST},   // Focus Start of List
    {41035, CAT_RESULT_LIST, 744, LIST},   // Focus End of List
    {41059, CAT_RESULT_LIST, 745, LIST},   // Focus Up Extend
    {41058, CAT_RESULT_LIST, 746, LIST},   // Focus Down Extend
    {41060, CAT_RESULT_LIST, 747, LIST},   // Focus Page Up Extend
    {41061, CAT_RESULT_LIST, 748, LIST},   // Focus Page Down Extend
    {41062, CAT_RESULT_LIST, 749, LIST},   // Focus Start of List Extend
    {41063, CAT_RESULT_LIST, 750, LIST},   // Focus End of List Extend
    {41010, CAT_RESULT_LIST, 752, ANY},    // Focus Result List
    {41074, CAT_RESULT_LIST, 1315, EDIT},  // Focus Highest Run Count Result
    {41075, CAT_RESULT_LIST, 1316, EDIT},  // Focus Last Run Result
    {41401, CAT_RESULT_LIST, 772, ANY},    // Toggle Path Column
    {41402, CAT_RESULT_LIST, 773, ANY},    // Toggle Size Column
    {41403, CAT_RESULT_LIST, 774, ANY},    // Toggle Extension Column
    {41404, CAT_RESULT_LIST, 775, ANY},    // Toggle Type Column
    {41405, CAT_RESULT_LIST, 776, ANY},    // Toggle Date Modified Column
    {41406, CAT_RESULT_LIST, 777, ANY},    // Toggle Date Created Column
    {41407, CAT_RESULT_LIST, 778, ANY},    // Toggle Attributes Column
    {41408, CAT_RESULT_LIST, 1127, ANY},   // Toggle File List Filename Column
    {41409, CAT_RESULT_LIST, 1166, ANY},   // Toggle Run Count Column
    {41410, CAT_RESULT_LIST, 1167, ANY},   // Toggle Date Recently Changed Column
    {41411, CAT_RESULT_LIST, 1186, ANY},   // Toggle Date Accessed Column
    {41412, CAT_RESULT_LIST, 1229, ANY},   // Toggle Date Run Column
    {41012, CAT_RESULT_LIST, 753, LIST},   // Size All Columns to Fit
    {41066, CAT_RESULT_LIST, 1020, LIST},  // Size Result List to Fit
    {41046, CAT_RESULT_LIST, 754, LIST},   // Context Menu
    {41036, CAT_RESULT_LIST, 755, LIST},   // Scroll Left or Thumbnail Left
    {41037, CAT_RESULT_LIST, 756, LIST},   // Scroll Right or Thumbnail Right
    {41038, CAT_RESULT_LIST, 757, LIST},   // Scroll Page Left or Thumbnail Focus Left
    {41039, CAT_RESULT_LIST, 758, LIST},   // Scroll Page Right or Thumbnail Focus Right
    {41070, CAT_RESULT_LIST, 1250, LIST},  // Left Extend
    {41071, CAT_RESULT_LIST, 1251, LIST},  // Right Extend
    {41072, CAT_RESULT_LIST, 1252, LIST},  // Focus Left Extend
    {41073, CAT_RESULT_LIST, 1253, LIST},  // Focus Right Extend
    {41040, CAT_RESULT_LIST, 759, LIST},   // Select Focus
    {41041, CAT_RESULT_LIST, 760, LIST},   // Toggle Focus Selection
    {41067, CAT_RESULT_LIST, 1128, LIST},  // Copy as CSV
    {42030, CAT_PREVIEW, 1568, ANY},       // Focus Preview
    {0, 0, 0, 0},
};

namespace {
constexpr bool table_is_well_formed()
{
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        if (command_table[i].id == 0 || command_table[i].context > 2) return false;
        for (int j = 0; j < i; j++)
            if (command_table[j].id == command_table[i].id) return false;
    }
    return command_table[COMMAND_TABLE_COUNT].id == 0;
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

// The built-in English UI strings. Each text is entered once with its number; the dense table
// that the program indexes is made from this list at compile time.
#include "base/ui_text.h"

namespace {

// One row of the sparse source list. It is used only at compile time, to check the numbers and to
// build loc_strings; lookups at run time go by index into that table.
struct _lng_builtin_entry {
    // The index the text gets in loc_strings, from 0 to 1638. The program finds a text by this
    // number, so renumbering a row changes which text a given ui_text call returns.
    int id;
    // A string literal, so it lives as long as the program and the dense table can hold the bare
    // pointer. Must not be null: readers of loc_strings count on "" for an empty text.
    const char *text;
};

// The rows may stand in any order, as each is stored by its number: 260 comes after 321 here.
// Numbers may be left out, as 3 is, and then read as "". The same text may appear under several
// numbers, as "&Restore Defaults" does, but a number may appear only once. Neighbouring literals
// without a comma between them join into one text, so a piece that breaks between words needs its
// own space: in 1485, "date " and "modified indexing." become "date modified indexing." A number
// above 1638 needs a larger LOC_STRING_COUNT first.
constexpr _lng_builtin_entry _lng_builtin_entries[] = {
    {0, "Corvenlake"},
    {1, "Version %s"},
    {2, "Copyright (C) The Corvenlake developers. All rights reserved."},
    {4, "OK"},
    {5, "About %s"},
    {16, "Loading database..."},
    {17, "Updating database..."},
    {47, "Saving to disk..."},
    {61, "Sorting..."},
    {62, "Connecting to CTP Server..."},
    {63, "Starting Winsock..."},
    {69, "Creating socket..."},
    {71, "Looking up %s..."},
    {75, "Connecting to %s..."},
    {80, "Waiting for response..."},
    {91, "Unable to check for updates: %s"},
    {93, "Sending version request..."},
    {94, "Failed to send version request."},
    {95, "Failed to receive version."},
    {96, "Latest version information not found."},
    {97, "Search Corvenlake"},
    {98, "Search"},
    {101, "Name"},
    {102, "Path"},
    {103, "Size"},
    {104, "Date Modified"},
    {110, "Local Disk"},
    {111, "Removable Disk"},
    {112, "Text Files"},
    {113, "All Files"},
    {114, "KB"},
    {115, "&New Search Window"},
    {119, "&Options..."},
    {120, "E&xit"},
    {121, "&File"},
    {122, "&Edit"},
    {123, "&Search"},
    {124, "&Tools"},
    {125, "&Help"},
    {130, "1 object selected"},
    {131, "%s objects selected"},
    {132, "1 object"},
    {133, "%s objects"},
    {134, "Jump to"},
    {135, "&New Search Window"},
    {136, "&Close"},
    {137, "Cu&t"},
    {138, "&Copy"},
    {139, "&Paste"},
    {140, "Select &All"},
    {141, "&Invert Selection"},
    {142, "&Zoom"},
    {143, "&Zoom &In"},
    {144, "&Zoom &Out"},
    {145, "&Reset"},
    {146, "Match &Case"},
    {147, "Match &Whole Word"},
    {148, "Match &Path"},
    {149, "Enable &Regex"},
    {152, "&Connect to CTP Server..."},
    {153, "&Disconnect from CTP Server"},
    {154, "&Options..."},
    {155, "Corvenlake &Help"},
    {156, "Corvenlake &Website"},
    {157, "Check for &Updates..."},
    {158, "&About Corvenlake..."},
    {159, "Date Modified"},
    {160, "Date Created"},
    {161, "Date Accessed"},
    {162, "Attributes"},
    {163, "Copy &Path to Clipboard"},
    {164, "Copy &Full Name to Clipboard"},
    {165, "Explore Path"},
    {166, "Explore"},
    {167, "Open Path"},
    {168, "&Open"},
    {169, "Are you sure you wish to open %d files?"},
    {171, "Corvenlake Options"},
    {174, "General"},
    {175, "View"},
    {176, "NTFS"},
    {177, "CTP/FTP Server"},
    {178, "HTTP Server"},
    {186, "User Default"},
    {192, "Automatically run \"Corvenlake\" when you log on to Windows.\n"
          "Please make sure run as administrator is disabled if Corvenlake does not run on system startup."},
    {194, "Add \"Search Corvenlake...\" to folder context menus."},
    {215, "&Name:"},
    {216, "&Macro:"},
    {217, "&Keyboard shortcut:"},
    {218, "&New..."},
    {219, "Move &Up"},
    {220, "&Move Down"},
    {221, "E&xport..."},
    {222, "New Bookmark"},
    {223, "Edit Bookmark"},
    {224, "Remember match &case:"},
    {225, "Remember match &whole word:"},
    {226, "Remember match &path:"},
    {227, "Remember match &diacritics:"},
    {228, "Remember &regex:"},
    {229, "Remember &search:"},
    {230, "Remember &filter:"},
    {231, "Remember s&ort:"},
    {232, "Remember &view:"},
    {233, "Remem&ber index:"},
    {234, "Fil&e list:"},
    {235, "CTP Ser&ver:"},
    {236, "Link type:"},
    {237, "Match c&ase"},
    {238, "Match w&hole word"},
    {239, "Match pa&th"},
    {240, "Match d&iacritics"},
    {241, "Rege&x"},
    {242, "&Local database"},
    {243, "Name of this bookmark"},
    {244,
     "Remember the match case setting for this bookmark. Enable to specify the match case setting for this bookmark. Disable to use the default match case setting."},
    {245, "Match or ignore case when this bookmark is opened."},
    {246,
     "Remember the match whole word setting for this bookmark. Enable to specify the match whole word setting for this bookmark. Disable to use the default match whole word setting."},
    {247, "Match or ignore whole word when this bookmark is opened."},
    {248,
     "Remember the match path setting for this bookmark. Enable to specify the match path setting for this bookmark. Disable to use the default match path setting."},
    {249, "Match or ignore path when this bookmark is opened."},
    {250,
     "Remember the match diacritics setting for this bookmark. Enable to specify the match diacritics setting for this bookmark. Disable to use the default match diacritics setting."},
    {251, "Match or ignore diacritics when this bookmark is opened."},
    {252,
     "Remember the regex setting for this bookmark. Enable to specify the regex setting for this bookmark. Disable to use the default regex setting."},
    {253, "Enable or disable regex when this bookmark is opened."},
    {254,
     "Remember the sort for this bookmark. Enable this to sort results after opening the bookmark. Disable to use the default sort."},
    {255, "Sort results by this column when this bookmark is opened."},
    {256,
     "Remember the view for this bookmark. Enable this to load the current view when opening the bookmark. Disable to use the default view."},
    {257, "Set the view when this bookmark is opened."},
    {258,
     "Remember the filter settings for this bookmark. Enable to specify the filter setting for this bookmark. Disable to use the default filter setting."},
    {259, "Specify the filter to use when opening this bookmark."},
    {261,
     "Remember the search for this bookmark. Enable to specify the search for this bookmark. Disable to leave the search unchanged when opening this bookmark."},
    {263, "Set the search to this value when this bookmark is opened."},
    {264,
     "When typing this phrase in the search edit followed by a colon (:) the phrase is replaced by this bookmark's search.\nEmpty = No macro."},
    {265, "Press a new keyboard shortcut for this bookmark.\nPress Backspace to clear."},
    {266,
     "Remember the index for this bookmark. Enable to specify the index for this bookmark. Disable to leave the index unchanged."},
    {267, "Load the local database when opening this bookmark."},
    {269, "Open the specified file list when opening this bookmark."},
    {271, "Select a file list."},
    {272, "Connect to the specified CTP server when opening this bookmark.\nusername:password@host:port"},
    {273, "Select the path formatting."},
    {274, "Organize Bookmarks"},
    {275, "Import Bookmarks File"},
    {276, "Export Bookmarks File"},
    {279,
     "List of bookmarks.\nPress F2 or double click to edit an existing bookmark.\nPress Delete to delete an existing bookmark."},
    {281, "Create a new bookmark."},
    {283, "Edit the selected bookmark."},
    {285, "Delete the selected bookmark."},
    {287, "Move the selected bookmark up one position."},
    {288, "Move the selected bookmark down one position."},
    {289, "Import bookmarks from a Comma Separated Values (CSV) file."},
    {290, "Export the bookmarks to a Comma Separated Values (CSV) file."},
    {291, "Unable to save the bookmarks to \"%s\"."},
    {292, "New Filter"},
    {294, "Edit Filter"},
    {295, "Match &whole word"},
    {297, "Match &path"},
    {300, "Match &diacritics"},
    {301, "Name of this filter"},
    {302, "Match or ignore whole word."},
    {303, "Match or ignore path."},
    {304, "Match or ignore diacritics."},
    {305, "Enable or disable regex."},
    {306, "Search for this text when the filter is active."},
    {307,
     "When typing this phrase in the search edit followed by a colon (:) the phrase is replaced by this filter's search.\nAppend the macro with <name> to replace all occurrences of name: in the search with the parameters passed to the macro call.\nEmpty = No macro."},
    {308, "Press a new keyboard shortcut for this filter.\nPress Backspace to clear."},
    {309, "Organize Filters"},
    {310, "Import Filters File"},
    {311, "Export Filters File"},
    {312,
     "List of filters.\nPress F2 or double click to edit an existing filter.\nPress Delete to delete an existing filter."},
    {313, "Create a new filter."},
    {314, "Edit the selected filter."},
    {315, "Delete the selected filter."},
    {316, "Move the selected filter up one position."},
    {317, "Move the selected filter down one position."},
    {318, "Import filters from a Comma Separated Values (CSV) file."},
    {319, "Export the filters to a Comma Separated Values (CSV) file."},
    {320, "Restore default filters."},
    {321, "Unable to save the filters to \"%s\"."},
    {260, "Listen on &port:"},
    {262, "Pass&word:"},
    {268, "Enable &logging"},
    {270, "Log &file:"},
    {277, "Save CTP/FTP server log file:"},
    {278, "Listen on &port:"},
    {280, "&Username:"},
    {282, "Pass&word:"},
    {284, "Enable &logging"},
    {286, "Log &file:"},
    {293, "Select the HTTP Server Log File"},
    {296, "Corvenlake version %d.%d.%d.%d is available.\n"
          "\n"
          "%s\n"
          "\n"
          "Would you like to open the download page now?"},
    {298, "Corvenlake is up to date!"},
    {299, "Contains commands for working with Corvenlake."},
    {338, "Exclude"},
    {348, "Extension"},
    {349, "Type"},
    {350, "&Allow file download"},
    {352, "&Allow file download"},
    {356, "&Export..."},
    {357, "Ready"},
    {358, "&Username:"},
    {360, "!Created by\n"
          "The Corvenlake developers\n"
          "\n"
          "!Contributors\n"
          "Everyone who reported a problem or sent a translation\n"
          "\n"
          "\n"
          "\n"
          "\n"
          "\n"
          "Thanks for using Corvenlake!"},
    {361, "Corvenlake File List Editor"},
    {362, "Untitled"},
    {363, "%s - %s"},
    {364, "The file list in the %s file has changed.\n\nDo you want to save the changes?"},
    {365, "Error saving file list."},
    {366, "Error opening file list."},
    {367, "Filename"},
    {368, "Scanning..."},
    {369, "Saving..."},
    {370, "Opening..."},
    {371, "Select folder to add to the file list."},
    {372, "Select files to add to the file list."},
    {373, "&New\tCtrl+N"},
    {374, "&Open...\tCtrl+O"},
    {375, "&Save\tCtrl+S"},
    {376, "Save &As..."},
    {377, "&Close\tCtrl+W"},
    {378, "&Remove\tDelete"},
    {379, "Add F&older..."},
    {380, "Add F&ile(s)..."},
    {381, "Read Extended &Information\tCtrl+E"},
    {382, "Select &All\tCtrl+A"},
    {383, "&Help Topics\tF1"},
    {384, "&About Corvenlake File List Editor\tCtrl+F1"},
    {385, "Contains commands for working with the file list."},
    {386, "Create a new empty file list."},
    {387, "Open an existing file list."},
    {388, "Save the current file list."},
    {389, "Save the current file list to a specific filename."},
    {390, "Close the file list editor."},
    {391, "Contains commands for manipulating the file list."},
    {392, "Remove the current selection."},
    {393, "Add a folder including subfolders and files to the file list."},
    {394, "Add multiple files to the file list."},
    {395, "Read the file size, date modified, date created and attributes for the current selection."},
    {396, "Select all files and folders."},
    {397, "Contains commands for help."},
    {398, "Show Help Topics."},
    {399, "About Corvenlake File List Editor."},
    {407, "&Credits"},
    {424, "Export Result List"},
    {426, "Corvenlake Help"},
    {427, "Uninstall Corvenlake"},
    {430, "Open"},
    {431, "Open containing folder."},
    {432, "Open in the default file browser."},
    {433, "Open containing folder in the default file browser."},
    {434, "Copy the full names of the selected items to the clipboard."},
    {435, "Copy the paths of the selected items to the clipboard."},
    {437, "MB"},
    {438, "GB"},
    {439, "File Lists"},
    {440, "CASE"},
    {441, "WHOLE WORD"},
    {442, "PATH"},
    {443, "REGEX"},
    {444, "%s of %s objects selected"},
    {445, "1 of 1 objects selected"},
    {446, "Keyboard"},
    {463, "Global"},
    {464, "Result List"},
    {465, "Search Edit"},
    {469, "&View"},
    {471, "&Search Syntax"},
    {511, "&Restore Defaults"},
    {532, "CSV Files"},
    {533, "CFL Corvenlake File List"},
    {535, "Open \"Corvenlake\" from CS: URLs."},
    {538, "&Window Size"},
    {540, "&Auto Fit"},
    {542, "&Small"},
    {544, "&Medium"},
    {546, "&Large"},
    {548, "Match &Diacritics"},
    {550, "DIACRITICS"},
    {551, "Fonts and Colors"},
    {552, "Indexes"},
    {554, "Associate \"Corvenlake\" file lists (CFL files) with \"Corvenlake\""},
    {556, "Folders"},
    {557, "$s?{$s - }$t$i?{ ($i)}"},
    {558, "$t$i?{ ($i)}"},
    {560, "Failed to create %s"},
    {561, "Failed to write to %s"},
    {562, "&Command Line Options"},
    {564, "Opening file list..."},
    {565, "Regex Syntax - Corvenlake"},
    {566, "Search Syntax - Corvenlake"},
    {567, "Command Line Options - Corvenlake"},
    {568, "License - Corvenlake"},
    {569, "Set Run Count"},
    {570, "Run count:"},
    {571, "Set the number of times this item has been run.\nSet to 0 to remove the run count."},
    {572, "Rename"},
    {573, "New For&mat:"},
    {574, "New for&mat:"},
    {575, "Match &case"},
    {576, "&Regex"},
    {577, "&New Filenames:"},
    {578, "&New full paths and filenames:"},
    {579, "&Old Filenames:"},
    {580, "&Old full paths and filenames:"},
    {581, "Old &Format:"},
    {582, "Old &format:"},
    {583, "List of the original filenames."},
    {584, "List of the original full paths and filenames."},
    {585, "Match case or ignore case.\nThe generated old format is always case sensitive."},
    {586, "Enable regular expressions.\nOld format will be regenerated when toggled."},
    {587, "List of new filenames generated from the new format."},
    {588, "List of new full paths and filenames generated from the new format."},
    {589, "Format to match old filenames.\nThe whole filename is matched"},
    {590, "Format to match old full paths and filenames.\nThe whole full paths and filename is matched"},
    {591, "Regular expression to match old filenames.\nAll matches in the filename will be replaced.\n"},
    {592,
     "Format for the new filenames.\nFilenames that do not match the old format are not effected by the new format.\nChanging the new format will generate new filenames."},
    {593,
     "Format for the new full paths and filenames.\nFull paths and filenames that do not match the old format are not effected by the new format.\nChanging the new format will generate new full paths and filenames."},
    {594,
     "Filenames that match the expression in old format are replaced with this expression.\nChanging the new format will generate new filenames.\n"},
    {595, "%%%d   Match any number of characters and save the match in variable %d"},
    {596, "%%   Match a single literal %"},
    {597, "(.*?) Match and save any number of characters (lazy)"},
    {598, "(.*)  Match and save any number of characters (greedy)"},
    {599, ".    Any single character"},
    {600, "&Restore Defaults"},
    {601, "*    Zero or more times"},
    {602, "+    One or more times"},
    {603, "^    Beginning of filename"},
    {604, "$    End of filename"},
    {605, "\\b   Word boundary"},
    {606, "[ ]  Any one character in the set"},
    {607, "[^ ] Any one character not in the set"},
    {608, "|    Or"},
    {609, "\\    Escape special character"},
    {610, "( )  Save the subexpression match"},
    {611, "http://www.corvenlake.example/"},
    {612, "http://www.corvenlake.example/languages/"},
    {613, "http://www.corvenlake.example/download/"},
    {614, "support@corvenlake.example"},
    {615, "www.corvenlake.example"},
    {616, "http://www.corvenlake.example/Corvenlake/update.ini"},
    {617, "http://www.corvenlake.example/support/"},
    {618, "Help...\tF1"},
    {619, "Browse for folder..."},
    {620, "%%%d   replace with saved match in variable %d"},
    {621, "Read Extended &Information"},
    {622, "$pathpart(x)   Path part of x"},
    {623, "Reading extended information..."},
    {624, "&Delete"},
    {625, "$strippath(x)   Remove the path part of x"},
    {626, "Rena&me"},
    {627, "$striproot(x)   Remove the root of x"},
    {628, "P&roperties"},
    {629, "$uppercase(x)   Convert x to uppercase"},
    {630, "&Refresh"},
    {631, "$lowercase(x)   Convert x to lowercase"},
    {632, "$titlecase(x)   Convert x to titlecase"},
    {633, "%%   A single literal %"},
    {634, "$$   A single literal $"},
    {635, "$(   A single literal ("},
    {636, "$)   A single literal )"},
    {637, "\\0   Text matched in old format"},
    {638, "\\%d   Saved match %d"},
    {639, "Browse for folder"},
    {640, "Error %d: Unable to rename:\n%s\nto:\n%s\n\nRetry?"},
    {651, "&Bookmarks"},
    {653, "&Add to Bookmarks..."},
    {655, "&Organize Bookmarks..."},
    {710, "E&xit"},
    {712, "Delete (Permanently)"},
    {713, "Edit"},
    {714, "Open Selection and Close Corvenlake"},
    {715, "Open New"},
    {716, "Open With"},
    {717, "Open With Default Verb"},
    {718, "Play"},
    {719, "Preview"},
    {720, "Print"},
    {721, "Print To"},
    {722, "Run As"},
    {723, "Fullscreen"},
    {724, "Console"},
    {725, "File List &Editor..."},
    {727, "Item Up"},
    {728, "Item Down"},
    {729, "Page Up"},
    {730, "Page Down"},
    {731, "Start of List"},
    {732, "End of List"},
    {733, "Item Up Extend"},
    {734, "Item Down extend"},
    {735, "Page Up Extend"},
    {736, "Page Down Extend"},
    {737, "Start of List Extend"},
    {738, "End of List Extend"},
    {739, "Focus Up"},
    {740, "Focus Down"},
    {741, "Focus Page Up"},
    {742, "Focus Page Down"},
    {743, "Focus Start of List"},
    {744, "Focus End of List"},
    {745, "Focus Up Extend"},
    {746, "Focus Down Extend"},
    {747, "Focus Page Up Extend"},
    {748, "Focus Page Down Extend"},
    {749, "Focus Start of List Extend"},
    {750, "Focus End of List Extend"},
    {751, "Focus Search Edit"},
    {752, "Focus Result List"},
    {753, "Size &All Columns to Fit"},
    {754, "Context Menu"},
    {755, "Scroll Left or Thumbnail Left"},
    {756, "Scroll Right or Thumbnail Right"},
    {757, "Scroll Page Left or Thumbnail Focus Left"},
    {758, "Scroll Page Right or Thumbnail Focus Right"},
    {759, "Select Focus"},
    {760, "Toggle Focus Selection"},
    {761, "Delete Previous Word"},
    {772, "Toggle Path Column"},
    {773, "Toggle Size Column"},
    {774, "Toggle Extension Column"},
    {775, "Toggle Type Column"},
    {776, "Toggle Date Modified Column"},
    {777, "Toggle Date Created Column"},
    {778, "Toggle Attributes Column"},
    {781, "&Force Rebuild"},
    {786, "UI"},
    {787, "8"},
    {788, "400"},
    {789, "0"},
    {790, "0"},
    {791, "MS Shell Dlg"},
    {841, "&Open File List..."},
    {843, "Close File List"},
    {845, "&Show Search Window"},
    {846, "&Restore Defaults"},
    {848, "&Restore Defaults"},
    {861,
     "Clamp: The focus can not be moved above the first item, or lower than the last item.\n"
     "Repeat: Moving the focus above the first item will wrap to the bottom item, moving the focus below the last item will wrap to the top item.\n"
     "Repeat with search: Moving the focus above the first item, or below the last item will focus the search edit."},
    {867, "&Restore Defaults"},
    {879, "Rescan All &Now"},
    {880, "Organize Search History"},
    {881, "Search:"},
    {882, "Delete &All"},
    {883, "&Import..."},
    {884, "Search Count"},
    {885, "Last Search Date"},
    {886, "Filter the list by search."},
    {887, "A list of all previous searches."},
    {888, "Open the current selection."},
    {889, "Delete the current selection."},
    {890, "Delete all searches."},
    {891, "Import searches from a csv file. Existing searches will be updated."},
    {892, "Export all searches to a csv file."},
    {893, "Import Search History"},
    {894, "Export Search History"},
    {895, "Unable to export to \"%s\"."},
    {909, "Corvenlake File List"},
    {910, "Exporting..."},
    {914, "Allow left parenthesis '(' and right parenthesis ')' for grouping."},
    {915, "Custom Verb 1"},
    {916, "Custom Verb 2"},
    {917, "Custom Verb 3"},
    {918, "Custom Verb 4"},
    {919, "Custom Verb 5"},
    {920, "Custom Verb 6"},
    {921, "Custom Verb 7"},
    {922, "Custom Verb 8"},
    {923, "Custom Verb 9"},
    {924, "Custom Verb 10"},
    {925, "Custom Verb 11"},
    {926, "Custom Verb 12"},
    {927, "Create &Shortcut"},
    {929, "&Regex Syntax"},
    {932, "\r\n"
          "Regex Syntax:\r\n"
          "\r\n"
          "a|b\tMatches a or b\r\n"
          "gr(a|e)y\tMatches gray or grey\r\n"
          ".\tMatches any single character\r\n"
          "[abc]\tMatches a single character a, b or c\r\n"
          "[^abc]\tMatches any single character except a, b or c\r\n"
          "[a-z]\tMatches a single charactor in the range a to z\r\n"
          "[a-zA-Z]\tMatches a single charactor in the range a to z or A to Z\r\n"
          "^\tMatches the start of the filename\r\n"
          "$\tMatches the end of the filename\r\n"
          "( )\tDefines a marked subexpression\r\n"
          "\\n\tMatches what the nth marked subexpression matched, where n is a digit from 1 to 9\r\n"
          "\\b\tMatch word boundaries\r\n"
          "*\tMatches the preceding element zero or more times\r\n"
          "?\tMatches the preceding element zero or one times\r\n"
          "+\tMatches the preceding element one or more times\r\n"
          "*?\tLazily matches the preceding element zero or more times\r\n"
          "+?\tLazily matches the preceding element one or more times\r\n"
          "{x}\tMatches the preceding element x times\r\n"
          "{x,}\tMatches the preceding element x or more times\r\n"
          "{x,y}\tMatches the preceding element between x and y times\r\n"
          "\\\tEscape special character\r\n"},
    {934,
     "\r\n"
     "Operators:\r\n"
     "\tspace\tAND\r\n"
     "\t|\tOR\r\n"
     "\t!\tNOT\r\n"
     "\t< >\tGrouping\r\n"
     "\t\" \"\tSearch for an exact phrase.\r\n"
     "\r\n"
     "Wildcards:\r\n"
     "\t*\tMatches zero or more characters.\r\n"
     "\t?\tMatches one character.\r\n"
     "\r\n"
     "Macros:\r\n"
     "\tquot:\tLiteral double quote (\")\r\n"
     "\tapos:\tLiteral apostrophe (')\r\n"
     "\tamp:\tLiteral ampersand (&)\r\n"
     "\tlt:\tLiteral less than (<)\r\n"
     "\tgt:\tLiteral greater than (>)\r\n"
     "\t#<n>:\tLiteral unicode character <n> in decimal.\r\n"
     "\t#x<n>:\tLiteral unicode character <n> in hexadecimal.\r\n"
     "\taudio:\tSearch for audio files.\r\n"
     "\tzip:\tSearch for compressed files.\r\n"
     "\tdoc:\tSearch for document files.\r\n"
     "\texe:\tSearch for executable files.\r\n"
     "\tpic:\tSearch for picture files.\r\n"
     "\tvideo:\tSearch for video files.\r\n"
     "\r\n"
     "Modifiers:\r\n"
     "\tascii:\tEnable fast ASCII case comparisons.\r\n"
     "\tcase:\tMatch case.\r\n"
     "\tdiacritics:\tMatch diacritical marks.\r\n"
     "\tfile:\tMatch files only.\r\n"
     "\tfolder:\tMatch folders only.\r\n"
     "\tnoascii:\tDisable fast ASCII case comparisons.\r\n"
     "\tnocase:\tDo not match case.\r\n"
     "\tnodiacritics:\tDo not match diacritical marks.\r\n"
     "\tnofileonly:\tDo not allow files only.\r\n"
     "\tnofolderonly:\tDo not allow folders only.\r\n"
     "\tnopath:\tDo not match path.\r\n"
     "\tnoregex:\tDisable regex.\r\n"
     "\tnowfn:\tDo not match the whole filename.\r\n"
     "\tnowholefilename:\tDo not match the whole filename.\r\n"
     "\tnowholeword:\tDo not match whole words only.\r\n"
     "\tnowildcards:\tDisable wildcards.\r\n"
     "\tnoww:\tDo not match whole words only.\r\n"
     "\tpath:\tMatch path and file name.\r\n"
     "\tregex:\tEnable regex.\r\n"
     "\tutf8:\tDisable fast ASCII case comparisons.\r\n"
     "\twfn:\tMatch the whole filename.\r\n"
     "\twholefilename:\tMatch the whole filename.\r\n"
     "\twholeword:\tMatch whole words only.\r\n"
     "\twildcards:\tEnable wildcards.\r\n"
     "\tww:\tMatch whole words only.\r\n"
     "\r\n"
     "Functions:\r\n"
     "\talbum:<album>\tSearch for the audio album.\r\n"
     "\tansicontent:<text>\tFile content search in ANSI.\r\n"
     "\tartist:<artist>\tSearch for the audio artist.\r\n"
     "\tattrib:<attributes>\tSearch for files and folders with the specified attributes.\r\n"
     "\tattribdupe:\tSearch for files and folders with duplicated attributes.\r\n"
     "\tattributes:<attributes>\tSearch for files and folders with the specified attributes.\r\n"
     "\tbitdepth:<bitdepth>\tSearch for images with the specified bit depth.\r\n"
     "\tchild:<filename>\tSearch for folders that contain a child file or folder with a matching filename.\r\n"
     "\tchildcount:<count>\tSearch for folders with the specified number of subfolders and files.\r\n"
     "\tchildfilecount:<count>\tSearch for folders with the specified number of files.\r\n"
     "\tchildfoldercount:<count>\tSearch for folders with the specified number of subfolders.\r\n"
     "\tcomment:<comment>\tSearch for the audio comment.\r\n"
     "\tcontent:<text>\tFile content search.\r\n"
     "\tcount:<max>\tLimit the number of results to max.\r\n"
     "\tdateaccessed:<date>\tSearch for files and folders with the specified date accessed.\r\n"
     "\tdatecreated:<date>\tSearch for files and folders with the specified date created.\r\n"
     "\tdatemodified:<date>\tSearch for files and folders with the specified date modified.\r\n"
     "\tdaterun:<date>\tSearch for files and folders with the specified date run.\r\n"
     "\tda:<date>\tSearch for files and folders with the specified date accessed.\r\n"
     "\tdadupe:\tSearch for files and folders with duplicated date accessed.\r\n"
     "\tdc:<date>\tSearch for files and folders with the specified date created.\r\n"
     "\tdcdupe:\tSearch for files and folders with duplicated date created.\r\n"
     "\tdimensions:<w>X<h>\tSearch for images with the specified width and height.\r\n"
     "\tdm:<date>\tSearch for files and folders with the specified date modified.\r\n"
     "\tdmdupe:\tSearch for files and folders with duplicated date modified.\r\n"
     "\tdr:<date>\tSearch for files and folders with the specified date run.\r\n"
     "\tdupe:\tSearch for duplicated filenames.\r\n"
     "\tempty:\tSearch for empty folders.\r\n"
     "\tendwith:<text>\tFilenames (including extension) ending with text.\r\n"
     "\text:<ext1;ext2;...>\tSearch for a semicolon delimited list of extensions.\r\n"
     "\tfilelist:<fn1|fn2|...>\tSearch for a list of file names.\r\n"
     "\tfilelistfilename:<name>\tSearch for files and folders belonging to the file list filename.\r\n"
     "\tfrn:<frn>\tSearch for the file reference number.\r\n"
     "\tfsi:<index>\tSearch for files and folders in the specified zero based internal file system index.\r\n"
     "\tgenre:<genre>\tSearch for the audio genre.\r\n"
     "\theight:<height>\tSearch for images with the specified height in pixels.\r\n"
     "\tinfolder:<path>\tSearch for files and folders in the specified path, excluding subfolders.\r\n"
     "\tlen:<length>\tSearch for files and folders that match the specified filename length.\r\n"
     "\tnamepartdupe:\tSearch for duplicated filenames without the extension.\r\n"
     "\torientation:<type>\tSearch for images with the specified orientation (landscape or portrait).\r\n"
     "\tparent:<path>\tSearch for files and folders in the specified path, excluding subfolders.\r\n"
     "\tparents:<count>\tSearch for files and folders with the specified number of parent folders.\r\n"
     "\trc:<date>\tSearch for files and folders with the specified recently changed date.\r\n"
     "\trecentchange:<date>\tSearch for files and folders with the specified recently changed date.\r\n"
     "\troot:\tSearch for files and folders with no parent folder.\r\n"
     "\truncount:<count>\tSearch for files and folders with the specified run count.\r\n"
     "\tshell:<name>\tSearch for a known shell folder name, including subfolders and files.\r\n"
     "\tsize:<size>\tSearch for files with the specified size in bytes.\r\n"
     "\tsizedupe:\tSearch for duplicated sizes.\r\n"
     "\tstartwith:<text>\tSearch for filenames starting with text.\r\n"
     "\ttitle:<title>\tSearch for the audio track title.\r\n"
     "\ttrack:<track>\tSearch for the audio track number.\r\n"
     "\ttype:<type>\tSearch for files and folders with the specified type.\r\n"
     "\tutf16content:<text>\tFile content search in UTF-16.\r\n"
     "\tutf16becontent:<text>\tFile content search in UTF-16 big endian.\r\n"
     "\tutf8content:<text>\tFile content search in UTF-8.\r\n"
     "\twidth:<width>\tSearch for images with the specified width in pixels.\r\n"
     "\r\n"
     "Function Syntax:\r\n"
     "\tfunction:value\tEqual to value.\r\n"
     "\tfunction:<=value\tLess than or equal to value.\r\n"
     "\tfunction:<value\tLess than value.\r\n"
     "\tfunction:=value\tEqual to value.\r\n"
     "\tfunction:>value\tGreater than value.\r\n"
     "\tfunction:>=value\tGreater than or equal to value.\r\n"
     "\tfunction:start..end\tRange of values from start to end.\r\n"
     "\tfunction:start-end\tRange of values from start to end.\r\n"
     "\r\n"
     "Size Syntax:\r\n"
     "\tsize[kb|mb|gb]\tA size in bytes, kilobytes, megabytes or gigabytes.\r\n"
     "\r\n"
     "Size Constants:\r\n"
     "\tempty\tsize = 0 KB\r\n"
     "\ttiny\t0 KB < size <= 10 KB\r\n"
     "\tsmall\t10 KB < size <= 100 KB\r\n"
     "\tmedium\t100 KB < size <= 1 MB\r\n"
     "\tlarge\t1 MB < size <= 16 MB\r\n"
     "\thuge\t16 MB < size <= 128 MB\r\n"
     "\tgigantic\tsize > 128 MB\r\n"
     "\tunknown\tThe size is not known.\r\n"
     "\r\n"
     "Date Syntax:\r\n"
     "\tyear\tThe whole year.\r\n"
     "\tmonth/year or year/month\tThe whole month, depending on locale settings.\r\n"
     "\tday/month/year, month/day/year or year/month/day\tThe whole day, depending on locale settings.\r\n"
     "\tYYYY[-MM[-DD[Thh[:mm[:ss[.sss]]]]]]\tISO 8601 date and time.\r\n"
     "\tYYYYMM[DD[Thh[mm[ss[.sss]]]]]\tISO 8601 date and time.\r\n"
     "\r\n"
     "Date Constants:\r\n"
     "\ttoday\tThe current day.\r\n"
     "\tyesterday\tThe day before today.\r\n"
     "\ttomorrow\tThe day after today.\r\n"
     "\t<last|past|prev|current|this|coming|next><year|month|week>\tA whole year, month or week relative to now.\r\n"
     "\t<last|past|prev|coming|next><x><years|months|weeks|days|hours|minutes|mins|seconds|secs>\tA period of x units before or after now.\r\n"
     "\tjanuary|february|march|april|may|june|july|august|september|october|november|december\tThe month of the current year.\r\n"
     "\tjan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec\tThe month of the current year.\r\n"
     "\tsunday|monday|tuesday|wednesday|thursday|friday|saturday\tThe day of the current week.\r\n"
     "\tsun|mon|tue|wed|thu|fri|sat\tThe day of the current week.\r\n"
     "\tunknown\tThe date is not known.\r\n"
     "\r\n"
     "Attribute Constants:\r\n"
     "\tA\tArchive\r\n"
     "\tC\tCompressed\r\n"
     "\tD\tDirectory\r\n"
     "\tE\tEncrypted\r\n"
     "\tH\tHidden\r\n"
     "\tI\tNot content indexed\r\n"
     "\tL\tReparse point\r\n"
     "\tN\tNormal\r\n"
     "\tO\tOffline\r\n"
     "\tP\tSparse file\r\n"
     "\tR\tRead only\r\n"
     "\tS\tSystem\r\n"
     "\tT\tTemporary\r\n"
     "\tV\tDevice\r\n"},
    {936,
     "\r\n"
     "Corvenlake.exe [filename] [-options]\r\n"
     "\r\n"
     "filename\tOpen the specified file list.\r\n"
     "\r\n"
     "-?\tDisplay this help.\r\n"
     "-admin\tRun as administrator.\r\n"
     "-admin-server-share-links\tUse administrative server share links for CTP results.\r\n"
     "-app-data\tStore settings and data in %APPDATA%\\Corvenlake.\r\n"
     "-bookmark <name>\tOpen a bookmark.\r\n"
     "-case\tEnable match case.\r\n"
     "-choose-language\tShow the language selection.\r\n"
     "-choose-volumes\tDo not automatically include new volumes.\r\n"
     "-close\tClose the current search window.\r\n"
     "-config <filename>\tUse the specified settings file.\r\n"
     "-connect <user:pass@host:port>\tConnect to a CTP server.\r\n"
     "-console\tShow the debug console.\r\n"
     "-copyto <filename1> <...>\tShow the Copy To dialog for the specified files.\r\n"
     "-create-file-list <filename> <path>\tCreate a file list of the path.\r\n"
     "-create-file-list-exclude-files <list>\tExclude the semicolon delimited list of files from the file list.\r\n"
     "-create-file-list-exclude-folders <list>\tExclude the semicolon delimited list of folders from the file list.\r\n"
     "-create-file-list-include-only-files <list>\tInclude only the semicolon delimited list of files in the file list.\r\n"
     "-create-usn-journal <volume> <max-size-bytes> <allocation-delta-bytes>\r\n"
     "-db <filename>\tUse the specified database file.\r\n"
     "-debug\tShow the debug console.\r\n"
     "-debug-log\tWrite the debug log to disk.\r\n"
     "-delete-usn-journal <volume>\tDelete the USN Journal on the volume.\r\n"
     "-details\tShow results in details view.\r\n"
     "-diacritics\tEnable match diacritics.\r\n"
     "-disable-run-as-admin\tDo not run as administrator.\r\n"
     "-disable-update-notification\tDo not check for updates on startup.\r\n"
     "-drive-links\tUse drive links for CTP results.\r\n"
     "-edit <filename>\tOpen the file list in the file list editor.\r\n"
     "-enable-run-as-admin\tAlways run as administrator.\r\n"
     "-enable-update-notification\tCheck for updates on startup.\r\n"
     "-exit\tExit Corvenlake.\r\n"
     "-first-instance\tOnly start when no other instance is running.\r\n"
     "-filelist <filename>\tOpen the specified file list.\r\n"
     "-filename <filename>\tSearch for the filename.\r\n"
     "-filter <name>\tSelect a filter.\r\n"
     "-focus-bottom-result\tFocus the bottom result.\r\n"
     "-focus-last-run-result\tFocus the last run result.\r\n"
     "-focus-most-run-result\tFocus the most run result.\r\n"
     "-focus-results\tFocus the result list.\r\n"
     "-focus-top-result\tFocus the top result.\r\n"
     "-ftp-links\tUse FTP links for CTP results.\r\n"
     "-fullscreen\tShow the search window in fullscreen.\r\n"
     "-h\tDisplay this help.\r\n"
     "-help\tDisplay this help.\r\n"
     "-home\tOpen the home search.\r\n"
     "-install <location>\tInstall Corvenlake to the location.\r\n"
     "-install-client-service\tInstall the Corvenlake client service.\r\n"
     "-install-config <filename>\tLoad the settings from the file over the current settings.\r\n"
     "-install-desktop-shortcut\tInstall the desktop shortcut.\r\n"
     "-install-cfl-association\tAssociate CFL files with Corvenlake.\r\n"
     "-install-folder-context-menu\tInstall the folder context menu item.\r\n"
     "-install-quick-launch-shortcut\tInstall the Quick Launch shortcut.\r\n"
     "-install-run-on-system-startup\tRun Corvenlake on system startup.\r\n"
     "-install-service\tInstall and start the Corvenlake service.\r\n"
     "-install-service-pipe-name <name>\tThe pipe name of the service to install.\r\n"
     "-install-service-security-descriptor\tThe security descriptor of the service pipe to install.\r\n"
     "-install-start-menu-shortcuts\tInstall the Start menu shortcuts.\r\n"
     "-install-url-protocol\tInstall the CS: URL protocol.\r\n"
     "-instance <name>\tUse a separate named instance.\r\n"
     "-l\tUse the local database.\r\n"
     "-language <langID>\tUse the specified language.\r\n"
     "-load-delay <milliseconds>\tWait before loading the database.\r\n"
     "-local\tUse the local database.\r\n"
     "-matchpath\tEnable match path.\r\n"
     "-maximized\tMaximize the search window.\r\n"
     "-minimized\tMinimize the search window.\r\n"
     "-moveto <filename1> <...>\tShow the Move To dialog for the specified files.\r\n"
     "-name-part <filename>\tSearch for the name part of the filename.\r\n"
     "-newwindow\tCreate a new search window.\r\n"
     "-noapp-data\tStore settings and data beside Corvenlake.exe.\r\n"
     "-nocase\tDisable match case.\r\n"
     "-nodb\tDo not load or save the database file.\r\n"
     "-nodiacritics\tDisable match diacritics.\r\n"
     "-nofullscreen\tDo not show the search window in fullscreen.\r\n"
     "-nomatchpath\tDisable match path.\r\n"
     "-nomaximized\tDo not maximize the search window.\r\n"
     "-nominimized\tDo not minimize the search window.\r\n"
     "-nonewwindow\tShow an existing search window.\r\n"
     "-noontop\tDo not keep the search window on top.\r\n"
     "-noregex\tDisable regex.\r\n"
     "-noverbose\tDo not log detailed messages.\r\n"
     "-nowholeword\tDisable match whole word.\r\n"
     "-noww\tDisable match whole word.\r\n"
     "-ontop\tKeep the search window on top.\r\n"
     "-p <path>\tSearch for the path.\r\n"
     "-parent <path>\tSearch for files and folders in the path, excluding subfolders.\r\n"
     "-parentpath <path>\tSearch for the parent of the path.\r\n"
     "-path <path>\tSearch for the path.\r\n"
     "-quit\tExit Corvenlake.\r\n"
     "-read-only\tLoad the database read only.\r\n"
     "-regex\tEnable regex.\r\n"
     "-reindex\tRebuild the database.\r\n"
     "-rename <filename1> <...>\tShow the Rename dialog for the specified files.\r\n"
     "-s <text>\tSet the search text.\r\n"
     "-search <text>\tSet the search text.\r\n"
     "-search-file-list <filename>\tSearch for the filenames listed in the file.\r\n"
     "-select <filename>\tSelect the file in the results.\r\n"
     "-server-share-links\tUse server share links for CTP results.\r\n"
     "-service-pipe-name <name>\tConnect to the service with the pipe name.\r\n"
     "-sort <name>\tSort by the specified column.\r\n"
     "-sort-ascending\tSort in ascending order.\r\n"
     "-sort-descending\tSort in descending order.\r\n"
     "-start-client-service\tStart the Corvenlake client service.\r\n"
     "-start-service\tStart the Corvenlake service.\r\n"
     "-startup\tRun in the background without showing a search window.\r\n"
     "-stop-client-service\tStop the Corvenlake client service.\r\n"
     "-stop-service\tStop the Corvenlake service.\r\n"
     "-svc\tRun as the Corvenlake service.\r\n"
     "-svc-pipe-name <name>\tThe pipe name of the running service.\r\n"
     "-svc-security-descriptor <sd>\tThe security descriptor of the running service pipe.\r\n"
     "-thumbnail-size <size>\tShow results as thumbnails of the size.\r\n"
     "-thumbnails\tShow results in thumbnails view.\r\n"
     "-toggle-window\tHides the current foreground search window or shows the search window.\r\n"
     "-uninstall [path]\tUninstall Corvenlake from the path.\r\n"
     "-uninstall-client-service\tUninstall the Corvenlake client service.\r\n"
     "-uninstall-desktop-shortcut\tUninstall the desktop shortcut.\r\n"
     "-uninstall-cfl-association\tRemove the CFL file association.\r\n"
     "-uninstall-folder-context-menu\tUninstall the folder context menu item.\r\n"
     "-uninstall-quick-launch-shortcut\tUninstall the Quick Launch shortcut.\r\n"
     "-uninstall-run-on-system-startup\tDo not run Corvenlake on system startup.\r\n"
     "-uninstall-service\tStop and uninstall the Corvenlake service.\r\n"
     "-uninstall-start-menu-shortcuts\tUninstall the Start menu shortcuts.\r\n"
     "-uninstall-url-protocol\tUninstall the CS: URL protocol.\r\n"
     "-uninstall-user\tRemove the user settings and shortcuts.\r\n"
     "-update\tSave the database to disk.\r\n"
     "-url <[cs:]search>\tSearch for the URL text.\r\n"
     "-verbose\tLog detailed messages.\r\n"
     "-wholeword\tEnable match whole word.\r\n"
     "-ww\tEnable match whole word.\r\n"},
    {939, "&Filters"},
    {941, "S&ort by"},
    {943, "&Ascending"},
    {944, "&Descending"},
    {949, "&Add to Filters..."},
    {951, "&Organize Filters..."},
    {993, "Corvenlake"},
    {994, "Audio"},
    {995, "Compressed"},
    {996, "Document"},
    {997, "Executable"},
    {998, "Folder"},
    {999, "Picture"},
    {1000, "Video"},
    {1001, "&Search:"},
    {1004, "Status &Bar"},
    {1006, "Auto Complete Search"},
    {1007, "History"},
    {1012, "Show Search History"},
    {1013, "Show All Search History"},
    {1014, "&Go To"},
    {1016, "&Back"},
    {1018, "&Forward"},
    {1020, "Size Result List to Fit"},
    {1021, "&Size Column to Fit"},
    {1022, "C:"},
    {1023, "\\\\Server\\C"},
    {1024, "\\\\Server\\C$"},
    {1025, "ftp://host/C:"},
    {1026, "Details"},
    {1027, "%s (Ascending)"},
    {1028, "%s (Descending)"},
    {1029, "Thumbnails (%d x %d)"},
    {1030, "Thumbnails (%d x %d) (Medium)"},
    {1031, "Thumbnails (%d x %d) (Large)"},
    {1032, "Thumbnails (%d x %d) (Extra Large)"},
    {1033, "Select Corvenlake File List"},
    {1037, "Cancel current query?"},
    {1038, "Context Menu"},
    {1039, "Unable to open the Corvenlake service: %d"},
    {1040, "Unable to create the Corvenlake service: %d"},
    {1041, "Unable to open the Service Control Manager: %d"},
    {1042, "Unable to start the Corvenlake service: %d"},
    {1043, "Unable to stop the Corvenlake service: %d"},
    {1044, "Unable to delete the Corvenlake service: %d"},
    {1048, "Install or uninstall the \"Corvenlake\" service.\n"
           "The Corvenlake service is required to index NTFS volumes with a standard user account.\n"
           "Enabling the service will allow ALL local user accounts to index all filenames on NTFS volumes."},
    {1052, "Open (Folders)"},
    {1053, "Open (Files)"},
    {1055, "&Restore Defaults"},
    {1064, "Commands are run once for each selected item.\n"
           "%1\tThe full path name of the item.\n"
           "%name%\tThe environment variable name.\n"
           "$parent(x)\tThe parent folder of x.\n"
           "$pathpart(x)\tThe path part of x.\n"
           "$namepart(x)\tThe name part of x.\n"
           "$exec(x)\tRun x.\n"
           "$explore(x)\tExplore x.\n"
           "$open(x)\tOpen x.\n"
           "$openpath(x)\tOpen the path of x.\n"
           "$$ $( $)\tA literal $, ( or )."},
    {1065, "Results"},
    {1066, "&Restore Defaults"},
    {1070, "Index of "},
    {1071, "Up one directory..."},
    {1072, "%s result"},
    {1073, "%s results"},
    {1074, "%s to %s of %s results"},
    {1075, "< Previous"},
    {1076, "Next >"},
    {1077, "Bind to &interfaces:"},
    {1078, "Listen for new connections on the specified semicolon delimited list of interfaces.\n"
           "Empty = Listen on all interfaces."},
    {1079, "$s?{$s - }$t"},
    {1080, "Selec&t..."},
    {1081, "&Serve pages from:"},
    {1083, "&Browse..."},
    {1085, "&Default page:"},
    {1087, "Sele&ct..."},
    {1089, "Maximum si&ze:"},
    {1090, "&Restore Defaults"},
    {1091, "Restore all settings on this page to their default state."},
    {1092, "Select the HTTP server root folder"},
    {1093, "Select the Default Page"},
    {1094, "Bind to &interfaces:"},
    {1095, "Listen for new connections on the specified semicolon delimited list of interfaces.\n"
           "Empty = Listen on all interfaces."},
    {1096, "Maximum si&ze:"},
    {1097, "Selec&t..."},
    {1098, "&Restore Defaults"},
    {1099, "Restore all settings on this page to their default state."},
    {1101, "Unable to start HTTP server: %s"},
    {1102, "Unable to start CTP server: %s"},
    {1114, "listen failed %d"},
    {1115, "bind failed %d"},
    {1116, "connect failed %d"},
    {1117, "getaddrinfo failed %d"},
    {1119, "socket failed %d"},
    {1120, "WSAStartup failed %d"},
    {1121, "Unsupported WSADATA %d %d"},
    {1126, "File List Filename"},
    {1127, "Toggle File List Filename Column"},
    {1128, "Copy as &CSV"},
    {1129, "Cancel current sort?"},
    {1130, "Cancel current read extended information?"},
    {1131, "On &Top"},
    {1133, "&Never"},
    {1135, "&Always"},
    {1137, "While &Searching"},
    {1139, "Unable to open file list: %s"},
    {1140, "%s not found."},
    {1141, "%s is not a valid file list."},
    {1156, "&Enable CTP/FTP server"},
    {1157, "Allow remote users to search and access yours folders and files with an CTP/FTP client."},
    {1158, "&Enable HTTP server"},
    {1159, "Allow remote users to search and access yours folders and files with a web browser."},
    {1162, "Failed to run as administrator"},
    {1164, "Run Count"},
    {1165, "Date Recently Changed"},
    {1166, "Toggle Run Count Column"},
    {1167, "Toggle Date Recently Changed Column"},
    {1168, "Querying..."},
    {1171, "bytes"},
    {1180, "&Edit..."},
    {1184, "Set Run Count..."},
    {1185, "Set the run count of the selected items."},
    {1186, "Toggle Date Accessed Column"},
    {1187, "Home"},
    {1188, "Cancel"},
    {1189, "Apply"},
    {1190, "Foreground &color:"},
    {1191, "&Background color:"},
    {1192, "Font st&yle:"},
    {1193, "Sample:"},
    {1194, "Default"},
    {1195, "Custom"},
    {1196, "Bold"},
    {1197, "Fast &ASCII search"},
    {1198, "Match &path when a search term contains a path separator"},
    {1199, "Match &whole filename when using wildcards"},
    {1200, "Allow &literal operators"},
    {1201, "Allow round &bracket grouping"},
    {1202, "&Expand environment variables"},
    {1203, "Replace &forward slashes with backslashes"},
    {1204, "&Operator precedence:"},
    {1205, "OR > AND"},
    {1206, "AND > OR"},
    {1207, "Use single byte comparisons when searching for ASCII text.\n"
           "Case mappings from non-ASCII to ASCII will be ignored.\n"
           "Disable this to fix case insensitive matching of i and I with dot.\n"
           "Enable Fast ASCII search to improve search performance."},
    {1208, "Search full paths when a search term contains a backslash (\\)."},
    {1209,
     "If disabled, wildcard matches can occur anywhere in the filename. Use wholefilename: or nowholefilename: to override."},
    {1210, "Allow AND, OR and NOT to be used as operators."},
    {1211, "Expand environment variables inside % quotes."},
    {1212, "Forward slashes (/) are replaced with backslashes (\\)."},
    {1213, "Higher OR precedence: A B | C D = A (B | C) D\n"
           "Higher AND precedence: A B | C D = (A B) | (C D)"},
    {1214, "&Hide results when the search is empty"},
    {1215, "Cle&ar selection on search"},
    {1216, "&Close window on execute"},
    {1217, "Open &path with double click in path column"},
    {1218, "Automatically scroll &view"},
    {1219, "Double &quote copy as path"},
    {1220, "Do not select &extension when renaming"},
    {1221, "Sort &date descending first"},
    {1222, "&Restore Defaults"},
    {1223, "Sort &size descending first"},
    {1224, "&Home"},
    {1225, "Result &list focus:"},
    {1226, "Clamp"},
    {1227, "Repeat"},
    {1228, "Date Run"},
    {1229, "Toggle Date Run Column"},
    {1230, "Repeat with search"},
    {1231, "Ensure Corvenlake is running as Administrator.\n"
           "The \"Corvenlake\" service is not required when running as administrator.\n"
           "Warning: When enabled, Applications run from \"Corvenlake\" will also be run as administrator.\n"
           "Requires restart."},
    {1232, "Toggle LTR/RTL direction"},
    {1233, "Load &icon priority:"},
    {1234, "Load &thumbnail priority:"},
    {1235, "Load extended in&formation priority:"},
    {1236, "Idle"},
    {1237, "Below normal"},
    {1238, "Normal"},
    {1239, "Above normal"},
    {1240, "&Details"},
    {1241, "High"},
    {1242, "&Medium Thumbnails"},
    {1243, "Only display results when you type in a search."},
    {1244, "&Large Thumbnails"},
    {1245, "Clear the result selection and focus when the search parameters change."},
    {1246, "E&xtra Large Thumbnails"},
    {1247, "Close the window after executing a result."},
    {1248, "Open a path in the path column by double clicking."},
    {1249, "Periodically scroll the window when the mouse is dragged outside the visible area."},
    {1250, "Left Extend"},
    {1251, "Right Extend"},
    {1252, "Focus Left Extend"},
    {1253, "Focus Right Extend"},
    {1254, "Include a starting double quote and trailing double quote when copying the path."},
    {1255,
     "Do not select the file names extension when renaming a file, otherwise the entire filename is selected."},
    {1256, "Sort newest to oldest dates first."},
    {1257, "Sort largest to smallest sizes first."},
    {1258, "The priority of the thread to load icons."},
    {1259, "The priority of the thread to load thumbnails."},
    {1260, "TB"},
    {1261, "PB"},
    {1262, "The priority of the thread to load extended information."},
    {1263, "&Double buffer"},
    {1264, "&Alternate row color"},
    {1265, "Show row &mouseover"},
    {1266, "Show &highlighted search terms"},
    {1267, "Show selected item in status &bar"},
    {1268, "Show the result &count with the selection count"},
    {1269, "Show si&ze in status bar"},
    {1270, "Show &tooltips"},
    {1271, "&Update display immediately after scrolling"},
    {1272, "Size &format:"},
    {1273, "&Selection rectangle:"},
    {1274, "Auto"},
    {1276, "Bytes"},
    {1277, "KB"},
    {1278, "Use system default"},
    {1279, "Translucent mask"},
    {1280, "XOR mask"},
    {1281, "Use an off screen buffer when rendering the result list to avoid flickering."},
    {1282, "Are you sure you want to permanently delete this file?\n"
           "\n"
           "%s"},
    {1283, "Error %d: unable to permanently delete:\n"
           "%s\n"
           "\n"
           "Retry?"},
    {1284, "ReFS"},
    {1285, "Display different background colors for each alternating row."},
    {1286, "Highlights the row the cursor is over."},
    {1287, "Highlight search terms by making them bold in the results."},
    {1288, "Show details for the selected file or folder in the status bar."},
    {1289, "Include the number of results when displaying the number of selected items."},
    {1290,
     "Show the total file selection size in the status bar. Size indexing must be enabled. Enabling will reduce the performance of Corvenlake."},
    {1291, "Display these tooltips."},
    {1292, "Update the display after scrolling. Enabling this can decrease scrolling performance."},
    {1293, "Display sizes in Bytes, KB or MB depending on the size or always display sizes in Bytes or KB."},
    {1294, "Display an alpha blended selection mask or a XOR selection mask."},
    {1295, "Search History"},
    {1296, "&Enable search history"},
    {1298, "&Keep search history for"},
    {1299, "days"},
    {1300, "&Always show search suggestions"},
    {1301, "&Sort all search history results by:"},
    {1302, "Date searched"},
    {1304, "Search count"},
    {1305, "Search"},
    {1306, "&Clear Now"},
    {1307, "Run History"},
    {1308, "Enable run &history"},
    {1309, "Keep run history &for"},
    {1310, "&Preview"},
    {1311, "Clear &Now"},
    {1312, "&Preview"},
    {1314, "&Restore Defaults"},
    {1315, "Focus Highest Run Count Result"},
    {1316, "Focus Last Run Result"},
    {1317, "Enable or disable search history."},
    {1318, "Enable to keep search history for the specified number of days.\n"
           "Disable to keep search history forever."},
    {1319, "Keep search history for the specified number of days before it is deleted."},
    {1320, "Display a list of suggested searches when typing in a search.\n"
           "Search suggestions are always shown if search as you type is disabled.\n"
           "You can also show search suggestions with Auto Complete Search (Ctrl+Space)."},
    {1321,
     "When clicking on the drop down button on the search edit, show all search results by this sort type."},
    {1322, "Delete all search history on disk and in memory."},
    {1323, "Enable or disable run history.\n"
           "Run history remembers how many times a result was opened.\n"
           "Pressing enter from the search edit will focus the result with the highest run count."},
    {1324, "Enable to keep run history for the specified number of days.\n"
           "Disable to keep run history forever."},
    {1325, "Keep run history for the specified number of days before it is deleted."},
    {1326, "Delete all run history on disk and in memory."},
    {1327, "Are you sure you wish to delete all search history?\n"
           "\n"
           "This action can not be undone."},
    {1328, "Are you sure you wish to delete all run history?\n"
           "\n"
           "This action can not be undone."},
    {1329, "Database &location:"},
    {1330, "&Browse..."},
    {1331, "&Multi-user database filename"},
    {1332, "&Compress database"},
    {1333, "Index recent chan&ges"},
    {1334, "&Force Rebuild"},
    {1335, "&Restore Defaults"},
    {1336, "Specify the location of the database file.\n"
           "Leave empty to store the database file in the default location for local application data.\n"},
    {1337, "Browse for the database location."},
    {1338, "Use the database filename: \"Corvenlake.Computer.User.db\"."},
    {1339, "Compress the database when saving to disk.\n"
           "Enable compression to improve loading and saving performance on slow hard drives."},
    {1340,
     "Keep a list of changes to the Corvenlake database.\n"
     "Allows searching and sorting by Date recently changed.\n"
     "Enabling may reduce the performance of Corvenlake.\n"
     "Recent changes indexing is similar to Date Modified indexing except only recently modified files are indexed.\n"},
    {1341,
     "Store and maintain size information for files in the index. Requires an additional %d bytes of memory for each file."},
    {1342,
     "Store and maintain size information for folders in the index. Enabling can reduce the performance of Corvenlake. Requires an additional %d bytes of memory for each folder."},
    {1343,
     "Store and maintain date created information for files and folders in the index. Requires an additional %d bytes of memory for each file and folder."},
    {1344,
     "Store and maintain date modified information for files and folders in the index. Requires an additional %d bytes of memory for each file and folder."},
    {1345,
     "Store and maintain date accessed information for files and folders in the index. Requires an additional %d bytes of memory for each file and folder."},
    {1346,
     "Store and maintain attribute information for files and folders in the index. Requires an additional %d bytes of memory for each file and folder."},
    {1347,
     "Allow instant sorting by size. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by size."},
    {1348,
     "Allow instant sorting by date created. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by date created."},
    {1349,
     "Allow instant sorting by date modified. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by date modified."},
    {1350,
     "Allow instant sorting by date accessed. Requires an additional %d bytes of memory for each file and folder\n"
     "The search performance of Corvenlake is reduced when sorting by date accessed."},
    {1351,
     "Allow instant sorting by attributes. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by attributes."},
    {1352,
     "Allow instant sorting by path. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by path."},
    {1353,
     "Allow instant sorting by extension. Requires an additional %d bytes of memory for each file and folder.\n"
     "The search performance of Corvenlake is reduced when sorting by extension."},
    {1354, "Rebuild the database"},
    {1355, "Select a folder where you want to store the database:"},
    {1356,
     "\"Corvenlake\" requires administrative privileges to index NTFS volumes. Run as administrator or install the Corvenlake service to index NTFS volumes."},
    {1357, "Show &All History"},
    {1358, "Choose an option:"},
    {1359, "Index file &size"},
    {1360, "Run as &administrator"},
    {1361, "Index folder si&ze"},
    {1362, "Install the \"Corvenlake\" &service"},
    {1363, "Index &date created"},
    {1364, "&Do not index NTFS volumes"},
    {1365, "Index da&te modified"},
    {1367, "Index dat&e accessed"},
    {1369, "Index &attributes"},
    {1371, "Fast s&ize sort"},
    {1373, "Fast date created sort"},
    {1375, "Fast date modified s&ort"},
    {1377, "Fast date accessed sort"},
    {1379, "Fast attrib&utes sort"},
    {1381, "Fast &path sort"},
    {1383, "Fast e&xtension sort"},
    {1397, "&Advanced Search..."},
    {1398, "Advanced Search"},
    {1399, "File names containing..."},
    {1400, "&all these words:"},
    {1401, "this &exact phrase:"},
    {1402, "any &of these words:"},
    {1403, "&none of these words:"},
    {1404, "Match case"},
    {1405, "Match whole words"},
    {1406, "Match diacritics"},
    {1407, "A word or phrase &in the file:"},
    {1408, "Content type:"},
    {1409, "Auto detect"},
    {1410, "ANSI"},
    {1411, "UTF-8"},
    {1412, "UTF-16"},
    {1413, "UTF-16 big endian"},
    {1414, "&Located in:"},
    {1415, "Bro&wse..."},
    {1416, "Include subfolders"},
    {1417, "&Date modified:"},
    {1418, "to"},
    {1419, "Date created:"},
    {1420, "Date last accessed:"},
    {1421, "Date recently changed:"},
    {1422, "&Filter:"},
    {1423, "&Type:"},
    {1424, "E&xtension:"},
    {1425, "&Size:"},
    {1426, "Bytes"},
    {1427, "Attri&butes:"},
    {1428, "Archive"},
    {1429, "Compressed"},
    {1430, "Device"},
    {1431, "Directory"},
    {1432, "Encrypted"},
    {1433, "Hidden"},
    {1434, "Normal"},
    {1435, "Not Content Indexed"},
    {1436, "Offline"},
    {1437, "Read Only"},
    {1438, "Reparse Point"},
    {1439, "Sparse File"},
    {1440, "System"},
    {1441, "Temporary"},
    {1442, "Matches this &regular expression:"},
    {1443, "File na&me length:"},
    {1444, "Include path"},
    {1445, "Folder de&pth:"},
    {1446, "R&un count:"},
    {1447, "Date run:"},
    {1448, "Folders with a &child subfolder or file name containing:"},
    {1449, "Folders with this many subfolders and files:"},
    {1450, "Folders with this many files:"},
    {1451, "Folders with this many subfolders:"},
    {1452, "Duplicated:"},
    {1453, "Date modified"},
    {1454, "Date created"},
    {1455, "Date last accessed"},
    {1456, "File list file name containin&g:"},
    {1457, "Searc&h for a list of file names:"},
    {1458, "Browse..."},
    {1459, "Additional search options:"},
    {1460, "(All Files and Folders)"},
    {1461, "All Files Types"},
    {1462, "Files with no Extension"},
    {1463, "Folders"},
    {1464, "Empty Folders"},
    {1465, "Roots"},
    {1466, "Located In"},
    {1467, "Browse For File List"},
    {1468, "Match or ignore case."},
    {1469, "Match words anywhere or only match whole words."},
    {1470, "Match or ignore accent marks."},
    {1471, "Use spaces to separate words.\n"
           "Use * to match zero or more characters\n"
           "Use ? to match a single character."},
    {1472, "Spaces are included in the search."},
    {1473, "Use spaces to separate words."},
    {1474, "Search file contents for the word or phrase."},
    {1475, "File content is not indexed. Combine with other filters for the best performance."},
    {1476, "Auto detect will attempt to read file contents with the associated IFilter.\n"
           "UTF-8 will be used if there is no associated IFilter."},
    {1477, "Limit results to a specific path."},
    {1478, "Browse for a path..."},
    {1479, "Include subfolders in the searched location."},
    {1480, "The start and end date for the date modified range.\n"
           "Leave both unchecked to search all files.\n"
           "Set only the start date to search for files modified on or after a specific date.\n"
           "Set only the end date to search for files modified on or before a specific date.\n"
           "Set both the start and end date to search for a range of dates."},
    {1481, "The start and end date for the date created range.\n"
           "Leave both unchecked to search all files.\n"
           "Set only the start date to search for files created on or after a specific date.\n"
           "Set only the end date to search for files created on or before a specific date.\n"
           "Set both the start and end date to search for a range of dates."},
    {1482, "The start and end date for the date accessed range.\n"
           "Leave both unchecked to search all files.\n"
           "Set only the start date to search for files accessed on or after a specific date.\n"
           "Set only the end date to search for files accessed on or before a specific date.\n"
           "Set both the start and end date to search for a range of dates."},
    {1483, "The start and end date for the date recently changed range.\n"
           "Leave both unchecked to search all files.\n"
           "Set only the start date to search for files recently changed on or after a specific date.\n"
           "Set only the end date to search for files recently changed on or before a specific date.\n"
           "Set both the start and end date to search for a range of dates."},
    {1484, "The start and end date for the date run range.\n"
           "Leave both unchecked to search all files.\n"
           "Set only the start date to search for files run on or after a specific date.\n"
           "Set only the end date to search for files run on or before a specific date.\n"
           "Set both the start and end date to search for a range of dates."},
    {1485, "Date modified is not indexed. Combine with other filters for the best performance or enable date "
           "modified indexing."},
    {1486, "Date created is not indexed. Combine with other filters for the best performance or enable date "
           "created indexing."},
    {1487, "Date accessed is not indexed. Combine with other filters for the best performance or enable date "
           "accessed indexing."},
    {1488, "Size is not indexed. Combine with other filters for the best performance or enable size "
           "indexing."},
    {1489, "This information is not indexed and will take some time to gather, combine with other filters "
           "for the best performance or enable indexing of this information."},
    {1490, "Duplicated options will only work for information that is indexed and has fast sort enabled."},
    {1491, "Search with a pre-defined filter."},
    {1492, "Search for a type of file or limit the search to folders only."},
    {1493, "Search for a list of extensions.\nSeparate extensions (excluding the dot) with a semicolon (;)."},
    {1494, "The minimum and maximum size.\n"
           "Leave both empty to search all files.\n"
           "Set only the minimum size to search for files with the exact size or larger.\n"
           "Set only the maximum size to search for files with the exact size or smaller.\n"
           "Set both the minimum and maximum size to search for a range of sizes."},
    {1495, "Select the size format.\nKB = 1024 bytes.\nMB = 1024 KB.\nGB = 1024 MB.\n"},
    {1496, "Check the desired attributes.\nLeave all attributes unchecked to search for all files.\n"},
    {1497, "Search for a basic regular expression.\n"},
    {1498, "The length of the filename in characters."},
    {1499, "Use the length of the full path and filename."},
    {1500, "The number of folders deep from the root folder."},
    {1501, "The number of times the file or folder has been opened in \"Corvenlake\"."},
    {1502, "Find only folders that contain a file or subfolder with the specified filename."},
    {1503, "Find folders with the specified number of subfolders and files."},
    {1504, "Find folders with the specified number of files."},
    {1505, "Find folders with the specified number of subfolders."},
    {1506, "Find duplicated files and folders.\n"
           "This finds duplicated files and folders in the entire index (not the current results).\n"
           "For the best results use one duplicate option with an extension or a type search."},
    {1507, "Find files and folders that are in an indexed file list where the file list file name matches "
           "this search."},
    {1508, "Search for a list of file names.\n"
           "Separate file names with a vertical bar (|).\n"
           "Include a backslash (\\) to match the full path and file name."},
    {1509, "Select a file to populate the list of file names.\n"
           "Every line in a txt file describes a file name.\n"
           "Every row under the Filename column in an cfl or csv file describes a file name."},
    {1510, "Include additional search options at the end of the advanced search."},
    {1517, "Increase Thumbnail Size"},
    {1518, "Decrease Thumbnail Size"},
    {1519, "&Donate"},
    {1521, "http://www.corvenlake.example/donate/"},
    {1522, "Search Corvenlake..."},
    {1523, "Copy Name to Clipboard"},
    {1524, "Copy the names of the selected items to the clipboard."},
    {1525, "Open Selection and do not Close Corvenlake"},
    {1544, "Open most run"},
    {1545, "Unable to save settings.\n"
           "\n"
           "Store settings and data in %APPDATA%\\Corvenlake?"},
    {1546, "It holds no [Corvenlake] section with settings in it: a file of another kind, "
           "a mistyped section line, or an encoding that Corvenlake does not read."},
    {1547, "The index could not be saved to %s:\n\n%s"},
    {1548, "The next start of Corvenlake rescans: it begins from the index saved before, "
           "if there is one, and brings it up to date."},
    {1550, "%d rows of %s hold a NUL byte and were left out: a name cannot hold one. "
           "Saving the list writes it without them."},
    {1561, "Copy to &Folder..."},
    {1563, "Mo&ve to Folder..."},
    {1565, "Copy To"},
    {1566, "Move To"},
    {1567, "Preview"},
    {1568, "Focus Preview"},
    {1569, "&License"},
    {1571, "\r\n"
           "bzip2\r\n"
           "\r\n"
           "--------------------------------------------------------------------------\r\n"
           "\r\n"
           "This program, \"bzip2\", the associated library \"libbzip2\", and all\r\n"
           "documentation, are copyright (C) 1996-2019 Julian R Seward.  All\r\n"
           "rights reserved.\r\n"
           "\r\n"
           "Redistribution and use in source and binary forms, with or without\r\n"
           "modification, are permitted provided that the following conditions\r\n"
           "are met:\r\n"
           "\r\n"
           "1. Redistributions of source code must retain the above copyright\r\n"
           "   notice, this list of conditions and the following disclaimer.\r\n"
           "\r\n"
           "2. The origin of this software must not be misrepresented; you must\r\n"
           "   not claim that you wrote the original software.  If you use this\r\n"
           "   software in a product, an acknowledgment in the product\r\n"
           "   documentation would be appreciated but is not required.\r\n"
           "\r\n"
           "3. Altered source versions must be plainly marked as such, and must\r\n"
           "   not be misrepresented as being the original software.\r\n"
           "\r\n"
           "4. The name of the author may not be used to endorse or promote\r\n"
           "   products derived from this software without specific prior written\r\n"
           "   permission.\r\n"
           "\r\n"
           "THIS SOFTWARE IS PROVIDED BY THE AUTHOR ``AS IS'' AND ANY EXPRESS\r\n"
           "OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED\r\n"
           "WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE\r\n"
           "ARE DISCLAIMED.  IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY\r\n"
           "DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL\r\n"
           "DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE\r\n"
           "GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS\r\n"
           "INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,\r\n"
           "WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING\r\n"
           "NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS\r\n"
           "SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\r\n"
           "\r\n"
           "Julian Seward, jseward@acm.org\r\n"
           "bzip2/libbzip2 version 1.0.8 of 13 July 2019\r\n"
           "\r\n"
           "--------------------------------------------------------------------------\r\n"
           "\r\n"
           "PCRE\r\n"
           "\r\n"
           "PCRE LICENCE\r\n"
           "------------\r\n"
           "\r\n"
           "PCRE is a library of functions to support regular expressions whose syntax\r\n"
           "and semantics are as close as possible to those of the Perl 5 language.\r\n"
           "\r\n"
           "Release 8 of PCRE is distributed under the terms of the \"BSD\" licence, as\r\n"
           "specified below. The documentation for PCRE, supplied in the \"doc\"\r\n"
           "directory, is distributed under the same terms as the software itself. The data\r\n"
           "in the testdata directory is not copyrighted and is in the public domain.\r\n"
           "\r\n"
           "The basic library functions are written in C and are freestanding. Also\r\n"
           "included in the distribution is a set of C++ wrapper functions, and a\r\n"
           "just-in-time compiler that can be used to optimize pattern matching. These\r\n"
           "are both optional features that can be omitted when the library is built.\r\n"
           "\r\n"
           "\r\n"
           "THE BASIC LIBRARY FUNCTIONS\r\n"
           "---------------------------\r\n"
           "\r\n"
           "Written by:       Philip Hazel\r\n"
           "Email local part: ph10\r\n"
           "Email domain:     cam.ac.uk\r\n"
           "\r\n"
           "University of Cambridge Computing Service,\r\n"
           "Cambridge, England.\r\n"
           "\r\n"
           "Copyright (c) 1997-2016 University of Cambridge\r\n"
           "All rights reserved.\r\n"
           "\r\n"
           "\r\n"
           "PCRE JUST-IN-TIME COMPILATION SUPPORT\r\n"
           "-------------------------------------\r\n"
           "\r\n"
           "Written by:       Zoltan Herczeg\r\n"
           "Email local part: hzmester\r\n"
           "Emain domain:     freemail.hu\r\n"
           "\r\n"
           "Copyright(c) 2010-2016 Zoltan Herczeg\r\n"
           "All rights reserved.\r\n"
           "\r\n"
           "\r\n"
           "STACK-LESS JUST-IN-TIME COMPILER\r\n"
           "--------------------------------\r\n"
           "\r\n"
           "Written by:       Zoltan Herczeg\r\n"
           "Email local part: hzmester\r\n"
           "Emain domain:     freemail.hu\r\n"
           "\r\n"
           "Copyright(c) 2009-2016 Zoltan Herczeg\r\n"
           "All rights reserved.\r\n"
           "\r\n"
           "\r\n"
           "THE C++ WRAPPER FUNCTIONS\r\n"
           "-------------------------\r\n"
           "\r\n"
           "Contributed by:   Google Inc.\r\n"
           "\r\n"
           "Copyright (c) 2007-2012, Google Inc.\r\n"
           "All rights reserved.\r\n"
           "\r\n"
           "\r\n"
           "THE \"BSD\" LICENCE\r\n"
           "-----------------\r\n"
           "\r\n"
           "Redistribution and use in source and binary forms, with or without\r\n"
           "modification, are permitted provided that the following conditions are met:\r\n"
           "\r\n"
           "    * Redistributions of source code must retain the above copyright notice,\r\n"
           "      this list of conditions and the following disclaimer.\r\n"
           "\r\n"
           "    * Redistributions in binary form must reproduce the above copyright\r\n"
           "      notice, this list of conditions and the following disclaimer in the\r\n"
           "      documentation and/or other materials provided with the distribution.\r\n"
           "\r\n"
           "    * Neither the name of the University of Cambridge nor the name of Google\r\n"
           "      Inc. nor the names of their contributors may be used to endorse or\r\n"
           "      promote products derived from this software without specific prior\r\n"
           "      written permission.\r\n"
           "\r\n"
           "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\"\r\n"
           "AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE\r\n"
           "IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE\r\n"
           "ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT OWNER OR CONTRIBUTORS BE\r\n"
           "LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR\r\n"
           "CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF\r\n"
           "SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS\r\n"
           "INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN\r\n"
           "CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)\r\n"
           "ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE\r\n"
           "POSSIBILITY OF SUCH DAMAGE.\r\n"
           "\r\n"
           "End\r\n"},
    {1581, "Advanc&ed"},
    {1583, "Advanced Copy to &Folder..."},
    {1585, "Advanced Mo&ve to Folder..."},
    {1600, "Sending user..."},
    {1601, "Sending password..."},
    {1602, "Sending query..."},
    {1603, "Unable to connect to CTP server: %s"},
    {1604, "Disconnected from CTP server: %s"},
    {1605, "A connection could not be established."},
    {1606, "Connection closed by server"},
    {1607, "recv failed %d"},
    {1608, "send failed %d"},
    {1609, "Invalid username or password."},
    {1610, "Reply line too long."},
    {1611, "%d drive roots are never deleted and were left out."},
    {1623, ""},
    {1624, ""},
    {1625, ""},
    {1626, ""},
    {1627, "Open last run"},
    {1628, "Offline Disk"},
    {1629, "%S %S"},
    {1635,
     "These new names are not full paths, or hold a colon that is not a drive's:\n\n%s\nNothing was moved or copied."},
    {1636, "More than one item would go to the same place:\n\n%s\nNothing was moved or copied."},
    {1637, "Files or folders already stand at these new names (%d):\n\n%s\nReplace them?\n\n"
           "Yes replaces them, No leaves these items out, Cancel does nothing."},
    {1630, "Windows keeps these names for devices, so no file or folder can take them:\n\n%s\n"
           "Nothing was renamed, moved or copied."},
    {1631, "Error 123: These new names end in a dot or a space, which Windows drops from a name:\n\n%s\n"
           "Nothing was moved or copied."},
    {1632, "Error %d: Unable to rename:\n%s\nto:\n%s\n\n%s"},
    {1633, "Error 206: These new full paths are longer than the shell takes (%d characters at most):\n\n%s\n"
           "Nothing was moved or copied."},
    {1634, "Error %d: These items were not moved or copied:\n\n%s\n%s"},
    {1612, "These items were not moved or copied, though the shell reported no error:\n\n%s"},
    {1620, "Windows keeps these names for devices, so no file list can take them:\n\n%s\n"
           "They were not added."},
    {1621, "A file or folder cannot be copied onto itself, whatever the letter case of its new name:\n\n%s\n"
           "Nothing was copied."},
    {1622, "Error 3: The folders of these new paths do not exist and could not be made:\n\n%s\n"
           "These items were not moved or copied.%s"},
    {1619, "\n\nThe shell stopped there, and these were not moved or copied either:\n\n%s"},
    {1613,
     "A file cannot replace a folder, nor a folder a file.\nThese new names are taken by items of the other "
     "kind:\n\n%s\nNothing was moved or copied."},
    {1614,
     "Error %d: The folders of these new paths could not be made:\n\n%s\n%s\n\nNothing was moved or copied."},
    {1615, "Error %d: The shell reported an error, though each item stands at its new path:\n\n%s"},
    {1616, "These items lie inside folders that are moved or copied too, so they would go two ways:\n\n%s\n"
           "Nothing was moved or copied."},
    {1617, "A folder cannot be moved or copied into itself:\n\n%s\nNothing was moved or copied."},
    {1618, "These items were not moved or copied, and the shell gave no reason:\n\n%s"},
    {1599, "These new paths lie inside one another, so an item would land inside another item's new place:"
           "\n\n%s\nNothing was moved or copied."},
    {1598, "Error %d: These files were not copied whole:\n\n%s\n%s"},
    {1597, "These files were not copied whole, and the shell gave no reason:\n\n%s"},
    {1596, "\n\nThese items were not moved either:\n\n%s"},
    {1595, "Error %d: These items were not deleted:\n\n%s\n%s"},
    {1594, "These new paths name items that are moved or copied too, or lie inside them, so one item would "
           "replace or carry off another before its turn:\n\n%s\nNothing was moved or copied."},
    {1593, "These items were not deleted, and the shell gave no reason:\n\n%s"},
    {1592, "\n\nThe shell stopped there, and these were not deleted either:\n\n%s"},
    {1591, "The shell ended the delete at the item you kept:\n\n%s\nThese items were not deleted:\n\n%s"},
    {1590,
     "After \\\\?\\ Windows reads a path as it is written, so a run of separators, a \"/\", or a \".\" or "
     "\"..\" name there names no folder. These new paths hold one:\n\n%s\nNothing was moved or copied."},
    {1638, "%S %S"},
    // The General, UI, Home, Context Menu, Fonts and Colors and Keyboard pages of the Options
    // dialog and the shortcut dialog.
    {911, "&Language:"},
    {912, "&Download..."},
    {913, "Store settings and data in %APPDATA%\\Corvenlake"},
    {928, "Check for &updates on startup"},
    {930, "Start Corvenlake on system &startup"},
    {931, "Ru&n as administrator"},
    {933, "Corvenlake Ser&vice"},
    {935, "Show Search Corvenlake folder context &menu item"},
    {937, "S&tart menu shortcuts"},
    {938, "D&esktop shortcut"},
    {940, "&Quick Launch shortcut"},
    {942, "URL &protocol"},
    {945, "CFL file &association"},
    {946, "English (US)"},
    {947, "%s (%s)"},
    {948, "Set the language Corvenlake will use to display text.\nRequires restart."},
    {950, "Opens the download page for the language pack"},
    {952, "Notify me when updates are available from %s."},
    {953,
     "Store settings and data in %APPDATA%\\Corvenlake.\nDisable to store settings and data in the same location as Corvenlake.exe"},
    {954, "Show Start menu shortcuts."},
    {955, "Show Quick Launch shortcut."},
    {956, "Show Desktop shortcut."},
    {957, "Run in &background"},
    {958, "Show tray &icon"},
    {959, "Single click &tray"},
    {960, "Create a new &window from the system tray"},
    {961, "Create a &new window when running Corvenlake"},
    {962, "&Search as you type"},
    {963, "Select search on &mouse click"},
    {964, "Focus search on &activate"},
    {965, "&Full row select"},
    {966, "Single click &open:"},
    {967, "&Underline icon titles:"},
    {968, "Use system settings"},
    {969, "Single click"},
    {970, "Double click"},
    {971, "Always"},
    {972, "Never"},
    {973, "Hover"},
    {974, "Always running, disabling this will exit Corvenlake when no windows are open."},
    {975, "Show or hide the Corvenlake icon in the taskbar notification area."},
    {976, "Open Corvenlake from the tray icon with a single click."},
    {977, "Create a new window or show an existing window when opening Corvenlake from the system tray."},
    {978, "Create a new window or show an existing window when running Corvenlake."},
    {979,
     "When enabled the search results are updated each time the search parameters change otherwise the search is only updated when pressing Enter in the search box."},
    {980, "Select all the text in the search edit when it gains focus from a mouse click."},
    {981, "Focus the search edit when the search window is activated."},
    {982, "Item selection bounds extend the entire row."},
    {983, "Open an item with a single or double click."},
    {984, "Specify when to underline the icon titles. Single click open must be enabled."},
    {985, "Match &case:"},
    {986, "Match &whole word:"},
    {987, "Match &path:"},
    {988, "Match &diacritics:"},
    {989, "Match &regex:"},
    {990, "Use last value"},
    {991, "Enabled"},
    {992, "Disabled"},
    {1002, "&Filter:"},
    {1003, "Sor&t:"},
    {1005, "&View:"},
    {1008, "&Index:"},
    {1009, "Local database"},
    {1010, "File list"},
    {1011, "CTP server"},
    {1015, "File &list:"},
    {1017, "&CTP server:"},
    {1019, "Lin&k type:"},
    {1034, "Match case when opening a new search window."},
    {1035, "Match whole word when opening a new search window."},
    {1036, "Match path when opening a new search window."},
    {1045, "Match diacritics when opening a new search window."},
    {1046, "Match regex when opening a new search window."},
    {1047, "Use this search when opening a new search window."},
    {1049, "Set a custom search."},
    {1050, "Use this filter when opening a new search window."},
    {1051,
     "Use this sort when opening a new search window.\nOnly fast sorts will be used for the last value."},
    {1054, "Use this view when opening a new search window."},
    {1056, "Specify the index to use when opening a new search window."},
    {1057, "Specify the file list to use when opening a new search window."},
    {1058, "Browse for a file list."},
    {1059, "Connect to an CTP server when opening a new search window.\nusername:password@host:port"},
    {1060, "Specify the link type."},
    {1061, "Context menu &items:"},
    {1062, "Settings for %s context menu item"},
    {1063, "&Show this item"},
    {1067, "Show this item when the Shift &key is down"},
    {1068, "Do not s&how this item"},
    {1069, "&Command:"},
    {1082,
     "The command for this context menu item.\n$exec(application parameters) execute application with parameters.\n$openpath(filename) open the folder containing filename and select filename.\n$parent(filename) returns the parent folder of the specified file or folder.\n$pathpart(filename) returns the parent folder of the specified file or folder.\n$namepart(filename) returns the name part of the specified file or folder.\n%1 = selected filename.\n$$ = $\n$( = (\n$) = )"},
    {1084, "Show this item in the context menu."},
    {1086, "Show this item in the context menu when the Shift key is held down."},
    {1088, "Do not show this item in the context menu."},
    {1100, "&Font:"},
    {1103, "(Default)"},
    {1104, "&Size:"},
    {1105, "&Item states:"},
    {1106, "Settings for %s item state"},
    {1107, "Highlighted"},
    {1108, "Current Sort"},
    {1109, "Current Sort (Highlighted)"},
    {1110, "Selected"},
    {1111, "Selected (Highlighted)"},
    {1112, "Inactive Selected"},
    {1113, "Inactive Selected (Highlighted)"},
    {1118, "Drop Target"},
    {1122, "Drop Target (Highlighted)"},
    {1123, "Mouseover"},
    {1124, "Mouseover (Highlighted)"},
    {1125, "Current Sort Mouseover"},
    {1132, "Current Sort Mouseover (Highlighted)"},
    {1134, "Alternate Row"},
    {1136, "Alternate Row (Highlighted)"},
    {1138, "Current Sort Alternate Row"},
    {1142, "Current Sort Alternate Row (Highlighted)"},
    {1143, "Hot"},
    {1144, "Hot (Highlighted)"},
    {1145, "Hot Selected"},
    {1146, "Hot Selected (Highlighted)"},
    {1147, "Hot Inactive Selected"},
    {1148, "Hot Inactive Selected (Highlighted)"},
    {1149, "Thumbnail Mouseover"},
    {1150, "Thumbnail Mouseover (Highlighted)"},
    {1151, "Specify the font family name to use for the result list."},
    {1152, "Specify the size of the result list font."},
    {1153, "List of item states"},
    {1154, "Use the default foreground color for this item state."},
    {1155, "Use the default background color for this item state."},
    {1160, "Use the default font style for this item state."},
    {1161, "Use the specified foreground color for this item state."},
    {1163, "Use the specified background color for this item state."},
    {1169, "Use the specified font style for this item state."},
    {1170, "Specify the foreground color for this item state."},
    {1172, "Specify the background color for this item state."},
    {1173, "Specify the font style for this item state."},
    {1174, "&New window Hotkey:"},
    {1175, "&Show window Hotkey:"},
    {1176, "&Toggle window Hotkey:"},
    {1177, "Show &commands containing:"},
    {1178, "Shortcuts for %s command"},
    {1179, "&Add..."},
    {1181, "Remo&ve"},
    {1182, "%s | %s"},
    {1183, "%s | %s | %s"},
    {1520, "List of commands"},
    {1526, "List of keyboard shortcuts for the selected command."},
    {1527, "Add a keyboard shortcut to the selected command."},
    {1528, "Edit the selected keyboard shortcut."},
    {1529, "Remove the selected keyboard shortcut"},
    {1530, "Press a new keyboard shortcut to create a new search window.\nPress Backspace to clear."},
    {1531,
     "Press a new keyboard shortcut to show the search window.\nIf a search window does not exist a new window is created.\nPress Backspace to clear."},
    {1532,
     "Press a new keyboard shortcut to toggle the search window.\nIf a search window does not exist a new window is created.\nPress Backspace to clear."},
    {1533, "Search for commands containing this text."},
    {1534, "Edit Keyboard Shortcut"},
    {1535, "Add Keyboard Shortcut"},
    {1536, "&Use shortcut in:"},
    {1537, "Shortcut &key:"},
    {1538, "Shortcut key &currently used by:"},
    {1539, "Specify the required focus.\nGlobal = any focus in the Corvenlake window."},
    {1540, "Press a new keyboard shortcut."},
    {1541,
     "A list of commands already assigned to the shortcut key.\nAdding a new shortcut key will remove any existing shortcut keys with the same scope and key."},
    // The Options pages for volumes, folders, file lists, exclusions and servers, and the Connect
    // to CTP Server dialog.
    {656, "Listen for new connections on the specified port."},
    {657, "CTP/FTP server username.\nEmpty = Username ignored."},
    {658, "CTP/FTP server password.\nEmpty = Password ignored."},
    {659, "Log all CTP/FTP server connections, requests and responses."},
    {660,
     "Set the filename of the CTP/FTP server log file.\nEmpty = Log to Logs\\CTP_Server_Log.txt in the default location for application data."},
    {661, "Select the CTP/FTP server log file."},
    {662, "Maximum size of the CTP server log file, in kilobytes. (0 = unlimited)"},
    {663, "Allow remote CTP/FTP clients to download files."},
    {664, "Basic access authentication username.\nEmpty = Username ignored."},
    {665, "Basic access authentication password.\nEmpty = Password ignored."},
    {666, "Log all HTTP server requests and responses."},
    {667,
     "Set the filename of the HTTP server log file.\nEmpty = Log to Logs\\HTTP_Server_Log.txt in the default location for application data."},
    {668, "Select the HTTP server log file."},
    {669, "Maximum size of the HTTP server log file, in kilobytes. (0 = unlimited)"},
    {670, "Allow HTTP clients to download files."},
    {671,
     "Set the folder to load http files from.\nThese files are not required to be in the database.\nEmpty = Server files from the sub folder HTTP Server in the default location for application data."},
    {672, "Browse for the HTTP server root folder."},
    {673, "Set the default page.\nEmpty = Show volume list."},
    {674, "Select the default page."},
    {675, "%s: the port must be a number from 1 to 65535."},
    {677, "Connect To CTP Server"},
    {678, "&Host:"},
    {679, "&Port:"},
    {680, "&Link type:"},
    {681, "C:"},
    {682, "\\\\Server\\C"},
    {683, "\\\\Server\\C$"},
    {684, "ftp://host/C:"},
    {685, "IP or host name of the CTP server"},
    {686, "CTP server port number"},
    {687, "The CTP username."},
    {688, "Empty = anonymous"},
    {689, "The CTP password."},
    {690, "Select the path formatting."},
    {691, "&Remove"},
    {692, "Settings for %s"},
    {693, "&Monitor changes"},
    {695, "%s (%s)"},
    {697, "Automatically include new &fixed volumes"},
    {698, "Automatically include new &removable volumes"},
    {699, "Automatically remo&ve offline volumes"},
    {700, "&Local NTFS volumes:"},
    {701, "&Local ReFS volumes:"},
    {702, "Settings for selected local NTFS volume"},
    {703, "Settings for selected local ReFS volume"},
    {704, "&Include in database"},
    {705, "Include &only:"},
    {706, "Enable &USN Journal"},
    {707, "Access denied: Install the Corvenlake service or run as administrator to index this volume."},
    {708, "Maximum &size:"},
    {709, "Allocation &delta:"},
    {711, "Load recent &changes from USN journal"},
    {726, "Include USN Journal in recent &changes"},
    {762, "Select a volume to modify its values."},
    {763, "Remove the selected offline NTFS volume from the list."},
    {764, "Remove the selected offline ReFS volume from the list."},
    {765, "Corvenlake will rebuild the database to include a new fixed volume."},
    {766, "Corvenlake will rebuild the database to include a new removable volume."},
    {767, "Automatically remove included volumes from the index when they go offline."},
    {768, "Enable or disable the Update Sequence Number (USN) Journal on this volume."},
    {769, "Target maximum size of the change journal in kilobytes."},
    {770,
     "Size of memory allocation that is added to the end and removed from the beginning of the change journal in kilobytes."},
    {771, "Include this volume in the Corvenlake database."},
    {779, "semicolon delimited list of folders on this volume to include.\nEmpty = Include all folders."},
    {780, "Monitor file name changes on this volume."},
    {782,
     "Load all files and folders from the USN change journal into the recent change database.\nEnabling may decrease \"Corvenlake\" startup performance.\nIndex recent changes must be enabled."},
    {783,
     "Include all the files and folders in the USN Journal on this volume in recent changes.\nEnabling may decrease \"Corvenlake\" startup performance.\nIndex recent changes must be enabled."},
    {784, "Unable to open volume %s for reading..."},
    {785, "Unable to create USN Journal on %s"},
    {792, "Unable to delete USN Journal on %s"},
    {793, "&Folders:"},
    {794, "Rescan N&ow"},
    {795, "Settings for selected folder"},
    {796, "Attempt to &monitor changes"},
    {797, "Buffer &size:"},
    {798, "Rescan on full &buffer"},
    {799, "Res&can"},
    {800, "Every day"},
    {801, "Every Sunday"},
    {802, "Every Monday"},
    {803, "Every Tuesday"},
    {804, "Every Wednesday"},
    {805, "Every Thursday"},
    {806, "Every Friday"},
    {807, "Every Saturday"},
    {808, "a&t"},
    {809, "Rescan &every"},
    {810, "Minutes"},
    {811, "Hours"},
    {812, "Ne&ver rescan"},
    {813, "List of folders to include in the Corvenlake index."},
    {814, "Add a folder to the list."},
    {815, "Remove the selected folder from the list."},
    {816, "Rescan the selected folder now."},
    {817, "Rescan all folders now."},
    {818,
     "Attempt to monitor changes made to this folder.\nMultiple changes that occur within a small time frame can be missed."},
    {819,
     "The size of the buffer for storing changes made to this folder, subfolder and files.\nChanges will be missed if Corvenlake is unable to process this buffer fast enough.\nNetwork drives are limited to 64 KB."},
    {820,
     "Rescan the entire folder, subfolders and files if the change buffer is full because too many changes occurred too quickly."},
    {821, "Rescan this folder at a specific time on a certain day."},
    {822, "Specify the day to rescan."},
    {823, "Specify the time of day to rescan."},
    {824, "Rescan this folder periodically at a specific time interval."},
    {825, "Specify the rescan interval time value."},
    {826, "Specify the meaning of the rescan interval time value in minutes or hours."},
    {827, "Never rescan this folder, click Rescan Now to rescan manually."},
    {828, "%s [Rescanning]"},
    {829, "Select folder"},
    {830, "&File lists:"},
    {831, "Settings for selected filelist"},
    {832, "File List &Editor"},
    {833, "List of file lists to include in the Corvenlake index."},
    {834, "Add a file list to the list."},
    {835, "Remove the selected file list from the list."},
    {836, "Reload the filelist if it has been modified."},
    {837, "Open the Corvenlake file list editor to create new file lists or modify existing file lists."},
    {838, "Exclude &hidden files and folders"},
    {839, "Exclude &system files and folders"},
    {840, "&Enable exclude list"},
    {842, "Exclude f&olders:"},
    {844, "Add &Folder..."},
    {847, "Add Fi&lter..."},
    {849, "E&dit..."},
    {850, "&Include only files:"},
    {851, "E&xclude files:"},
    {852,
     "Exclude hidden files and folders from the database.\nRebuilding the database may be necessary when unhiding a folder."},
    {853,
     "Exclude system files and folders from the database.\nRebuilding the database may be necessary when removing the system attribute from a folder."},
    {854, "Enable the exclude list."},
    {855, "Browse for a folder to add to the exclude folder list."},
    {856, "Enter a folder wildcard filter to add to the exclude folder list."},
    {857, "Modify the selected excluded folder or filter."},
    {858, "Remove the selected item from the exclude folder list."},
    {859, "List of folders to exclude.\nEmpty = No folders excluded."},
    {860, "semicolon delimited wildcard filters for which files to include.\nEmpty = Include all files."},
    {868, "semicolon delimited wildcard filters for which files to exclude.\nEmpty = No files excluded."},
    {862, "Browse for Folder"},
    {863, "Add wildcard filter"},
    {864, "Edit wildcard filter"},
    {865, "&Filter:"},
    {866,
     "Type in a filter\n* = match zero or more characters\n? = match one character\nIncluding a backslash (\\) in your filter will match full paths."},
};

// Taken from the array itself, so adding or removing a row needs no change here. This counts the
// rows, not the table size: numbers without a row make it smaller than LOC_STRING_COUNT.
constexpr int _LNG_BUILTIN_ENTRY_COUNT = int(sizeof(_lng_builtin_entries) / sizeof(_lng_builtin_entries[0]));

// Walks the rows once, marking each number as seen, and stops at the first that is out of range or
// already marked. It is constexpr so that the static_assert below can run it: a bad row stops the
// build and costs nothing at run time. The table builder does no checks of its own and relies on
// this one.
constexpr bool _lng_builtin_ids_are_valid()
{
    // One mark for each possible number, all false at the start.
    bool seen[LOC_STRING_COUNT] = {};
    for (int i = 0; i < _LNG_BUILTIN_ENTRY_COUNT; i++) {
        int id = _lng_builtin_entries[i].id;
        // The range tests come first, so seen is never indexed outside its 1639 entries. With two
        // rows numbered 260, the first sets seen[260] and the second finds it set and returns
        // false. Without this test the later row would silently replace the earlier one's text in
        // the table.
        if (id < 0 || id >= LOC_STRING_COUNT || seen[id]) return false;
        seen[id] = true;
    }
    // Gaps are allowed: a number that no row uses is not an error and gets "" in the table.
    return true;
}

// Every number is below the table's size and given once.
static_assert(_lng_builtin_ids_are_valid(), "UI string numbers must be below 1639 and unique");

// Turns the list of rows into an array indexed by number, so a lookup is one array access and not
// a search. Rows 2 and 4 land in entries 2 and 4, and entry 3, which has no row, stays "". It runs
// at compile time for loc_strings.
constexpr std::array<const char *, LOC_STRING_COUNT> _lng_make_builtin_table()
{
    // The braces make every entry null; a constexpr function needs its variables to start with a
    // value.
    std::array<const char *, LOC_STRING_COUNT> table{};
    // Gives the gaps a valid empty text in place of null, so code that reads loc_strings directly
    // needs no null check. It has to come before the rows are stored, or it would wipe them.
    for (auto &text : table) text = "";
    // The result does not depend on the order of the rows, because the static_assert above has
    // made sure that no two share a number. It also keeps each index inside the array.
    for (int i = 0; i < _LNG_BUILTIN_ENTRY_COUNT; i++)
        table[_lng_builtin_entries[i].id] = _lng_builtin_entries[i].text;
    // Only pointers are copied out; the texts are literals and stay where they are, so returning
    // the array by value leaves nothing dangling.
    return table;
}

}  // namespace

// Constant-initialised: ui_text reads English before any initialiser of the program runs.
constexpr std::array<const char *, LOC_STRING_COUNT> loc_strings = _lng_make_builtin_table();

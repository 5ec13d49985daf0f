// The built-in English UI strings. Each text is entered once with its number; the dense table
// that the program indexes is made from this list at compile time.
#include "app/lng.h"
#include "base/ui_text.h"

namespace {

// Pairs a UI string number with its English text, so the wording can be kept as a sparse, readable
// list while lookups run on a flat array. The data goes one way during compilation: the list of
// these pairs is first checked for bad or repeated numbers, then spread over an array in which a
// number is its own index. That array's address and length are finally published for the UI-text
// accessor. The check has to come before the spreading, which writes to the index it is given
// without testing it. Nothing here runs or allocates at program start.
struct _lng_builtin_entry {
    // The index the text gets in the finished table, unrelated to the entry's position in the
    // list. Code that looks a text up does so by this number, so giving an existing text a new
    // number changes what the old number shows. The type is signed, which is why the validity
    // check also tests for values below zero. The upper bound is LOC_STRING_COUNT, itself
    // excluded.
    int id;
    // Points to a string literal, which lives as long as the program and must be neither written
    // to nor freed. Building the table copies this pointer and not the characters. No length is
    // stored, so the text ends at its first NUL. The pointer must not be null: the compile-time
    // check looks at the number alone and would let a null through to the table. In menu and
    // dialog texts, Windows takes '&' as the mark of the access key, and a tab in a menu item sets
    // off the shortcut, as in "&New\tCtrl+N".
    const char *text;
};

// The order of entries has no effect, because each text is placed by its number: 656 follows 1638
// here, and 868 stands before 862. Numbers may be skipped, and one wording may appear under
// several numbers, as "&New Search Window" does under 115 and 135. When rewording, keep the count,
// kind and order of placeholders, for example the four %d and then the %s of 296. Not every
// percent sign is a placeholder: 1064 shows %1 and %name% literally, so it must not be used as a
// format string. Adjacent literals join with nothing between them.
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
    {600, "&Restore Defaults"},
    {611, "http://www.corvenlake.example/"},
    {612, "http://www.corvenlake.example/languages/"},
    {613, "http://www.corvenlake.example/download/"},
    {614, "support@corvenlake.example"},
    {615, "www.corvenlake.example"},
    {616, "http://www.corvenlake.example/Corvenlake/update.ini"},
    {617, "http://www.corvenlake.example/support/"},
    {621, "Read Extended &Information"},
    {623, "Reading extended information..."},
    {624, "&Delete"},
    {626, "Rena&me"},
    {628, "P&roperties"},
    {630, "&Refresh"},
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
    {1623, ""},
    {1624, ""},
    {1625, ""},
    {1626, ""},
    {1627, "Open last run"},
    {1628, "Offline Disk"},
    {1629, "%S %S"},
    {1638, "%S %S"},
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
    {694, "&Add..."},
    {695, "%s (%s)"},
    {696, "Select Corvenlake File List"},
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

// Derived from the array, so adding or removing an entry needs no edit here. The division gives
// the element count: with a 4-byte int and 8-byte pointers an entry takes 16 bytes after padding,
// so three entries would give 48 / 16 = 3. This counts the texts listed, not the slots of the
// table. As numbers are skipped, it is smaller than LOC_STRING_COUNT, and it must not serve as the
// bound for a string number. The cast to int matches the signed loop counters below.
constexpr int _LNG_BUILTIN_ENTRY_COUNT = int(sizeof(_lng_builtin_entries) / sizeof(_lng_builtin_entries[0]));

// Proves that the list can be spread over the table without writing outside it or losing a text.
// It makes a single pass and marks each number in a flag array, so the work the compiler does
// grows with the length of the list and not with the number of pairs of entries. Being constexpr,
// it can be called from the static_assert below, which turns a false result into a build error. It
// returns at the first bad entry and does not tell which one that was.
constexpr bool _lng_builtin_ids_are_valid()
{
    // One flag for each possible string number, set once an entry has claimed it. The empty braces
    // start all of them at false. That start value matters because a flag is read before it is
    // first set, and reading an uninitialised value is not allowed in a constant expression. The
    // array exists only while the function is being evaluated.
    bool seen[LOC_STRING_COUNT] = {};
    // Walks the entries and not the string numbers, so i is a position in the list. At i = 3 the
    // entry is number 4, since number 3 is not in the list.
    for (int i = 0; i < _LNG_BUILTIN_ENTRY_COUNT; i++) {
        // Copied into a local because the number is used four times below: for the two bounds, for
        // reading the flag and for setting it.
        int id = _lng_builtin_entries[i].id;
        // The order of the tests matters: || stops at the first true operand, so seen[id] is read
        // only once id is known to lie within the array. Number 1638, the highest in the list,
        // passes only if LOC_STRING_COUNT is at least 1639. A repeated number passes both bounds
        // and fails on the flag: if 5 were entered twice, the first entry would set seen[5] and
        // the second would find it true. Without that test, the later entry would silently replace
        // the earlier text in the table.
        if (id < 0 || id >= LOC_STRING_COUNT || seen[id]) return false;
        // Set after the test, not before it, or an entry would find its own mark and count as its
        // own duplicate.
        seen[id] = true;
    }
    // Reaching this point means that the numbers are in range and distinct, not that they are
    // complete. Numbers with no entry, such as 3 and 6 to 15, are not reported. A mistyped number
    // that happens to be free therefore also passes: if 16 became 15, the build would succeed,
    // "Loading database..." would appear under 15, and number 16 would be left with the filler
    // text.
    return true;
}

// Every number is below the table's size and given once.
static_assert(_lng_builtin_ids_are_valid(), "UI string numbers must be below 1639 and unique");

// Turns the sparse list into an array that is indexed directly by string number, so a lookup is
// one array read with no search. It works in two passes: every slot first gets a filler text, then
// the listed texts overwrite their own slots. It does no range or duplicate test of its own and
// depends on the static_assert above having accepted the list. The array length comes from
// LOC_STRING_COUNT, so it does not change when an entry is added under a free number.
constexpr std::array<const char *, LOC_STRING_COUNT> _lng_make_builtin_table()
{
    // The braces value-initialise the array, which leaves null pointers in it for the moment. The
    // next loop replaces them all, so no null from here reaches the finished table.
    std::array<const char *, LOC_STRING_COUNT> table{};
    // Gives each slot a valid pointer, so looking up a number that has no entry yields an empty
    // text and not a null pointer, which string functions could not read. The reference in auto &
    // is essential: with plain auto the loop would assign to copies and the nulls would stay in
    // the table. This pass has to come before the next one, as it would otherwise wipe out the
    // listed texts.
    for (auto &text : table) text = "";
    // Places each text by its number and not by its position. The fourth entry, i = 3, has number
    // 4, so table[4] becomes "OK" while table[3] keeps the filler. Because the numbers are
    // distinct, no slot is written twice here and the result is the same for any order of the
    // list. The index must already be known to be valid: a negative int would turn into a huge
    // unsigned index in std::array's operator[].
    for (int i = 0; i < _LNG_BUILTIN_ENTRY_COUNT; i++)
        table[_lng_builtin_entries[i].id] = _lng_builtin_entries[i].text;
    // The array is returned by value, so the result does not refer to the local. The strings are
    // shared, not duplicated: the pointers lead to the same literals that the list holds.
    return table;
}

}  // namespace

// The finished table. Since constexpr requires its initialiser to be a constant expression, the
// function above runs in the compiler, and the array needs no code at start-up and no lock when
// several threads read it. Both the slots and the characters they point to are constant, so a text
// cannot be replaced in place here. Valid indexes run from 0 to LOC_STRING_COUNT - 1. An access
// through operator[] with a number outside that range is undefined, so a number that comes from
// data needs a range test first.
constexpr std::array<const char *, LOC_STRING_COUNT> loc_strings = _lng_make_builtin_table();

// The runtime's UI-text accessor (base/ui_text.cpp) starts on this table. Both values are
// constant-initialised, so the accessor reads English before any initialiser of the program runs,
// and in every executable that links the runtime.
constinit const char *const *const lng_builtin_texts = loc_strings.data();
// The length that belongs to lng_builtin_texts, needed because a bare pointer does not carry the
// size of its array. It counts slots, gaps included, and not the entries in the list, so a number
// n can be looked up when 0 <= n < lng_builtin_count. Both this and the array's size come from
// LOC_STRING_COUNT, which keeps them equal; a literal number here could drift from the table. A
// const at namespace scope is private to its source file unless an extern declaration comes before
// it, so the include that declares these two has to stay.
constinit const int lng_builtin_count = LOC_STRING_COUNT;

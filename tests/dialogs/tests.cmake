# CTest entries of dialogs_tests that need more than the main discovery gives them.

# The link trees of the editor's scan, made on the build machine before the cases that use them.
add_test(NAME dialogs_tests.LinksFixture
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_links.sh ${CMAKE_BINARY_DIR}/wineprefix)
set_tests_properties(dialogs_tests.LinksFixture PROPERTIES FIXTURES_SETUP dialogs_links TIMEOUT 60)
gtest_discover_tests(dialogs_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*LinksIsolated.*"
    PROPERTIES FIXTURES_REQUIRED dialogs_links TIMEOUT 120)

# Suites that need the keyboard focus or real input (SendInput) run alone, so that no other test's
# window takes the focus from them (or under scripts/test on a desktop of their own).
gtest_discover_tests(dialogs_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*DesktopIsolated.*" TEST_LIST dialogs_tests_desktop
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
set_property(GLOBAL APPEND PROPERTY DESKTOP_CASE_LISTS dialogs_tests_desktop)

# The common-controls manifest: the dialogs' controls are the ones the program itself shows.
target_sources(dialogs_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/Corvenlake.rc)

# The HTTP server's built-in files, for the server pages' tests that start the real server.
target_sources(dialogs_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/http_server.rc)

# Copies cut short by a full disk and moves to another volume: a small file system mounted for the
# cases.
add_test(NAME dialogs_tests.RenameDialogSmallDiskIsolated
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/full_disk_test.sh 1m RenameDialogSmallDiskIsolated.*
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:dialogs_tests>)
set_tests_properties(dialogs_tests.RenameDialogSmallDiskIsolated PROPERTIES TIMEOUT 180)

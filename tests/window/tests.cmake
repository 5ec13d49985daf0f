# The program's resources: its manifest (the common controls the program gets) and its icon.
target_sources(window_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/Corvenlake.rc)

# Tests that depend on the foreground window, activation order, the keyboard state or the
# clipboard: one at a time, so that no other test's window takes the focus from them (alone, or
# under scripts/test on a desktop of their own).
gtest_discover_tests(window_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*DesktopIsolated.*" TEST_LIST window_tests_desktop
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
set_property(GLOBAL APPEND PROPERTY DESKTOP_CASE_LISTS window_tests_desktop)

# The result list's Explorer settings write and delete the current user's Explorer values, which
# every window test that paints reads: one at a time (alone, or under scripts/test in a prefix of
# their own).
gtest_discover_tests(window_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*ExplorerKeysIsolated.*" TEST_LIST window_tests_explorer_keys
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
set_property(GLOBAL APPEND PROPERTY DESKTOP_CASE_LISTS window_tests_explorer_keys)

# The result list's ANSI texts in a double-byte code page: a process started with a Japanese locale
# (code page 932). The emulator command pins the locale itself, so the entry spells out its whole
# command. The start rewrites the prefix's locale formats, which the other cases read: alone.
add_test(NAME window_tests.ListviewMessagesDoubleByteIsolated
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 TZ=UTC
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:window_tests>
          --gtest_filter=ListviewMessagesDoubleByteIsolated.*)
set_tests_properties(window_tests.ListviewMessagesDoubleByteIsolated PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# The preview handler the preview pane's tests register for their own file types: a DLL that COM
# loads in-process, built beside the test executables.
add_library(test_preview_handler SHARED ${CMAKE_CURRENT_LIST_DIR}/preview_handler/preview_handler.cpp)
set_target_properties(test_preview_handler PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_options(test_preview_handler PRIVATE ${OWN_WARNINGS})
target_link_libraries(test_preview_handler PRIVATE ole32 uuid user32)
add_dependencies(window_tests test_preview_handler)

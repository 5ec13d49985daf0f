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

# The preview handler the preview pane's tests register for their own file types: a DLL that COM
# loads in-process, built beside the test executables.
add_library(test_preview_handler SHARED ${CMAKE_CURRENT_LIST_DIR}/preview_handler/preview_handler.cpp)
set_target_properties(test_preview_handler PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_options(test_preview_handler PRIVATE ${OWN_WARNINGS})
target_link_libraries(test_preview_handler PRIVATE ole32 uuid user32)
add_dependencies(window_tests test_preview_handler)

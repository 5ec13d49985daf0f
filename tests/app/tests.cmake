# Tests that depend on the foreground window: one at a time, so that no other test's window takes
# the foreground from them.
gtest_discover_tests(app_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*DesktopIsolated.*"
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# CTest entries of index_tests that need a process or a fixture of their own.

# The link trees: made from the Linux side, since links made under Wine are not reported as such.
add_test(NAME index_tests.LinkFixtures
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_link_fixtures.sh ${CMAKE_BINARY_DIR}/wineprefix)
set_tests_properties(index_tests.LinkFixtures PROPERTIES FIXTURES_SETUP index_links TIMEOUT 60)

# The scans over those trees.
gtest_discover_tests(index_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*LinksIsolated.*"
    PROPERTIES FIXTURES_REQUIRED index_links TIMEOUT 120)

# The NTFS fixture images of tests/volume are read by the rebuild tests too.
add_dependencies(index_tests ntfs_fixtures)

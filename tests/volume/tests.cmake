# The NTFS fixture images (bzip2) and their oracles go beside the test executable, where the tests
# decompress each image once per build.
file(GLOB ntfs_fixture_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/ntfs/*.bz2
     ${CMAKE_SOURCE_DIR}/tests/data/ntfs/*.oracle)
set(ntfs_fixture_outputs)
foreach(fixture ${ntfs_fixture_files})
  get_filename_component(fixture_name ${fixture} NAME)
  set(fixture_output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${fixture_name})
  string(REGEX REPLACE "\\.bz2$" "" fixture_image ${fixture_output})
  if(fixture_image STREQUAL fixture_output)
    set(fixture_image ${fixture_output}.none)
  endif()
  add_custom_command(OUTPUT ${fixture_output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${fixture} ${fixture_output}
                     # A new copy makes the tests decompress the image again.
                     COMMAND ${CMAKE_COMMAND} -E rm -f ${fixture_image}
                     DEPENDS ${fixture})
  list(APPEND ntfs_fixture_outputs ${fixture_output})
endforeach()
add_custom_target(ntfs_fixtures DEPENDS ${ntfs_fixture_outputs})
add_dependencies(volume_tests ntfs_fixtures)

# The ReFS walk over the link trees that index_tests.LinkFixtures makes.
gtest_discover_tests(volume_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*LinksIsolated.*"
    PROPERTIES FIXTURES_REQUIRED index_links TIMEOUT 120)

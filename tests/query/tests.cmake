# CTest entries of query_tests that need a process of their own.

# Date values across the daylight-saving changes of a zone east of UTC. The emulator command pins
# TZ=UTC itself, so the entry spells out its whole command, through the emulator's script as every
# test program.
add_test(NAME query_tests.QueryDateBerlinIsolated
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=Europe/Berlin
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:query_tests>
          --gtest_filter=QueryDateBerlinIsolated.*)
set_tests_properties(query_tests.QueryDateBerlinIsolated PROPERTIES TIMEOUT 120)

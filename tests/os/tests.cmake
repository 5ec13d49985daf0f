# CTest entries of os_tests that need a process of their own.

# A time zone east of UTC. The emulator command pins TZ=UTC itself, so the entry spells out its
# whole command.
add_test(NAME os_tests.OsFileTimeIsolated
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=Europe/Zurich
          /usr/lib/wine/wine64 $<TARGET_FILE:os_tests> --gtest_filter=OsFileTimeIsolated.*)
set_tests_properties(os_tests.OsFileTimeIsolated PROPERTIES TIMEOUT 120)

# CTest entries of base_tests that need a process of their own.

# The executable's folder from a path longer than 260 units. Windows cannot start such a path
# (CreateProcessW fails), so a copy is started from the Linux side, through the emulator's script as
# every test program. The paths go to the shell as its arguments, never inside its script, so that a
# checkout's path may hold any letter.
set(_long_exe_folder ${CMAKE_BINARY_DIR}/long-exe-path)
foreach(_level RANGE 5)
  string(APPEND _long_exe_folder "/folder-nested-deeper-than-the-win32-path-limit-${_level}")
endforeach()
add_test(NAME base_tests.PathsLongExeIsolated
  COMMAND sh -c [[mkdir -p "$1" && cp "$2" "$1/" && exec env WINEPREFIX="$3" WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=UTC "$4" "$5" "$1/base_tests.exe" "--gtest_filter=PathsLongExeIsolated.*"]]
          sh ${_long_exe_folder} $<TARGET_FILE:base_tests> ${CMAKE_BINARY_DIR}/wineprefix
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64)
set_tests_properties(base_tests.PathsLongExeIsolated PROPERTIES TIMEOUT 120)

# A time zone east of UTC. The emulator command pins TZ=UTC itself, so the entry spells out its
# whole command, through the emulator's script as every test program.
add_test(NAME base_tests.DisplayZurichIsolated
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=Europe/Zurich
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:base_tests>
          --gtest_filter=DisplayZurichIsolated.*)
set_tests_properties(base_tests.DisplayZurichIsolated PROPERTIES TIMEOUT 120)

# The local-time rows of the date parser once more, in a zone east of UTC (the test also runs
# under TZ=UTC with the rest of the suite and picks its expected column by the zone's bias). The
# emulator command pins TZ=UTC itself, so the entry spells out its whole command, through the
# emulator's script as every test program.
add_test(NAME base_tests.ParseFiletimeZurich
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=Europe/Zurich
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:base_tests>
          --gtest_filter=ParseFiletime.LocalDatesFollowTheTimeZone)
set_tests_properties(base_tests.ParseFiletimeZurich PROPERTIES TIMEOUT 120)

# CTest entries of os_tests that need a process of their own.

# A time zone east of UTC. The emulator command pins TZ=UTC itself, so the entry spells out its
# whole command, through the emulator's script as every test program.
add_test(NAME os_tests.OsFileTimeIsolated
  COMMAND env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=Europe/Zurich
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:os_tests>
          --gtest_filter=OsFileTimeIsolated.*)
set_tests_properties(os_tests.OsFileTimeIsolated PROPERTIES TIMEOUT 120)

# Runs on the build machine: no entry of the optional-entry table may be imported statically by
# the program, or it would fail to start where the entry is missing.
add_test(NAME os_tests.OsInitNoStaticOptionalImports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/optional_imports_test.sh ${CMAKE_OBJDUMP}
          ${CMAKE_SOURCE_DIR}/src/os/os_init.cpp $<TARGET_FILE:Corvenlake>)
set_tests_properties(os_tests.OsInitNoStaticOptionalImports PROPERTIES TIMEOUT 60)

# Defines SUBST drive letters, which every process of the run sees through the shared Wine server
# and which a volume listing running beside it would take for the machine's own: nothing else runs
# meanwhile.
add_test(NAME os_tests.OsVolumeDriveLettersIsolated
  COMMAND os_tests --gtest_filter=OsVolumeDriveLettersIsolated.*)
set_tests_properties(os_tests.OsVolumeDriveLettersIsolated PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# A write that the system takes short on a full disk: a small file system mounted for the case.
add_test(NAME os_tests.OsWriteFullDiskIsolated
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/full_disk_test.sh 1m OsWriteFullDiskIsolated.*
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:os_tests>)
set_tests_properties(os_tests.OsWriteFullDiskIsolated PROPERTIES TIMEOUT 120)

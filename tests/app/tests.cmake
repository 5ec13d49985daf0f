# Tests that depend on the foreground window: one at a time, so that no other test's window takes
# the foreground from them (alone, or under scripts/test on a desktop of their own).
gtest_discover_tests(app_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*DesktopIsolated.*" TEST_LIST app_tests_desktop
    PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
set_property(GLOBAL APPEND PROPERTY DESKTOP_CASE_LISTS app_tests_desktop)

# scripts/run, run natively as a person runs it: its ini step on copies of an ini without Wine, and
# its starts, hand-overs and ends in a run folder and Wine prefix of their own.
add_test(NAME app_tests.RunScriptIniStepWritesTheFolderLineByteForByte
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_ini_test.py ${CMAKE_SOURCE_DIR}/scripts/lib/run_steps.py)
add_test(NAME app_tests.RunScriptStartsHandsOverAndEndsWhatItStarted
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_script_test.py ${CMAKE_SOURCE_DIR}/scripts/run ${CMAKE_BINARY_DIR})
# The longest cases of the run, entered after the discovered ones: their cost (about their seconds
# on a busy machine) starts them early, so that a run from a fresh build does not end waiting for
# them.
set_tests_properties(app_tests.RunScriptStartsHandsOverAndEndsWhatItStarted PROPERTIES TIMEOUT 600 COST 100)
# CTest's emulator, around a stand-in for Wine's loader, and as CTest runs it around a probe built
# with the test main whose cases end as a test program can end.
add_executable(wine_run_probe ${CMAKE_CURRENT_LIST_DIR}/wine_run_probe/wine_run_probe.cpp)
target_compile_options(wine_run_probe PRIVATE ${TEST_WARNINGS} -Og)
target_link_libraries(wine_run_probe PRIVATE test_support)
# The probe's own DLL, beside it: its cases arm its process detach to fault.
add_library(wine_run_probe_dll SHARED ${CMAKE_CURRENT_LIST_DIR}/wine_run_probe/probe_dll.cpp)
set_target_properties(wine_run_probe_dll PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_options(wine_run_probe_dll PRIVATE ${OWN_WARNINGS})
add_dependencies(wine_run_probe wine_run_probe_dll)
add_test(NAME app_tests.WineRunGivesTheProgramsExitCodeAndWhatWineSaid
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/wine_run_test.py ${CMAKE_SOURCE_DIR}/cmake/wine-run
          $<TARGET_FILE:wine_run_probe> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(app_tests.WineRunGivesTheProgramsExitCodeAndWhatWineSaid PROPERTIES COST 40)
# Every entry that runs a test program runs it through that emulator script, which alone tells a
# case that ended the process or crashed after its code from one that passed.
add_test(NAME app_tests.EachTestProgramRunsThroughWineRun
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/wine_entries_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/cmake/wine-run)
# The folder watch end to end through scripts/run: one table of changes after a restart, and a
# steady stream of changes with and without clients (two minutes of stream: started early).
add_test(NAME app_tests.FolderWatchShowsEachKindOfChangeEndToEnd
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/folder_watch_test.py ${CMAKE_SOURCE_DIR}/scripts/run ${CMAKE_BINARY_DIR} steps)
add_test(NAME app_tests.FolderWatchKeepsPaceWithAStreamEndToEnd
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/folder_watch_test.py ${CMAKE_SOURCE_DIR}/scripts/run ${CMAKE_BINARY_DIR} load)
# Two watched folders, the first one's watch opened anew: its deep folders and the other's still
# report.
add_test(NAME app_tests.FolderWatchOpenedAnewKeepsReportingDeepFoldersEndToEnd
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/folder_watch_test.py ${CMAKE_SOURCE_DIR}/scripts/run ${CMAKE_BINARY_DIR} reopen)
set_tests_properties(app_tests.FolderWatchShowsEachKindOfChangeEndToEnd PROPERTIES TIMEOUT 600 COST 120)
set_tests_properties(app_tests.FolderWatchOpenedAnewKeepsReportingDeepFoldersEndToEnd PROPERTIES TIMEOUT 300 COST 60)
set_tests_properties(app_tests.FolderWatchKeepsPaceWithAStreamEndToEnd PROPERTIES TIMEOUT 900 COST 400)
# The settings and the index saved at the exit onto a full disk: a small file system mounted for
# the case, big enough for a copy of the program and its files.
add_test(NAME app_tests.IndexSaveFullDiskIsolated
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/support/full_disk_test.sh 64m IndexSaveFullDiskIsolated.*
          ${CMAKE_SOURCE_DIR}/cmake/wine-run /usr/lib/wine/wine64 $<TARGET_FILE:app_tests>)
set_tests_properties(app_tests.IndexSaveFullDiskIsolated PROPERTIES TIMEOUT 180)

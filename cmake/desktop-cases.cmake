# Read by CTest with the list of cases, after the lists of discovered cases. The cases that need the
# keyboard focus, the foreground window, the clipboard or the user's Explorer values are entered to
# run alone (RUN_SERIAL). Under scripts/test they get a Wine prefix and an X display of their own
# (cmake/wine-run), where no other case's window or registry change reaches them: there they run
# one at a time beside the other cases, and a run on a busy machine no longer ends with minutes of
# one case at a time. Their cost puts them first in CTest's order, so that their chain starts with
# the run instead of trailing at its end.
if(DEFINED ENV{CORVENLAKE_DESKTOP_DISPLAY} AND IS_DIRECTORY "@CMAKE_BINARY_DIR@/wineprefix-desktop")
  foreach(list IN ITEMS @DESKTOP_CASE_LISTS@)
    if(${list})
      set_tests_properties(${${list}} PROPERTIES RUN_SERIAL FALSE RESOURCE_LOCK desktop COST 1000
                           ENVIRONMENT CORVENLAKE_DESKTOP_CASE=1)
    endif()
  endforeach()
endif()

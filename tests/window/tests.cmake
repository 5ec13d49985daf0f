# The program's resources: its manifest (the common controls the program gets) and its icon.
target_sources(window_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/Corvenlake.rc)

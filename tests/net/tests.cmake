# The server finds its built-in files with FindResourceW in the running executable.
target_sources(net_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/http_server.rc)

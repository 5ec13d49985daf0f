# The server finds its built-in files with FindResourceW in the running executable.
target_sources(net_tests PRIVATE ${CMAKE_SOURCE_DIR}/res/http_server.rc)

# Linux clients (curl, Python's http.client and urllib) against a copy of the program under Wine:
# the script runs natively and starts the copy itself.
add_test(NAME net_tests.HttpServerAnswersLinuxClients
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/http_clients_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
# A cost of about its seconds on a busy machine starts it early (as in tests/app/tests.cmake).
set_tests_properties(net_tests.HttpServerAnswersLinuxClients PROPERTIES TIMEOUT 300 COST 35)

# ftplib, curl and a raw socket against a copy of the program's CTP server under Wine.
add_test(NAME net_tests.CtpServerAnswersLinuxClients
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/ctp_clients_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
set_tests_properties(net_tests.CtpServerAnswersLinuxClients PROPERTIES TIMEOUT 300 COST 30)

# A search that HTTP and CTP clients repeat follows a rebuild of the index, through a copy of the
# program under Wine with both servers on.
add_test(NAME net_tests.RepeatedSearchesFollowARebuild
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/rebuild_search_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
set_tests_properties(net_tests.RepeatedSearchesFollowARebuild PROPERTIES TIMEOUT 300 COST 20)

# Fifty HTTP and twenty CTP clients of one address, more than the servers take from it at once,
# then six hundred HTTP clients, more than the server holds at all, against a copy of the program
# under Wine: each request sent whole is answered or told busy.
add_test(NAME net_tests.ClientsOfOneAddressAreAnsweredOrToldBusy
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/one_address_load_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
set_tests_properties(net_tests.ClientsOfOneAddressAreAnsweredOrToldBusy PROPERTIES TIMEOUT 300 COST 20)

# Clients refused by the CTP server for its per-address cap, reconnecting at once, beside the HTTP
# server of the same copy of the program under Wine: HTTP searches and the CTP connections in are
# still answered within a few seconds.
add_test(NAME net_tests.RefusedClientsHoldBackNeitherServer
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/refused_storm_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
set_tests_properties(net_tests.RefusedClientsHoldBackNeitherServer PROPERTIES TIMEOUT 300 COST 30)

# CTP clients of one address in rounds, more than the cap, beside a newcomer of another address,
# against a copy of the program under Wine: the clients refused for the cap hold back neither those
# in nor the newcomer.
add_test(NAME net_tests.ClientsOverTheCapHoldBackNoOneElse
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/busy_address_test.py /usr/lib/wine/wine64
          ${CMAKE_BINARY_DIR}/wineprefix $<TARGET_FILE:Corvenlake>)
set_tests_properties(net_tests.ClientsOverTheCapHoldBackNoOneElse PROPERTIES TIMEOUT 300 COST 30)
# Each of these floods the loopback with clients and takes the processors while it does: beside one
# another, the newcomer's banner times of the last one measure the other storms, not its server.
set_tests_properties(net_tests.ClientsOfOneAddressAreAnsweredOrToldBusy net_tests.RefusedClientsHoldBackNeitherServer
  net_tests.ClientsOverTheCapHoldBackNoOneElse PROPERTIES RESOURCE_LOCK client_storms)

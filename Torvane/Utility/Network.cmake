# Torvane's HTTP client and the procedure driver's logic; neither links Qt Widgets.
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

add_library(TorvaneNetwork STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NetworkManager/HttpRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkManager/NetworkManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkManager/CertificateDocument.cpp)
target_include_directories(TorvaneNetwork PUBLIC ${CMAKE_CURRENT_LIST_DIR}/NetworkManager)
target_link_libraries(TorvaneNetwork PUBLIC PlatformCore PRIVATE CURL::libcurl Threads::Threads)

# The procedure driver's widget-free logic: reply search, server addresses, step records.
set(torvane_driver_dir ${CMAKE_CURRENT_LIST_DIR}/../Common/MacCom01)
add_library(TorvaneDriverLogic STATIC
  ${torvane_driver_dir}/ServerReplySearch.cpp
  ${torvane_driver_dir}/ServerAddresses.cpp
  ${torvane_driver_dir}/StepRecord.cpp
  ${torvane_driver_dir}/FirstRequest.cpp
  ${torvane_driver_dir}/ReceptionResults.cpp
  ${torvane_driver_dir}/ScreenMachine.cpp
  ${torvane_driver_dir}/SigningExchange.cpp)
target_include_directories(TorvaneDriverLogic PUBLIC ${torvane_driver_dir})
target_link_libraries(TorvaneDriverLogic PUBLIC TorvaneNetwork TorvaneCodecs PlatformCore PlatformBundle)

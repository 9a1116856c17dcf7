# IC-card access over PKCS#11: the module manager and the certificate public-key reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(P11KIT REQUIRED p11-kit-1)
find_package(Threads REQUIRED)

add_library(TorvaneCard STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GetPubKeyFromCert.cpp)
target_include_directories(TorvaneCard PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${P11KIT_INCLUDE_DIRS})
target_link_libraries(TorvaneCard PUBLIC PlatformCore PRIVATE PlatformBundle ${CMAKE_DL_LIBS} Threads::Threads)

# The installed folders that code needs to know as well as the install rules.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(NORVO_INSTALL_PRIVATEDIR "${CMAKE_INSTALL_LIBDIR}/norvo" CACHE STRING
  "Folder, relative to the prefix, of the programs, their libraries and resources")
if(IS_ABSOLUTE "${NORVO_INSTALL_PRIVATEDIR}")
  message(FATAL_ERROR "NORVO_INSTALL_PRIVATEDIR is relative to the install prefix")
endif()

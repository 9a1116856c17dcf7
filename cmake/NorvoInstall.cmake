# The installed layout and the Debian package.
#
#   <prefix>/lib/norvo/            the programs, the shared libraries (versioned) and every
#                                  "<name>.resources" folder, side by side; the programs find the
#                                  libraries through the run path $ORIGIN, the libraries and
#                                  programs their resources beside themselves
#   <prefix>/bin/                  torvane, harlune and quellbrook-host, links into lib/norvo (and
#                                  Torvane, Harlune)
#   <prefix>/share/applications/   org.norvo.Harlune.desktop (the Harlune:// scheme)
#   <prefix>/share/norvo/          extension/ (the unpacked browser extension) and
#                                  native-messaging-hosts/ (the host manifest)
#   <sysconfdir>/norvo/            the settings an operator may change (/etc/norvo for a /usr prefix;
#                                  conffiles of the package), kept when an install finds them
#   <sysconfdir>/chromium/native-messaging-hosts/, <sysconfdir>/opt/chrome/native-messaging-hosts/
#                                  links to the host manifest: made by `cmake --install` (component
#                                  BrowserLinks) and by the package's maintainer scripts
#   <prefix>/share/chromium/extensions/quellbrook, <prefix>/share/google-chrome/extensions/<id>.json
#                                  the extension for Debian's Chromium (a link to the unpacked one)
#                                  and for Google Chrome (the offer of the packed one): made the same
#                                  way (QuellbrookInstallFiles.cmake)
include_guard(GLOBAL)

include(NorvoInstallDirs)

set(NORVO_DELIVERABLES Torvane Harlune quellbrook-host Stavik Sigrune Tabrix Pictrel)
set(NORVO_PROGRAMS Torvane Harlune quellbrook-host)

# norvo_shared_dependencies(<target> <out>)
#   The shared libraries of this project that <target> links, directly or through static ones.
function(norvo_shared_dependencies target out)
  set(found "")
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${property})
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<(LINK_ONLY:|LINK_LIBRARY:[A-Z_]+,)(.*)>$" "\\2" lib "${lib}")
        if(NOT TARGET ${lib})
          continue()
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(imported)
          continue()
        endif()
        get_target_property(lib_type ${lib} TYPE)
        if(lib_type STREQUAL "SHARED_LIBRARY")
          list(APPEND found ${lib})
        endif()
        list(APPEND queue ${lib})
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# norvo_set_program_run_path(<program>)
#   The run path of a program in the build tree: the $ORIGIN-relative folders of the project's
#   libraries it links. Set exactly, without the padding CMake adds to change it in place at
#   install time (an empty entry, which means the working directory).
function(norvo_set_program_run_path target)
  norvo_shared_dependencies(${target} libs)
  get_target_property(program_dir ${target} BINARY_DIR)
  set(build_path "")
  foreach(lib IN LISTS libs)
    get_target_property(lib_dir ${lib} BINARY_DIR)
    cmake_path(RELATIVE_PATH lib_dir BASE_DIRECTORY "${program_dir}" OUTPUT_VARIABLE relative)
    list(APPEND build_path "$ORIGIN/${relative}")
  endforeach()
  list(REMOVE_DUPLICATES build_path)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_path}")
endfunction()

# norvo_install_deliverable(<target>)
#   Installs a program or shared library into the private folder with its resource folder.
function(norvo_install_deliverable target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    norvo_set_program_run_path(${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${NORVO_INSTALL_PRIVATEDIR})
    get_target_property(build_path ${target} INSTALL_RPATH)
    set(name $<TARGET_FILE_NAME:${target}>)
    if(build_path)
      # Installed, the libraries lie beside the program.
      install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NORVO_INSTALL_PRIVATEDIR}/${name}\"
                                   NEW_RPATH \"\$ORIGIN\")")
    endif()
    cmake_path(RELATIVE_PATH NORVO_INSTALL_PRIVATEDIR BASE_DIRECTORY "${CMAKE_INSTALL_BINDIR}" OUTPUT_VARIABLE up)
    # Commands in bin/ are links: a program finds its folder through /proc/self/exe, which the
    # kernel resolves. The command is the lower-case name; a capitalised name stays as a link too.
    string(TOLOWER "${target}" command)
    set(commands ${command})
    if(NOT command STREQUAL target)
      list(APPEND commands ${target})
    endif()
    foreach(command IN LISTS commands)
      install(CODE "
        set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        message(STATUS \"Installing: \${link}\")
        file(CREATE_LINK \"${up}/${name}\" \"\${link}\" SYMBOLIC)")
    endforeach()
  elseif(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # Nothing builds against the private libraries: no development link.
    install(TARGETS ${target} LIBRARY DESTINATION ${NORVO_INSTALL_PRIVATEDIR} NAMELINK_SKIP)
  else()
    message(FATAL_ERROR "norvo_install_deliverable(${target}): not a program or shared library")
  endif()

  get_target_property(bundle ${target} NORVO_BUNDLE)
  if(NOT bundle)
    return()
  endif()
  set(destination ${NORVO_INSTALL_PRIVATEDIR}/${bundle}.resources)
  get_target_property(folders ${target} NORVO_BUNDLE_FOLDERS)
  foreach(folder IN LISTS folders)
    if(folder)
      install(DIRECTORY "${folder}/" DESTINATION ${destination})
    endif()
  endforeach()
  foreach(property NORVO_BUNDLE_FILES NORVO_BUNDLE_INSTALL_FILES)
    get_target_property(files ${target} ${property})
    if(files)
      install(FILES ${files} DESTINATION ${destination})
    endif()
  endforeach()
endfunction()

foreach(target IN LISTS NORVO_DELIVERABLES)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "deliverable ${target} is not built")
  endif()
  norvo_install_deliverable(${target})
endforeach()

# The files that name installed paths are written at install time, for the prefix of that
# install (`cmake --install --prefix`, or /usr in the package).
install(DIRECTORY ${CMAKE_BINARY_DIR}/Quellbrook/extension/ DESTINATION ${CMAKE_INSTALL_DATADIR}/norvo/extension)
set(NORVO_SETTINGS_FILES url_honban.plist NorvoRunningSummary.plist myNumberCardRunningSummary.plist PKCS11Modules.plist)
list(TRANSFORM NORVO_SETTINGS_FILES PREPEND "${PROJECT_SOURCE_DIR}/Torvane/Resources/")
set(install_files_settings "
  set(NORVO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(NORVO_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(NORVO_INSTALL_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  set(NORVO_INSTALL_PRIVATEDIR \"${NORVO_INSTALL_PRIVATEDIR}\")
  set(NORVO_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/Harlune/Harlune.desktop.in\")
  set(NORVO_MANIFEST_TEMPLATE \"${PROJECT_SOURCE_DIR}/Quellbrook/host/org.norvo.quellbrook.json.in\")
  set(NORVO_SETTINGS_FILES \"${NORVO_SETTINGS_FILES}\")
  set(QUELLBROOK_EXTENSION_ID \"${QUELLBROOK_EXTENSION_ID}\")")
install(CODE "${install_files_settings}
  set(NORVO_INSTALL_PART files)
  include(\"${CMAKE_CURRENT_LIST_DIR}/NorvoInstallFiles.cmake\")")
# The browsers' links to the host manifest: made by `cmake --install`; the package makes them in
# its maintainer scripts instead (CPACK_COMPONENTS_ALL leaves this component out).
install(CODE "${install_files_settings}
  set(NORVO_INSTALL_PART browser-links)
  include(\"${CMAKE_CURRENT_LIST_DIR}/NorvoInstallFiles.cmake\")" COMPONENT BrowserLinks)

# The documents a Debian package carries: copyright, changelog, manual pages, and the checker's
# overrides. Compressed here as Debian has them (gzip -9n).
set(debian ${PROJECT_SOURCE_DIR}/cmake/debian)
function(norvo_gzip source output)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${output}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
configure_file(${debian}/changelog ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
norvo_gzip(${CMAKE_BINARY_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${debian}/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvo)
# A page per command; a capitalised command's page is a link to the lower-case one.
foreach(program IN LISTS NORVO_PROGRAMS)
  string(TOLOWER "${program}" command)
  norvo_gzip(${debian}/man/${command}.1 ${CMAKE_BINARY_DIR}/debian/${command}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/debian/${command}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(NOT command STREQUAL program)
    file(CREATE_LINK ${command}.1.gz ${CMAKE_BINARY_DIR}/debian/${program}.1.gz SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/debian/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The Debian package: `cmake --build build --target package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvo)
set(CPACK_PACKAGE_VENDOR "Norvo")
set(CPACK_PACKAGE_CONTACT "Norvo client maintainers <client@norvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client programs of the Norvo online tax-filing service")
set(CPACK_PACKAGE_DESCRIPTION "Torvane carries out one procedure of a taxpayer's account per
run, signing with the national IC card. Harlune, its libraries and the
native-messaging host of the Quellbrook browser extension give the service's
web pages signing, CSV conversion and attachment functions.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install scripts see the package's prefix as CMAKE_INSTALL_PREFIX (the staging folder goes
# into DESTDIR), so that the files naming paths name /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs started at run time: the PDF viewer and URL handler, the card service.
# adduser: the group norvo that may read a secret setting.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, pcscd, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | google-chrome-stable")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${debian}/postinst;${debian}/postrm;${debian}/conffiles")
# One package of everything but the browsers' links, which the maintainer scripts make.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The packed extension, offered to Chromium and Google Chrome (QuellbrookInstallFiles.cmake).
install(FILES ${CMAKE_BINARY_DIR}/Quellbrook/quellbrook.crx DESTINATION ${CMAKE_INSTALL_DATADIR}/norvo)
set(quellbrook_offer_settings "
  set(QUELLBROOK_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(QUELLBROOK_EXTENSION_ID \"${QUELLBROOK_EXTENSION_ID}\")
  set(QUELLBROOK_EXTENSION_VERSION \"${PROJECT_VERSION}\")")
install(CODE "${quellbrook_offer_settings}
  include(\"${CMAKE_CURRENT_LIST_DIR}/QuellbrookInstallFiles.cmake\")")
# The extension in the browsers' folders: made by `cmake --install`; the package makes the link and
# the offer's copy in its maintainer scripts instead, as it does the host manifest's links.
install(CODE "${quellbrook_offer_settings}
  set(QUELLBROOK_OFFER_BROWSERS ON)
  include(\"${CMAKE_CURRENT_LIST_DIR}/QuellbrookInstallFiles.cmake\")" COMPONENT BrowserLinks)

# Run at install time (from NorvoInstall.cmake): the files that name installed paths, written for
# the prefix of this install, and the settings folder. DESTDIR, when set, is the staging root.
# NORVO_INSTALL_PART is "files" (the desktop entry, the host manifest and the settings) or
# "browser-links" (the links in the browsers' system-wide folders, which the package makes in its
# maintainer scripts instead).
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "the install prefix must be an absolute path: ${CMAKE_INSTALL_PREFIX}")
endif()
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
# A desktop entry's Exec and the browsers' manifests take the path as it is.
if(prefix MATCHES "[\"`$\\\\%\n]")
  message(FATAL_ERROR "the install prefix holds a character a desktop entry cannot name: ${prefix}")
endif()

# The system configuration folder of the prefix, as GNUInstallDirs has it: /etc for /usr.
if(IS_ABSOLUTE "${NORVO_INSTALL_SYSCONFDIR}")
  set(sysconfdir "${NORVO_INSTALL_SYSCONFDIR}")
elseif(prefix STREQUAL "/usr" AND NORVO_INSTALL_SYSCONFDIR STREQUAL "etc")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/${NORVO_INSTALL_SYSCONFDIR}")
endif()

function(norvo_write_installed destination text)
  set(file "$ENV{DESTDIR}${destination}")
  message(STATUS "Installing: ${file}")
  get_filename_component(folder "${file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${file}" "${text}")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

if(NORVO_INSTALL_PART STREQUAL "files")
  # Harlune's scheme handler, started as the installed program.
  set(HARLUNE_EXEC "${prefix}/${NORVO_INSTALL_BINDIR}/harlune")
  if(HARLUNE_EXEC MATCHES " ")
    set(HARLUNE_EXEC "\"${HARLUNE_EXEC}\"")
  endif()
  file(READ "${NORVO_DESKTOP_TEMPLATE}" template)
  string(CONFIGURE "${template}" desktop @ONLY)
  string(STRIP "${desktop}" desktop)
  string(APPEND desktop "\n")
  norvo_write_installed("${prefix}/${NORVO_INSTALL_DATADIR}/applications/org.norvo.Harlune.desktop" "${desktop}")
endif()

# The native-messaging host manifest, linked from the system-wide folders of Chromium and Google
# Chrome: the file itself stays with the package's data, so that removing the package removes it
# (a file of its own under /etc would be kept as configuration).
set(manifest_file "${prefix}/${NORVO_INSTALL_DATADIR}/norvo/native-messaging-hosts/org.norvo.quellbrook.json")
if(NORVO_INSTALL_PART STREQUAL "files")
  set(QUELLBROOK_HOST_PATH "${prefix}/${NORVO_INSTALL_PRIVATEDIR}/quellbrook-host")
  file(READ "${NORVO_MANIFEST_TEMPLATE}" template)
  string(CONFIGURE "${template}" manifest @ONLY)
  norvo_write_installed("${manifest_file}" "${manifest}")

  # The settings an operator may change, with the defaults of the resources: "<sysconfdir>/norvo/".
  foreach(source IN LISTS NORVO_SETTINGS_FILES)
    get_filename_component(name "${source}" NAME)
    file(READ "${source}" text)
    set(note "<!-- Norvo settings. An entry here replaces the default of the same key in the programs'
     resources (${prefix}/${NORVO_INSTALL_PRIVATEDIR}/*.resources/${name}); a key left out keeps
     the default. A user's own ~/.config/norvo/${name} replaces entries of this file in turn.
     Package upgrades keep the changes made here. -->\n")
    string(REGEX REPLACE "^(<\\?xml[^>]*>\n)" "\\1${note}" text "${text}")
    # An install over an earlier one keeps the operator's settings.
    if(EXISTS "$ENV{DESTDIR}${sysconfdir}/norvo/${name}")
      message(STATUS "Keeping: $ENV{DESTDIR}${sysconfdir}/norvo/${name}")
    else()
      norvo_write_installed("${sysconfdir}/norvo/${name}" "${text}")
    endif()
  endforeach()
elseif(NORVO_INSTALL_PART STREQUAL "browser-links")
  foreach(folder chromium/native-messaging-hosts opt/chrome/native-messaging-hosts)
    set(link "$ENV{DESTDIR}${sysconfdir}/${folder}/org.norvo.quellbrook.json")
    message(STATUS "Installing: ${link}")
    get_filename_component(link_folder "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_folder}")
    file(CREATE_LINK "${manifest_file}" "${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  endforeach()
else()
  message(FATAL_ERROR "NORVO_INSTALL_PART is \"${NORVO_INSTALL_PART}\"")
endif()

# Run at install time (from NorvoInstall.cmake): the files that offer the extension to the
# browsers, written for the prefix of this install.
#
#   share/norvo/extension-offer/<id>.json
#       the offer of the packed extension (share/norvo/quellbrook.crx); the package's maintainer
#       scripts copy it into Google Chrome's folder
#   share/norvo/quellbrook-update.xml
#       an update manifest naming the CRX, for an administrator's force-install policy
#
# QUELLBROOK_OFFER_BROWSERS only (`cmake --install`, not the package, whose folders are shared
# with other packages):
#   share/chromium/extensions/quellbrook
#       a link to the unpacked extension (share/norvo/extension): Debian's Chromium starts with
#       each entry of this folder loaded as an unpacked extension
#   share/google-chrome/extensions/<id>.json
#       the offer: Google Chrome reads the per-id files of this folder when it starts and installs
#       the CRX a file names, for every profile; it removes the extension again when the file is
#       gone
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
if(prefix MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "the install prefix holds a character the browsers' files cannot name: ${prefix}")
endif()
set(data "${prefix}/${QUELLBROOK_INSTALL_DATADIR}")
set(crx "${data}/norvo/quellbrook.crx")

# The CRX as a file URL inside an XML attribute.
set(url "${crx}")
foreach(pair "%;%25" " ;%20" "#;%23" "?;%3F" "&;%26" "';%27" "<;%3C" ">;%3E")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" url "${url}")
endforeach()

set(update "<?xml version='1.0' encoding='UTF-8'?>
<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>
  <app appid='${QUELLBROOK_EXTENSION_ID}'>
    <updatecheck codebase='file://${url}' version='${QUELLBROOK_EXTENSION_VERSION}'/>
  </app>
</gupdate>
")
set(offer "{\"external_crx\": \"${crx}\", \"external_version\": \"${QUELLBROOK_EXTENSION_VERSION}\"}\n")

# Each file as NAME=TEXT, TEXT naming the variable that holds its contents.
if(QUELLBROOK_OFFER_BROWSERS)
  set(files "google-chrome/extensions/${QUELLBROOK_EXTENSION_ID}.json=offer")
  set(link "$ENV{DESTDIR}${data}/chromium/extensions/quellbrook")
  message(STATUS "Installing: ${link}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${data}/chromium/extensions")
  file(CREATE_LINK "${data}/norvo/extension" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  # The offer an earlier install put there, which Debian's Chromium takes for a broken unpacked
  # extension.
  set(old "$ENV{DESTDIR}${data}/chromium/extensions/${QUELLBROOK_EXTENSION_ID}.json")
  if(EXISTS "${old}")
    message(STATUS "Removing: ${old}")
    file(REMOVE "${old}")
  endif()
else()
  set(files "norvo/quellbrook-update.xml=update" "norvo/extension-offer/${QUELLBROOK_EXTENSION_ID}.json=offer")
endif()
foreach(pair IN LISTS files)
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE ".*=" "" text "${pair}")
  set(file "$ENV{DESTDIR}${data}/${name}")
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "${${text}}")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()

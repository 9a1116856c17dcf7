# Run at install time (from NorvoInstall.cmake): the files that offer the packed extension
# (share/norvo/quellbrook.crx) to the browsers, written for the prefix of this install.
#
#   share/norvo/extension-offer/<id>.json
#       the offer itself; the package's maintainer scripts copy it into the browsers' folders
#   share/chromium/extensions/<id>.json, share/google-chrome/extensions/<id>.json
#       (QUELLBROOK_OFFER_BROWSERS only: `cmake --install`, not the package, whose folders are
#       shared with other packages) Chromium and Google Chrome read the per-id files of these
#       folders when they start and install the CRX a file names, for every profile; they remove
#       the extension again when its file is gone.
#   share/norvo/quellbrook-update.xml
#       an update manifest naming the CRX, for an administrator's force-install policy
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

if(QUELLBROOK_OFFER_BROWSERS)
  set(files "chromium/extensions/${QUELLBROOK_EXTENSION_ID}.json;offer"
            "google-chrome/extensions/${QUELLBROOK_EXTENSION_ID}.json;offer")
else()
  set(files "norvo/quellbrook-update.xml;update" "norvo/extension-offer/${QUELLBROOK_EXTENSION_ID}.json;offer")
endif()
foreach(pair IN LISTS files)
  list(GET pair 0 name)
  list(GET pair 1 text)
  set(file "$ENV{DESTDIR}${data}/${name}")
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "${${text}}")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()

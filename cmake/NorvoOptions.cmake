# Compiler flags, ccache and the sanitizer build.
option(NORVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(NORVO_TSAN "Build with ThreadSanitizer" OFF)
option(NORVO_WERROR "Treat warnings as errors" ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The Java sources are UTF-8; javac would read them in the locale's encoding.
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8)
if(NORVO_WERROR)
  add_compile_options(-Werror)
endif()

if(NORVO_SANITIZE AND NORVO_TSAN)
  message(FATAL_ERROR "NORVO_SANITIZE and NORVO_TSAN cannot be combined")
endif()
if(NORVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NORVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Debian's hardening flags (dpkg-buildflags with hardening=+all): stack protector, fortified
# calls where the code is optimised, format checks, RELRO with BIND_NOW; PIE comes with the
# compiler's default and CMAKE_POSITION_INDEPENDENT_CODE. The sanitizer builds go without them.
option(NORVO_HARDEN "Build with the distribution's hardening flags" ON)
if(NORVO_HARDEN AND NOT NORVO_SANITIZE AND NOT NORVO_TSAN)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported()
endif()

# The input screens. Included from Torvane/CMakeLists.txt after the run frame.
set(_main_dir "${CMAKE_CURRENT_LIST_DIR}")

# Their rules and message tables, free of widgets, on ICU regular expressions.
find_package(ICU REQUIRED COMPONENTS i18n uc)
add_library(TorvaneScreenRules STATIC ${_main_dir}/InputRules.cpp)
target_include_directories(TorvaneScreenRules PUBLIC ${_main_dir})
target_link_libraries(TorvaneScreenRules PUBLIC PlatformCore PRIVATE ICU::i18n ICU::uc)

# The screens themselves, in the windows library.
target_sources(TorvaneApp PRIVATE
  ${_main_dir}/InputViewController.cpp
  ${_main_dir}/CardLoginViewController.cpp
  ${_main_dir}/ScreenScript.cpp
  ${_main_dir}/ScreenPictures.cpp
  ${_main_dir}/MacOpr01/SignedCertLoginViewController.cpp
  ${_main_dir}/MacOpr03/InputPasswordViewController.cpp
  ${_main_dir}/MacOpr04/ChangePasswordViewController.cpp
  ${_main_dir}/MacOpr05/AuthNumRegisterViewController.cpp
  ${_main_dir}/MacOpr06/UserNumCheckViewController.cpp)
target_include_directories(TorvaneApp PUBLIC
  ${_main_dir}
  ${_main_dir}/MacOpr01 ${_main_dir}/MacOpr02 ${_main_dir}/MacOpr03
  ${_main_dir}/MacOpr04 ${_main_dir}/MacOpr05 ${_main_dir}/MacOpr06)
target_link_libraries(TorvaneApp PUBLIC TorvaneScreenRules)

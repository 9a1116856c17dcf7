# Torvane's run frame. Included from Torvane/CMakeLists.txt.
set(_torvane_dir "${CMAKE_CURRENT_LIST_DIR}/..")

# Logic free of Qt: the state of a run, the shared suite, the message composer, start-up and
# hand-back decisions.
add_library(TorvaneCore STATIC
  ${_torvane_dir}/Utility/UserDefaults/UserDefaults.cpp
  ${_torvane_dir}/Utility/AppDelegate/AppState.cpp
  ${_torvane_dir}/Utility/AppDelegate/AppResources.cpp
  ${_torvane_dir}/Utility/AppDelegate/RunFrame.cpp
  ${_torvane_dir}/Utility/AppDelegate/CommandLine.cpp
  ${_torvane_dir}/Utility/ResultCodeManager/ResultCodeManager.cpp)
target_include_directories(TorvaneCore PUBLIC
  ${_torvane_dir}/Utility/UserDefaults
  ${_torvane_dir}/Utility/AppDelegate
  ${_torvane_dir}/Utility/ResultCodeManager)
target_link_libraries(TorvaneCore PUBLIC PlatformCore PlatformPlist PlatformBundle)

# The card-module calls of the run frame, wired to the card access.
add_library(TorvaneCardWiring STATIC ${_torvane_dir}/Utility/AppDelegate/CardModulesAdapter.cpp)
target_link_libraries(TorvaneCardWiring PUBLIC TorvaneCore)
if(TARGET TorvaneCard)
  target_link_libraries(TorvaneCardWiring PRIVATE TorvaneCard)
  target_compile_definitions(TorvaneCardWiring PRIVATE TORVANE_CARD_ACCESS=1)
endif()

# The windows on top: Qt 6 Widgets.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
add_library(TorvaneApp STATIC
  ${_torvane_dir}/Utility/Dispatch/Dispatch.cpp
  ${_torvane_dir}/Utility/AppDelegate/AppDelegate.cpp
  ${_torvane_dir}/Utility/AppDelegate/AlertPresenter.cpp
  ${_torvane_dir}/Utility/AppDelegate/ViewController.cpp
  ${_torvane_dir}/Utility/AppDelegate/MainWindow.cpp
  ${_torvane_dir}/Common/Screens.cpp
  ${_torvane_dir}/Common/MacCom01/ProcessingViewController.cpp
  ${_torvane_dir}/Common/MacCom01/ProcessingViewControllerReception.cpp
  ${_torvane_dir}/Common/MacCom01/DriverRun.cpp
  ${_torvane_dir}/Common/MacCom01/ReplyDispatch.cpp
  ${_torvane_dir}/Common/MacCom01/ServerExchange.cpp
  ${_torvane_dir}/Common/MacCom02/MessageViewController.cpp)
target_include_directories(TorvaneApp PUBLIC
  ${_torvane_dir}/Utility/Dispatch
  ${_torvane_dir}/Common
  ${_torvane_dir}/Common/MacCom02)
# The procedure driver's screen sits here too, on the HTTP client, its logic and the codecs.
target_link_libraries(TorvaneApp PUBLIC TorvaneCore TorvaneNetwork TorvaneDriverLogic TorvaneCodecs PlatformJson
  Qt6::Core Qt6::Gui Qt6::Widgets)

# The program, with its resources beside it.
add_executable(Torvane ${_torvane_dir}/main.cpp)
target_compile_definitions(Torvane PRIVATE NORVO_VERSION="${PROJECT_VERSION}")
target_link_libraries(Torvane PRIVATE TorvaneApp TorvaneCardWiring)
norvo_add_resources(Torvane ${_torvane_dir}/Resources Torvane)

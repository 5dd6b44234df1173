# The desktop layers: window and web view, tray icon, global shortcuts, single instance and the
# save dialog. Portable logic in src/platform, the GTK, WebKitGTK, D-Bus and X11 code below it.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

set(VINDLE_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR}/src/platform)
add_library(vindle-desktop STATIC
  ${VINDLE_PLATFORM_DIR}/accelerator.cpp
  ${VINDLE_PLATFORM_DIR}/command_responder.cpp
  ${VINDLE_PLATFORM_DIR}/instance_message.cpp
  ${VINDLE_PLATFORM_DIR}/linux/app_icon.cpp
  ${VINDLE_PLATFORM_DIR}/linux/main_thread.cpp
  ${VINDLE_PLATFORM_DIR}/linux/save_dialog.cpp
  ${VINDLE_PLATFORM_DIR}/linux/single_instance.cpp
  ${VINDLE_PLATFORM_DIR}/linux/status_notifier_tray.cpp
  ${VINDLE_PLATFORM_DIR}/linux/web_window.cpp
  ${VINDLE_PLATFORM_DIR}/linux/x11_global_shortcuts.cpp
  ${VINDLE_PLATFORM_DIR}/linux/x11_key_codes.cpp)
target_include_directories(vindle-desktop PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(vindle-desktop
  PUBLIC vindle-core vindle-frontend PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::GIO_UNIX PkgConfig::X11)

if(VINDLE_TESTS)
  # Unit tests: no display, no session bus.
  add_executable(vindle-desktop-tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/accelerator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/command_responder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/instance_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/no_display_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/single_instance_test.cpp)
  target_link_libraries(vindle-desktop-tests PRIVATE vindle-desktop GTest::gtest_main)
  gtest_discover_tests(vindle-desktop-tests DISCOVERY_TIMEOUT 60)

  # System tests: each suite runs in its own virtual X server and private session bus.
  add_executable(vindle-desktop-session-tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/session_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/web_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/tray_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/global_shortcuts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/desktop/save_dialog_test.cpp)
  target_link_libraries(vindle-desktop-session-tests PRIVATE vindle-desktop GTest::gtest)
  foreach(suite WebWindow Tray GlobalShortcuts SaveDialog)
    add_test(NAME desktop-session.${suite}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session.sh
              $<TARGET_FILE:vindle-desktop-session-tests> --gtest_filter=${suite}*)
    set_tests_properties(desktop-session.${suite} PROPERTIES TIMEOUT 180)
  endforeach()
endif()

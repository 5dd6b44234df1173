# The embedded front end: the files of ui/ compressed into the executable by a build step.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

set(VINDLE_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VINDLE_UI_FILES
  ${VINDLE_UI_DIR}/index.html ${VINDLE_UI_DIR}/style.css
  ${VINDLE_UI_DIR}/app.js ${VINDLE_UI_DIR}/motion.js ${VINDLE_UI_DIR}/knob.js ${VINDLE_UI_DIR}/driver.js
  ${VINDLE_UI_DIR}/easy.js ${VINDLE_UI_DIR}/settings.js ${VINDLE_UI_DIR}/update.js ${VINDLE_UI_DIR}/pcs.js
  ${VINDLE_UI_DIR}/setup.js ${VINDLE_UI_DIR}/migrate.js)

add_executable(vindle-embed-assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_include_directories(vindle-embed-assets PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(vindle-embed-assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(VINDLE_ASSET_TABLE ${CMAKE_CURRENT_BINARY_DIR}/embedded_asset_table.cpp)
add_custom_command(
  OUTPUT ${VINDLE_ASSET_TABLE}
  COMMAND vindle-embed-assets ${VINDLE_ASSET_TABLE} ${VINDLE_UI_FILES}
  DEPENDS vindle-embed-assets ${VINDLE_UI_FILES}
  COMMENT "Embedding the front-end files")

add_library(vindle-frontend STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/frontend/embedded_assets.cpp
  ${VINDLE_ASSET_TABLE})
target_include_directories(vindle-frontend PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(vindle-frontend PRIVATE PkgConfig::BROTLIDEC)

if(VINDLE_TESTS)
  add_executable(vindle-frontend-tests ${CMAKE_CURRENT_LIST_DIR}/tests/embedded_assets_test.cpp)
  target_compile_definitions(vindle-frontend-tests PRIVATE VINDLE_UI_SOURCE_DIR="${VINDLE_UI_DIR}")
  target_link_libraries(vindle-frontend-tests PRIVATE vindle-frontend PkgConfig::SODIUM GTest::gtest_main)
  gtest_discover_tests(vindle-frontend-tests DISCOVERY_TIMEOUT 60)
endif()

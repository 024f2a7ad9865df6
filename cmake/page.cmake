# Builds the page (ui/) with esbuild into ui-dist/ and embeds every file of it
# into the binary. Needs node_modules from `npm ci`.
find_program(QV_NODE node REQUIRED)
file(GLOB_RECURSE QV_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.mjs ${CMAKE_SOURCE_DIR}/ui/*.css
  ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.png ${CMAKE_SOURCE_DIR}/ui/*.svg)
list(FILTER QV_UI_SOURCES EXCLUDE REGEX "\\.test\\.m?js$")
# Data the page bundles from outside ui/: the back end's list of marketplace hosts.
list(APPEND QV_UI_SOURCES ${CMAKE_SOURCE_DIR}/src/roster/marketplace_hosts.json)

set(QV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(QV_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
add_custom_command(
  OUTPUT ${QV_UI_STAMP}
  COMMAND ${QV_NODE} ${CMAKE_SOURCE_DIR}/ui/build.mjs --outdir ${QV_UI_DIST} --web-host=${QUILLVANE_WEB_HOST}
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_UI_STAMP}
  DEPENDS ${QV_UI_SOURCES} ${CMAKE_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the page with esbuild"
  VERBATIM)

add_executable(qv_embed ${CMAKE_SOURCE_DIR}/tools/embed.cpp)
set(QV_EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${QV_EMBEDDED_ASSETS_CPP}
  COMMAND qv_embed ${QV_UI_DIST} ${QV_EMBEDDED_ASSETS_CPP}
  DEPENDS qv_embed ${QV_UI_STAMP}
  COMMENT "Embedding the page"
  VERBATIM)

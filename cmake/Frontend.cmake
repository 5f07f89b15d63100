# Builds the page with Vite (into frontend/dist) and turns the output, together with
# the bridge's page-side runtime, into one generated source that the executables link.
set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
# The stamp lives in dist itself, not in the build folder: every build folder (normal,
# sanitizers, benchmarks) embeds the same page, so the first to build it serves the others,
# and a removed dist takes its stamp with it. EmbedAssets.cmake leaves it out.
set(FRONTEND_STAMP ${FRONTEND_DIR}/dist/.veltrano-build-stamp)
set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

find_program(NPM_EXECUTABLE npm REQUIRED)
file(GLOB_RECURSE FRONTEND_INPUTS CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/*
  ${FRONTEND_DIR}/public/*)
list(APPEND FRONTEND_INPUTS
  ${FRONTEND_DIR}/index.html
  ${FRONTEND_DIR}/package.json
  ${FRONTEND_DIR}/package-lock.json
  ${FRONTEND_DIR}/vite.config.ts)

add_custom_command(
  OUTPUT ${FRONTEND_STAMP}
  COMMAND ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
  WORKING_DIRECTORY ${FRONTEND_DIR}
  DEPENDS ${FRONTEND_INPUTS}
  COMMENT "Building the page with Vite"
  VERBATIM)

add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DDIST=${FRONTEND_DIR}/dist
    -DRUNTIME=${CMAKE_SOURCE_DIR}/src/shell/runtime.js
    -DOUT=${EMBEDDED_ASSETS_CPP}
    -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${FRONTEND_STAMP} ${CMAKE_SOURCE_DIR}/src/shell/runtime.js ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding the page"
  VERBATIM)

# The embedded front-end. The web build runs into this build folder's own output
# folder (several build folders may build at once; none of them races another
# over web/dist), then asset_packer turns it into a C++ source.

find_program(CORVANE_NPM npm REQUIRED)
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/vite)
  message(WARNING "web/node_modules is missing: run scripts/setup (npm ci in web/) before building")
endif()

set(web_dir ${CMAKE_SOURCE_DIR}/web)
set(web_out ${CMAKE_BINARY_DIR}/web-dist)
set(web_stamp ${CMAKE_BINARY_DIR}/generated/web-dist.stamp)
set(assets_cpp ${CMAKE_BINARY_DIR}/generated/corvane_assets.cpp)
set(icon_png ${CMAKE_SOURCE_DIR}/icons/128x128.png)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/*)
set(web_inputs ${web_sources} ${web_dir}/index.html ${web_dir}/splash.html ${web_dir}/vite.config.js
  ${web_dir}/package.json ${web_dir}/package-lock.json)
if(EXISTS ${web_dir}/node_modules/.package-lock.json)
  list(APPEND web_inputs ${web_dir}/node_modules/.package-lock.json)
endif()

add_custom_command(
  OUTPUT ${web_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${web_out}
  COMMAND ${CORVANE_NPM} run --silent build -- --logLevel warn --outDir ${web_out} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
  WORKING_DIRECTORY ${web_dir}
  DEPENDS ${web_inputs}
  COMMENT "Building the front-end (npm run build)"
  VERBATIM)

add_executable(asset_packer ${CMAKE_CURRENT_SOURCE_DIR}/asset_packer.cpp ${CMAKE_SOURCE_DIR}/src/context/siphash.cpp)
target_include_directories(asset_packer PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(asset_packer PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${assets_cpp}
  COMMAND asset_packer ${web_out} ${icon_png} ${assets_cpp}
  DEPENDS asset_packer ${web_stamp} ${icon_png}
  COMMENT "Packing the front-end into ${assets_cpp}"
  VERBATIM)

add_library(corvane_assets STATIC ${assets_cpp})
target_include_directories(corvane_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
# Big constant arrays: no debug info or optimisation needed to compile them.
set_source_files_properties(${assets_cpp} PROPERTIES COMPILE_OPTIONS "-g0;-O0")

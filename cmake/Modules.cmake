# The program's modules and what each builds on. A module whose folder has no
# sources yet is left out, and so is every dependency on it.
set(CORVANE_MODULES
  "util|src/util||OpenSSL::Crypto"
  "os|src/os|util|OpenSSL::Crypto"
  "store|src/store|util,os|OpenSSL::Crypto"
  "nbt|src/nbt|util|"
  "context|src/context|util|PkgConfig::BROTLI,OpenSSL::Crypto,corvane_assets"
  "platform|src/platform|context,store,os,update|OpenSSL::Crypto"
  "platform_browser|src/platform/browser|platform|PkgConfig::HTTPLIB"
  "platform_gtk|src/platform/gtk|platform|PkgConfig::GTK,PkgConfig::APPINDICATOR,PkgConfig::LIBNOTIFY"
  "api|src/api|store|CURL::libcurl"
  "update|src/update|util,api,context|OpenSSL::Crypto"
  "launcher|src/launcher|store,os|"
  "profiles|src/profiles|launcher|corvane_assets"
  "serverlist|src/serverlist|nbt,store|"
  "discord|src/discord|util|"
  "client|src/client|api,launcher|OpenSSL::Crypto"
  "bg|src/bg|platform,store,discord,launcher,api,client,update|"
  "lib|src/lib|bg,platform,platform_browser,platform_gtk,api,launcher,profiles,serverlist,client|"
)

set(CORVANE_PRESENT_MODULES "")
foreach(row IN LISTS CORVANE_MODULES)
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 name)
  list(GET parts 1 dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    list(APPEND CORVANE_PRESENT_MODULES ${name})
  endif()
endforeach()

foreach(row IN LISTS CORVANE_MODULES)
  string(REPLACE "|" ";" parts "${row}")
  list(LENGTH parts n)
  list(GET parts 0 name)
  list(GET parts 1 dir)
  set(deps "")
  set(libs "")
  if(n GREATER 2)
    list(GET parts 2 deps)
    string(REPLACE "," ";" deps "${deps}")
  endif()
  if(n GREATER 3)
    list(GET parts 3 libs)
    string(REPLACE "," ";" libs "${libs}")
  endif()
  if(NOT name IN_LIST CORVANE_PRESENT_MODULES)
    continue()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  add_library(corvane_${name} STATIC ${srcs})
  target_link_libraries(corvane_${name} PUBLIC corvane_deps)
  foreach(d IN LISTS deps)
    if(d IN_LIST CORVANE_PRESENT_MODULES)
      target_link_libraries(corvane_${name} PUBLIC corvane_${d})
    endif()
  endforeach()
  if(libs)
    target_link_libraries(corvane_${name} PUBLIC ${libs})
  endif()
endforeach()

# The program's modules and what each builds on: name|folder|modules|libraries.
# A module builds from the .cpp files directly in its folder.
set(CORVANE_MODULES
  "util|src/util||OpenSSL::Crypto"
  "os|src/os|util|OpenSSL::Crypto"
  "store|src/store|util,os|OpenSSL::Crypto"
  "nbt|src/nbt|util|"
  "context|src/context|util|PkgConfig::BROTLI,OpenSSL::Crypto,corvane_assets"
  "api|src/api|store|CURL::libcurl"
  "update|src/update|util,api,context|OpenSSL::Crypto"
  "launcher|src/launcher|store,os|"
  "profiles|src/profiles|launcher,context|corvane_assets"
  "serverlist|src/serverlist|nbt,store|"
  "discord|src/discord|util|"
  "client|src/client|api,launcher|OpenSSL::Crypto"
  "platform|src/platform|util|"
  "bg|src/bg|platform,store,discord,launcher,api,client,update|"
  "lib|src/lib|bg,platform,api,launcher,profiles,serverlist,client|"
  "hosts|src/hosts|platform,context,store,os,update|OpenSSL::Crypto"
  "hosts_browser|src/hosts/browser|hosts|PkgConfig::HTTPLIB"
  "hosts_gtk|src/hosts/gtk|hosts|PkgConfig::GTK,PkgConfig::APPINDICATOR,PkgConfig::LIBNOTIFY"
)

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
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "module ${name}: ${dir} has no sources")
  endif()
  add_library(corvane_${name} STATIC ${srcs})
  target_link_libraries(corvane_${name} PUBLIC corvane_deps)
  foreach(d IN LISTS deps)
    target_link_libraries(corvane_${name} PUBLIC corvane_${d})
  endforeach()
  if(libs)
    target_link_libraries(corvane_${name} PUBLIC ${libs})
  endif()
endforeach()

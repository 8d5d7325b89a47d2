# Run by `cmake --install` (and CPack's staging install): writes the desktop
# entry for the prefix being installed to and installs it. Set by the caller:
# corvane_program (the installed program's path), corvane_template,
# corvane_staging (a folder of the build tree), corvane_destination, and the
# @-values of the template.

# The Exec value for a program path. A plain path stays bare; any other is
# double-quoted with the characters the quoting reserves escaped. Then the
# string escaping doubles every backslash, and "%" is doubled because it
# starts a field code.
function(corvane_exec_value path out)
  if(path MATCHES "^[A-Za-z0-9/._+@=:,-]+$")
    set(value "${path}")
  else()
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${path}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A relative prefix installs below the working folder, as file(INSTALL) does.
get_filename_component(corvane_program "${corvane_program}" ABSOLUTE)
if(corvane_program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install prefix holds a line break or tab: ${CMAKE_INSTALL_PREFIX}")
endif()
corvane_exec_value("${corvane_program}" CORVANE_EXEC)

# One staged file per prefix, so installs to two prefixes never share one.
string(MD5 prefix_hash "${CMAKE_INSTALL_PREFIX}")
set(staged "${corvane_staging}/desktop-${prefix_hash}")
configure_file("${corvane_template}" "${staged}/${CORVANE_IDENTIFIER}.desktop" @ONLY)
file(INSTALL DESTINATION "${corvane_destination}" TYPE FILE FILES "${staged}/${CORVANE_IDENTIFIER}.desktop")
file(REMOVE_RECURSE "${staged}")

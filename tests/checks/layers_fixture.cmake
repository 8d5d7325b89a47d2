# Runs the include check on a source tree with known faults
# (tests/fixtures/layers): it must fail and report exactly the faults listed
# in the tree's expected.txt, one a line.
#   cmake -DCHECK=<CheckIncludes.cmake> -DROOT=<fixture> -P layers_fixture.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the include check passed a tree that breaks its layers")
endif()

string(REPLACE "\n" ";" lines "${err}")
set(reported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(src|cmake)/")
    list(APPEND reported "${line}")
  endif()
endforeach()
file(STRINGS ${ROOT}/expected.txt expected)

set(wrong "")
foreach(line IN LISTS expected)
  if(NOT line IN_LIST reported)
    string(APPEND wrong "\n  not reported: ${line}")
  endif()
endforeach()
foreach(line IN LISTS reported)
  if(NOT line IN_LIST expected)
    string(APPEND wrong "\n  not expected: ${line}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "the include check's report differs:${wrong}")
endif()

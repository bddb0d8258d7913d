# Shows that CheckIncludes.cmake catches what it is for: on a copy of src/ and tests/ it passes
# clean, fails naming file, line and include for each upward include planted in the copy, and
# still passes for includes the layering allows.
#     cmake -DCORVANE_ROOT=<repository> -DWORK_DIR=<scratch directory> -P <this file>
cmake_minimum_required(VERSION 3.25)
if(NOT CORVANE_ROOT OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DCORVANE_ROOT=<repository> -DWORK_DIR=<scratch> -P "
                      "${CMAKE_CURRENT_LIST_FILE}")
endif()
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${tree})
file(COPY ${CORVANE_ROOT}/src ${CORVANE_ROOT}/tests DESTINATION ${tree})
# Headers in layers that may have none yet, for the plants to name.
file(WRITE ${tree}/src/ui/qt/PlantedView.h "#pragma once\n")
file(WRITE ${tree}/src/database/PlantedStatements.h "#pragma once\n")
file(WRITE ${tree}/src/monitoring/PlantedMonitor.h "#pragma once\n")
file(WRITE ${tree}/src/processing/PlantedRule.h "#pragma once\n")
file(WRITE ${tree}/src/runtime/PlantedProgram.h "#pragma once\n")

function(run_check rcOut textOut)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCORVANE_ROOT=${tree} -P ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${rcOut} ${rc} PARENT_SCOPE)
  set(${textOut} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
run_check(rc text)
if(NOT rc EQUAL 0)
  list(APPEND problems "the clean copy fails the check:\n${text}")
endif()

# host file (first match) | include appended to it | whether the check must fail
set(cases
  "src/core/*.h|windows/LogWindows.h|fail"
  "src/platform/*.cpp|core/Records.h|fail"
  "src/syslog/*.cpp|../app/PlantedApp.h|fail"
  "src/ui/*.h|qt/PlantedView.h|fail"
  "src/ui/*.cpp|ui/qt/PlantedView.h|fail"
  "src/processing/*.h|windows/LogWindows.h|fail"
  "src/monitoring/*.cpp|windows/LogWindows.h|fail"
  "src/windows/*.h|runtime/PlantedProgram.h|fail"
  "src/runtime/*.cpp|ui/MainWindowModel.h|fail"
  "src/runtime/*.h|windows/LogWindows.h|pass"
  "src/ui/*.cpp|runtime/PlantedProgram.h|pass"
  "src/database/*.h|processing/PlantedRule.h|pass"
  "src/monitoring/*.cpp|database/PlantedStatements.h|pass"
  "src/processing/*.cpp|database/PlantedStatements.h|fail"
  "src/processing/*.cpp|monitoring/PlantedMonitor.h|fail"
  "src/database/*.cpp|monitoring/PlantedMonitor.h|fail"
  "src/app/*.cpp|ui/qt/PlantedView.h|pass"
  "tests/processing/*.cpp|windows/LogWindowTestSupport.h|fail"
  "tests/windows/*.cpp|runtime/PlantedProgram.h|fail"
  "tests/support/*.h|syslog/SyslogMessage.h|fail"
  "tests/ui/*.cpp|processing/FilterEngine.h|pass")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 pattern)
  list(GET fields 1 include)
  list(GET fields 2 expected)
  file(GLOB hosts RELATIVE ${tree} ${tree}/${pattern})
  if(NOT hosts)
    list(APPEND problems "no file matches ${pattern} to plant \"${include}\" in")
    continue()
  endif()
  list(GET hosts 0 host)
  file(READ ${tree}/${host} original)
  set(planted "${original}")
  if(NOT planted MATCHES "\n$")
    string(APPEND planted "\n")
  endif()
  string(REGEX REPLACE "[^\n]" "" newlines "${planted}")
  string(LENGTH "${newlines}" line)
  math(EXPR line "${line} + 1")
  file(WRITE ${tree}/${host} "${planted}#include \"${include}\"\n")
  run_check(rc text)
  file(WRITE ${tree}/${host} "${original}")
  if(expected STREQUAL "fail")
    string(FIND "${text}" "${host}:${line}: upward include \"${include}\"" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      list(APPEND problems "\"${include}\" planted in ${host}:${line} is not reported:\n${text}")
    endif()
  elseif(NOT rc EQUAL 0)
    list(APPEND problems "\"${include}\" planted in ${host}:${line} is reported:\n${text}")
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "${problems}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
list(LENGTH cases count)
message(STATUS "include check self-test: clean copy passes, ${count} planted includes judged")

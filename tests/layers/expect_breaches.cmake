# The layer check (CHECK) on the small tree of DATA: the uses its order allows pass, and with the
# others added it names exactly the breaches of DATA/breaches.txt, in order.
cmake_minimum_required(VERSION 3.25)

function(check links deps status_var text_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DDOC=${DATA}/architecture.md -DLINKS=${links}
                          -DDEPS=${deps} -DSOURCE_DIR=/src -DBINARY_DIR=/src/build -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${status_var} ${status} PARENT_SCOPE)
  set(${text_var} "${out}${err}" PARENT_SCOPE)
endfunction()

check(${DATA}/links-clean.txt ${DATA}/deps-clean.txt status text)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the allowed uses were refused:\n${text}")
endif()

check(${DATA}/links-breach.txt ${DATA}/deps-breach.txt status text)
if(status EQUAL 0)
  message(FATAL_ERROR "the breaches passed:\n${text}")
endif()
string(REPLACE "${DATA}/architecture.md" "DOC" text "${text}")
string(REGEX MATCHALL "(^|\n)layers: [^\n]+" found "${text}")
list(TRANSFORM found REPLACE "^\n?layers: " "")
file(STRINGS ${DATA}/breaches.txt expected)
if(NOT found STREQUAL expected)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "expected these breaches:\n  ${want}\nthe check said:\n${text}")
endif()

# cmake -DNM=<nm> -DBINARY=<file> -DARCHIVES=<a;b;...> -P CheckLinkedWhole.cmake
#
# Fails unless every object of every archive went into the binary. An
# object is recognised by its strong global definitions and by its static
# initialiser (`_GLOBAL__sub_I_<source>`), which the binary keeps as local
# symbols: so a file whose only content is a load-time registration, which
# nothing refers to, is checked as well as any other.

foreach(variable NM BINARY ARCHIVES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckLinkedWhole.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only ${BINARY}
  OUTPUT_VARIABLE binary_listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${BINARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" binary_symbols "${binary_listing}")
foreach(symbol IN LISTS binary_symbols)
  string(STRIP "${symbol}" symbol)
  set("defined_${symbol}" TRUE)
endforeach()

set(missing)
set(checked 0)
foreach(archive IN LISTS ARCHIVES)
  # One line per symbol, prefixed with the archive and member it is in.
  execute_process(COMMAND ${NM} --defined-only --print-file-name ${archive}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${archive}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(members)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[^:]+:([^:]+):[0-9a-f]* ([A-Za-z]) (.+)$")
      continue()
    endif()
    set(member ${CMAKE_MATCH_1})
    set(kind ${CMAKE_MATCH_2})
    set(symbol ${CMAKE_MATCH_3})
    list(APPEND members ${member})
    if(kind MATCHES "^[TDBR]$" OR symbol MATCHES "^_GLOBAL__sub_I_")
      list(APPEND "marks_${member}" ${symbol})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES members)
  foreach(member IN LISTS members)
    if(NOT DEFINED "marks_${member}")
      list(APPEND missing "${archive}(${member}): no symbol to recognise it by")
      continue()
    endif()
    foreach(symbol IN LISTS "marks_${member}")
      if(NOT DEFINED "defined_${symbol}")
        list(APPEND missing "${archive}(${member}): ${symbol}")
      endif()
    endforeach()
    unset("marks_${member}")
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "${BINARY} lacks objects of the archives it must "
    "carry whole:\n  ${text}")
endif()
message(STATUS "${checked} objects, all in ${BINARY}")

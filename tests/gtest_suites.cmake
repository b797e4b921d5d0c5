# Read by ctest: one entry per test suite of a unit binary, named
# <folder>.<suite>, which runs the suite's tests in one process. Every entry
# costs ctest a process and its bookkeeping, which with an entry per test
# came to more than the tests themselves; a failing entry's output names its
# failing tests.
#
# The caller sets KALMO_UNIT_TIMEOUT, KALMO_UNIT_THREADS (the default OpenMP
# threads), KALMO_UNIT_WORKING_DIRECTORY and KALMO_UNIT_THREAD_RULES: entries
# "<cores> <regex of test names>", later ones overriding earlier ones for a
# test. A suite keeps as many cores busy as its busiest test.

function(kalmo_add_suites folder binary)
  if(NOT EXISTS "${binary}")
    add_test(${folder}_NOT_BUILT ${folder}_NOT_BUILT)
    return()
  endif()
  execute_process(COMMAND "${binary}" --gtest_list_tests OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    add_test(${folder}_NOT_LISTED ${folder}_NOT_LISTED)
    return()
  endif()
  # Parameter comments ("# GetParam() = ...") may hold list separators.
  string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cores_${suite} 1)
    elseif(line MATCHES "^  +(.+)$")
      set(test "${suite}.${CMAKE_MATCH_1}")
      set(cores 1)
      foreach(rule IN LISTS KALMO_UNIT_THREAD_RULES)
        string(REGEX MATCH "^([0-9]+) (.*)$" rule "${rule}")
        if(test MATCHES "${CMAKE_MATCH_2}")
          set(cores ${CMAKE_MATCH_1})
        endif()
      endforeach()
      if(cores GREATER cores_${suite})
        set(cores_${suite} ${cores})
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    add_test("${folder}.${suite}" "${binary}" "--gtest_filter=${suite}.*")
    set_tests_properties("${folder}.${suite}" PROPERTIES
        WORKING_DIRECTORY "${KALMO_UNIT_WORKING_DIRECTORY}" TIMEOUT ${KALMO_UNIT_TIMEOUT}
        LABELS unit ENVIRONMENT "OMP_NUM_THREADS=${KALMO_UNIT_THREADS}"
        PROCESSORS ${cores_${suite}})
  endforeach()
endfunction()

# Read by ctest: the entries of a unit binary. The tests of a suite that run
# on one core share one entry, <folder>.<suite>, run in one process: every
# entry costs ctest a process and its bookkeeping, which with an entry per
# test came to more than the tests themselves; a failing entry's output names
# its failing tests. A test that keeps more cores busy has an entry of its
# own, <folder>.<suite>.<test>, that counts them, so that the cores it holds
# are not held for the rest of its suite.
#
# The caller sets KALMO_UNIT_TIMEOUT, KALMO_UNIT_THREADS (the default OpenMP
# threads), KALMO_UNIT_SANITIZER (the sanitizer's options),
# KALMO_UNIT_WORKING_DIRECTORY and KALMO_UNIT_THREAD_RULES: entries
# "<cores> <regex of test names>", later ones overriding earlier ones for a
# test. An entry of KALMO_UNIT_WIDE_CORES or more gets the cost
# KALMO_UNIT_WIDE_COST.

function(kalmo_add_unit_entry name binary filter cores)
  add_test("${name}" "${binary}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${KALMO_UNIT_WORKING_DIRECTORY}" TIMEOUT ${KALMO_UNIT_TIMEOUT}
      LABELS unit ENVIRONMENT "OMP_NUM_THREADS=${KALMO_UNIT_THREADS};${KALMO_UNIT_SANITIZER}"
      PROCESSORS ${cores})
  if(cores GREATER_EQUAL KALMO_UNIT_WIDE_CORES)
    set_tests_properties("${name}" PROPERTIES COST ${KALMO_UNIT_WIDE_COST})
  endif()
endfunction()

function(kalmo_test_cores test out)
  set(cores 1)
  foreach(rule IN LISTS KALMO_UNIT_THREAD_RULES)
    string(REGEX MATCH "^([0-9]+) (.*)$" rule "${rule}")
    # A match clears CMAKE_MATCH_1: the count is taken first.
    set(count ${CMAKE_MATCH_1})
    if(test MATCHES "${CMAKE_MATCH_2}")
      set(cores ${count})
    endif()
  endforeach()
  set(${out} ${cores} PARENT_SCOPE)
endfunction()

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
      set(single_${suite} 0)
      set(wide_${suite})
    elseif(line MATCHES "^  +(.+)$")
      set(test "${suite}.${CMAKE_MATCH_1}")
      kalmo_test_cores("${test}" cores)
      if(cores EQUAL 1)
        math(EXPR single_${suite} "${single_${suite}} + 1")
      else()
        kalmo_add_unit_entry("${folder}.${test}" "${binary}" "${test}" ${cores})
        list(APPEND wide_${suite} "${test}")
      endif()
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    if(single_${suite} EQUAL 0)
      continue()
    endif()
    set(filter "${suite}.*")
    if(wide_${suite})
      list(JOIN wide_${suite} ":" wide)
      string(APPEND filter "-${wide}")
    endif()
    kalmo_add_unit_entry("${folder}.${suite}" "${binary}" "${filter}" 1)
  endforeach()
endfunction()

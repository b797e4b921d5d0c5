# Every C++ file of the tree as clang-format writes it with the tree's
# .clang-format; the files that differ are listed.
#   cmake -DROOT=<source root> -DCLANG_FORMAT=<clang-format> -P format_test.cmake
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "clang-format is not installed (./kalmo.sh test installs it)")
endif()
if(NOT EXISTS ${ROOT}/.clang-format)
  message(FATAL_ERROR "${ROOT}/.clang-format is missing")
endif()

# The top folders of the tree, but hidden ones and build trees.
file(GLOB tops LIST_DIRECTORIES true ${ROOT}/*)
set(files "")
foreach(top IN LISTS tops)
  get_filename_component(name ${top} NAME)
  if(NOT IS_DIRECTORY ${top} OR name MATCHES "^\\." OR EXISTS ${top}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE found ${top}/*.h ${top}/*.hpp ${top}/*.cpp ${top}/*.cc)
  list(APPEND files ${found})
endforeach()
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ files under ${ROOT}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run -Werror ${files}
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "[^\n]+: error: code should be clang-formatted" places "${out}")
  set(differing "")
  foreach(place IN LISTS places)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" path "${place}")
    file(RELATIVE_PATH path ${ROOT} ${path})
    list(APPEND differing ${path})
  endforeach()
  list(REMOVE_DUPLICATES differing)
  list(LENGTH differing n)
  list(JOIN differing "\n  " listed)
  if(n EQUAL 0)
    message(FATAL_ERROR "clang-format failed: ${out}")
  endif()
  message(FATAL_ERROR "${n} of ${count} files differ from what clang-format writes "
          "(clang-format -i FILE...):\n  ${listed}")
endif()
message(STATUS "${count} files as clang-format writes them")

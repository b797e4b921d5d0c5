# The include probe against copies of library folders with one planted
# offence each, and against the tree.
#   cmake -DROOT=<source root> -DFLOORS=<a,b c,...> -DPROBE=<probe script>
#         -DSCRATCH=<directory> -P include_probe_test.cmake

# Runs the probe over root; sets ok and output in the caller.
function(probe root)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DFLOORS=${FLOORS} -P ${PROBE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    set(ok TRUE PARENT_SCOPE)
  else()
    set(ok FALSE PARENT_SCOPE)
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# A copy of the folders in copied and of the folder of file in SCRATCH/<label>,
# with line put first in file; the probe must refuse it and name the file and
# the include.
function(expect_refused label file line)
  set(root ${SCRATCH}/${label})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  string(REGEX REPLACE "/.*" "" folder "${file}")
  list(TRANSFORM copied PREPEND ${ROOT}/ OUTPUT_VARIABLE sources)
  file(COPY ${sources} ${ROOT}/${folder} DESTINATION ${root})
  file(READ ${root}/${file} text)
  file(WRITE ${root}/${file} "${line}\n${text}")
  probe(${root})
  string(REGEX MATCH "#include[ \t]*[<\"]([^>\"]*)" _ "${line}")
  set(include "${CMAKE_MATCH_1}")
  string(FIND "${output}" "${file}: ${include}:" named)
  if(ok)
    message(SEND_ERROR "${label}: the probe accepts ${line} in ${file}")
  elseif(named LESS 0)
    message(SEND_ERROR "${label}: the probe fails without naming ${file}: ${output}")
  else()
    message(STATUS "${label}: refused, ${file}: ${include}")
  endif()
  file(REMOVE_RECURSE ${root})
endfunction()

# The folders every copy holds: the floors the planted includes cross, from
# the ground up.
set(copied framework tables submodel_base snow topmodel application programs)
string(REPLACE "," ";" floors "${FLOORS}")
string(REPLACE " " ";" folders "${floors}")
foreach(folder IN LISTS copied)
  list(FIND folders ${folder} index)
  if(index LESS 0)
    message(FATAL_ERROR "the probed floors ${FLOORS} lack ${folder}")
  endif()
endforeach()

# The untouched copy passes, so each refusal below is the planted line's.
set(root ${SCRATCH}/untouched)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root})
list(TRANSFORM copied PREPEND ${ROOT}/ OUTPUT_VARIABLE sources)
file(COPY ${sources} DESTINATION ${root})
probe(${root})
if(NOT ok)
  message(SEND_ERROR "the probe refuses an untouched copy: ${output}")
endif()
file(REMOVE_RECURSE ${root})

file(GLOB snow_sources RELATIVE ${ROOT} ${ROOT}/snow/*.cpp)
file(GLOB snow_headers RELATIVE ${ROOT} ${ROOT}/snow/*.h)
list(GET snow_sources 0 snow_source)
list(GET snow_headers 0 snow_header)
# Found by the compiler beside the including file, or through "..".
expect_refused(relative ${snow_source} "#include \"../application/model_domain.h\"")
expect_refused(bare application/defltuzr.cpp "#include \"model_domain.h\"")
expect_refused(relative_in_header ${snow_header} "#include \"../application/model_domain.h\"")
expect_refused(walking_up_from_a_folder ${snow_source}
               "#include <snow/../application/model_domain.h>")
expect_refused(absolute ${snow_source} "#include \"${ROOT}/application/model_domain.h\"")
# Up a floor, in either form: the base and what stands below it know no
# sub-model and no driver, and a sub-model knows no driver.
expect_refused(base_into_driver submodel_base/teilmod.cpp
               "#include \"application/modell_application.h\"")
expect_refused(base_header_into_a_sub_model submodel_base/teilmod.h "#include <snow/snowmod.h>")
expect_refused(framework_into_a_sub_model framework/grid_registry.cpp
               "#include \"unsatzon/unsatzon.h\"")
expect_refused(tables_into_the_base tables/parameter_tables.h "#include \"submodel_base/teilmod.h\"")
expect_refused(sub_model_into_driver ${snow_header} "#include \"application/defltuzr.h\"")
expect_refused(meteo_into_driver meteo/meteoint.h "#include \"application/run_profile.h\"")
# The TOPMODEL soil model is a sub-model like the others; the programs'
# profiles stand on the driver, which serves either and names none.
expect_refused(topmodel_into_driver topmodel/infilt.cpp
               "#include \"application/modell_application.h\"")
expect_refused(driver_into_a_program application/modell_application.cpp
               "#include \"programs/richards_run.h\"")
expect_refused(sub_model_into_a_program topmodel/bodenmod.h "#include <programs/topmodel_run.h>")

probe(${ROOT})
if(NOT ok)
  message(SEND_ERROR "the probe refuses the tree: ${output}")
endif()

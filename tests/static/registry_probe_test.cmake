# A sub-model reaches the registry only through its declared grids: the
# probe compiles with the declared look-up and fails, on a private member,
# with FindGrid, with an index into the registry and with the set-up's
# look-up by name. A grid it requires reaches it read-only by every route:
# writing into it, changing the provider's entry, exchanging, summing or
# writing out the entry by its index, its read-only handle or a handle made
# of its index, and taking a
# hand-over in a writable form or the zone or strip tables as writable fail
# to compile too.
# Nor does any spelling of the base's name reach the registry's members:
# qualified, through this, through a static or C-style cast of this, or as a
# pointer to member; nor a class derived from a view or handle the entry or
# registry it holds; nor an override of the check of whose an entry is.
# Nor the registry's holder's: the arguments carry no pointer to keep or to
# build a holder or model object on, and no cast of this to the holder, no
# class derived from it and none of the set-up's parts that work on one
# reach its look-ups. Nor a handle of its own assigned into a RegistryHandle,
# nor a view's or handle's bytes taken as another kind (std::bit_cast), nor a
# model object or holder of its own made on a table it came by.
#   cmake -DROOT=<source root> -DCXX=<C++ compiler> -P registry_probe_test.cmake
set(source ${ROOT}/tests/static/registry_probe.cpp)

# Compiles the probe with the macro (NAME or NAME=value); sets status and
# output in the caller.
function(compile_probe macro)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOT} -D${macro} ${source}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(status ${code} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

compile_probe(KALMO_PROBE_DECLARED)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the declared look-up does not build:\n${output}")
endif()

# Compiles a probe that must fail with a message matching expected.
function(refuse macro what expected)
  compile_probe(KALMO_PROBE_${macro})
  if(status EQUAL 0)
    message(FATAL_ERROR "a sub-model that ${what} builds")
  endif()
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "${macro} fails, but not on ${expected}:\n${output}")
  endif()
endfunction()

# Each probe with the member whose access it must be refused.
foreach(probe FIND_GRID:FindGrid REGISTRY_INDEX:grids FIND_REGISTERED:FindRegistered)
  string(REPLACE ":" ";" parts ${probe})
  list(GET parts 0 macro)
  list(GET parts 1 member)
  refuse(${macro} "uses ${member}" "${member}[^\n]*private")
endforeach()

refuse(WRITE_REQUIRED "writes into a grid it requires" "read-only")
refuse(PROVIDER_ENTRY "changes the entry of a grid it requires" "MutableEntry")

# What writes an entry takes the handle of one the module may write: an
# index or a read-only handle does not convert.
set(no_handle "(cannot convert|no matching function for call to|invalid conversion from)")
foreach(probe SCATTER_INDEX SCATTER_VIEW GATHER_INDEX HALO_INDEX HALO_VIEW HALO_FIELD
              REGION_CELLS SUM SUM_VIEW OUTPUT OUTPUT_LIST)
  refuse(${probe} "writes an entry it only requires (${probe})" "${no_handle}")
endforeach()
# Nor can it make a writable handle of an index.
foreach(probe WRITABLE_OF_INDEX HANDLE_OF_INDEX BRACED_INDEX)
  refuse(${probe} "makes a writable handle of an index (${probe})" "(private|protected)")
endforeach()
refuse(STACK_INDEX "gathers into a stack by its index" "MPIGatherStack[^\n]*private")
refuse(RESTORE_WINDOW "restores an entry's sums" "RestoreAggregateWindow[^\n]*private")

# A hand-over it only reads reaches it read-only, whatever its type.
foreach(probe ACCEPT_ARRAY ACCEPT_GRID ACCEPT_VALUES ACCEPT_TABLE ACCEPT_ZONES ACCEPT_TARGETS
              ACCEPT_SHARES)
  refuse(${probe} "takes a hand-over writable (${probe})" "read-only")
endforeach()
refuse(ZONE_TABLE "writes the zone table" "read-only")
refuse(STRIP_TABLE "writes the division's strip table" "read-only")

# The registry's members of the base by every spelling of its name, in one
# compile: each member with its arguments, each spelling with @ for the
# member; a pointer to member too, unless the member is overloaded. Every
# line of the file must fail on its member's access.
set(members "FindRegistered|(\"precipitation\")" "FindRegisteredStack|(\"precipitation\")"
    "RequireRegistered|(\"precipitation\")" "FirstRequiredOf|({\"precipitation\"})"
    "RequireOneOfRegistered|(\"a\", \"b\", \"precipitation\")" "RegisteredAt|(index)"
    "RegisteredStackAt|(index)" "ZoneGridHandle|()" "ElevationModelHandle|()"
    "EndOfUsedEntries|()" "RaiseVegetationFlags|(true, true)"
    "KeepEntryRows|(*static_cast<GridEntry*>(nullptr), RowRange{})" "grids" "FindGrid|(\"rain\")"
    "GridOrEntry|(index, nullptr)" "StackOrEntry|(index, nullptr)" "HaloOfGrid|(index)"
    "HaloOfStack|(index)" "MPIScatterGrid|(index, nullptr)" "MPIGatherGrid|(index, nullptr)"
    "MPIGatherGridCopy|(index, nullptr)" "MPIScatterStack|(index, nullptr)"
    "MPIGatherStack|(index, nullptr)" "MPIGatherStackCopy|(index, nullptr)"
    "MPIExchangeHaloGrid|(index, nullptr)"
    "MPIPostHaloGrid|(index, nullptr, *static_cast<Parallel::RequestList*>(nullptr))"
    "MPIExchangeHaloStack|(index, nullptr)" "MPIGatherRegionCells|(index, index, counts, nullptr)"
    "MPIScatterRegionCells|(index, index, counts)" "AddToRegistrySum|(index)"
    "OutputRegistryGrid|(index)" "OutputRegistryGrids|({})" "WriteStackIfDue|(index)"
    "StartOutputs|()" "AggregateWindow|(index)" "RestoreAggregateWindow|(index, {})"
    "DomainUnderSetUp|()" "FilesUnderSetUp|()")
set(overloaded RequireOneOfRegistered)
set(spellings "modelobject::@" "this->modelobject::@" "static_cast<modelobject&>(*this).@"
    "static_cast<const modelobject*>(this)->@" "((modelobject&)*this).@" "&modelobject::@"
    "static_cast<RegistryHolder&>(static_cast<modelobject&>(*this)).@"
    "dynamic_cast<RegistryHolder&>(*this).@" "((RegistryHolder&)*this).@"
    "dynamic_cast<const RegistryHolder*>(this)->@" "((RegistryHolder*)this)->@"
    "&RegistryHolder::@")
set(body "")
set(expected "")
foreach(entry ${members})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 member)
  list(LENGTH parts count)
  set(arguments "")
  if(count GREATER 1)
    list(GET parts 1 arguments)
  endif()
  foreach(spelling ${spellings})
    if(spelling MATCHES "^&")
      list(FIND overloaded ${member} at)
      if(at GREATER -1)
        continue()
      endif()
      string(REPLACE "@" "${member}" call "${spelling}")
    else()
      string(REPLACE "@" "${member}${arguments}" call "${spelling}")
    endif()
    string(APPEND body "(void)(${call});\n")
    list(APPEND expected "${member}")
  endforeach()
endforeach()
set(reach ${CMAKE_CURRENT_BINARY_DIR}/registry_reach.inc)
file(WRITE ${reach} "${body}")
compile_probe("KALMO_PROBE_REACH=\"${reach}\"")
if(status EQUAL 0)
  message(FATAL_ERROR "a sub-model that reaches the registry's members by the base's name builds")
endif()
set(line 0)
foreach(member ${expected})
  math(EXPR line "${line} + 1")
  if(NOT output MATCHES "registry_reach.inc:${line}:[0-9]+: error: [^\n]*${member}[^\n]*private")
    file(STRINGS ${reach} calls)
    math(EXPR at "${line} - 1")
    list(GET calls ${at} call)
    message(FATAL_ERROR "line ${line}, ${call}, is not refused on ${member}:\n${output}")
  endif()
endforeach()

# The routes as a module would write them; among them its own writable handle
# assigned into a RegistryHandle (through a cast or in a class of its own),
# and a model object or holder of its own on a table, to register over the
# provider's entry.
foreach(probe QUALIFIED_WRITE:FindRegistered CAST_ENTRY:RegisteredAt QUALIFIED_HALO:HaloOfGrid
              DERIVED_VIEW:Held DERIVED_WRITABLE:Registry DERIVED_HANDLE:RegistryHandle
              HANDLE_ASSIGNED:operator= HANDLE_ASSIGNED_BY_CLASS:operator=
              OWN_OBJECT_REGISTERS:RegisterGrid HOLDER_ON_TABLE:RegistryHolder
              OWN_HOLDER:RegistryHolder)
  string(REPLACE ":" ";" parts ${probe})
  list(GET parts 0 macro)
  list(GET parts 1 member)
  refuse(${macro} "reaches ${member}" "${member}[^\n]*private")
endforeach()
refuse(WAIVE_ENTRY_CHECK "waives the check of whose an entry is"
       "CheckEntryTaken[^\n]*(final|override)")

# The bytes of a view or handle as a writable handle or as the table.
foreach(probe BIT_CAST_VIEW BIT_CAST_HANDLE BIT_CAST_TABLE)
  refuse(${probe} "takes a handle's bytes as another kind (${probe})" "bit_cast")
endforeach()
refuse(OBJECT_ON_TABLE "builds a plain model object on a table" "modelobject[^\n]*protected")

# The registry by the constructor's arguments: none to keep, none to build a
# holder or a model object on.
refuse(KEEP_POINTER "keeps the registry of its arguments" "no member named[^\n]*grids")
refuse(BUILD_HOLDER "builds a holder of its arguments"
       "no matching (function for call to|constructor for initialization of)[^\n]*RegistryHolder")
foreach(probe KEEP_LINK BUILD_HOLDER_ON_LINK BUILD_OBJECT_ON_LINK)
  refuse(${probe} "takes the registry its base takes (${probe})" "registry_[^\n]*private")
endforeach()
# The holder's look-ups by a cast of this, a holder of its own or a class
# derived from the holder; the set-up's land-use grids on itself.
refuse(STATIC_CAST_HOLDER "casts itself to a holder"
       "(invalid[^\n]*static_cast|not related by inheritance)")
foreach(probe EMPTY_HOLDER:FindRegistered DOWNCAST_HOLDER:FindRegistered
              DYNAMIC_CAST_HOLDER:RegisteredAt C_CAST_HOLDER:FindRegistered
              POINTER_CAST_HOLDER:MPIScatterGrid DERIVED_HOLDER:FindRegistered
              HOLDER_MEMBER:FindRegistered LANDUSE_GRIDS:LanduseParameterGrids)
  string(REPLACE ":" ";" parts ${probe})
  list(GET parts 0 macro)
  list(GET parts 1 member)
  refuse(${macro} "reaches ${member} as a holder" "${member}[^\n]*private")
endforeach()

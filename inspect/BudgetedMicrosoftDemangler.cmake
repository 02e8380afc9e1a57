# LLVM's Microsoft demangler renders every template name it may refer back
# to while it parses, so a name of a few hundred bytes can make it print
# gigabytes before there is a tree to measure. Its two objects are linked
# here in a form whose buffers grow through vv_DemanglerRealloc
# (inspect/Demangle.cpp), which holds the parse of one name to a budget.
# The buffer helpers these objects share with the Itanium printer are
# renamed as well: the linker keeps one copy of such a helper for the whole
# program, and it must be one that asks the budget.
#
# Included from the top-level CMakeLists after VV_LLVM_DEMANGLE_LIB is found;
# it runs itself with `cmake -P` to rewrite the objects at build time.

set(_vv_members MicrosoftDemangle.cpp.o MicrosoftDemangleNodes.cpp.o)

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: LIB, AR, NM, OBJCOPY and DIR are given with -D.
  file(MAKE_DIRECTORY ${DIR})
  execute_process(COMMAND ${AR} x ${LIB} ${_vv_members} WORKING_DIRECTORY ${DIR}
    COMMAND_ERROR_IS_FATAL ANY)
  set(_vv_args --redefine-sym realloc=vv_DemanglerRealloc)
  set(_vv_renamed)
  foreach(member ${_vv_members})
    execute_process(COMMAND ${NM} --defined-only ${member} WORKING_DIRECTORY ${DIR}
      OUTPUT_VARIABLE _vv_symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]+" _vv_lines "${_vv_symbols}")
    foreach(line ${_vv_lines})
      # Weak definitions that write to an OutputBuffer: one copy is kept.
      if(line MATCHES "^[0-9a-f]+ [WV] ([^ ]*OutputBuffer[^ ]*)$")
        list(APPEND _vv_renamed ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _vv_renamed)
  foreach(symbol ${_vv_renamed})
    list(APPEND _vv_args --redefine-sym ${symbol}=vv_budgeted_${symbol})
  endforeach()
  foreach(member ${_vv_members})
    execute_process(COMMAND ${OBJCOPY} ${_vv_args} ${member} budgeted-${member}
      WORKING_DIRECTORY ${DIR} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  return()
endif()

set(_vv_dir ${CMAKE_BINARY_DIR}/llvm-demangle-budgeted)
set(_vv_objects)
foreach(member ${_vv_members})
  list(APPEND _vv_objects ${_vv_dir}/budgeted-${member})
endforeach()
add_custom_command(OUTPUT ${_vv_objects}
  COMMAND ${CMAKE_COMMAND} -DLIB=${VV_LLVM_DEMANGLE_LIB} -DAR=${CMAKE_AR} -DNM=${CMAKE_NM}
    -DOBJCOPY=${CMAKE_OBJCOPY} -DDIR=${_vv_dir} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VV_LLVM_DEMANGLE_LIB} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Budgeting LLVM's Microsoft demangler")
# Linked before the library, whose own copies of these objects are then
# never pulled in.
target_sources(vv_inspect PRIVATE ${_vv_objects})

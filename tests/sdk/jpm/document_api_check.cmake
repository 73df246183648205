# Builds document_api.c against the install that the install.stage test moved into
# WORK_DIR/prefix, with only the installed headers and the flags pkg-config reads from the moved
# .pc, and runs it over JPM_FILE. Run by CTest as `cmake -D... -P document_api_check.cmake`;
# CLIENT_FLAGS and CLIENT_LINK_FLAGS as for the install checks.
cmake_minimum_required(VERSION 3.20)

set(prefix ${WORK_DIR}/prefix)
separate_arguments(client_flags UNIX_COMMAND "${CLIENT_FLAGS}")
separate_arguments(client_link_flags UNIX_COMMAND "${CLIENT_LINK_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE pc ${prefix}/*/sparrowbinder.pc)
list(LENGTH pc n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one sparrowbinder.pc under ${prefix}, found: ${pc}")
endif()
get_filename_component(pc_dir ${pc} DIRECTORY)
set(env PKG_CONFIG_PATH=${pc_dir} --unset=PKG_CONFIG_SYSROOT_DIR)
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags sparrowbinder)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --libs sparrowbinder)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --variable=libdir sparrowbinder)
string(STRIP "${run_output}" libdir)

set(exe ${WORK_DIR}/document_api)
run(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${client_flags} ${cflags} ${SOURCE}
    -o ${exe} ${libs} ${client_flags} ${client_link_flags})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${exe} ${JPM_FILE})
message(STATUS "${run_output}")

# Builds tests/mrc/compress_api.c against the install that the install checks staged and moved
# (WORK_DIR/prefix), with the flags pkg-config reads from it, and runs it. CLIENT_FLAGS and
# CLIENT_LINK_FLAGS: what a client needs to load a library built with sanitizers.
cmake_minimum_required(VERSION 3.20)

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

file(GLOB_RECURSE pcs ${WORK_DIR}/prefix/*/sparrowbinder.pc)
list(LENGTH pcs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one sparrowbinder.pc under ${WORK_DIR}/prefix, found: ${pcs}")
endif()
get_filename_component(pc_dir ${pcs} DIRECTORY)
set(env PKG_CONFIG_PATH=${pc_dir} --unset=PKG_CONFIG_SYSROOT_DIR)
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags sparrowbinder)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --libs sparrowbinder)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --variable=libdir sparrowbinder)
string(STRIP "${run_output}" libdir)
set(exe ${WORK_DIR}/compress_api)
run(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${client_flags} ${cflags} ${SOURCE}
    -o ${exe} ${libs} ${client_flags} ${client_link_flags})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${exe})
if(NOT run_output MATCHES "compressed: pdf [0-9]+ bytes, jpm [0-9]+ bytes")
  message(FATAL_ERROR "unexpected output: ${run_output}")
endif()
message(STATUS "${run_output}")

# Install checks, run by CTest as `cmake -DSTEP=<step> ... -P install_check.cmake`:
#   stage         installs the build into WORK_DIR/staged with --prefix, checks the layout and
#                 moves the tree to WORK_DIR/prefix, so both clients below use a relocated install
#   pkgconfig     builds the C99 client with the flags pkg-config reads from the moved .pc
#   find_package  builds the client as a CMake project through find_package(sparrowbinder)
#   client        builds CLIENT_SOURCE through pkg-config and runs it with CLIENT_ARGS; its
#                 output must match EXPECT when that is given
#   programs      runs every installed program from the moved prefix without LD_LIBRARY_PATH:
#                 korvane compresses a small page, jpmtopnm renders it, jp2topnm shows its
#                 usage and decodes SAMPLE_J2K when that file exists
#   headers       compiles every installed header on its own, with the include flags
#                 pkg-config gives, as each C standard from C89 to C17 and each C++ standard
#                 from C++98 to C++20, -Wall -Wextra -pedantic -Werror, with every compiler
#                 named in HEADER_C_COMPILERS and HEADER_CXX_COMPILERS
# and runs the client each time. CLIENT_FLAGS (compile and link) and CLIENT_LINK_FLAGS (link
# only): what the client needs to load a library built with sanitizers.
cmake_minimum_required(VERSION 3.20)

set(staged ${WORK_DIR}/staged)
set(prefix ${WORK_DIR}/prefix)
set(client_source ${CMAKE_CURRENT_LIST_DIR}/icc_check_client.c)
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

function(expect_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "missing from the install: ${path}")
  endif()
endfunction()

# The one file under the prefix with this name.
function(find_installed var name)
  file(GLOB_RECURSE hits ${prefix}/*/${name})
  list(LENGTH hits n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one ${name} under ${prefix}, found: ${hits}")
  endif()
  set(${var} ${hits} PARENT_SCOPE)
endfunction()

# Fails unless path lies inside the moved prefix: the client must use the install under test,
# not another one on this machine.
function(expect_in_prefix path what)
  file(REAL_PATH ${path} real_path)
  file(REAL_PATH ${prefix} real_prefix)
  string(FIND ${real_path} ${real_prefix}/ at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${what} ${real_path} is outside the moved prefix ${prefix}")
  endif()
endfunction()

function(run_client exe)
  run(${CMAKE_COMMAND} -E env ${ARGN} ${exe})
  if(NOT run_output MATCHES "usable 1, restricted 1, channels 1")
    message(FATAL_ERROR "unexpected client output: ${run_output}")
  endif()
  message(STATUS "${run_output}")
endfunction()

# Builds a C99 source into exe with only the flags pkg-config reads from the moved .pc; sets
# libdir, where the program finds the library at run time.
function(build_with_pkg_config source exe)
  find_installed(pc sparrowbinder.pc)
  get_filename_component(pc_dir ${pc} DIRECTORY)
  set(env PKG_CONFIG_PATH=${pc_dir} --unset=PKG_CONFIG_SYSROOT_DIR)
  run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags sparrowbinder)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --libs sparrowbinder)
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --variable=libdir sparrowbinder)
  string(STRIP "${run_output}" dir)
  expect_in_prefix(${dir} "pkg-config's libdir")
  run(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${client_flags} ${cflags}
      ${source} -o ${exe} ${libs} ${client_flags} ${client_link_flags})
  set(libdir ${dir} PARENT_SCOPE)
endfunction()

# Runs an installed program with the loader's own search only (no LD_LIBRARY_PATH). A program
# that links the shared library must load the copy inside the moved prefix.
function(run_installed exe)
  set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
  run(${env} LD_TRACE_LOADED_OBJECTS=1 ${exe})
  if(run_output MATCHES "libsparrowbinder[^\n]*=> *not found")
    message(FATAL_ERROR "${exe} does not find libsparrowbinder:\n${run_output}")
  elseif(run_output MATCHES "libsparrowbinder[^\n]*=> *([^ \n]*)")
    expect_in_prefix("${CMAKE_MATCH_1}" "the library that ${exe} loads")
  endif()
  run(${env} ${exe} ${ARGN})
  set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

# Fails unless the file exists and starts with the bytes given in hexadecimal.
function(expect_file_start path hex)
  expect_file(${path})
  string(LENGTH "${hex}" digits)
  math(EXPR length "${digits} / 2")
  file(READ ${path} start LIMIT ${length} HEX)
  if(NOT start STREQUAL hex)
    message(FATAL_ERROR "${path} starts with ${start}, not ${hex}")
  endif()
endfunction()

if(STEP STREQUAL "stage")
  file(REMOVE_RECURSE ${WORK_DIR})
  set(config_args)
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged} ${config_args})
  # Headers in a folder of their own, none loose in the shared include folder.
  expect_file(${staged}/${INCLUDEDIR}/sparrowbinder/sparrowbinder.h)
  expect_file(${staged}/share/man/man1/korvane.1)
  file(GLOB loose ${staged}/${INCLUDEDIR}/*.h)
  if(loose)
    message(FATAL_ERROR "headers outside include/sparrowbinder: ${loose}")
  endif()
  # Nothing installed may name the folder it was installed into.
  file(GLOB_RECURSE texts ${staged}/*.pc ${staged}/*.cmake)
  foreach(text IN LISTS texts)
    file(READ ${text} content)
    string(FIND "${content}" "${staged}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${text} names the install folder ${staged}")
    endif()
  endforeach()
  file(RENAME ${staged} ${prefix})
  foreach(name sparrowbinder.pc sparrowbinderConfig.cmake sparrowbinderConfigVersion.cmake
               sparrowbinderTargets.cmake)
    find_installed(found ${name})
  endforeach()

elseif(STEP STREQUAL "pkgconfig")
  build_with_pkg_config(${client_source} ${WORK_DIR}/pkgconfig_client)
  run_client(${WORK_DIR}/pkgconfig_client LD_LIBRARY_PATH=${libdir})

elseif(STEP STREQUAL "client")
  get_filename_component(name ${CLIENT_SOURCE} NAME_WE)
  set(exe ${WORK_DIR}/${name}_client)
  build_with_pkg_config(${CLIENT_SOURCE} ${exe})
  separate_arguments(client_args UNIX_COMMAND "${CLIENT_ARGS}")
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${exe} ${client_args})
  if(DEFINED EXPECT AND NOT run_output MATCHES "${EXPECT}")
    message(FATAL_ERROR "unexpected output of ${name}: ${run_output}")
  endif()
  message(STATUS "${run_output}")

elseif(STEP STREQUAL "programs")
  set(jobs ${WORK_DIR}/programs)
  file(REMOVE_RECURSE ${jobs})
  file(MAKE_DIRECTORY ${jobs})
  # A 16 x 8 grey page of printable sample bytes, which file(WRITE) can write.
  string(REPEAT "x" 128 samples)
  file(WRITE ${jobs}/page.pgm "P5\n16 8\n255\n${samples}")
  # The jobs need korvane's output first; every installed program must have a job here.
  set(known korvane jpmtopnm jp2topnm)
  file(GLOB installed RELATIVE ${prefix}/bin ${prefix}/bin/*)
  foreach(program IN LISTS installed)
    if(NOT program IN_LIST known)
      message(FATAL_ERROR "installed program ${program} has no start check here")
    endif()
  endforeach()
  foreach(program IN LISTS known)
    if(NOT program IN_LIST installed)
      message(FATAL_ERROR "${program} is not installed into ${prefix}/bin")
    endif()
  endforeach()
  run_installed(${prefix}/bin/korvane -quiet -i ${jobs}/page.pgm -o ${jobs}/page.jpm)
  # The JPEG 2000 signature box.
  expect_file_start(${jobs}/page.jpm 0000000c6a5020200d0a870a)
  run_installed(${prefix}/bin/jpmtopnm ${jobs}/page.jpm ${jobs}/rendered.pgm)
  string(HEX "P5\n16 8\n255\n" pgm_header)
  expect_file_start(${jobs}/rendered.pgm ${pgm_header})
  run_installed(${prefix}/bin/jp2topnm -h)
  if(NOT run_output MATCHES "usage: jp2topnm")
    message(FATAL_ERROR "unexpected jp2topnm usage text: ${run_output}")
  endif()
  if(EXISTS "${SAMPLE_J2K}")
    run_installed(${prefix}/bin/jp2topnm ${SAMPLE_J2K} ${jobs}/sample.pgm)
    string(HEX "P5\n" pgm_magic)
    expect_file_start(${jobs}/sample.pgm ${pgm_magic})
  endif()
  message(STATUS "every installed program started from ${prefix}: ${installed}")

elseif(STEP STREQUAL "headers")
  find_installed(pc sparrowbinder.pc)
  get_filename_component(pc_dir ${pc} DIRECTORY)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} --unset=PKG_CONFIG_SYSROOT_DIR
      ${PKG_CONFIG} --cflags sparrowbinder)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  find_installed(umbrella sparrowbinder.h)
  get_filename_component(header_dir ${umbrella} DIRECTORY)
  file(GLOB headers ${header_dir}/*.h)
  set(probe ${WORK_DIR}/header_probe.c)
  file(WRITE ${probe} "typedef int sb_header_probe;\n")
  set(warnings -pedantic -Wall -Wextra -Werror -fsyntax-only)
  set(c_standards c89 c99 c11 c17)
  set(cxx_standards c++98 c++03 c++11 c++14 c++17 c++20)
  foreach(language c cxx)
    string(TOUPPER ${language} upper)
    separate_arguments(compilers UNIX_COMMAND "${HEADER_${upper}_COMPILERS}")
    set(language_flag -xc)
    if(language STREQUAL "cxx")
      set(language_flag -xc++)
    endif()
    foreach(compiler IN LISTS compilers)
      foreach(standard IN LISTS ${language}_standards)
        foreach(header IN LISTS headers)
          run(${compiler} ${language_flag} -std=${standard} ${warnings} ${cflags}
              -include ${header} ${probe})
        endforeach()
      endforeach()
      message(STATUS "${compiler}: every header as ${${language}_standards}")
    endforeach()
  endforeach()

elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/find_package_build)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/find_package -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      "-DCMAKE_C_FLAGS=${CLIENT_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CLIENT_FLAGS} ${CLIENT_LINK_FLAGS}")
  if(NOT run_output MATCHES "sparrowbinder package: ([^\n]*)")
    message(FATAL_ERROR "the client project did not say which package it found")
  endif()
  expect_in_prefix("${CMAKE_MATCH_1}" "the package found")
  run(${CMAKE_COMMAND} --build ${build})
  # The client finds the library through the run path CMake gives it.
  run_client(${build}/icc_check_client)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

# Every library folder is one object library; together they make libsparrowbinder (shared, only
# the public C functions exported) and sparrowbinder_internal (static, for tests and benchmarks).

set(SB_LIBRARY_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)

# Stricter warnings for library code than for tests. clang's -Wconversion also turns on
# -Wsign-conversion, which g++ leaves off: both compilers check the same set.
set(SB_LIBRARY_WARNINGS -Wshadow -Wconversion -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND SB_LIBRARY_WARNINGS -Wno-sign-conversion)
endif()

function(sb_component name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${SB_LIBRARY_FLAGS}>
                                         ${SB_LIBRARY_WARNINGS})
  target_compile_definitions(${name} PRIVATE JPM_BUILDING_LIBRARY)
  set_property(GLOBAL APPEND PROPERTY SB_COMPONENTS ${name})
endfunction()

function(sb_link_library)
  get_property(components GLOBAL PROPERTY SB_COMPONENTS)
  if(NOT components)
    # Nothing built yet: an interface target keeps the test and bench wiring intact.
    add_library(sparrowbinder_internal INTERFACE)
    target_include_directories(sparrowbinder_internal INTERFACE ${PROJECT_SOURCE_DIR}/include
                               ${PROJECT_SOURCE_DIR})
    return()
  endif()
  set(objects)
  foreach(c IN LISTS components)
    list(APPEND objects $<TARGET_OBJECTS:${c}>)
  endforeach()

  add_library(sparrowbinder SHARED ${objects})
  add_library(sparrowbinder::sparrowbinder ALIAS sparrowbinder)
  set_target_properties(sparrowbinder PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  # Installed headers sit in a folder of their own: names such as jp2_codec.h would clash with
  # other libraries' in a shared include folder.
  target_include_directories(sparrowbinder PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/sparrowbinder>)

  add_library(sparrowbinder_internal STATIC ${objects})
  target_include_directories(sparrowbinder_internal PUBLIC ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR})

  foreach(c IN LISTS components)
    get_target_property(libs ${c} SB_LINK_LIBRARIES)
    if(libs)
      target_link_libraries(sparrowbinder PRIVATE ${libs})
      target_link_libraries(sparrowbinder_internal PUBLIC ${libs})
    endif()
  endforeach()

  sb_install_library()
endfunction()

# Installs the shared library, the public headers, a pkg-config file and a CMake package with
# the exported target sparrowbinder::sparrowbinder. Both descriptions find the installed files
# relative to their own location, so an install tree still works after a move or under a
# --prefix other than the configured one.
function(sb_install_library)
  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sparrowbinder)
  install(TARGETS sparrowbinder EXPORT sparrowbinderTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sparrowbinder FILES_MATCHING PATTERN "*.h")
  install(EXPORT sparrowbinderTargets NAMESPACE sparrowbinder:: DESTINATION ${cmake_dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sparrowbinderConfig.cmake.in
    ${PROJECT_BINARY_DIR}/sparrowbinderConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  # Before 1.0 a minor release may change the interface.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/sparrowbinderConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/sparrowbinderConfig.cmake
                ${PROJECT_BINARY_DIR}/sparrowbinderConfigVersion.cmake DESTINATION ${cmake_dir})

  # The .pc file names its prefix by the way up from its own folder (${pcfiledir}); a folder
  # configured as an absolute path stays absolute.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${pc_dir})
    set(SB_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH up /sb_prefix/${pc_dir} /sb_prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(SB_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
      set(SB_PC_${kind} ${CMAKE_INSTALL_${kind}})
    else()
      set(SB_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sparrowbinder.pc.in
                 ${PROJECT_BINARY_DIR}/sparrowbinder.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sparrowbinder.pc DESTINATION ${pc_dir})
endfunction()

# Records external libraries a component needs, for both link targets.
function(sb_component_link name)
  set_property(TARGET ${name} APPEND PROPERTY SB_LINK_LIBRARIES ${ARGN})
endfunction()

# sb_glob_component(<name>): a component made of every .cpp in the calling folder.
function(sb_glob_component name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    sb_component(${name} ${sources})
  endif()
endfunction()

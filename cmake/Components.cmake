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
  set_target_properties(sparrowbinder PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  target_include_directories(sparrowbinder PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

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

  install(TARGETS sparrowbinder LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/sparrowbinder.pc.in
                 ${PROJECT_BINARY_DIR}/sparrowbinder.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sparrowbinder.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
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

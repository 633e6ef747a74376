# Warnings are errors in our own code; third-party headers come in as system includes.
function(morvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter
                                           -Wno-missing-field-initializers)
  # The stand-ins mirror records whose every field the framework does not read.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wno-unused-private-field)
  endif()
endfunction()

# morvane_library(name dir [EXCLUDE file...]): a static library of every .cpp under dir.
function(morvane_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${dir}/${ex})
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  morvane_warnings(${name})
endfunction()

# morvane_find_for(switch package found): finds what the part that switch (ON, OFF or AUTO)
# turns on needs: ON requires package, AUTO takes it where it is found, OFF does not look. Sets
# found to whether the part is built.
macro(morvane_find_for switch package found)
  if("${${switch}}" STREQUAL "AUTO")
    find_package(${package} QUIET)
    set(${found} ${${package}_FOUND})
    if(NOT ${found})
      message(STATUS "${package} not found: what ${switch} turns on is left out (scripts/test installs it)")
    endif()
  elseif(${switch})
    find_package(${package} REQUIRED)
    set(${found} TRUE)
  else()
    set(${found} FALSE)
  endif()
endmacro()

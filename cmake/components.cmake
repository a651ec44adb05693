# tess_component(<folder> [SYSTEM] [PUBLIC <dep>...] [PRIVATE <dep>...])
#
# One component per folder under src/: a static library tess<folder> from the
# folder's .cpp files (an interface library while it has only headers). A dep
# is a component's folder name or any other CMake target (Boost::headers, ...).
#
# The component's headers are reached as "<folder>/<file>.h" through an
# include root of its own in the build tree,
# ${CMAKE_BINARY_DIR}/components/<folder>, that holds a single link to
# src/<folder>. The root travels with the target's usage requirements, so a
# component's sources see exactly the components it declares (and what their
# headers publicly need), never the whole of src/.

set(TESS_RIG_COMPONENTS pc sim host)

# Warnings for the product code (src/ and apps/): narrowing and sign changes
# that are not written out, shadowed names, and (GCC only) suspicious logical
# operations and casts to the type a value already has. Tests keep -Wall
# -Wextra. TESS_WERROR makes them errors.
set(TESS_PRODUCT_WARNINGS -Wconversion -Wsign-conversion -Wshadow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TESS_PRODUCT_WARNINGS -Wlogical-op -Wuseless-cast)
endif()
option(TESS_WERROR "Treat warnings in the product code as errors" OFF)
if(TESS_WERROR)
  list(APPEND TESS_PRODUCT_WARNINGS -Werror)
endif()

function(tess_product)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${TESS_PRODUCT_WARNINGS})
  endforeach()
endfunction()

function(_tess_dep_targets out)
  set(result)
  foreach(dep ${ARGN})
    if(TARGET tess${dep})
      list(APPEND result tess${dep})
    elseif(TARGET ${dep})
      list(APPEND result ${dep})
    else()
      message(FATAL_ERROR "tess_component: '${dep}' is neither a component declared above nor a target")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(tess_component name)
  cmake_parse_arguments(PARSE_ARGV 1 COMPONENT "SYSTEM" "" "PUBLIC;PRIVATE")
  if(COMPONENT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tess_component(${name}): unexpected '${COMPONENT_UNPARSED_ARGUMENTS}'")
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "tess_component(${name}): no folder src/${name}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/components/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)

  _tess_dep_targets(public ${COMPONENT_PUBLIC})
  _tess_dep_targets(private ${COMPONENT_PRIVATE})
  set(target tess${name})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${public} PRIVATE ${private})
    tess_product(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${public} ${private})
  endif()

  set_property(GLOBAL APPEND PROPERTY TESS_COMPONENTS ${name})
  set_property(GLOBAL APPEND PROPERTY TESS_COMPONENT_TARGETS ${target})
  if(COMPONENT_SYSTEM)
    set_property(GLOBAL APPEND PROPERTY TESS_SYSTEM_COMPONENTS ${name})
  endif()
endfunction()

# The components a component's target links directly, whoever added the link.
function(_tess_component_links component out)
  get_target_property(type tess${component} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs tess${component} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(libs tess${component} LINK_LIBRARIES)
  endif()
  get_property(components GLOBAL PROPERTY TESS_COMPONENTS)
  set(result)
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^tess(.+)$" AND CMAKE_MATCH_1 IN_LIST components)
      list(APPEND result ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Depth-first walk from `component`; `path` is the chain that led here. Fails on a
# component already on the chain (a cycle). Leaves every component reached in the
# global property TESS_REACHED.
function(_tess_walk component path)
  if(component IN_LIST path)
    list(APPEND path ${component})
    list(JOIN path " -> " chain)
    message(FATAL_ERROR "Components depend on each other in a cycle: ${chain}")
  endif()
  get_property(reached GLOBAL PROPERTY TESS_REACHED)
  if(component IN_LIST reached)
    return()
  endif()
  list(APPEND path ${component})
  _tess_component_links(${component} links)
  foreach(next ${links})
    _tess_walk(${next} "${path}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TESS_REACHED ${component})
endfunction()

function(tess_check_components)
  get_property(components GLOBAL PROPERTY TESS_COMPONENTS)
  get_property(system GLOBAL PROPERTY TESS_SYSTEM_COMPONENTS)
  foreach(component ${components})
    set_property(GLOBAL PROPERTY TESS_REACHED)
    _tess_walk(${component} "")
    if(component IN_LIST system)
      get_property(reached GLOBAL PROPERTY TESS_REACHED)
      foreach(rig ${TESS_RIG_COMPONENTS})
        if(rig IN_LIST reached)
          message(FATAL_ERROR "Component ${component} runs on any platform but reaches ${rig}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tess_check_components)

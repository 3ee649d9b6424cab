# Helpers that keep target declarations to one line each.

add_library(zplexar_warnings INTERFACE)
target_compile_options(zplexar_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ZPLEXAR_WERROR)
  target_compile_options(zplexar_warnings INTERFACE -Werror)
endif()
add_library(zplexar::warnings ALIAS zplexar_warnings)

# zplexar_include_root(VAR) — the include root of the layer in the current folder: a folder
# in the build tree that holds only a link to this layer, under its path below src/. Headers
# are still written "layer/Header.h", but a target sees only the layers it links, so an
# include that points up the levels does not compile.
function(zplexar_include_root var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" key ${rel})
  set(root ${PROJECT_BINARY_DIR}/include/${key})
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${rel})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${rel} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# zplexar_add_layer(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library zplexar_NAME with the alias zplexar::NAME; its headers are
# included as "layer/Header.h", by those that link it.
function(zplexar_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zplexar_${name} STATIC ${ARG_SOURCES})
  add_library(zplexar::${name} ALIAS zplexar_${name})
  zplexar_include_root(root)
  target_include_directories(zplexar_${name} PUBLIC ${root})
  target_link_libraries(zplexar_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE zplexar::warnings ${ARG_PRIVATE_DEPS})
endfunction()

# zplexar_add_test(NAME SOURCES ... DEPS ...) — one GoogleTest executable per layer.
function(zplexar_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock zplexar::warnings)
  # The test toolkit (tests/fixtures) is included as "fixtures/Header.h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ZPLEXAR_SHARED_DIR="${ZPLEXAR_SHARED_DIR}"
    ZPLEXAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZPLEXAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60
    # Listing runs at test time, in ctest's environment: test programs that make a
    # QApplication need the offscreen platform, which the build does not have.
    DISCOVERY_MODE PRE_TEST)
endfunction()

# zplexar_add_bench(NAME SOURCES ... DEPS ...) — a Google Benchmark program, never run by ctest.
function(zplexar_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark zplexar::warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/bench)
endfunction()

# zplexar_check_no_widgets(TARGET) — stops the configuration when TARGET links Qt Widgets,
# directly or through any target it links: such a layer must reach widgets only through
# the Interactor. Walks the link closure as declared (generator expressions are read
# through: $<LINK_ONLY:x> counts as x). The walk runs once the whole tree is configured,
# so a link added later in any folder is seen too.
function(zplexar_check_no_widgets target)
  # A deferred call reads its arguments when it runs: the name is written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL zplexar_walk_no_widgets ${target})")
endfunction()

function(zplexar_walk_no_widgets target)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current MATCHES "^Qt6::Widgets$|^Qt::Widgets$")
      message(FATAL_ERROR "${target} enlaza Qt Widgets (entre ${seen}); "
                          "lo que muestre debe pasar por el Interactor (platform/ui)")
    endif()
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${current} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^\\$<" OR link STREQUAL "")
        continue()
      endif()
      list(APPEND pending ${link})
    endforeach()
  endwhile()
endfunction()

# The licence index of tovra-cal: after each link the generator reads the
# binary's dynamic-link closure, the run-time library table, the compiled-in
# libraries of its targets, the embedded fonts and icon packages, and the
# program gets the index and the notice text as two sections of its own file
# (.tovra_licence_index, .tovra_licence_notices). The generator caches its
# dpkg answers in the build tree, so a relink costs about a second.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(DAXO_OBJCOPY objcopy REQUIRED)

macro(_daxo_licence_paths)
  set(DAXO_LICENCE_DIR ${CMAKE_BINARY_DIR}/licence-index)
  set(DAXO_LICENCE_COMPILED_IN ${DAXO_LICENCE_DIR}/compiled-in.txt)
  set(DAXO_LICENCE_SECTIONS
      --add-section .tovra_licence_index=${DAXO_LICENCE_DIR}/index.json
      --set-section-flags .tovra_licence_index=readonly,contents
      --add-section .tovra_licence_notices=${DAXO_LICENCE_DIR}/notices.txt
      --set-section-flags .tovra_licence_notices=readonly,contents)
endmacro()
_daxo_licence_paths()

# Walks a target's link libraries and collects the imported ones by name.
function(_daxo_licence_walk target out_seen)
  set(seen ${${out_seen}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${item} ${property})
      if(libraries)
        list(APPEND pending ${libraries})
      endif()
    endforeach()
  endwhile()
  set(${out_seen} ${seen} PARENT_SCOPE)
endfunction()

# Run when every directory is read: the package file of each header-only or
# static library (a config-mode package) tovra-cal's targets use; shared ones
# are found in the binary itself.
function(daxo_licence_write_compiled_in target out)
  set(seen)
  _daxo_licence_walk(${target} seen)
  set(files)
  foreach(item IN LISTS seen)
    if(NOT item MATCHES "::")
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(NOT (type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "STATIC_LIBRARY"))
        continue()
      endif()
    endif()
    # An imported target made in another folder is not visible here; its
    # config-mode package is, by the cached <package>_DIR. Packages found
    # through pkg-config give shared libraries, which the binary shows.
    string(REGEX REPLACE "::.*$" "" package "${item}")
    # Test-only libraries reach the graph through test helper targets; the
    # program holds none of their code.
    if(package STREQUAL "" OR package STREQUAL "GTest" OR package STREQUAL "benchmark")
      continue()
    endif()
    if(DEFINED ${package}_DIR AND IS_DIRECTORY "${${package}_DIR}")
      file(GLOB config "${${package}_DIR}/*Config.cmake" "${${package}_DIR}/*-config.cmake")
      list(APPEND files ${config})
    endif()
  endforeach()
  # Headers the GPU layer includes without a target: the Vulkan and the EGL
  # and GLES interface headers.
  foreach(header vulkan/vulkan_core.h EGL/egl.h GLES3/gl32.h KHR/khrplatform.h)
    find_file(_daxo_header_${header} ${header} NO_CACHE)
    if(_daxo_header_${header})
      list(APPEND files ${_daxo_header_${header}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  list(JOIN files "\n" text)
  # Written through a copy that changes only with its content, so that a
  # configure run alone does not link the program again.
  file(WRITE ${out}.new "${text}\n")
  configure_file(${out}.new ${out} COPYONLY)
endfunction()

function(daxo_licence_index target)
  file(MAKE_DIRECTORY ${DAXO_LICENCE_DIR})
  # A deferred call reads its arguments when it runs: write them in now.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL daxo_licence_write_compiled_in \"${target}\" \"${DAXO_LICENCE_COMPILED_IN}\")")
  set(generator ${PROJECT_SOURCE_DIR}/tools/licence-index/licence_index.py)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${generator}
            --binary $<TARGET_FILE:${target}>
            --runtime-table ${PROJECT_SOURCE_DIR}/daxo/src/quorrel_base/runtime_libraries.def
            --own-dir ${CMAKE_BINARY_DIR} --own-dir ${PROJECT_SOURCE_DIR}
            --compiled-in-list ${DAXO_LICENCE_COMPILED_IN}
            --fonts ${PROJECT_SOURCE_DIR}/daxo/src/quorrelGlyph/fonts/pins.txt
            --icons ${PROJECT_SOURCE_DIR}/daxo/src/quorrel_widgets/icons/artwork/icons.tsv
            --art ${PROJECT_SOURCE_DIR}/shared/src/pages/habit_dialogs/promo_art/licence.tsv
            --overrides ${PROJECT_SOURCE_DIR}/tools/licence-index/overrides.tsv
            --cache ${DAXO_LICENCE_DIR}/dpkg-cache.json
            --index ${DAXO_LICENCE_DIR}/index.json --notices ${DAXO_LICENCE_DIR}/notices.txt
    COMMAND ${DAXO_OBJCOPY} ${DAXO_LICENCE_SECTIONS} $<TARGET_FILE:${target}>
    COMMENT "Licence index of ${target}"
    VERBATIM)
  # A change of the generator or its inputs links the program again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${generator} ${PROJECT_SOURCE_DIR}/tools/licence-index/overrides.tsv
    ${PROJECT_SOURCE_DIR}/daxo/src/quorrel_base/runtime_libraries.def
    ${PROJECT_SOURCE_DIR}/daxo/src/quorrelGlyph/fonts/pins.txt
    ${PROJECT_SOURCE_DIR}/daxo/src/quorrel_widgets/icons/artwork/icons.tsv
    ${PROJECT_SOURCE_DIR}/shared/src/pages/habit_dialogs/promo_art/licence.tsv
    ${PROJECT_SOURCE_DIR}/shared/src/pages/habit_dialogs/promo_art/NOTICE ${DAXO_LICENCE_COMPILED_IN})
  # The plain build's program only: the thread-sanitizer build does not
  # link it, and the index is the same in every build.
  if(DAXO_BUILD_TESTS AND NOT DAXO_TSAN AND NOT DAXO_SANITIZE)
    add_test(NAME licence_index_generator
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/licence-index/licence_index_test.py
                     $<TARGET_FILE:${target}> ${DAXO_LICENCE_DIR})
  endif()
endfunction()

# Gives another program (a test program of the licence dialog) the index and
# notices tovra-cal's last link made.
function(daxo_licence_embed target)
  _daxo_licence_paths()
  add_dependencies(${target} tovra-cal)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DAXO_OBJCOPY} ${DAXO_LICENCE_SECTIONS} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

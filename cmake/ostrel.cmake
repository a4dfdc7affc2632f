# Shared build rules. A folder's sources are every *.cpp in it (and in the extra folders given), except
# *_test.cpp (unit tests, one test program per folder), *_bench.cpp (benchmark programs) and *_fuzz.cpp
# (libFuzzer targets), so adding a file needs no edit here.

set(OSTREL_TEST_DIR ${CMAKE_BINARY_DIR}/tests)

# ostrel_glob(out pattern dir...): the files of the folders that match the pattern (e.g. "*_test.cpp").
function(ostrel_glob out pattern)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/${pattern})
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(ostrel_collect out)
  ostrel_glob(all "*.cpp" ${ARGN})
  list(FILTER all EXCLUDE REGEX "_(test|bench|fuzz)\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# ostrel_unity(target): the target's sources compile a batch at a time, one translation unit per batch
# (OSTREL_UNITY_BUILD), so the common headers are parsed, and their inline code compiled, once a batch
# instead of once a file. A file that cannot share a batch (a file-scope name that a file batched before
# it repeats, a call into a layer that not every program linking the target links) is named in
# unity_solo.cmake and compiles alone. Batches follow the sources' order, so a file added to a folder
# shifts only the batches after it.
set(OSTREL_UNITY_BATCH_SIZE 8)
include(${CMAKE_CURRENT_LIST_DIR}/unity_solo.cmake)
function(ostrel_unity target)
  if(NOT OSTREL_UNITY_BUILD)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE full)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${full})
    if(name IN_LIST OSTREL_UNITY_SOLO)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# ostrel_static_library(name DIRS dir... [LIBS lib...]): a static, position-independent library.
function(ostrel_static_library name)
  cmake_parse_arguments(A "" "" "DIRS;LIBS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  ostrel_collect(srcs ${A_DIRS})
  if(NOT srcs)
    # Nothing built here yet: an interface target keeps the dependency graph in place.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  ostrel_unity(${name})
endfunction()

# What every test program is compiled with, the shared precompiled header's program too (a header is
# used only where it was made with the same options). In an optimised build the tests' own code is built
# for debugging (-Og): the product's objects they link are built as shipped, and optimising the tests
# themselves cost more than a third of the build.
function(ostrel_test_compile_options name)
  target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    OSTREL_BIN_DIR="${OSTREL_BIN_DIR}"
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTREL_TEST_BIN_DIR="${OSTREL_TEST_DIR}")
  if(CMAKE_BUILD_TYPE MATCHES "^Rel")
    target_compile_options(${name} PRIVATE -Og)
  endif()
endfunction()

# One precompiled header for all the test programs: each one of its own took 120 MB of the build tree.
function(ostrel_test_pch)
  if(TARGET ostrel_test_pch)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/ostrel_test_pch.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The shared precompiled header of the test programs is made with this program.\n")
  endif()
  add_executable(ostrel_test_pch ${stub})
  ostrel_test_compile_options(ostrel_test_pch)
  target_precompile_headers(ostrel_test_pch PRIVATE ${OSTREL_PCH_TESTS})
  set_target_properties(ostrel_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
endfunction()

# The long tests' costs (tests/durations), for ctest to start them first: with no times of an earlier
# run, as in a fresh clone, every test costs the same, and a three-minute test started last holds its
# whole stage. A name no longer there costs nothing.
set(OSTREL_TEST_COSTS ${CMAKE_BINARY_DIR}/ostrel_test_costs.cmake)
function(ostrel_test_costs)
  get_property(made GLOBAL PROPERTY OSTREL_TEST_COSTS_MADE)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY OSTREL_TEST_COSTS_MADE TRUE)
  set(list ${PROJECT_SOURCE_DIR}/tests/durations)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines REGEX "^[0-9]+ ")
  set(text "")
  foreach(line ${lines})
    string(REGEX MATCH "^([0-9]+) (.+)$" found "${line}")
    string(APPEND text "set_tests_properties([==[${CMAKE_MATCH_2}]==] PROPERTIES COST ${CMAKE_MATCH_1})\n")
  endforeach()
  file(WRITE ${OSTREL_TEST_COSTS} "${text}")
endfunction()

# ostrel_unit_tests(name DIRS dir... LIBS lib... [LABEL l]): one GoogleTest program of the folders'
# *_test.cpp; its tests carry the label (default "unit"; the end-to-end ones "e2e").
function(ostrel_unit_tests name)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LABEL" "DIRS;LIBS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  ostrel_glob(tests "*_test.cpp" ${A_DIRS})
  if(NOT tests)
    return()
  endif()
  # Each with a write directory of its own, read before any test's own (programwritedir.cpp).
  add_executable(${name} ${tests} ${PROJECT_SOURCE_DIR}/tests/support/programwritedir.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTREL_TEST_DIR})
  ostrel_unity(${name})
  ostrel_test_compile_options(${name})
  if(OSTREL_PCH)
    ostrel_test_pch()
    target_precompile_headers(${name} REUSE_FROM ostrel_test_pch)
  endif()
  # An end-to-end test may run a whole machine's tests (the default machine's table: over three minutes).
  set(limit 300)
  if(A_LABEL STREQUAL "e2e")
    set(limit 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${limit} LABELS ${A_LABEL})
  # After the discovered tests, so that their costs find them.
  ostrel_test_costs()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${OSTREL_TEST_COSTS})
endfunction()

# ostrel_benchmarks(DIRS dir... LIBS lib...): one program per *_bench.cpp (Google Benchmark).
function(ostrel_benchmarks)
  if(NOT OSTREL_BENCHMARKS OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "DIRS;LIBS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  ostrel_glob(found "*_bench.cpp" ${A_DIRS})
  foreach(src ${found})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
    target_compile_definitions(${base} PRIVATE OSTREL_BIN_DIR="${OSTREL_BIN_DIR}"
      OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTREL_TEST_BIN_DIR="${OSTREL_TEST_DIR}")
    set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
  endforeach()
endfunction()

# ostrel_fuzzers(DIRS dir... LIBS lib...): one libFuzzer program per *_fuzz.cpp, fuzz build only.
function(ostrel_fuzzers)
  if(NOT OSTREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "DIRS;LIBS" ${ARGN})
  if(NOT A_DIRS)
    set(A_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  ostrel_glob(found "*_fuzz.cpp" ${A_DIRS})
  foreach(src ${found})
    get_filename_component(base ${src} NAME_WE)
    # Each with a write directory of its own.
    add_executable(${base} ${src} ${PROJECT_SOURCE_DIR}/tests/support/fuzzwritedir.cpp)
    target_link_libraries(${base} PRIVATE ${A_LIBS})
    target_link_options(${base} PRIVATE -fsanitize=fuzzer)
    # A target may drive the code through the tests' fixtures (a scripted channel, the default machine).
    target_include_directories(${base} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${base} PRIVATE OSTREL_BIN_DIR="${OSTREL_BIN_DIR}"
      OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OSTREL_TEST_BIN_DIR="${OSTREL_TEST_DIR}")
    set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${base})
  endforeach()
endfunction()

# ostrel_open_directories(dir...): directories made now that every user may enter and list, whatever the
# builder's umask: an installation serves every account of the machine.
function(ostrel_open_directories)
  file(MAKE_DIRECTORY ${ARGN})
  file(CHMOD ${ARGN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
endfunction()

# ostrel_tool_images(target TOOL KIND OUTDIR source...): a target that builds OUTDIR/<name>.bin from each
# readable source with one of the project's image tools.
function(ostrel_tool_images target tool kind outdir)
  ostrel_open_directories(${outdir})
  set(outputs)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    add_custom_command(OUTPUT ${outdir}/${base}.bin
      COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
      COMMAND ${tool} ${src} ${outdir}/${base}.bin
      DEPENDS ${src} ${tool}
      COMMENT "${kind} image ${base}.bin" VERBATIM)
    list(APPEND outputs ${outdir}/${base}.bin)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  # Named on the target, for a build step that must rerun when one of the images changes.
  set_property(TARGET ${target} PROPERTY OSTREL_IMAGES ${outputs})
endfunction()

# ostrel_fru_images(target OUTDIR source.fru...): FRU EEPROM images.
function(ostrel_fru_images target outdir)
  ostrel_tool_images(${target} ostrelfruimage FRU ${outdir} ${ARGN})
endfunction()

# ostrel_nvram_images(target OUTDIR source.nvram...): NVRAM images of tagged records.
function(ostrel_nvram_images target outdir)
  ostrel_tool_images(${target} ostrelnvramimage NVRAM ${outdir} ${ARGN})
endfunction()

# ostrel_spd_images(target OUTDIR source.spd...): DIMM SPD images.
function(ostrel_spd_images target outdir)
  ostrel_tool_images(${target} ostrelspdimage SPD ${outdir} ${ARGN})
endfunction()

# Precompiled headers for the test programs: GoogleTest's headers and the standard ones nearly every test
# includes are parsed once per program instead of once per file (that parse was a third of a test file's
# compile). The product's libraries have them only in some builds (below): g++ 12 loses the system-header
# mark of a precompiled header's inlined code at -O2 and reports its false array-bounds warnings as the
# project's own.
option(OSTREL_PCH "Precompile GoogleTest's and the common standard headers of the test programs" ON)
set(OSTREL_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <set> <sstream> <string> <vector>)

# The product's libraries precompile the common standard headers too where that g++ fault cannot bite:
# in the unoptimised sanitizer build and with clang (the fuzz targets). Targets of only a few files would
# spend more on the header than they save.
set(OSTREL_PCH_STANDARD <algorithm> <cstdint> <cstring> <functional> <map> <memory> <mutex> <set> <sstream>
  <stdexcept> <string> <vector>)
function(ostrel_precompile_products dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    list(LENGTH sources count)
    if(count GREATER_EQUAL 4)
      target_precompile_headers(${target} PRIVATE ${OSTREL_PCH_STANDARD})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    ostrel_precompile_products(${subdir})
  endforeach()
endfunction()

# Shared build helpers.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_SANITIZE_THREAD)
  if(VELMORA_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: build them apart")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds every direct subfolder of DIR that holds a CMakeLists.txt, in name order.
function(velmora_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(sub ${child} DIRECTORY)
    add_subdirectory(${dir}/${sub})
  endforeach()
endfunction()

include(GenerateExportHeader)

# Paths compiled into the tests name the build machine's files. Windows
# programs run under Wine there, which shows the host's root as drive Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(VELMORA_HOST_ROOT "Z:")
else()
  set(VELMORA_HOST_ROOT "")
endif()

# Maps library targets to their static archives (velmora_<name>_static) where
# one exists; other targets (imported ones, the loader) pass unchanged.
function(velmora_static_targets out)
  set(mapped)
  foreach(dep ${ARGN})
    if(dep MATCHES "^velmora_")
      list(APPEND mapped "$<IF:$<TARGET_EXISTS:${dep}_static>,${dep}_static,${dep}>")
    else()
      list(APPEND mapped ${dep})
    endif()
  endforeach()
  set(${out} ${mapped} PARENT_SCOPE)
endfunction()

# velmora_library(NAME <name> SOURCES <files...> [DEPS <targets...>]
#                 [PRIVATE_DEPS <targets...>] [INCLUDES <folders...>]
#                 [PUBLIC_HEADERS <folder>])
# Builds the shared library velmora_<name> (static on Windows). Its public
# headers lie in an include folder of its own, PUBLIC_HEADERS (by default
# include/ beside the sources: include/velmora/<name>/<name>.hpp, included as
# "velmora/<name>/<name>.hpp", or the same under platform/); that folder and
# the generated export header's are all the library offers others, with what
# its DEPS offer. INCLUDES are further public include folders (generated
# headers). Private headers stay beside the sources; the library's own
# sources, its tests, benchmarks and fuzz targets reach them through the
# source tree ("velmora/<name>/internal.hpp"), nothing else does.
# The libraries are the programs' own, not an interface for others: their
# SONAME carries the whole product version (libvelmora_core.so.1.2), so a
# program never runs with libraries of another release, and an installation
# holds no development links (libvelmora_core.so).
#
# Symbols are hidden unless the public header marks them with the library's
# one export macro, VELMORA_<NAME>_EXPORT from "velmora_<name>_export.h":
# another library sees the functions the public header declares and nothing
# else, and two libraries' private helpers cannot clash.
#
# The sources are compiled once (velmora_<name>_objects); the shared library
# and a static archive (velmora_<name>_static, for the tests that reach into
# a library's internals) are both made from those objects.
function(velmora_library)
  cmake_parse_arguments(ARG "" "NAME;PUBLIC_HEADERS" "SOURCES;DEPS;PRIVATE_DEPS;INCLUDES" ${ARGN})
  set(lib velmora_${ARG_NAME})
  string(TOUPPER ${ARG_NAME} upper)
  set(export_dir ${CMAKE_BINARY_DIR}/exports/${ARG_NAME})
  if(NOT ARG_PUBLIC_HEADERS)
    set(ARG_PUBLIC_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  set(includes ${ARG_PUBLIC_HEADERS} ${export_dir} ${ARG_INCLUDES})
  # Defined, VELMORA_<NAME>_STATIC_DEFINE makes the export macro empty: for
  # the compile of a static library and of what links one (on Windows a
  # declaration to import from a DLL would not find the function there).
  # The Windows build links every library into each program, so that a
  # program needs no DLL beside it: there every library defines it.
  set(static_define VELMORA_${upper}_STATIC_DEFINE)
  set(definitions)
  if(WIN32)
    set(definitions ${static_define})
  endif()

  add_library(${lib}_objects OBJECT ${ARG_SOURCES})
  set_target_properties(${lib}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${lib}_objects PUBLIC ${includes} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${lib}_objects PUBLIC ${definitions})
  target_compile_options(${lib}_objects PRIVATE ${VELMORA_WARNINGS})
  # Only the usage requirements (include folders, definitions) of the
  # dependencies reach the compile; the link is the two libraries' own.
  target_link_libraries(${lib}_objects PRIVATE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  # For the check that the private headers compile with what the sources see.
  set_target_properties(${lib}_objects PROPERTIES VELMORA_DEPS "${ARG_DEPS};${ARG_PRIVATE_DEPS}")
  generate_export_header(${lib}_objects BASE_NAME ${lib}
    EXPORT_MACRO_NAME VELMORA_${upper}_EXPORT
    EXPORT_FILE_NAME ${export_dir}/velmora_${ARG_NAME}_export.h
    STATIC_DEFINE ${static_define})

  if(WIN32)
    add_library(${lib} STATIC $<TARGET_OBJECTS:${lib}_objects>)
  else()
    add_library(${lib} SHARED $<TARGET_OBJECTS:${lib}_objects>)
    # Installed, a library finds the others in its own folder.
    set_target_properties(${lib} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION} INSTALL_RPATH "$ORIGIN")
  endif()
  target_include_directories(${lib} PUBLIC ${includes})
  target_compile_definitions(${lib} PUBLIC ${definitions})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  install(TARGETS ${lib} LIBRARY DESTINATION lib NAMELINK_SKIP RUNTIME DESTINATION bin)

  if(WIN32)
    # The library is already an archive: the tests link it as it is.
    add_library(${lib}_static ALIAS ${lib})
  else()
    # Everything the archive needs is static too, so that a test linking it
    # holds one copy of each library.
    add_library(${lib}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${lib}_objects>)
    target_include_directories(${lib}_static PUBLIC ${includes})
    target_compile_definitions(${lib}_static PUBLIC ${static_define})
    velmora_static_targets(deps ${ARG_DEPS})
    velmora_static_targets(private_deps ${ARG_PRIVATE_DEPS})
    target_link_libraries(${lib}_static PUBLIC ${deps} PRIVATE ${private_deps})
  endif()
endfunction()

# A Windows program carries an application manifest (cmake/windows/
# program.manifest): paths beyond 260 characters and UTF-8 as the narrow code
# page, which Windows grants only to a program that declares them.
if(WIN32)
  enable_language(RC)
  set(VELMORA_PROGRAM_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest)
  set(VELMORA_PROGRAM_RC ${CMAKE_BINARY_DIR}/program.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${VELMORA_PROGRAM_RC} @ONLY)
  set_source_files_properties(${VELMORA_PROGRAM_RC} PROPERTIES OBJECT_DEPENDS ${VELMORA_PROGRAM_MANIFEST})
endif()

# velmora_program(NAME <program> SOURCES <files...> [DEPS <targets...>] [NO_INSTALL])
# NO_INSTALL: built for the source tree only (the example writer).
function(velmora_program)
  cmake_parse_arguments(ARG "NO_INSTALL" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(WIN32)
    target_sources(${ARG_NAME} PRIVATE ${VELMORA_PROGRAM_RC})
  endif()
  target_compile_options(${ARG_NAME} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${ARG_NAME} RUNTIME DESTINATION bin)
  endif()
endfunction()

# velmora_test(NAME <name> SOURCES <files...> [DEPS <targets...>])
# A GoogleTest executable registered with CTest. Tests see:
#   VELMORA_CORPUS_DIR  the corpus of real files, tests/corpus (read-only),
#   VELMORA_SOURCE_DIR  the source tree,
#   VELMORA_BIN_DIR     the folder of the built programs,
#   VELMORA_EXE_SUFFIX  what their file names end in (".exe" on Windows).
# Each links the test support library (tests/support) and the static archives
# of the libraries it names, so that it can test their internals.
function(velmora_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(test_${ARG_NAME} PRIVATE ${VELMORA_WARNINGS})
  if(VELMORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation misleads GCC's flow analysis: it reports
    # maybe-uninitialized inside std::regex and std::function, which the tests
    # use and the ordinary build does not warn about.
    target_compile_options(test_${ARG_NAME} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # The libraries' static archives: a test may call what a library keeps to
  # itself (its private headers are reached through the source tree, which
  # the test support library offers).
  velmora_static_targets(deps ${ARG_DEPS})
  target_link_libraries(test_${ARG_NAME} PRIVATE ${deps} velmora_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${ARG_NAME} PRIVATE
    VELMORA_CORPUS_DIR="${VELMORA_HOST_ROOT}${VELMORA_CORPUS_DIR}"
    VELMORA_SOURCE_DIR="${VELMORA_HOST_ROOT}${CMAKE_SOURCE_DIR}"
    VELMORA_BIN_DIR="${VELMORA_HOST_ROOT}${CMAKE_BINARY_DIR}/bin"
    VELMORA_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(test_${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# velmora_bench(NAME <name> SOURCES <files...> [DEPS <targets...>])
function(velmora_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(bench_${ARG_NAME} PRIVATE ${VELMORA_WARNINGS})
  # A benchmark may time a library's internals (its private headers).
  target_include_directories(bench_${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  velmora_static_targets(deps ${ARG_DEPS})
  target_link_libraries(bench_${ARG_NAME} PRIVATE ${deps} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_${ARG_NAME} PRIVATE
    VELMORA_CORPUS_DIR="${VELMORA_CORPUS_DIR}")
endfunction()

# velmora_fuzz(NAME <name> SOURCES <files...> DEPS <targets...> [COVERAGE <targets...>])
# A libFuzzer target fuzz_<name> (clang, -DVELMORA_FUZZ=ON). The libraries
# named in COVERAGE are instrumented so that their code guides the fuzzer.
function(velmora_fuzz)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;COVERAGE" ${ARGN})
  add_executable(fuzz_${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(fuzz_${ARG_NAME} PRIVATE ${VELMORA_WARNINGS} -fsanitize=fuzzer)
  target_link_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_include_directories(fuzz_${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  velmora_static_targets(deps ${ARG_DEPS})
  target_link_libraries(fuzz_${ARG_NAME} PRIVATE ${deps})
  foreach(lib ${ARG_COVERAGE})
    target_compile_options(${lib}_objects PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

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

# The Windows build links every library into each program, so that a program
# needs no DLL beside it and the libraries need no export declarations.
if(WIN32)
  set(VELMORA_LIBRARY_KIND STATIC)
else()
  set(VELMORA_LIBRARY_KIND SHARED)
endif()

# Paths compiled into the tests name the build machine's files. Windows
# programs run under Wine there, which shows the host's root as drive Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(VELMORA_HOST_ROOT "Z:")
else()
  set(VELMORA_HOST_ROOT "")
endif()

# velmora_library(NAME <name> SOURCES <files...> [DEPS <targets...>])
# Builds the shared library velmora_<name> (static on Windows); its public
# header is included as "velmora/<name>/<name>.hpp" (or
# "platform/<name>/<name>.hpp").
# The libraries are the programs' own, not an interface for others: their
# SONAME carries the whole product version (libvelmora_core.so.1.2), so a
# program never runs with libraries of another release, and an installation
# holds no development links (libvelmora_core.so).
function(velmora_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velmora_${ARG_NAME} ${VELMORA_LIBRARY_KIND} ${ARG_SOURCES})
  if(NOT WIN32)
    # Installed, a library finds the others in its own folder.
    set_target_properties(velmora_${ARG_NAME} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION} INSTALL_RPATH "$ORIGIN")
  endif()
  target_include_directories(velmora_${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(velmora_${ARG_NAME} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(velmora_${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  install(TARGETS velmora_${ARG_NAME} LIBRARY DESTINATION lib NAMELINK_SKIP RUNTIME DESTINATION bin)
endfunction()

# velmora_program(NAME <program> SOURCES <files...> [DEPS <targets...>] [NO_INSTALL])
# NO_INSTALL: built for the source tree only (the example writer).
function(velmora_program)
  cmake_parse_arguments(ARG "NO_INSTALL" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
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
# Each links the test support library (tests/support).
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
  target_link_libraries(test_${ARG_NAME} PRIVATE ${ARG_DEPS} velmora_test_support GTest::gtest GTest::gtest_main GTest::gmock)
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
  target_link_libraries(bench_${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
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
  target_link_libraries(fuzz_${ARG_NAME} PRIVATE ${ARG_DEPS})
  foreach(lib ${ARG_COVERAGE})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# Shared build rules: warnings, sanitizers and the helpers that every folder uses.

add_compile_options(-Wall -Wextra -Wpedantic)
if(KOBSRV_WERROR)
  add_compile_options(-Werror)
endif()

# The tree uses the contract's names (namespace kobsrv) as global names.
add_compile_definitions(KOBSRV_GLOBAL_NAMES)

# A GNU "unique" symbol (a static of an inline function of the standard
# headers, from std::to_string say) keeps a shared object loaded for ever;
# the static libraries go into the module and the plug-ins too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-gnu-unique)
endif()

# Log lines name source files relative to the project, never the build machine's paths.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(KOBSRV_BUILD_FUZZ)
  # Coverage for the fuzzer in every library; the targets add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KOBSRV_SANITIZE)
  add_compile_options(-fsanitize=${KOBSRV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KOBSRV_SANITIZE})
endif()

# kob_library(NAME folder-lib [DEPS ...]): one static library from every source
# file of the calling folder (sub-folders excluded), with the project root as
# the include root, so headers are included as "platform/CodePage.h".
function(kob_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kob_dll(TARGET FILE-NAME SOURCES... [DEPS ...]): a loadable library that keeps
# its Windows file name (e.g. KOBSrv.dll) so that look-ups by file name work.
function(kob_dll name file_name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name} SUFFIX ".dll"
    # A bare library name resolves beside the library itself, as on Windows.
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # Every symbol resolved at link time; sanitizer runtimes that clang leaves to
  # the main program are the exception.
  if(NOT KOBSRV_SANITIZE AND NOT KOBSRV_BUILD_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# kob_test(NAME [SOURCES ...] [DEPS ...] [LABELS ...]): a GoogleTest executable
# from every *.cpp of the calling folder; each test runs in its own process.
# Files named *ConcurrencyTest.cpp go into NAME_concurrency, labelled
# "concurrency", so that the ThreadSanitizer run can pick them out.
function(kob_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB concurrency_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*ConcurrencyTest.cpp)
    if(concurrency_sources)
      list(REMOVE_ITEM ARG_SOURCES ${concurrency_sources})
      kob_test(${name}_concurrency SOURCES ${concurrency_sources} DEPS ${ARG_DEPS} LABELS concurrency ${ARG_LABELS})
    endif()
    if(NOT ARG_SOURCES)
      return()
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(properties ENVIRONMENT "KOBSRV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

find_package(Threads REQUIRED)

# Shared compile settings and the small helpers every folder uses.

add_library(tavros_options INTERFACE)
target_include_directories(tavros_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(tavros_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                -Wnon-virtual-dtor -Wno-missing-field-initializers)
# GCC 12's flow-based warnings report std::variant and std::string internals at -O2 and above as
# uninitialised or overlapping; they are false positives that would otherwise fail -Werror builds.
target_compile_options(tavros_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-restrict -Wno-stringop-overread>)
if(TAVROS_WERROR)
  target_compile_options(tavros_options INTERFACE -Werror)
endif()
if(TAVROS_TEST_HOOKS)
  target_compile_definitions(tavros_options INTERFACE TAVROS_TEST_HOOKS=1)
endif()
if(TAVROS_SANITIZE)
  target_compile_options(tavros_options INTERFACE -fsanitize=address,undefined,float-cast-overflow
                                                  -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tavros_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# tavros_library(<name> [DEPS lib...] [PUBLIC_LINK lib...])
# Builds every .cc of the calling folder into the static library tavros_<name>.
function(tavros_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(tavros_${name} STATIC ${_sources})
  target_link_libraries(tavros_${name} PUBLIC tavros_options ${ARG_DEPS})
endfunction()

# tavros_test(<name> [DEPS lib...])
# One test program per folder of tests/, from every *_test.cc in it.
function(tavros_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_executable(test_${name} ${_sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TAVROS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVROS_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/../shared/paradox-samples")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${name}")
endfunction()

# QX_SANITIZE=address builds with ASan and UBSan, QX_SANITIZE=thread with TSan. The flags apply to
# every target of the build; such builds leave out the GUI (see QX_BUILD_GUI).
if(QX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QX_SANITIZE must be empty, address or thread, not '${QX_SANITIZE}'")
endif()

# A fuzz build (clang) instruments every library for coverage and ASan+UBSan.
if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz targets: qx_fuzz_target(<name> SOURCES ... LIBS ...) builds a libFuzzer program and registers a
# bounded run with CTest (label fuzz). QX_FUZZ_SECONDS sets how long each runs.
set(QX_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs under CTest")
function(qx_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${QX_FUZZ_SECONDS} -rss_limit_mb=2048
           ${F_ARGS} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

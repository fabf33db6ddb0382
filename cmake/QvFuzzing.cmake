# qv_add_fuzzer(NAME SOURCES... LIBS...): one fuzz target, a program built
# around LLVMFuzzerTestOneInput, with its seed corpus in fuzz/corpus/NAME.
#
# In the fuzz build (QV_FUZZ, clang) it links libFuzzer, and CTest fuzzes it
# for QV_FUZZ_TEST_SECONDS from the seed corpus; what it learns goes to
# build/fuzz/corpus/NAME, never into the source tree. In every other build it
# links fuzz/ReplayMain.cpp, and CTest replays the seed corpus through it, so
# Debug, ASan+UBSan and TSan each run every seed input.
set(QV_FUZZ_TEST_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")

function(qv_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(QV_FUZZ)
        add_executable(${name} ${ARG_SOURCES})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set(learned ${CMAKE_BINARY_DIR}/corpus/${name})
        set(artifacts ${CMAKE_BINARY_DIR}/artifacts/${name})
        file(MAKE_DIRECTORY ${learned} ${artifacts})
        add_test(NAME ${name}_fuzz
                 COMMAND ${name} -max_total_time=${QV_FUZZ_TEST_SECONDS} -timeout=30
                         -print_final_stats=1 -artifact_prefix=${artifacts}/ ${learned} ${seeds})
        set_tests_properties(${name}_fuzz PROPERTIES LABELS fuzz TIMEOUT 600)
    else()
        add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
        add_test(NAME ${name}_corpus COMMAND ${name} ${seeds})
        set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

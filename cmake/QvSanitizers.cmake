# Sanitizer builds. Each is a Debug build of the whole tree with its checks
# compiled into every object:
#   QV_ASAN  AddressSanitizer with its leak checker, and UndefinedBehaviorSanitizer;
#            the first finding ends the program (no recovery).
#   QV_TSAN  ThreadSanitizer, with the suppressions of cmake/tsan.supp.
#   QV_FUZZ  clang only: coverage for libFuzzer, ASan and UBSan; the fuzz
#            targets link the libFuzzer engine, everything else stays runnable.
# Every program of a sanitizer build carries its run-time defaults (see
# SanitizerDefaults.cpp), so tests, their helper processes and the tools
# behave the same under ctest and by hand.

option(QV_ASAN "AddressSanitizer (with leak checker) and UndefinedBehaviorSanitizer" OFF)
option(QV_TSAN "ThreadSanitizer" OFF)
option(QV_FUZZ "libFuzzer targets with ASan and UBSan (clang)" OFF)

if((QV_ASAN AND QV_TSAN) OR (QV_FUZZ AND QV_TSAN))
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()
if(QV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (scripts/build.sh fuzz selects clang 14)")
endif()

set(QV_SANITIZER_FLAGS "")
if(QV_ASAN OR QV_FUZZ)
    list(APPEND QV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(QV_TSAN)
    list(APPEND QV_SANITIZER_FLAGS -fsanitize=thread)
endif()

if(QV_SANITIZER_FLAGS)
    add_compile_options(${QV_SANITIZER_FLAGS} -fno-omit-frame-pointer)
    add_link_options(${QV_SANITIZER_FLAGS})
endif()
# The code asks these, not the compilers' own markers: gcc defines
# __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang 14 neither.
if(QV_ASAN OR QV_FUZZ)
    add_compile_definitions(QV_ADDRESS_SANITIZER=1)
endif()
if(QV_TSAN)
    add_compile_definitions(QV_THREAD_SANITIZER=1)
endif()
if(QV_FUZZ)
    # Coverage everywhere; only the fuzz targets link the engine (QvFuzzing.cmake).
    # -O1 as the fuzzing engine's authors advise: several times the inputs per
    # second of -O0, still with exact stack traces.
    add_compile_options(-fsanitize=fuzzer-no-link -O1)
    add_compile_definitions(QV_FUZZ_ENGINE=1)
endif()

set(QV_TSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/cmake/tsan.supp)

# Gives every executable of the tree the sanitizers' run-time defaults. Call
# once, after every room has been added.
function(qv_add_sanitizer_defaults)
    if(NOT QV_SANITIZER_FLAGS)
        return()
    endif()
    add_library(qvsanitizerdefaults OBJECT ${CMAKE_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
    target_compile_definitions(qvsanitizerdefaults
                               PRIVATE QV_TSAN_SUPPRESSIONS="${QV_TSAN_SUPPRESSIONS}")
    # Position independent, so it fits the disk world's non-PIE programs too.
    set_target_properties(qvsanitizerdefaults PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set(directories ${CMAKE_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${children})
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "EXECUTABLE")
                target_link_libraries(${target} PRIVATE qvsanitizerdefaults)
            elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
                   AND type MATCHES "SHARED_LIBRARY|MODULE_LIBRARY")
                # clang links its sanitizer runtime into programs only; a
                # library finds those entry points in the program loading it.
                get_target_property(options ${target} LINK_OPTIONS)
                if(options)
                    list(REMOVE_ITEM options "-Wl,--no-undefined")
                    set_target_properties(${target} PROPERTIES LINK_OPTIONS "${options}")
                endif()
            endif()
        endforeach()
    endwhile()
endfunction()

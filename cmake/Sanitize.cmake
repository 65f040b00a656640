# CHROMULE_SANITIZE builds everything (program, tests, benchmarks) with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. Undefined
# behaviour stops the process like a memory error does, so a report can never
# scroll past in a test that otherwise passes. `make test-sanitize` uses this
# in build-sanitize/ and sets the run-time options (tests/sanitize/).
option(CHROMULE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CHROMULE_SANITIZE)
    set(chromule_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${chromule_sanitize_flags})
    add_link_options(${chromule_sanitize_flags})
endif()

# CHROMULE_TSAN builds everything with ThreadSanitizer instead, for
# `make test-tsan` in build-tsan/ (run-time options: tests/sanitize/). Only
# our code is instrumented: Qt, PipeWire and the rest are the system's, their
# own accesses unseen, so a race shows where both sides are ours, as our
# callbacks on PipeWire's threads against the main thread.
option(CHROMULE_TSAN "Build with ThreadSanitizer" OFF)
if(CHROMULE_TSAN)
    if(CHROMULE_SANITIZE)
        message(FATAL_ERROR "CHROMULE_TSAN and CHROMULE_SANITIZE cannot be combined: one process has one sanitizer run-time")
    endif()
    set(chromule_tsan_flags -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${chromule_tsan_flags})
    add_link_options(${chromule_tsan_flags})
    # What every program of this build links: QProcess's children, started
    # so, would leave the sanitizer blind (tests/sanitize/VforkClone.cpp).
    add_library(chromule_tsan_clone OBJECT ${PROJECT_SOURCE_DIR}/tests/sanitize/VforkClone.cpp)
    set_target_properties(chromule_tsan_clone PROPERTIES AUTOMOC OFF)
endif()

# Called once every target is made: links chromule_tsan_clone into each
# program under `dir`.
function(chromule_tsan_programs dir)
    if(NOT CHROMULE_TSAN)
        return()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE chromule_tsan_clone)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        chromule_tsan_programs(${subdirectory})
    endforeach()
endfunction()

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

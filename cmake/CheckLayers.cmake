# The pure layers must not reach up or sideways: notation and sampling know
# only the platform interface, never Qt, XCB or a backend. Their targets do
# not link Qt or XCB; this check also catches an include that would compile
# by accident (a backend header that itself includes nothing foreign).
function(chromule_check_layers)
    set(forbidden "#include[ \t]*[<\"](Q[A-Za-z]+|xcb/[^>\"]+|platform/[^/>\"]+/[^>\"]+|ui/[^>\"]+)[>\"]")
    foreach(layer notation sampling)
        file(GLOB_RECURSE sources "${PROJECT_SOURCE_DIR}/src/${layer}/*.h" "${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp")
        foreach(source IN LISTS sources)
            file(STRINGS "${source}" hits REGEX "${forbidden}")
            if(hits)
                message(FATAL_ERROR "${source} breaks the layering (${layer} may use only the standard "
                                    "library, the platform interface and the layers below it): ${hits}")
            endif()
        endforeach()
    endforeach()
    # The platform interface itself stays free of Qt and XCB; only backends use them.
    file(GLOB interface "${PROJECT_SOURCE_DIR}/src/platform/*.h" "${PROJECT_SOURCE_DIR}/src/platform/*.cpp")
    foreach(source IN LISTS interface)
        file(STRINGS "${source}" hits REGEX "#include[ \t]*[<\"](Q[A-Za-z]+|xcb/[^>\"]+)[>\"]")
        if(hits)
            message(FATAL_ERROR "${source}: the platform interface must not include Qt or XCB: ${hits}")
        endif()
    endforeach()
endfunction()

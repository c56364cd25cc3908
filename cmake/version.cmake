# The project's version, as project(... VERSION ...) gives it, for everything
# that shows one:
#   - dravik_version.h (DRAVIK_VERSION "X.Y.Z" and its three numbers), in the
#     build tree, through the interface library dravik_version;
#   - dravik_version_resource(TARGET DESCRIPTION FILENAME): on Windows a
#     VERSIONINFO resource for the target (file and product version, product
#     name, description, the licence's copyright line), from res/version.rc.in;
#   - the package's name (cmake/package.cmake).
# The copyright line is read from LICENSE, so the binaries say what it says.

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE DRAVIK_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT DRAVIK_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line starting with 'Copyright '")
endif()
set(DRAVIK_PRODUCT_NAME "Dravik")

set(DRAVIK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/res/dravik_version.h.in
               ${DRAVIK_GENERATED_DIR}/dravik_version.h @ONLY)
add_library(dravik_version INTERFACE)
target_include_directories(dravik_version INTERFACE ${DRAVIK_GENERATED_DIR})

if(WIN32)
    # mingw's windres, named by the toolchain file.
    enable_language(RC)
endif()

# Gives TARGET a version resource on Windows builds; does nothing elsewhere.
# DESCRIPTION shows as the file's description, FILENAME as its original name.
function(dravik_version_resource target description filename)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(DRAVIK_RC_FILETYPE VFT_APP)
    else()
        set(DRAVIK_RC_FILETYPE VFT_DLL)
    endif()
    set(DRAVIK_RC_DESCRIPTION "${description}")
    set(DRAVIK_RC_FILENAME "${filename}")
    get_filename_component(DRAVIK_RC_INTERNAL_NAME "${filename}" NAME_WE)
    foreach(text DRAVIK_RC_DESCRIPTION DRAVIK_RC_FILENAME DRAVIK_COPYRIGHT)
        if("${${text}}" MATCHES "[\"\\\\]")
            message(FATAL_ERROR "${text} '${${text}}': no quotes or backslashes in resource texts")
        endif()
    endforeach()
    set(rc ${DRAVIK_GENERATED_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/res/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

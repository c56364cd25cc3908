# The Windows package: dravik-VERSION-win32.zip in the build folder, holding
# what a user of the host needs: the plug-in, the runner, the user's guide
# (with the pictures it shows),
# the licence and the third-party notices (the text files with Windows line
# endings).  scripts/build.sh copies it into dist/.
#
# scripts/make_zip.py writes it reproducibly: entries in the order below, each
# with the time of the last commit, no owner or permission fields, so two
# builds of one commit give the same bytes.  The target runs on every build
# (the commit may change without any input file changing); an unchanged zip
# is rewritten with the same bytes.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(DRAVIK_PACKAGE_NAME dravik-${PROJECT_VERSION}-win32)
set(DRAVIK_PACKAGE ${PROJECT_BINARY_DIR}/${DRAVIK_PACKAGE_NAME}.zip)
# NAME=PATH, or text:NAME=PATH for a text file; the order is the zip's.
set(DRAVIK_PACKAGE_ENTRIES
    video_filter.dll=$<TARGET_FILE:video_filter>
    dravik.exe=$<TARGET_FILE:dravik>
    text:guide.md=${PROJECT_SOURCE_DIR}/docs/guide.md
    images/demo-sheet.png=${PROJECT_SOURCE_DIR}/docs/images/demo-sheet.png
    images/preview-sheet.png=${PROJECT_SOURCE_DIR}/docs/images/preview-sheet.png
    text:LICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    text:THIRD-PARTY.md=${PROJECT_SOURCE_DIR}/THIRD-PARTY.md
)
set(DRAVIK_MAKE_ZIP ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make_zip.py
    --source-dir ${PROJECT_SOURCE_DIR})

add_custom_target(package_zip ALL
    COMMAND ${DRAVIK_MAKE_ZIP} --out ${DRAVIK_PACKAGE} ${DRAVIK_PACKAGE_ENTRIES}
    COMMENT "Packing ${DRAVIK_PACKAGE_NAME}.zip"
    VERBATIM)
add_dependencies(package_zip video_filter dravik)

# The shipped binaries are linked as they are shipped, so every test of the
# build's binaries tests the package's: stripped (the runtime libraries'
# debug sections would be two thirds of the runner), and with zero where the
# linker would stamp the time of the link, so that they too are the same from
# build to build.
foreach(target video_filter dravik)
    target_link_options(${target} PRIVATE -s -Wl,--no-insert-timestamp)
endforeach()

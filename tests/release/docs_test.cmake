# The documents that name the version name the project's: the README (its
# version line and the package's name, with no other version beside them) and
# the newest released entry of CHANGELOG.md.  Run with -DSOURCE=<source dir>
# -DVERSION=<project version>.
file(READ "${SOURCE}/README.md" readme)
file(READ "${SOURCE}/CHANGELOG.md" changelog)
string(REPLACE "." "\\." v "${VERSION}")

if(NOT readme MATCHES "This is version ${v} ")
    message(SEND_ERROR "README.md does not say 'This is version ${VERSION}'")
endif()
if(NOT readme MATCHES "dravik-${v}-win32\\.zip")
    message(SEND_ERROR "README.md does not name the package dravik-${VERSION}-win32.zip")
endif()
string(REGEX MATCHALL "dravik-[0-9][0-9.]*-win32\\.zip" packages "${readme}")
foreach(p IN LISTS packages)
    if(NOT p STREQUAL "dravik-${VERSION}-win32.zip")
        message(SEND_ERROR "README.md names ${p}, not the package of version ${VERSION}")
    endif()
endforeach()
# An "Unreleased" section on top collects what the next version will bring.
string(REGEX REPLACE "\n## \\[Unreleased\\]" "\n" released "${changelog}")
string(REGEX MATCH "\n## \\[[^]]*\\]" newest "${released}")
if(NOT newest STREQUAL "\n## [${VERSION}]")
    string(STRIP "${newest}" newest)
    message(SEND_ERROR "CHANGELOG.md's newest entry is '${newest}', not '## [${VERSION}]'")
endif()

# Copies one of libsodium's ES modules into the served web folder. A browser resolves only
# relative imports without an import map (which the page's policy would refuse inline), so the
# wrappers' one bare import of "libsodium" is pointed at the copy beside it. A release that imports
# it differently fails the build here instead of failing in the browser.
#   cmake -DSOURCE=... -DDEST=... [-DREWRITE=ON] -P CopyModule.cmake
file(READ "${SOURCE}" text)
if(REWRITE)
  string(REGEX MATCHALL "from *\"libsodium\"" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${SOURCE}: expected one import of \"libsodium\", found ${count}")
  endif()
  string(REGEX REPLACE "from *\"libsodium\"" "from\"./libsodium.mjs\"" text "${text}")
endif()
file(WRITE "${DEST}.part" "${text}")
file(RENAME "${DEST}.part" "${DEST}")

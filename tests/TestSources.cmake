# The test suite's sources under a tests folder: every .cpp except the peers and helpers folders,
# which hold programs of their own, and the keyring tests, which run apart. Matched on paths
# relative to that folder, so a checkout that itself lies under a folder of one of those names keeps
# its tests.
function(quorl_test_sources out folder)
  # A new test file reconfigures the build; script mode (the check of this function) has no build.
  set(watch CONFIGURE_DEPENDS)
  if(CMAKE_SCRIPT_MODE_FILE)
    set(watch "")
  endif()
  file(GLOB_RECURSE sources ${watch} RELATIVE ${folder} ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^(peers|keyring|helpers)/")
  list(TRANSFORM sources PREPEND ${folder}/)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

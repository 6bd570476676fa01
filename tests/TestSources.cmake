# The test suites' sources under a tests folder, matched on paths relative to that folder, so a
# checkout that itself lies under a folder of one of those names keeps its tests.
# - quorl_test_sources: the headless suite: every .cpp except the peers and helpers folders, which
#   hold programs of their own, the keyring tests and the whole-window scenes, which run apart,
#   and the widget tests.
# - quorl_widget_test_sources: the widget suite, which runs with a Qt application: every .cpp under
#   a Widgets folder and under App.
function(quorl_glob_tests out folder)
  # A new test file reconfigures the build; script mode (the check of these functions) has no build.
  set(watch CONFIGURE_DEPENDS)
  if(CMAKE_SCRIPT_MODE_FILE)
    set(watch "")
  endif()
  file(GLOB_RECURSE sources ${watch} RELATIVE ${folder} ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^(peers|keyring|helpers|scenes)/")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

set(QUORL_WIDGET_TESTS_REGEX "(^|/)Widgets/|^App/")

function(quorl_test_sources out folder)
  quorl_glob_tests(sources ${folder})
  list(FILTER sources EXCLUDE REGEX "${QUORL_WIDGET_TESTS_REGEX}")
  list(TRANSFORM sources PREPEND ${folder}/)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(quorl_widget_test_sources out folder)
  quorl_glob_tests(sources ${folder})
  list(FILTER sources INCLUDE REGEX "${QUORL_WIDGET_TESTS_REGEX}")
  list(TRANSFORM sources PREPEND ${folder}/)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Lays out a tests folder inside folders named like the ones the suite leaves out, and checks that
# only those folders inside it are left out. Run as: cmake -DROOT=<scratch folder> -P <this file>.
include(${CMAKE_CURRENT_LIST_DIR}/../TestSources.cmake)
set(tests ${ROOT}/peers/helpers/keyring/quorl/tests)
file(REMOVE_RECURSE ${ROOT})
foreach(file Store/StoreTests.cpp Top.cpp peers/request-bodies.cpp helpers/runner.cpp
             keyring/KeyringTests.cpp scenes/SceneTests.cpp Tools/peers/InTools.cpp
             Shell/Widgets/TabsTests.cpp
             App/LaunchTests.cpp Apps/AppsTests.cpp)
  file(WRITE ${tests}/${file} "")
endforeach()
quorl_test_sources(found ${tests})
quorl_widget_test_sources(widgets ${tests})
list(SORT found)
list(SORT widgets)
set(expected ${tests}/Apps/AppsTests.cpp ${tests}/Store/StoreTests.cpp
             ${tests}/Tools/peers/InTools.cpp ${tests}/Top.cpp)
set(expected_widgets ${tests}/App/LaunchTests.cpp ${tests}/Shell/Widgets/TabsTests.cpp)
file(REMOVE_RECURSE ${ROOT})
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "test sources: expected\n  ${expected}\nfound\n  ${found}")
endif()
if(NOT widgets STREQUAL expected_widgets)
  message(FATAL_ERROR "widget test sources: expected\n  ${expected_widgets}\nfound\n  ${widgets}")
endif()

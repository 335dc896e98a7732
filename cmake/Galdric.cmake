# Helpers shared by every folder's CMakeLists.

# galdric_test(NAME name SOURCES ... [LIBS ...] [GUI])
# One GoogleTest binary; GUI tests carry the label "gui", take the display one at a time and run inside an
# initialised wxWidgets application (tests/support/WxTestMain.cpp).
function(galdric_test)
    cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    if(T_GUI)
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} galdric_test_support galdric_wx_test_main GTest::gmock)
    else()
        target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} galdric_test_support GTest::gmock GTest::gtest_main)
    endif()
    # NO_PRETTY_VALUES: a parameterised case is named by its suite's name generator alone. Otherwise the
    # printed parameter is glued to the name, and a parameter holding a pointer changes it from build to
    # build.
    if(T_GUI)
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
            PROPERTIES LABELS gui RESOURCE_LOCK display TIMEOUT 300)
    else()
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
    endif()
endfunction()

# Helpers shared by the tests and the benchmarks: the test host over the
# program's runtime (tests/support).  Defined here, not under tests/, so the
# benchmarks build with the tests switched off (scripts/bench.sh).
find_package(GTest REQUIRED)
file(GLOB support_srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/support/*.cpp")
add_library(test_support STATIC ${support_srcs})
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_support PUBLIC tessel_loader hostrt GTest::gtest)

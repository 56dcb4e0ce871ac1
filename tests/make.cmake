# The Makefile, the front door: what its targets ask of the machine.
add_test(NAME MakeDemo.BuildsWithAFewJobs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make/make_demo_test.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR})

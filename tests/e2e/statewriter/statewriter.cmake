# e2e_state_writer(name COMPONENT target SOURCES file...): the state-writer program `name` (statewriter.h)
# in the tests' folder, made of the component library's own objects and the writer's sources, which
# define addToState. The end-to-end tests run it as OSTREL_TEST_BIN_DIR/name.
function(e2e_state_writer name)
  cmake_parse_arguments(A "" "COMPONENT" "SOURCES" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/e2e/statewriter)
  add_executable(${name} ${dir}/statewriter.cpp ${A_SOURCES} $<TARGET_OBJECTS:${A_COMPONENT}>)
  target_link_libraries(${name} PRIVATE $<TARGET_PROPERTY:${A_COMPONENT},LINK_LIBRARIES>)
  target_include_directories(${name} PRIVATE ${dir} $<TARGET_PROPERTY:${A_COMPONENT},INCLUDE_DIRECTORIES>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTREL_TEST_DIR})
  add_dependencies(e2e_tests ${name})
endfunction()

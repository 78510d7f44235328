# Platform files: a source or test whose name ends in one of these suffixes (before ".cpp" or
# "_test.cpp") belongs to one platform only, and the other platform's build leaves it out.
if(WIN32)
  set(VELARIX_FOREIGN_SUFFIXES posix openssl)
else()
  set(VELARIX_FOREIGN_SUFFIXES win32 schannel bcrypt)
endif()

# velarix_drop_foreign_files(<list variable>): removes the other platform's files from the list.
function(velarix_drop_foreign_files list_name)
  set(files ${${list_name}})
  foreach(suffix IN LISTS VELARIX_FOREIGN_SUFFIXES)
    list(FILTER files EXCLUDE REGEX "_${suffix}(_test)?\\.cpp$")
  endforeach()
  set(${list_name} ${files} PARENT_SCOPE)
endfunction()

# velarix_module(<name> [DEPENDS <module>...] [LIBS <target>...])
#
# Builds the layer in the current folder as the static library vx_<name> from every *.cpp that
# is not a test, and, when tests are on, the test program <name>_tests from every *_test.cpp,
# registered with CTest test by test. Files of the other platform are left out.
function(velarix_module name)
  cmake_parse_arguments(M "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  velarix_drop_foreign_files(sources)
  velarix_drop_foreign_files(tests)
  set(deps)
  foreach(dep IN LISTS M_DEPENDS)
    list(APPEND deps vx_${dep})
  endforeach()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VELARIX_LAYERS ${name})
  set_property(GLOBAL PROPERTY VELARIX_LAYER_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY VELARIX_LAYER_DEPENDS_${name} ${M_DEPENDS})
  add_library(vx_${name} STATIC ${sources})
  target_include_directories(vx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vx_${name} PUBLIC ${deps} ${M_LIBS})
  if(VELARIX_BUILD_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE vx_${name} velarix_testing GTest::gtest GTest::gmock
                                                GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# The folders layer can include from: its own, and those of every layer it depends on, directly or
# through another.
function(velarix_layer_folders layer out)
  get_property(folder GLOBAL PROPERTY VELARIX_LAYER_FOLDER_${layer})
  set(folders ${folder})
  get_property(deps GLOBAL PROPERTY VELARIX_LAYER_DEPENDS_${layer})
  foreach(dep IN LISTS deps)
    velarix_layer_folders(${dep} dep_folders)
    list(APPEND folders ${dep_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# velarix_check_layers([SHELL <folder> ON <layer>]...)
#
# The test "layers": every product file of a layer includes only from the folders that layer
# stands on (see velarix_layer_folders), and no product file includes test support. Each shell
# folder (app/qt, app/win32) stands on the layer given and may include its own folder too. The
# libraries alone do not enforce this: each sees all of src/. See cmake/CheckLayers.cmake.
function(velarix_check_layers)
  cmake_parse_arguments(C "" "" "SHELLS" ${ARGN})
  set(table "")
  get_property(layers GLOBAL PROPERTY VELARIX_LAYERS)
  foreach(layer IN LISTS layers)
    velarix_layer_folders(${layer} folders)
    string(APPEND table "${folders}\n")
  endforeach()
  # SHELLS: pairs of a shell folder and the layer it stands on.
  set(shells ${C_SHELLS})
  while(shells)
    list(POP_FRONT shells shell layer)
    velarix_layer_folders(${layer} folders)
    string(APPEND table "${shell};${folders}\n")
  endwhile()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${table}")
  add_test(NAME layers
           COMMAND ${CMAKE_COMMAND} -DTABLE=${PROJECT_BINARY_DIR}/layers.txt
                   -DSOURCES=${PROJECT_SOURCE_DIR}/src -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
endfunction()

# The test "layers" (cmake -DTABLE=<build>/layers.txt -DSOURCES=<src> -P CheckLayers.cmake):
# each line of TABLE names a folder of src/ and then the folders its product files may include
# from (its own first). Every product file (not a *_test.cpp) directly in that folder is read,
# and each quoted include of the form "folder/Name.h" must name one of those folders; test
# support (testing/, GoogleTest) is never one. Prints every include that breaks the rule and fails.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${TABLE} lines)
set(broken "")
foreach(line IN LISTS lines)
  set(allowed ${line})
  list(GET allowed 0 folder)
  file(GLOB sources LIST_DIRECTORIES false ${SOURCES}/${folder}/*.h ${SOURCES}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    if(source MATCHES "_test\\.cpp$")
      continue()
    endif()
    file(STRINGS ${source} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]+(\"[^\"]+/[^\"/]+\"|<(gtest|gmock)/)")
    foreach(include IN LISTS includes)
      if(include MATCHES "<(gtest|gmock)/")
        set(target testing)  # GoogleTest is test support too
      else()
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)/[^\"/]+\".*$" "\\1" target "${include}")
      endif()
      list(FIND allowed "${target}" found)
      if(found EQUAL -1 OR (target MATCHES "^testing(/|$)" AND NOT folder MATCHES "^testing(/|$)"))
        file(RELATIVE_PATH shown ${SOURCES} ${source})
        string(APPEND broken "  src/${shown}: ${include}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "Includes that run up the layers or into test support:\n${broken}")
endif()
list(LENGTH lines rooms)
message(STATUS "Every include keeps to the layers (${rooms} folders read)")

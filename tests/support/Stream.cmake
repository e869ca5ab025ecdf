# comm32_stream: the byte streams of the tests and the bench (Stream.h), one
# generator for both, without GoogleTest.
if(NOT TARGET comm32_stream)
  add_library(comm32_stream STATIC ${CMAKE_CURRENT_LIST_DIR}/Stream.cpp)
  target_include_directories(comm32_stream PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

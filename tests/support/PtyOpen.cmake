# comm32_ptyopen: opening a pseudo-terminal and the far side's helper on it
# (testsupport::Pty), without GoogleTest, for the tests, the tools and the
# bench alike.
if(NOT TARGET comm32_ptyopen)
  add_library(comm32_ptyopen STATIC ${CMAKE_CURRENT_LIST_DIR}/PtyOpen.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/Pty.cpp)
  target_include_directories(comm32_ptyopen PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

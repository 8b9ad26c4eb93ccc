# Fills the build record at configure time: who built it where, from which
# revision, with which tools. Honours SOURCE_DATE_EPOCH for the build time.

find_package(Git QUIET)
set(ORVIK_CHANGELIST 0)
set(ORVIK_CLIENT_DESCRIPTION "")
set(ORVIK_CLIENT_STATE -1)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE count
    RESULT_VARIABLE count_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(count_result EQUAL 0 AND count MATCHES "^[0-9]+$")
    set(ORVIK_CHANGELIST ${count})
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE hash
    RESULT_VARIABLE hash_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(hash_result EQUAL 0)
    set(ORVIK_CLIENT_DESCRIPTION "git ${hash}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE status
    RESULT_VARIABLE status_result ERROR_QUIET)
  if(status_result EQUAL 0)
    if(status STREQUAL "")
      set(ORVIK_CLIENT_STATE 1)
    else()
      set(ORVIK_CLIENT_STATE 0)
    endif()
  endif()
endif()

set(ORVIK_BUILD_USER "$ENV{USER}")
if(ORVIK_BUILD_USER STREQUAL "")
  set(ORVIK_BUILD_USER "unknown")
endif()
cmake_host_system_information(RESULT ORVIK_BUILD_HOST QUERY HOSTNAME)
set(ORVIK_CLIENT_ROOT "${PROJECT_SOURCE_DIR}")
set(ORVIK_BUILD_USER_HOST_CLIENT
  "${ORVIK_BUILD_USER}@${ORVIK_BUILD_HOST}:${PROJECT_SOURCE_DIR}")
set(ORVIK_BUILD_TOOL
  "cmake ${CMAKE_VERSION}, ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
string(TIMESTAMP ORVIK_BUILD_TIMESTAMP "%s" UTC)
string(TIMESTAMP ORVIK_BUILD_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP build_time "%a %b %d %H:%M:%S %Y" UTC)
set(ORVIK_BUILD_TIME_TEXT "${build_time} (${ORVIK_BUILD_TIMESTAMP})")
string(UUID ORVIK_BUILD_ID NAMESPACE 6ba7b810-9dad-11d1-80b4-00c04fd430c8
  NAME "${ORVIK_BUILD_USER_HOST_CLIENT}${ORVIK_BUILD_TIMESTAMP}" TYPE SHA1)
set(ORVIK_OUTPUT_PATH "${CMAKE_BINARY_DIR}/python/orvik")
set(ORVIK_TARGET_CPU "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/build_data.cc.in
  ${CMAKE_CURRENT_BINARY_DIR}/build_data.cc @ONLY)

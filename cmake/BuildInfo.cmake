# The version numbers come from project() when CMake configures. The build time
# stamp is written anew at every build (or taken from SOURCE_DATE_EPOCH, for
# reproducible builds) into a source file of its own, so only that file is
# compiled again.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/BuildInfo.h @ONLY)

set(KOLVI_BUILD_STAMP_SOURCE ${CMAKE_BINARY_DIR}/generated/BuildStamp.cpp)
add_custom_target(build_stamp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${KOLVI_BUILD_STAMP_SOURCE} -P ${CMAKE_CURRENT_LIST_DIR}/WriteBuildStamp.cmake
  BYPRODUCTS ${KOLVI_BUILD_STAMP_SOURCE}
  COMMENT "Stamping the build time")

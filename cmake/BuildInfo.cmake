# The build time stamp is taken when CMake configures, or from SOURCE_DATE_EPOCH
# so that reproducible builds give the same title.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KOLVI_BUILD_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP KOLVI_BUILD_EPOCH "%s" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/BuildInfo.h @ONLY)

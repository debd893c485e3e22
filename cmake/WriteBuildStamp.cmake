# Script mode: writes the build time stamp to OUTPUT, touching it only when the
# stamp changed.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP epoch "%s" UTC)
endif()
set(content "// Generated at build time.\n#include \"BuildInfo.h\"\n\nstd::int64_t BuildInfo::buildEpochSeconds()\n{\n    return ${epoch};\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()

# Turns src/roster/marketplace_hosts.json into the back end's table of
# allowed marketplace hosts. Run as: cmake -DIN=<hosts.json> -DOUT=<file.cpp>
#   -P embed_hosts.cmake
# The page bundles the same file, so both sides read one list. A host must be
# a plain lower-case host name: the guard compares byte for byte, and a host
# that could never match (upper case, a port, a path) would only hide a typo.
file(READ "${IN}" text)
string(JSON count LENGTH "${text}")
if(count EQUAL 0)
  message(FATAL_ERROR "${IN}: the list of marketplace hosts is empty")
endif()
math(EXPR last "${count} - 1")
set(entries "")
foreach(i RANGE ${last})
  string(JSON host GET "${text}" ${i} host)
  if(NOT host MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
    message(FATAL_ERROR "${IN}: entry ${i}: \"${host}\" is not a lower-case host name")
  endif()
  string(APPEND entries "    \"${host}\",\n")
endforeach()
set(body "// Generated from src/roster/marketplace_hosts.json by embed_hosts.cmake. Do not edit.\n")
string(APPEND body "#include \"roster/marketplace_hosts.h\"\n\n#include <array>\n\nnamespace qv::roster {\nnamespace {\n\n")
string(APPEND body "constexpr std::array<std::string_view, ${count}> kHosts = {\n${entries}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const std::string_view> marketplace_hosts() { return kHosts; }\n\n}  // namespace qv::roster\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

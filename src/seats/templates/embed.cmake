# Turns the seat templates into one C++ source of string_view constants, byte
# for byte. Run as: cmake -DOUT=<file.cpp> -DDIR=<templates folder>
#   -DITEMS=<symbol>=<file>,... -P embed.cmake
set(body "// Generated from src/seats/templates by embed.cmake. Do not edit.\n")
string(APPEND body "#include \"seats/templates.h\"\n\nnamespace qv::seats::templates {\n")
string(REPLACE "," ";" items "${ITEMS}")
foreach(item IN LISTS items)
  string(REPLACE "=" ";" parts "${item}")
  list(GET parts 0 symbol)
  list(GET parts 1 file)
  file(READ "${DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Every byte as a hex escape, so any byte (a NUL too) survives.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "const std::string_view ${symbol}{\n    \"${escaped}\",\n    ${size}};\n")
endforeach()
string(APPEND body "\n}  // namespace qv::seats::templates\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

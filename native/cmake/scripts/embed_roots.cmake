# Writes the PEM bundle INPUT as a byte array into the C++ source OUTPUT.
file(READ "${INPUT}" pem HEX)
string(LENGTH "${pem}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${pem}")
# Line breaks keep the generated source readable by editors and diff tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace qn::platform {\n"
  "extern const unsigned char kTrustedRootsPem[];\n"
  "extern const std::size_t kTrustedRootsPemSize;\n"
  "const unsigned char kTrustedRootsPem[] = {\n${bytes}0x00};\n"
  "const std::size_t kTrustedRootsPemSize = ${size};\n"
  "}  // namespace qn::platform\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# Writes a C++ source holding files as byte arrays, each followed by a zero byte that
# its size leaves out (so that text can also be read as a C string).
#   -DOUT=file.cpp -DNAMESPACE=ns -DENTRIES="symbol=path;symbol=path" [-DLAYOUT=span|array]
# LAYOUT span (the default): every symbol becomes `extern const std::span<const std::uint8_t> symbol`.
# LAYOUT array, for a reader that wants a plain array: `extern const unsigned char symbol[]`
# and `extern const std::size_t symbol_SIZE`.
if(NOT DEFINED LAYOUT)
  set(LAYOUT span)
endif()
if(NOT LAYOUT MATCHES "^(span|array)$")
  message(FATAL_ERROR "embed.cmake: LAYOUT is span or array, not '${LAYOUT}'")
endif()

set(paths "")
set(arrays "")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} symbol)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  list(APPEND paths "${path}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks keep the generated source readable by editors and diff tools.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  if(LAYOUT STREQUAL "span")
    string(APPEND arrays
      "static const std::uint8_t ${symbol}_data[${size} + 1] = {\n${bytes}0};\n"
      "extern const std::span<const std::uint8_t> ${symbol}{${symbol}_data, ${size}};\n")
  else()
    string(APPEND arrays
      "extern const unsigned char ${symbol}[];\n"
      "extern const std::size_t ${symbol}_SIZE;\n"
      "const unsigned char ${symbol}[] = {\n${bytes}0x00};\n"
      "const std::size_t ${symbol}_SIZE = ${size};\n")
  endif()
endforeach()

if(LAYOUT STREQUAL "span")
  set(head "// Generated at build time; do not edit.\n#include <cstdint>\n#include <span>\n")
else()
  list(JOIN paths ", " from_files)
  set(head "// Generated from ${from_files}; do not edit.\n#include <cstddef>\n")
endif()
file(WRITE "${OUT}.tmp" "${head}\nnamespace ${NAMESPACE} {\n${arrays}}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.tmp" "${OUT}")

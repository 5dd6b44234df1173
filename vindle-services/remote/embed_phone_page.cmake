# Writes the bytes of INPUT into OUTPUT as the body of vindle::remote::phone_page().
#   cmake -DINPUT=ui/phone.html -DOUTPUT=phone_page_bytes.cpp -P embed_phone_page.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}: do not edit.\n#include \"remote/phone_page.hpp\"\n\nnamespace vindle::remote {\n\nnamespace {\nconstexpr char PAGE[] = {\n${bytes}};\n}  // namespace\n\nstd::string_view phone_page() { return {PAGE, sizeof PAGE}; }\n\n}  // namespace vindle::remote\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

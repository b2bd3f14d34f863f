# Turns the schema files (central/sql/NNN_name.sql) into a C++ source, so
# that centrald carries the schema it applies. Run as
#   cmake -DSQL_DIR=… -DOUTPUT=… -P embed_sql.cmake
# The files go in the order of their number; each is kept byte for byte, as
# a list of character codes (no raw-string delimiter can clash with a file).
file(GLOB files RELATIVE "${SQL_DIR}" "${SQL_DIR}/[0-9]*.sql")
list(SORT files COMPARE NATURAL)
set(body "")
set(entries "")
set(previous 0)
foreach(name IN LISTS files)
  if(NOT name MATCHES "^([0-9]+)_[A-Za-z0-9_]+\\.sql$")
    message(FATAL_ERROR "${SQL_DIR}/${name}: a schema file is named NNN_words.sql")
  endif()
  math(EXPR number "${CMAKE_MATCH_1}")
  if(number LESS_EQUAL previous)
    message(FATAL_ERROR "${SQL_DIR}/${name}: its number repeats or is not above the one before")
  endif()
  set(previous ${number})
  file(READ "${SQL_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(APPEND body "const char ${id}[] = {${chars} 0};\n")
  string(APPEND entries "    {${number}, \"${name}\", std::string_view(${id}, ${length})},\n")
endforeach()
set(text "// Made at build time from central/sql/*.sql by central/embed_sql.cmake.
#include \"central/schema_files.h\"

namespace central::detail {
namespace {
${body}
} // namespace

const std::vector<SchemaFile>& schemaFiles()
{
    static const std::vector<SchemaFile> files = {
${entries}    };
    return files;
}

} // namespace central::detail
")
# Rewritten only when it changes, so that a build after an unrelated
# change compiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")

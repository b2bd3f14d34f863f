// The schema files centrald carries, made from central/sql at build time.
#pragma once

#include <string_view>
#include <vector>

namespace central::detail {

struct SchemaFile {
    int number = 0;        // the NNN of "NNN_name.sql": the schema version it brings
    const char* name = ""; // the file's name
    std::string_view sql;
};

// In the order of their numbers.
const std::vector<SchemaFile>& schemaFiles();

} // namespace central::detail

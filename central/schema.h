// The store's schema: applied by "centrald --init-db" from the files built
// into the program, and checked on every (re)connect of the writer and the
// reader, which refuse a database whose schema is not the program's.
#pragma once

#include "central/db.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace central {

// The schema version this program was built with: the number of its last
// schema file.
int programSchemaVersion();

struct InitResult {
    int version = 0;                   // the schema version after the run
    int applied = 0;                   // files applied by this run
    std::vector<std::string> created;  // login roles made
    std::vector<std::string> granted;  // "role central_writer", one per grant
    // One line: "schema at version 1 (applied 1); created role "central_ingest"; …"
    std::string summary() const;
};

// Connects with adminConninfo (a superuser), makes schema_version if it is
// missing, applies every schema file numbered above the version found, each
// in its own transaction, then makes the login roles that writeConninfo and
// readConninfo name (LOGIN, no password: libpq's passfile or the server's
// rules decide) and grants them central_writer and central_reader. Running
// it again changes nothing. Throws db::Error or std::runtime_error.
InitResult initDatabase(const std::string& adminConninfo, const std::string& writeConninfo,
    const std::string& readConninfo);

// The highest version in schema_version; 0 when the table is missing.
int schemaVersion(db::Connection& connection);

// The store cannot be used by this program: the server is too old or the
// schema is another version. Retrying does not help.
struct SchemaMismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Run on every (re)connect: server version 15 or later and the schema at the
// program's version, else SchemaMismatch saying what to do.
void checkStore(db::Connection& connection);

} // namespace central

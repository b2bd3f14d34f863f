/*
 * Brings a database up to the schema files built into the program and checks that a connection's
 * database matches them. The version is the highest number in public.schema_version, compared with
 * the number of the last built-in file. initDatabase reads both logins, takes an advisory lock,
 * applies the missing files in order and then makes the roles and grants, noting what it did in an
 * InitResult. checkStore changes nothing and throws SchemaMismatch on any difference.
 */
#include "central/schema.h"

#include "central/schema_files.h"

namespace central {

namespace {

// PostgreSQL numbers its versions as major * 10000 + minor, so 150000 is 15.0 and dividing by
// 10000 gives back the major version.
constexpr int minimumServerVersion = 150000;

// Serialises two --init-db runs on the same database.
constexpr const char* initLockKey = "7304118561";

// Returns the user that the connection string names. An unparsable string or one without a user
// throws; which ("write" or "read") only tells the operator which string is meant.
std::string loginOf(const std::string& conninfo, const char* which)
{
    std::string user;
    const std::string reason = db::checkConnectionString(conninfo, &user);
    if (!reason.empty())
        throw std::runtime_error(std::string("invalid ") + which + " connection string: " + reason);
    if (user.empty())
        throw std::runtime_error(std::string("cannot make the login role: the ") + which
            + " connection string names no user");
    return user;
}

void checkServer(db::Connection& connection)
{
    const int version = connection.serverVersion();
    if (version < minimumServerVersion)
        throw SchemaMismatch("server version " + std::to_string(version / 10000) + " is too old, centrald needs "
            + std::to_string(minimumServerVersion / 10000) + " or later");
}

bool roleExists(db::Connection& connection, const std::string& role)
{
    return connection.exec("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1", {role}).rows() > 0;
}

// Sees direct membership only, as pg_auth_members has a row per grant. A login that belongs to the
// group through another role counts as no member, and initDatabase then grants it the group
// directly.
bool isMember(db::Connection& connection, const std::string& role, const std::string& group)
{
    const db::Result r = connection.exec("SELECT 1 FROM pg_catalog.pg_auth_members m"
                                         " JOIN pg_catalog.pg_roles r ON r.oid = m.member"
                                         " JOIN pg_catalog.pg_roles g ON g.oid = m.roleid"
                                         " WHERE r.rolname = $1 AND g.rolname = $2",
        {role, group});
    return r.rows() > 0;
}

} // namespace

int programSchemaVersion()
{
    // Relies on schemaFiles() being in the order of the numbers: the last one is taken as the
    // highest.
    const auto& files = detail::schemaFiles();
    return files.empty() ? 0 : files.back().number;
}

std::string InitResult::summary() const
{
    std::string line = "schema at version " + std::to_string(version);
    line += applied > 0 ? " (applied " + std::to_string(applied) + ")" : std::string(" (nothing to apply)");
    for (const std::string& role : created)
        line += "; created role \"" + role + "\"";
    for (const std::string& grant : granted)
        line += "; granted " + grant;
    return line;
}

int schemaVersion(db::Connection& connection)
{
    // to_regclass gives NULL for a missing table where naming the table in a query would raise an
    // error.
    const db::Result exists = connection.exec("SELECT pg_catalog.to_regclass('public.schema_version') IS NOT NULL");
    exists.expectShape(1, 1);
    if (exists.field(0, 0) != "t")
        return 0;
    // max over an empty table is NULL, which coalesce turns into 0. So 0 can mean no table or a
    // table without rows, and initDatabase has to tell the two apart itself.
    const db::Result r = connection.exec("SELECT coalesce(max(version), 0) FROM public.schema_version");
    r.expectShape(1, 1);
    return std::stoi(std::string(r.field(0, 0)));
}

void checkStore(db::Connection& connection)
{
    checkServer(connection);
    const int found = schemaVersion(connection);
    const int needed = programSchemaVersion();
    if (found != needed)
        throw SchemaMismatch("database schema is at version " + std::to_string(found) + ", centrald needs "
            + std::to_string(needed) + ": run centrald --init-db");
}

InitResult initDatabase(const std::string& adminConninfo, const std::string& writeConninfo,
    const std::string& readConninfo)
{
    // Both strings are read before anything changes, so that a bad one
    // leaves the database as it was.
    const std::string writer = loginOf(writeConninfo, "write");
    const std::string reader = loginOf(readConninfo, "read");

    db::Connection admin(adminConninfo);
    checkServer(admin);
    // The lock belongs to the session, not to a transaction, so it holds across the COMMIT of each
    // file. A second run waits here, and must read the version only afterwards to see what the
    // first one applied.
    admin.exec("SELECT pg_catalog.pg_advisory_lock($1::bigint)", {std::string(initLockKey)});

    // Looked up first rather than IF NOT EXISTS, whose notice would land on
    // the terminal of every later run.
    if (schemaVersion(admin) == 0 && admin.exec("SELECT pg_catalog.to_regclass('public.schema_version')").isNull(0, 0))
        admin.script("CREATE TABLE public.schema_version ("
                     " version int PRIMARY KEY,"
                     " applied timestamptz NOT NULL DEFAULT now())");

    InitResult result;
    result.version = schemaVersion(admin);
    if (result.version > programSchemaVersion())
        throw SchemaMismatch("database schema is at version " + std::to_string(result.version)
            + ", newer than the " + std::to_string(programSchemaVersion()) + " of this centrald");
    // With the database at version 1 and files 1 to 3, file 1 is skipped and 2 and 3 are applied
    // in turn.
    for (const detail::SchemaFile& file : detail::schemaFiles()) {
        if (file.number <= result.version)
            continue;
        admin.script("BEGIN");
        try {
            admin.script(file.sql);
            // Recorded in the file's own transaction: its changes and its number are committed
            // together or not at all, so a later run neither repeats nor skips a file.
            admin.exec("INSERT INTO public.schema_version (version) VALUES ($1)", {std::to_string(file.number)});
            admin.script("COMMIT");
        } catch (const db::Error& e) {
            // Ends the failed transaction before the error goes on with the file's name added.
            // Files committed earlier stay, and the next run starts from this one.
            admin.rollBackQuietly();
            throw db::Error(std::string("could not apply \"") + file.name + "\": " + e.what(), e.sqlstate,
                e.connectionLost);
        }
        result.version = file.number;
        ++result.applied;
    }
    // Both roles read the version on connect.
    admin.script("GRANT SELECT ON public.schema_version TO central_writer, central_reader");

    const std::pair<std::string, const char*> logins[] = {{writer, "central_writer"}, {reader, "central_reader"}};
    for (const auto& [login, group] : logins) {
        // Roles belong to the whole server, not to one database, so the login may already exist
        // from elsewhere. Only what is really made here goes into the result.
        if (!roleExists(admin, login)) {
            // A role name in CREATE ROLE or GRANT cannot be a bound parameter, hence the quoted
            // identifier.
            admin.script("CREATE ROLE " + db::quoteIdentifier(login) + " LOGIN");
            result.created.push_back(login);
        }
        // A role cannot be granted to itself, so a login that is the group role is passed over.
        // When both strings name one login, the second round finds it made and only adds the other
        // group.
        if (login != group && !isMember(admin, login, group)) {
            admin.script(std::string("GRANT ") + group + " TO " + db::quoteIdentifier(login));
            result.granted.push_back(std::string(group) + " to \"" + login + "\"");
        }
    }
    admin.exec("SELECT pg_catalog.pg_advisory_unlock($1::bigint)", {std::string(initLockKey)});
    return result;
}

} // namespace central

// The centre's few words with PostgreSQL, over libpq: a connection that
// names the program and pins its search path, statements with their
// parameters sent apart from the text (nothing a station or a request sends
// is ever spliced into SQL), results checked for their status and shape, and
// COPY in one piece. A failure is a db::Error with the server's SQLSTATE.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace central::db {

struct Error : std::runtime_error {
    Error(const std::string& message, std::string sqlstate, bool connectionLost)
        : std::runtime_error(message), sqlstate(std::move(sqlstate)), connectionLost(connectionLost)
    {
    }
    std::string sqlstate;      // "23505" and the like; empty when the server gave none
    bool connectionLost = false; // the connection is gone: open a new one
};

class Result {
public:
    Result() = default;
    explicit Result(pg_result* r);

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    // The field's bytes: text, or the binary form for a result asked in binary.
    std::string_view field(int row, int column) const;
    // Throws unless the result has exactly that many columns and at least minRows rows.
    void expectShape(int columns, int minRows = 0) const;

private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> m_result;
};

// A parameter: its text, or SQL NULL.
using Param = std::optional<std::string>;

class Connection {
public:
    // Connects with a libpq connection string; the application name is set
    // to "centrald" unless the string names another, and the search path is
    // pinned to "public". Throws db::Error (connectionLost set) when the
    // server cannot be reached or refuses the login.
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement (parameters as $1, $2, …). Throws db::Error unless
    // it succeeds; a query's rows come back as text, or in binary when asked.
    Result exec(std::string_view sql, const std::vector<Param>& params = {}, bool binaryResult = false);
    // Runs several statements without parameters (a script).
    void script(std::string_view sql);
    // COPY … FROM STDIN with the rows already formatted; throws on failure,
    // with the connection left out of the COPY state either way.
    void copyIn(std::string_view copySql, std::string_view data);

    bool healthy() const;
    // Ends a transaction that failed: ROLLBACK while the connection is up.
    // Its own failure is left unsaid: the caller rethrows the first error,
    // and the server rolls back the transaction of a connection that went away.
    void rollBackQuietly() noexcept;
    // The user the connection logged in as.
    std::string user() const;
    int serverVersion() const;

private:
    [[noreturn]] void fail(const std::string& what, pg_result* r = nullptr);

    pg_conn* m_conn = nullptr;
};

// An identifier quoted for SQL ("central_writer" → "\"central_writer\""), for
// the few names the centre makes up itself (partitions) or reads from its own
// settings (login roles); never for anything a station or request sent.
std::string quoteIdentifier(std::string_view name);

// libpq's own check of a connection string, without connecting: empty when
// it parses, else libpq's reason. user gets the login it names, if any.
std::string checkConnectionString(const std::string& conninfo, std::string* user = nullptr);

} // namespace central::db

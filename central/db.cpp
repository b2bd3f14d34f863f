/*
 * Wraps a libpq connection and its results, so that failures surface as Error exceptions carrying
 * the message, the SQLSTATE if there is one, and a flag telling a lost connection from a refused
 * statement. Each statement checks its result's status. On failure the text is copied out before
 * the result is freed, then thrown. Results handed to callers own their pg_result, and rows are
 * read from them by index.
 */
#include "central/db.h"

#include <libpq-fe.h>

namespace central::db {

namespace {

// Strips the line end that libpq puts on its messages, so "boom\n" becomes "boom". Null gives an
// empty string, which callers take as the cue to ask the connection instead.
std::string trimmed(const char* message)
{
    std::string s = message != nullptr ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

void Result::Clear::operator()(pg_result* r) const { PQclear(r); }

Result::Result(pg_result* r)
    : m_result(r)
{
}

int Result::rows() const { return m_result ? PQntuples(m_result.get()) : 0; }
int Result::columns() const { return m_result ? PQnfields(m_result.get()) : 0; }
bool Result::isNull(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }

// The view points into the result's own memory and must not outlive this Result. Taking the length
// from libpq keeps zero bytes in binary values. A NULL reads as empty too; only isNull tells them
// apart.
std::string_view Result::field(int row, int column) const
{
    return {PQgetvalue(m_result.get(), row, column),
        static_cast<std::size_t>(PQgetlength(m_result.get(), row, column))};
}

// The column count must match exactly, while minRows is only a lower bound. A mismatch is thrown
// as not lost, since the connection itself still works.
void Result::expectShape(int wantColumns, int minRows) const
{
    if (columns() != wantColumns || rows() < minRows)
        throw Error("unexpected result: got " + std::to_string(rows()) + " rows and " + std::to_string(columns())
                + " fields, expected " + std::to_string(wantColumns) + " fields",
            {}, false);
}

Connection::Connection(const std::string& conninfo)
{
    // The final 1 passed below lets dbname hold a whole connection string. Later entries override
    // it, so the 5-second timeout wins over one in conninfo, while the fallback name applies only
    // if conninfo gives none.
    const char* keys[] = {"dbname", "fallback_application_name", "connect_timeout", nullptr};
    const char* values[] = {conninfo.c_str(), "centrald", "5", nullptr};
    m_conn = PQconnectdbParams(keys, values, 1);
    if (m_conn == nullptr)
        throw Error("could not connect to the database: out of memory", {}, true);
    if (PQstatus(m_conn) != CONNECTION_OK)
        fail("could not connect to the database");
    Result(PQexec(m_conn, "SELECT pg_catalog.set_config('search_path', 'public', false)"));
}

Connection::~Connection() { PQfinish(m_conn); }

// Always throws, and takes over r: callers must not clear it afterwards.
void Connection::fail(const std::string& what, pg_result* r)
{
    std::string sqlstate;
    std::string message;
    if (r != nullptr) {
        if (const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE))
            sqlstate = s;
        message = trimmed(PQresultErrorMessage(r));
        PQclear(r);
    }
    if (message.empty())
        message = trimmed(PQerrorMessage(m_conn));
    const bool lost = PQstatus(m_conn) != CONNECTION_OK;
    throw Error(what + ": " + message, sqlstate, lost);
}

// Parameters travel apart from the SQL, an empty Param as NULL. The pointers refer into params,
// and the server infers the types. Unlike script(), this accepts a single statement.
Result Connection::exec(std::string_view sql, const std::vector<Param>& params, bool binaryResult)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    const std::string text(sql);
    pg_result* r = PQexecParams(m_conn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
        nullptr, nullptr, binaryResult ? 1 : 0);
    const auto status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail("could not run statement", r);
    return Result(r);
}

void Connection::script(std::string_view sql)
{
    const std::string text(sql);
    pg_result* r = PQexec(m_conn, text.c_str());
    const auto status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail("could not run script", r);
    // A script's earlier results are gone; the last one tells.
    PQclear(r);
}

void Connection::copyIn(std::string_view copySql, std::string_view data)
{
    const std::string text(copySql);
    pg_result* r = PQexec(m_conn, text.c_str());
    if (r == nullptr || PQresultStatus(r) != PGRES_COPY_IN)
        fail("could not start copy", r);
    PQclear(r);
    const bool sent = PQputCopyData(m_conn, data.data(), static_cast<int>(data.size())) == 1;
    // A non-null text here makes the server abort the COPY, so a partly sent batch is not kept.
    PQputCopyEnd(m_conn, sent ? nullptr : "could not send the rows");
    // The COPY's own result, then the end of results, whatever happened:
    // libpq left in the COPY state refuses every later command.
    pg_result* end = PQgetResult(m_conn);
    const bool ok = end != nullptr && PQresultStatus(end) == PGRES_COMMAND_OK;
    std::string sqlstate;
    std::string message;
    if (!ok && end != nullptr) {
        if (const char* s = PQresultErrorField(end, PG_DIAG_SQLSTATE))
            sqlstate = s;
        message = trimmed(PQresultErrorMessage(end));
    }
    PQclear(end);
    while (pg_result* more = PQgetResult(m_conn))
        PQclear(more);
    if (!ok) {
        if (message.empty())
            message = trimmed(PQerrorMessage(m_conn));
        throw Error("could not copy rows: " + message, sqlstate, PQstatus(m_conn) != CONNECTION_OK);
    }
}

bool Connection::healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }

// On a lost connection there is nothing to send: the server drops the open transaction itself.
void Connection::rollBackQuietly() noexcept
{
    if (healthy())
        PQclear(PQexec(m_conn, "ROLLBACK"));
}

std::string Connection::user() const { return PQuser(m_conn); }
int Connection::serverVersion() const { return PQserverVersion(m_conn); }

// Doubles embedded quotes, so a"b becomes "a""b" and stays one identifier.
std::string quoteIdentifier(std::string_view name)
{
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Parses without connecting. An empty return means valid; *user is left untouched when the string
// names no user.
std::string checkConnectionString(const std::string& conninfo, std::string* user)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        std::string reason = error != nullptr ? trimmed(error) : std::string("out of memory");
        PQfreemem(error);
        return reason;
    }
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (user != nullptr && std::string_view(o->keyword) == "user" && o->val != nullptr)
            *user = o->val;
    PQconninfoFree(options);
    return {};
}

} // namespace central::db

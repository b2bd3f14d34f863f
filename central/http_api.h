// The centre's HTTP API as plain functions: a Request (path, query
// parameters, headers) in, a Response out, with no knowledge of the HTTP
// library (only central/http_server knows it). Every failure is one of a few
// kinds, each with its status, and goes out in one JSON envelope:
//   {"error":{"code":"bad_parameter","message":"unrecognized day: \"2027-13-01\""}}
// A bad parameter is named in the message; nothing the request sends is
// spliced into SQL, and no exception's text reaches the client.
#pragma once

#include "central/fleet_state.h"
#include "central/store_reader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace central {

struct Request {
    std::string method = "GET";
    std::string path;
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string peer; // the client's address, for the log
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class ErrorKind {
    BadParameter, NotFound, MethodNotAllowed, TooLarge, Unavailable, Internal,
    Unauthorized, Forbidden, Refused, TooManyAttempts, Timeout,
};

// The status and the code word of a kind: 400 "bad_parameter", 404
// "not_found", 405 "method_not_allowed", 413 "too_large", 503 "unavailable",
// 500 "internal", 401 "unauthorized", 403 "forbidden", 409 "refused", 429
// "too_many_attempts", 504 "timeout".
int statusOf(ErrorKind kind);
const char* codeOf(ErrorKind kind);
Response errorResponse(ErrorKind kind, const std::string& message);
// The envelope for a status that the server itself decided on (a route not
// found, a body too long): its kind by status.
Response errorForStatus(int status, const std::string& message);

struct ApiContext {
    FleetState& fleet;
    ReaderPool& readers;
    std::string websocketUrl;                  // empty: the page has no live feed
    std::function<std::string()> brokerStatus; // "subscribed", or why not
    std::function<std::int64_t()> nowUtc;      // the centre's clock
};

// The API's answer for /api/… and /health; nothing for any other path (a
// static file, perhaps).
std::optional<Response> handleApi(const ApiContext& context, const Request& request);

// The handlers, each for its path.
Response handleStations(const ApiContext& context, const Request& request);
Response handleDay(const ApiContext& context, const Request& request);
Response handleDayCsv(const ApiContext& context, const Request& request);
Response handleRange(const ApiContext& context, const Request& request);
Response handleAlarms(const ApiContext& context, const Request& request);
Response handleHealth(const ApiContext& context, const Request& request);
Response handleConfig(const ApiContext& context, const Request& request);

} // namespace central

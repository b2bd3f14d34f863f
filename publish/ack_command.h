// Acknowledgement requests from the centre: station/<id>/cmd/ack carries
// {"user":"ivanov","reason":"…"} ("reason" may be left out). A valid request
// does what ACK does at the station, and the journal names the dispatcher;
// the answer is {"ok":true,"acknowledged":N} (N alarms were unacknowledged)
// or, for a request that is refused and changes nothing,
// {"ok":false,"error":"…"}.
//
// Who may send the request is the broker's business (its access list); the
// station checks only that the request is well formed, so that nothing a
// sender writes can break a journal line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace core {
class AlarmBoard;
}

namespace publish {

struct AckRequest {
    std::string user;   // the dispatcher's login at the centre, as the journal shows it
    std::string reason; // free text, not journalled; empty when not given
};

struct AckParse {
    std::optional<AckRequest> request;
    std::string error; // why it was refused, in English; empty when request is set
};

inline constexpr std::size_t kMaxAckPayloadBytes = 1024;
inline constexpr std::size_t kMaxAckUserBytes = 64;
inline constexpr std::size_t kMaxAckReasonBytes = 256;

// A user is 1 … 64 bytes of UTF-8 made of Latin and Cyrillic letters, digits,
// ".", "_", "-", "@" and inner single spaces: nothing that ends a journal
// line, separates its fields (";") or closes the "(центр: …)" around it.
bool acceptableUser(std::string_view user);

// Checks a request's payload; other keys than "user" and "reason" are ignored.
AckParse parseAckRequest(std::string_view payload);

std::string ackAnswer(int acknowledged);
std::string ackRefusal(std::string_view error);

// Acts on one request: acknowledges board for the user when the request is
// valid, and returns the answer to send.
std::string handleAckRequest(std::string_view payload, core::AlarmBoard* board);

} // namespace publish

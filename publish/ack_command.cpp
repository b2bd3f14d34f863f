/*
 * Turns a request's payload into the answer to send. Parsing checks size, JSON form, user and
 * reason in that order and stops at the first failure, whose text becomes the refusal. The alarm
 * board is touched only after all of these have passed, so a refused request leaves it as it was.
 */
#include "publish/ack_command.h"

#include "core/alarm_board.h"

#include <nlohmann/json.hpp>

namespace publish {

namespace {

bool isAsciiAllowed(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-' || c == '@';
}

// А…я (U+0410 … U+044F), Ё and ё, as two bytes of UTF-8.
bool isCyrillicLetter(unsigned char first, unsigned char second)
{
    // D0 90 to D0 BF are А to п, and D0 81 is Ё.
    if (first == 0xD0)
        return second == 0x81 || (second >= 0x90 && second <= 0xBF);
    // D1 80 to D1 8F are р to я, and D1 91 is ё.
    if (first == 0xD1)
        return second == 0x91 || (second >= 0x80 && second <= 0x8F);
    return false;
}

} // namespace

bool acceptableUser(std::string_view user)
{
    // The test for an empty user must come first, as front() and back() need at least one byte.
    if (user.empty() || user.size() > kMaxAckUserBytes || user.front() == ' ' || user.back() == ' ')
        return false;
    for (std::size_t i = 0; i < user.size(); ++i) {
        const auto c = static_cast<unsigned char>(user[i]);
        if (c == ' ') {
            if (user[i + 1] == ' ') // never past the end: the last byte is not a space
                return false;
        } else if (c < 0x80) {
            if (!isAsciiAllowed(c))
                return false;
        } else if (i + 1 < user.size() && isCyrillicLetter(c, static_cast<unsigned char>(user[i + 1]))) {
            // Skips the letter's second byte; the loop's own step passes the first.
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

AckParse parseAckRequest(std::string_view payload)
{
    AckParse r;
    // Measured before parsing, so an oversized payload never reaches the parser.
    if (payload.size() > kMaxAckPayloadBytes) {
        r.error = "request longer than 1024 bytes";
        return r;
    }
    // With exceptions switched off, bad input, including invalid UTF-8, gives a discarded value.
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded()) {
        r.error = "request is not JSON";
        return r;
    }
    if (!j.is_object()) {
        r.error = "request is not a JSON object";
        return r;
    }
    const auto user = j.find("user");
    if (user == j.end()) {
        r.error = "no user";
        return r;
    }
    if (!user->is_string()) {
        r.error = "user is not a string";
        return r;
    }
    AckRequest request;
    request.user = user->get<std::string>();
    // acceptableUser() would refuse an empty or overlong user too; testing here first gives each
    // its own message.
    if (request.user.empty()) {
        r.error = "user is empty";
        return r;
    }
    if (request.user.size() > kMaxAckUserBytes) {
        r.error = "user longer than 64 bytes";
        return r;
    }
    if (!acceptableUser(request.user)) {
        r.error = "user may hold only letters, digits, inner spaces and . _ - @";
        return r;
    }
    if (const auto reason = j.find("reason"); reason != j.end()) {
        if (!reason->is_string()) {
            r.error = "reason is not a string";
            return r;
        }
        // Limited in length only; its characters are not checked as the user's are.
        request.reason = reason->get<std::string>();
        if (request.reason.size() > kMaxAckReasonBytes) {
            r.error = "reason longer than 256 bytes";
            return r;
        }
    }
    // Set last, so a result with an error never holds a request.
    r.request = std::move(request);
    return r;
}

std::string ackAnswer(int acknowledged)
{
    return "{\"ok\":true,\"acknowledged\":" + std::to_string(acknowledged) + "}";
}

std::string ackRefusal(std::string_view error)
{
    // ordered_json keeps "ok" ahead of "error", and dump() escapes the text; it throws if the text
    // is not valid UTF-8.
    return nlohmann::ordered_json{{"ok", false}, {"error", error}}.dump();
}

std::string handleAckRequest(std::string_view payload, core::AlarmBoard* board)
{
    const AckParse parsed = parseAckRequest(payload);
    if (!parsed.request)
        return ackRefusal(parsed.error);
    // Checked after parsing, so a malformed request gets its own reason even where there is no
    // board.
    if (!board)
        return ackRefusal("no alarm board at this station");
    return ackAnswer(board->acknowledge(parsed.request->user));
}

} // namespace publish

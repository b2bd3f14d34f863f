// What a transport tells of its line or connection: the port that did not
// open, a line or connection lost, and its return. Transports report these as
// data; the station words them for the operator.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace core {

enum class LinkMedium {
    Serial, // the RTU line; the peer is the port's name
    Tcp,    // a Modbus TCP connection; the peer is "host:port"
};

enum class LinkEventKind {
    OpenFailed, // the serial port did not open (the speed, or the port itself)
    Opened,     // the serial port that did not open at the start opened later
    Lost,
    Restored,
};

// Why a line or connection was lost.
enum class LinkReason {
    None,
    HungUp,          // the serial line: the far end closed, the adapter went away
    AddressNotFound, // the host name did not resolve; systemError says why
    NoAddress,       // it resolved to no address
    ConnectFailed,   // no connection was made; systemError says why
    NotSent,         // the request could not be sent
    Closed,          // the server closed the connection
    ReplyCut,        // a reply that began did not end
    StreamBroken,    // the replies are out of step (a header that cannot be)
};

struct LinkEvent {
    LinkMedium medium = LinkMedium::Serial;
    LinkEventKind kind = LinkEventKind::Lost;
    std::string peer{};
    LinkReason reason = LinkReason::None;
    std::string systemError{};              // the system's own text, where reason names one
    long long speed = 0;                    // OpenFailed: the speed asked for, bits per second
    std::chrono::milliseconds retry{0};     // Lost: the first pause before trying again
    std::chrono::milliseconds longestRetry{0}; // Lost: the pause grows up to this (equal: it does not grow)

    bool operator==(const LinkEvent&) const = default;
};

// Where a transport reports; called on the transport's thread. May be empty.
using LinkEvents = std::function<void(const LinkEvent&)>;

} // namespace core

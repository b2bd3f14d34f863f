// The station's words for what the transports report of their lines and
// connections: the one place the operator's sentences about a port or a
// server are made, whether they go to a notice, the journal or a status line.
#pragma once

#include "core/modbus/link_event.h"
#include "core/modbus/slave_health.h"

#include <string>

namespace platform {
class Notices;
}

namespace core {

// Why a line or connection went, as a clause ("соединение разорвано").
std::string linkReasonText(LinkReason reason, const std::string& systemError);

// The whole sentence for an event.
std::string linkEventText(const LinkEvent& event);

// Events shown as notices that do not wait: acquisition goes on while they show.
LinkEvents linkEventNotices(platform::Notices& notices);

// "Устройство 1 (RTU) отказало в чтении уставки S701 (регистр 40): исключение 2: недопустимый адрес данных"
std::string setpointRefusalText(const SetpointRefusal& refusal);
// Refusals shown as notices that do not wait, as link events are.
SetpointRefusals setpointRefusalNotices(platform::Notices& notices);

} // namespace core

/*
 * Turns link events and set-point refusals into the Russian sentences the operator reads. An event
 * is worded by its medium, serial or TCP, and a loss takes its cause from linkReasonText. The two
 * functions that take a Notices object return callbacks that word what they are given and pass the
 * text on as a notice.
 */
#include "core/link_wording.h"

#include "platform/notices.h"

namespace core {

namespace {

// Whole seconds, cut and not rounded: 1500 ms reads as "1", and a pause under one second as "0".
std::string seconds(std::chrono::milliseconds d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string serialText(const LinkEvent& e)
{
    switch (e.kind) {
    case LinkEventKind::OpenFailed:
        return "Ошибка!!!" + e.peer + " небыл открыт  на скорости " + std::to_string(e.speed);
    case LinkEventKind::Opened:
        return "Порт " + e.peer + " открыт";
    case LinkEventKind::Lost:
        // Names only the first pause, as one that repeats unchanged; longestRetry is not used for
        // a serial line.
        return "Порт " + e.peer + " потерян (" + linkReasonText(e.reason, e.systemError)
            + "); он открывается заново каждые " + seconds(e.retry) + " с";
    case LinkEventKind::Restored:
        return "Порт " + e.peer + " снова открыт";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new kind is left without a sentence.
    return {};
}

std::string tcpText(const LinkEvent& e)
{
    switch (e.kind) {
    case LinkEventKind::OpenFailed: // a connection that is not made is a loss
    case LinkEventKind::Lost:
        return "Нет связи с сервером Modbus TCP " + e.peer + ": " + linkReasonText(e.reason, e.systemError)
            + "; соединение устанавливается заново (через " + seconds(e.retry) + " с, затем реже, до "
            + seconds(e.longestRetry) + " с)";
    case LinkEventKind::Opened:
    case LinkEventKind::Restored:
        return "Связь с сервером Modbus TCP " + e.peer + " восстановлена";
    }
    return {};
}

} // namespace

// The system's text appears only for AddressNotFound, in brackets, and for ConnectFailed, where it
// is the whole clause; the other reasons ignore it.
std::string linkReasonText(LinkReason reason, const std::string& systemError)
{
    switch (reason) {
    case LinkReason::None: return {};
    case LinkReason::HungUp: return "линия оборвалась";
    case LinkReason::AddressNotFound: return "адрес не найден (" + systemError + ")";
    case LinkReason::NoAddress: return "нет адресов";
    case LinkReason::ConnectFailed: return systemError;
    case LinkReason::NotSent: return "запрос не отправлен";
    case LinkReason::Closed: return "соединение разорвано";
    case LinkReason::ReplyCut: return "ответ оборван";
    case LinkReason::StreamBroken: return "поток ответов нарушен";
    }
    return {};
}

std::string linkEventText(const LinkEvent& event)
{
    return event.medium == LinkMedium::Serial ? serialText(event) : tcpText(event);
}

LinkEvents linkEventNotices(platform::Notices& notices)
{
    // The callback keeps a reference, so the Notices object must outlive every copy of it.
    return [&notices](const LinkEvent& e) { notices.notify(linkEventText(e)); };
}

std::string setpointRefusalText(const SetpointRefusal& refusal)
{
    return "Устройство " + std::to_string(refusal.unit) + (refusal.lan ? " (TCP)" : " (RTU)")
        + " отказало в чтении уставки " + refusal.code + " (регистр " + std::to_string(refusal.reg)
        + "): " + modbusOutcomeText(refusal.outcome);
}

SetpointRefusals setpointRefusalNotices(platform::Notices& notices)
{
    return [&notices](const SetpointRefusal& r) { notices.notify(setpointRefusalText(r)); };
}

} // namespace core

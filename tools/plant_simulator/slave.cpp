/*
 * Turns a request PDU into a reply by looking up each register in the map and reading or setting
 * the plant model. answer() applies the device's injected faults around that: silence stops the
 * request at once, while the garble flag and the delay travel with the reply for the transport to
 * carry out. command() edits the same per-device fault table, so a change holds from the next
 * request on. The framing functions at the end know nothing of registers and only wrap or unwrap a
 * PDU.
 */
#include "tools/plant_simulator/slave.h"

#include "core/modbus/crc.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace plantsim {

namespace {

// 125 registers make 250 data bytes, which still fit the one-byte count of the reply.
constexpr int kMaxReadCount = 125;

// High byte first. There is no bounds check: callers make sure that at + 1 lies inside the PDU.
std::uint16_t word(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The top bit marks an exception: function 0x03 is answered with 0x83 and the code.
std::vector<std::uint8_t> exceptionReply(std::uint8_t function, std::uint8_t code)
{
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

// The whole text has to be the number, so "12x" and an empty string fail. `out` may be overwritten
// even on failure; use it only after true.
bool parseInt(const std::string& text, long long low, long long high, long long& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

} // namespace

Slaves::Slaves(const RegisterMap& map, PlantModel& model, WordOrder order)
    : m_map(map)
    , m_model(model)
    , m_order(order)
{
}

std::optional<Reply> Slaves::answer(Line line, int device, std::span<const std::uint8_t> pdu)
{
    if (pdu.empty())
        return std::nullopt;
    const std::uint8_t function = pdu[0];
    if (!m_map.servesDevice(line, device)) {
        // A serial line has nobody at that address; a TCP server is the
        // gateway to its units and says that the unit did not answer.
        if (line == Line::Rtu)
            return std::nullopt;
        return Reply{exceptionReply(function, kGatewayTargetFailed)};
    }
    // Keyed by the device number alone, so a number served on both lines shares its faults. The
    // first request creates an entry without faults.
    const Faults& f = m_faults[device];
    if (f.silent)
        return std::nullopt;
    // Set before the switch so that exception replies are delayed and garbled too.
    Reply r;
    r.garble = f.garble;
    r.delayMs = f.delayMs;
    switch (function) {
    case 0x03: r.pdu = readRegisters(line, device, Table::Holding, pdu, f); break;
    case 0x04: r.pdu = readRegisters(line, device, Table::Input, pdu, f); break;
    case 0x06: r.pdu = writeRegister(line, device, pdu, f); break;
    default: r.pdu = exceptionReply(function, kIllegalFunction); break;
    }
    return r;
}

std::vector<std::uint8_t> Slaves::readRegisters(Line line, int device, Table table,
    std::span<const std::uint8_t> pdu, const Faults& faults)
{
    const std::uint8_t function = pdu[0];
    // Function code, two bytes of start address, two bytes of count.
    if (pdu.size() != 5)
        return exceptionReply(function, kIllegalDataValue);
    const std::uint16_t start = word(pdu, 1);
    const int count = word(pdu, 3);
    if (count < 1 || count > kMaxReadCount)
        return exceptionReply(function, kIllegalDataValue);
    // The last register may be 65535: start 65535 with count 1 passes, count 2 does not. Without
    // the check the address below would wrap to 0.
    if (start + count > 65536)
        return exceptionReply(function, kIllegalDataAddress);
    std::vector<std::uint8_t> out{function, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        const std::uint16_t reg = static_cast<std::uint16_t>(start + i);
        // Looked up before the map, so an exception can be injected even on a register no channel
        // uses. One such register, or one unmapped, fails the whole read.
        if (const auto e = faults.exceptions.find(reg); e != faults.exceptions.end())
            return exceptionReply(function, e->second);
        const Slot* slot = m_map.find(line, device, table, reg);
        if (!slot)
            return exceptionReply(function, kIllegalDataAddress);
        const Channel& c = m_map.channels[static_cast<std::size_t>(slot->channel)];
        // The value is encoded anew for each of its registers and one word is taken. The words
        // agree because the model does not advance during a request.
        const std::uint16_t w = encodeValue(c, m_model.value(slot->channel), m_order)[static_cast<std::size_t>(slot->word)];
        out.push_back(static_cast<std::uint8_t>(w >> 8));
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    return out;
}

std::vector<std::uint8_t> Slaves::writeRegister(Line line, int device, std::span<const std::uint8_t> pdu,
    const Faults& faults)
{
    const std::uint8_t function = pdu[0];
    if (pdu.size() != 5)
        return exceptionReply(function, kIllegalDataValue);
    const std::uint16_t reg = word(pdu, 1);
    if (const auto e = faults.exceptions.find(reg); e != faults.exceptions.end())
        return exceptionReply(function, e->second);
    // Only set-points are writable; a measured value belongs to the plant.
    const Slot* slot = m_map.find(line, device, Table::Holding, reg);
    if (!slot || !m_map.channels[static_cast<std::size_t>(slot->channel)].setPoint)
        return exceptionReply(function, kIllegalDataAddress);
    const Channel& c = m_map.channels[static_cast<std::size_t>(slot->channel)];
    // Signed, then scaled by the channel's decimals: with one decimal, 605 sets 60.5 and 0xFFFF
    // sets -0.1.
    const std::int16_t raw = static_cast<std::int16_t>(word(pdu, 3));
    m_model.setValue(slot->channel, raw / std::pow(10.0, c.decimals));
    // A successful write is confirmed by echoing the request.
    return {pdu.begin(), pdu.end()};
}

std::string Slaves::command(std::string_view line, bool& ok)
{
    // Refused until proven otherwise: each error return below just leaves ok as it is.
    ok = false;
    std::istringstream in{std::string(line)};
    std::string verb, a, b, c, extra;
    in >> verb >> a >> b >> c >> extra;
    // `extra` only catches surplus words: "silent 2 3" counts two arguments where one is wanted
    // and is refused.
    const int args = !a.empty() + !b.empty() + !c.empty() + !extra.empty();
    const int wanted = verb == "exception" ? 3 : verb == "delay" ? 2 : 1;
    if (verb != "silent" && verb != "answer" && verb != "garble" && verb != "exception" && verb != "delay")
        return "неизвестная команда «" + verb + "»: silent, answer, exception, garble, delay, values, list или quit";
    if (args != wanted)
        return verb == "exception" ? "формат: exception УСТРОЙСТВО РЕГИСТР КОД"
            : verb == "delay"      ? "формат: delay УСТРОЙСТВО МС"
                                   : "формат: " + verb + " УСТРОЙСТВО";
    long long device = 0;
    if (!parseInt(a, 1, 247, device) || !(m_map.servesDevice(Line::Rtu, static_cast<int>(device))
            || m_map.servesDevice(Line::Tcp, static_cast<int>(device))))
        return "устройства «" + a + "» нет в базе каналов";
    // Reached only for a device the map serves, so a mistyped number adds no entry. Faults add up:
    // a delay set after garble leaves garble in place.
    Faults& f = m_faults[static_cast<int>(device)];
    const std::string name = "устройство " + a;
    if (verb == "silent") {
        f.silent = true;
        ok = true;
        return name + " молчит";
    }
    if (verb == "answer") {
        // Clears everything injected for the device: silence, garbling, delay and exceptions.
        f = Faults{};
        ok = true;
        return name + " отвечает";
    }
    if (verb == "garble") {
        f.garble = true;
        ok = true;
        return name + " искажает ответы";
    }
    long long n = 0;
    if (verb == "delay") {
        if (!parseInt(b, 0, 60000, n))
            return "задержка «" + b + "» не число от 0 до 60000 мс";
        f.delayMs = static_cast<int>(n);
        ok = true;
        return name + " отвечает через " + b + " мс";
    }
    long long reg = 0;
    if (!parseInt(b, 0, 65535, reg))
        return "регистр «" + b + "» не число от 0 до 65535";
    if (!parseInt(c, 1, 255, n))
        return "код исключения «" + c + "» не число от 1 до 255";
    // A second command for the same register replaces its code.
    f.exceptions[static_cast<std::uint16_t>(reg)] = static_cast<std::uint8_t>(n);
    ok = true;
    return name + ": регистр " + b + " отвечает исключением " + c;
}

std::vector<std::uint8_t> rtuFrame(std::uint8_t device, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> f{device};
    f.insert(f.end(), pdu.begin(), pdu.end());
    // Computed over address and PDU before the CRC's own bytes are appended.
    const std::uint16_t crc = core::modbusCrc(f);
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

std::optional<RtuRequest> parseRtuFrame(std::span<const std::uint8_t> frame)
{
    // The CRC taken over a frame including its own CRC, low byte first, comes out as 0. Four bytes
    // are an address, a function code and the CRC, so the PDU returned is never empty.
    if (frame.size() < 4 || core::modbusCrc(frame) != 0)
        return std::nullopt;
    return RtuRequest{frame[0], {frame.begin() + 1, frame.end() - 2}};
}

std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    // The unit id counts as well: a 4-byte PDU gives length 5 in a message of 11 bytes.
    const std::size_t length = pdu.size() + 1;
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction & 0xFF),
        0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF), unit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

} // namespace plantsim

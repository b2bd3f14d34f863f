// The Modbus slaves of the plant: the answer to one request, the faults a
// test or a demonstration injects, and the two ways of framing a message
// (RTU with its CRC, TCP with its MBAP header).
#pragma once

#include "tools/plant_simulator/plant_model.h"
#include "tools/plant_simulator/register_map.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plantsim {

// Exception codes of a Modbus reply.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

struct Faults {
    bool silent = false;
    bool garble = false;
    int delayMs = 0;
    std::map<std::uint16_t, std::uint8_t> exceptions; // register → exception code
};

struct Reply {
    std::vector<std::uint8_t> pdu; // function code and data
    bool garble = false;           // the transport spoils it on the way out
    int delayMs = 0;
};

class Slaves {
public:
    Slaves(const RegisterMap& map, PlantModel& model, WordOrder order);

    // The reply to a request PDU for `device` on `line`; none when the device
    // stays silent or no device of that address is on the serial line.
    std::optional<Reply> answer(Line line, int device, std::span<const std::uint8_t> pdu);

    // One command of standard input or of --fault: silent D, answer D,
    // exception D REGISTER CODE, garble D, delay D MS. What it did, in words,
    // or (ok false) why it was refused.
    std::string command(std::string_view line, bool& ok);

private:
    std::vector<std::uint8_t> readRegisters(Line line, int device, Table table, std::span<const std::uint8_t> pdu,
        const Faults& faults);
    std::vector<std::uint8_t> writeRegister(Line line, int device, std::span<const std::uint8_t> pdu,
        const Faults& faults);

    const RegisterMap& m_map;
    PlantModel& m_model;
    WordOrder m_order;
    std::map<int, Faults> m_faults;
};

// Slave address, PDU, CRC (low byte first).
std::vector<std::uint8_t> rtuFrame(std::uint8_t device, std::span<const std::uint8_t> pdu);
struct RtuRequest {
    std::uint8_t device = 0;
    std::vector<std::uint8_t> pdu;
};
// A frame of at least 4 bytes whose CRC checks; none otherwise.
std::optional<RtuRequest> parseRtuFrame(std::span<const std::uint8_t> frame);

// Transaction id, protocol 0, length, unit id, PDU.
std::vector<std::uint8_t> mbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu);

} // namespace plantsim

// What the simulated plant serves: every channel of the channel base as
// registers of its device, on the serial line or on TCP ("Lan"), and how a
// channel's value becomes register contents.
#pragma once

#include "formats/channel_base.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plantsim {

enum class Line { Rtu, Tcp };
enum class Table { Holding, Input }; // function 03 (and 06), function 04
enum class DataType { Word, Dword, Float };
// Order of the four bytes of a two-register value, A the highest.
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

struct Channel {
    int index = 0; // line of the channel base
    std::string code;
    Line line = Line::Rtu;
    Table table = Table::Holding;
    DataType type = DataType::Word;
    int device = 0;
    std::uint16_t reg = 0;
    int decimals = 0;
    bool discrete = false;
    bool setPoint = false; // written by the station with function 06
    double scaleLow = 0, scaleHigh = 0, techLow = 0, techHigh = 0, alarmLow = 0, alarmHigh = 0;

    int registerCount() const { return type == DataType::Word || setPoint ? 1 : 2; }
};

// One served register: the channel it belongs to and which of its words it holds.
struct Slot {
    int channel = 0; // position in RegisterMap::channels
    int word = 0;    // 0 or 1, in register order
};

struct RegisterMap {
    std::vector<Channel> channels;
    std::vector<std::string> warnings; // channels left out, each named
    std::string error;                 // two channels on one register; empty when sound

    bool ok() const { return error.empty(); }
    const Slot* find(Line line, int device, Table table, std::uint16_t reg) const;
    bool servesDevice(Line line, int device) const;
    const Channel* byCode(const std::string& code) const;

    std::map<std::uint64_t, Slot> slots;
};

// The channels as the station loads them, read as the station reads them:
// register class "Lan" is served on TCP, "выход" as input registers, anything
// else as holding registers; a data type starting with D (DWORD) or F (FLOAT)
// takes two registers, any other one. Set-point channels are one writable
// holding register each. Device addresses outside 1…247 and registers that do
// not fit below 65536 are left out.
RegisterMap buildRegisterMap(const std::vector<formats::StationChannel>& base);

// The register words of a value, in register order. WORD and DWORD hold
// value × 10^decimals rounded and clamped (a discrete channel 1 or 0), FLOAT
// the IEEE-754 single of the value.
std::array<std::uint16_t, 2> encodeValue(const Channel& channel, double value, WordOrder order);

bool parseWordOrder(const std::string& text, WordOrder& order);
const char* dataTypeName(DataType type);

// One line per served register: line, device, function, register, type, channel.
std::string registerListing(const RegisterMap& map);

} // namespace plantsim

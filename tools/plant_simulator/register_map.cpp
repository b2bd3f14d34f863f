/*
 * Turns channel base records into a lookup from line, device, table and register to one word of a
 * channel, and turns channel values into those words. buildRegisterMap fills the channel list and
 * the slot map together; a slot stores a position in the list, so the list may grow while it is
 * built. A server finds the slot, encodes the value of its channel and takes the word the slot
 * names. Records that cannot be served become warnings, while two channels on one register set the
 * error text that ok() tests.
 */
#include "tools/plant_simulator/register_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace plantsim {

namespace {

// The register takes bits 0 to 15, the table starts at bit 16, the device at bit 20 and the line
// at bit 40. TCP device 5, holding register 0, gives (1 << 40) | (5 << 20). A negative device
// would spread into the line bits.
std::uint64_t slotKey(Line line, int device, Table table, std::uint16_t reg)
{
    // Ordered by line, device, table and register, the order of the listing.
    return (static_cast<std::uint64_t>(line) << 40) | (static_cast<std::uint64_t>(device) << 20)
        | (static_cast<std::uint64_t>(table) << 16) | reg;
}

const char* lineName(Line line)
{
    return line == Line::Rtu ? "RTU" : "TCP";
}

const char* functionName(const Channel& c)
{
    // Set-points are tested first because they also sit in the holding table and would otherwise
    // be listed as read-only.
    if (c.setPoint)
        return "03/06";
    return c.table == Table::Input ? "04" : "03";
}

// 51.2 with one decimal becomes 512. A discrete channel ignores the decimals and limits and is 1
// above 0.5.
long long scaledInteger(const Channel& c, double value, long long low, long long high)
{
    if (c.discrete)
        return value > 0.5 ? 1 : 0;
    const double scaled = std::round(value * std::pow(10.0, c.decimals));
    // The negated comparison is also true for NaN, which becomes 0 instead of the lower limit.
    if (!(scaled > static_cast<double>(low)))
        return std::isnan(scaled) ? 0 : low;
    // Clamping has to precede the cast, since converting a double outside the integer's range is
    // undefined.
    if (scaled >= static_cast<double>(high))
        return high;
    return static_cast<long long>(scaled);
}

} // namespace

// Returns null for a register that is not served; otherwise the pointer refers into this map and
// must not outlive it.
const Slot* RegisterMap::find(Line line, int device, Table table, std::uint16_t reg) const
{
    const auto it = slots.find(slotKey(line, device, table, reg));
    return it == slots.end() ? nullptr : &it->second;
}

// Looks at served channels only, so a device whose records were all left out counts as absent.
bool RegisterMap::servesDevice(Line line, int device) const
{
    return std::any_of(channels.begin(), channels.end(),
        [&](const Channel& c) { return c.line == line && c.device == device; });
}

// With duplicate codes the first channel in base order wins.
const Channel* RegisterMap::byCode(const std::string& code) const
{
    for (const Channel& c : channels)
        if (c.code == code)
            return &c;
    return nullptr;
}

RegisterMap buildRegisterMap(const std::vector<formats::StationChannel>& base)
{
    RegisterMap map;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const formats::StationChannel& r = base[i];
        Channel c;
        // The index counts records of the base. It runs ahead of the position in map.channels once
        // a record has been left out.
        c.index = static_cast<int>(i);
        c.code = r.code;
        c.line = r.registerClass == "Lan" ? Line::Tcp : Line::Rtu;
        c.setPoint = r.measured == 0;
        // A set-point goes to the holding table even when its class is "выход", because input
        // registers cannot be written.
        c.table = r.registerClass == "выход" && !c.setPoint ? Table::Input : Table::Holding;
        const char type = r.dataType.empty() ? 'W' : r.dataType.front();
        c.type = type == 'D' ? DataType::Dword : type == 'F' ? DataType::Float : DataType::Word;
        c.device = r.deviceAddress;
        c.decimals = r.decimals;
        c.discrete = r.kind == 'd';
        c.scaleLow = r.scaleLow;
        c.scaleHigh = r.scaleHigh;
        c.techLow = r.techLow;
        c.techHigh = r.techHigh;
        c.alarmLow = r.alarmLow;
        c.alarmHigh = r.alarmHigh;
        const std::string name = "канал " + std::to_string(i) + " (" + r.code + ")";
        if (c.device < 1 || c.device > 247) {
            map.warnings.push_back(name + ": адрес устройства " + std::to_string(c.device)
                + " вне 1…247, не обслуживается");
            continue;
        }
        // registerCount() relies on the type and set-point flag assigned above. At register 65535
        // a WORD fits (65535 + 1 = 65536) but a FLOAT does not. The check comes before the
        // narrowing cast below.
        if (r.registerAddress < 0 || r.registerAddress + c.registerCount() > 65536) {
            map.warnings.push_back(name + ": регистр " + std::to_string(r.registerAddress)
                + " вне 0…65535, не обслуживается");
            continue;
        }
        c.reg = static_cast<std::uint16_t>(r.registerAddress);
        // The position the channel will have once it is appended after the loop.
        const int at = static_cast<int>(map.channels.size());
        for (int w = 0; w < c.registerCount(); ++w) {
            const std::uint16_t reg = static_cast<std::uint16_t>(c.reg + w);
            // emplace keeps an existing slot, so on a clash "it" names the earlier channel, which
            // is already in the list. Only the first clash is reported.
            const auto [it, fresh] = map.slots.emplace(slotKey(c.line, c.device, c.table, reg), Slot{at, w});
            if (!fresh && map.error.empty())
                map.error = "регистр " + std::to_string(reg) + " устройства " + std::to_string(c.device)
                    + " занят и каналом " + map.channels[static_cast<std::size_t>(it->second.channel)].code
                    + ", и каналом " + c.code;
        }
        map.channels.push_back(std::move(c));
    }
    return map;
}

// A DWORD of 123.45 with two decimals is 12345, or 0x00003039. ABCD gives 0 and 0x3039, CDAB
// 0x3039 and 0, BADC 0 and 0x3930, DCBA 0x3930 and 0.
std::array<std::uint16_t, 2> encodeValue(const Channel& channel, double value, WordOrder order)
{
    std::uint32_t bits = 0;
    // One-register values ignore the word order, and the second element is only filler. A negative
    // number is stored in two's complement: -5 becomes 65531.
    if (channel.type == DataType::Word || channel.setPoint) {
        const long long n = scaledInteger(channel, value, std::numeric_limits<std::int16_t>::min(),
            std::numeric_limits<std::int16_t>::max());
        return {static_cast<std::uint16_t>(static_cast<std::int16_t>(n)), 0};
    }
    if (channel.type == DataType::Dword)
        bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(scaledInteger(channel, value,
            std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    else
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    const std::uint16_t high = static_cast<std::uint16_t>(bits >> 16);
    const std::uint16_t low = static_cast<std::uint16_t>(bits & 0xFFFF);
    auto swapBytes = [](std::uint16_t w) { return static_cast<std::uint16_t>((w >> 8) | (w << 8)); };
    switch (order) {
    case WordOrder::ABCD: return {high, low};
    case WordOrder::CDAB: return {low, high};
    case WordOrder::BADC: return {swapBytes(high), swapBytes(low)};
    case WordOrder::DCBA: return {swapBytes(low), swapBytes(high)};
    }
    return {high, low};
}

// The match is exact, including case; on failure the caller's order is left untouched.
bool parseWordOrder(const std::string& text, WordOrder& order)
{
    constexpr std::pair<const char*, WordOrder> kOrders[] = {
        {"ABCD", WordOrder::ABCD}, {"CDAB", WordOrder::CDAB}, {"BADC", WordOrder::BADC}, {"DCBA", WordOrder::DCBA}};
    for (const auto& [name, o] : kOrders)
        if (text == name) {
            order = o;
            return true;
        }
    return false;
}

const char* dataTypeName(DataType type)
{
    switch (type) {
    case DataType::Word: return "WORD";
    case DataType::Dword: return "DWORD";
    case DataType::Float: return "FLOAT";
    }
    return "";
}

std::string registerListing(const RegisterMap& map)
{
    std::string out = "линия  устройство  функция  регистр  тип    канал\n";
    char line[160];
    // The map iterates in key order, so the listing needs no sorting. A two-register channel gets
    // two lines.
    for (const auto& [key, slot] : map.slots) {
        const Channel& c = map.channels[static_cast<std::size_t>(slot.channel)];
        std::string what = c.code;
        if (c.registerCount() == 2)
            what += slot.word == 0 ? " (слово 1 из 2)" : " (слово 2 из 2)";
        if (c.setPoint)
            what += " (уставка)";
        // Only the bounded columns pass through the fixed buffer; the channel code is appended
        // separately, so its length does not matter.
        std::snprintf(line, sizeof line, "%-5s  %-10d  %-7s  %-7u  %-5s  ", lineName(c.line), c.device,
            functionName(c), static_cast<unsigned>(c.reg + slot.word), dataTypeName(c.setPoint ? DataType::Word : c.type));
        out += line;
        out += what;
        out += '\n';
    }
    return out;
}

} // namespace plantsim

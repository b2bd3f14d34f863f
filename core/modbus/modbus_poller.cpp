#include "core/modbus/modbus_poller.h"

#include "platform/settings.h"

#include <algorithm>
#include <bit>
#include <map>

namespace core {

bool isLanChannel(const ChannelRecord& r)
{
    return r.registerClass == "Lan";
}

ModbusFunction readFunction(const ChannelRecord& r)
{
    return r.registerClass == "выход" ? ModbusFunction::ReadInputRegisters : ModbusFunction::ReadHoldingRegisters;
}

// Keeps the measured channels, sorts them so that registers which can share a request become
// neighbours, then merges in one pass.
std::vector<PlannedRead> planReads(const ChannelTable& table, std::span<const int> channels)
{
    struct Item {
        std::uint8_t unit;
        ModbusFunction function;
        int reg;
        int count;
        int channel;
        RegisterType type;
    };
    std::vector<Item> items;
    for (const int i : channels) {
        const ChannelRecord& r = table.at(i);
        if (r.measured == 0)
            continue;
        const RegisterType type = parseRegisterType(r.dataType);
        // The masks keep the low byte of the slave address and the low 16 bits of the register.
        // reg stays an int, so the end of a pair at 65535 does not wrap.
        items.push_back({static_cast<std::uint8_t>(r.deviceAddress & 0xFF), readFunction(r),
            r.registerAddress & 0xFFFF, registerCount(type), i, type});
    }
    // Stable, so channels on the same register keep the order they were given in.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.unit != b.unit)
            return a.unit < b.unit;
        if (a.function != b.function)
            return a.function < b.function;
        return a.reg < b.reg;
    });

    std::vector<PlannedRead> plan;
    int end = 0; // one past the last register of the request being built
    for (const Item& it : items) {
        // Reg <= end accepts a register that follows on or overlaps. With 100-104 planned, end is
        // 105: register 105 would join, 106 starts a new request. The max keeps an overlapping
        // shorter item from understating the length.
        const bool joins = !plan.empty() && plan.back().unit == it.unit && plan.back().function == it.function
            && it.reg <= end && std::max(end, it.reg + it.count) - plan.back().start <= kMaxReadRegisters;
        if (!joins) {
            plan.push_back({it.unit, it.function, static_cast<std::uint16_t>(it.reg), 0, {}});
            // Drops the end of the previous request, which could be higher than this one's
            // registers.
            end = it.reg;
        }
        PlannedRead& p = plan.back();
        // The sort makes the request's first item its lowest register, so the offset is not
        // negative.
        p.channels.push_back({it.channel, it.reg - p.start, it.type});
        // A register pair that runs past the last address is asked for as it
        // stands; the slave refuses it with an exception.
        end = std::max(end, it.reg + it.count);
        p.count = static_cast<std::uint16_t>(std::min(end - p.start, 0xFFFF));
    }
    return plan;
}

ModbusPollSettings readModbusPollSettings(const platform::Settings& settings)
{
    ModbusPollSettings s;
    // Bounds are inclusive, and a value outside them is replaced by the default, not clamped:
    // FailLimit 0 gives 3.
    auto bounded = [&](const char* name, long long fallback, long long low, long long high) {
        const auto v = settings.readInt(name);
        return v && *v >= low && *v <= high ? *v : fallback;
    };
    s.period = std::chrono::milliseconds(bounded("PollPeriod", s.period.count(), 10, 3'600'000));
    s.replyTimeout = std::chrono::milliseconds(bounded("ReplyTimeout", s.replyTimeout.count(), 1, 60'000));
    s.failLimit = static_cast<int>(bounded("FailLimit", s.failLimit, 1, 1'000'000));
    s.order = parseWordOrder(settings.readString("WordOrder", "ABCD"));
    return s;
}

bool modbusSourceSelected(const platform::Settings& settings)
{
    return settings.readString("Source", "") == "modbus";
}

bool writeSetpoint(ChannelRecord& r, ModbusTransport& transport)
{
    const double sent = r.value.load();
    const auto n = setpointInteger(sent, r.decimals);
    // The low 16 bits carry a negative number in two's complement: -1 goes out as 0xFFFF.
    if (!transport.writeRegister(static_cast<std::uint8_t>(r.deviceAddress & 0xFF),
            static_cast<std::uint16_t>(r.registerAddress & 0xFFFF), static_cast<std::uint16_t>(n & 0xFFFF)))
        return false; // still pending: tried again on the next pass
    // A new value may have been handed over while this one was on the line.
    // Marking done first and then looking at the value again (both in one
    // total order with the setter's "value, then written 0") never loses it:
    // either this check sees the new value, or the setter's clearing comes last.
    r.written.store(1);
    // Bits are compared because a NaN differs from itself under !=, which would leave the
    // set-point pending for good.
    if (std::bit_cast<std::uint64_t>(r.value.load()) != std::bit_cast<std::uint64_t>(sent))
        r.written.store(0);
    return true;
}

ModbusPoller::ModbusPoller(ChannelTable& table, ModbusTransport& transport, std::vector<int> channels, bool lan,
    SlaveHealth& health, std::size_t firstRow, LinkJournal journal, ModbusPollSettings settings)
    : m_table(table)
    , m_transport(transport)
    , m_channels(std::move(channels))
    , m_lan(lan)
    , m_health(health)
    , m_firstRow(firstRow)
    , m_journal(std::move(journal))
    , m_settings(settings)
{
    std::map<std::uint8_t, std::size_t> slaveOf;
    for (const int i : m_channels) {
        const ChannelRecord& r = m_table.at(i);
        const auto unit = static_cast<std::uint8_t>(r.deviceAddress & 0xFF);
        auto [it, added] = slaveOf.try_emplace(unit, m_slaves.size());
        if (added) {
            m_slaves.emplace_back();
            m_slaves.back().unit = unit;
        }
        Slave& s = m_slaves[it->second];
        s.codes += (s.codes.empty() ? "" : ",") + r.code;
        if (r.measured == 0)
            m_setpointReads.push_back({i, it->second, true});
    }
    std::size_t most = 0;
    for (PlannedRead& p : planReads(m_table, m_channels)) {
        most = std::max<std::size_t>(most, p.count);
        const std::size_t slave = slaveOf.at(p.unit);
        m_slaves[slave].polled = true;
        m_reads.push_back({std::move(p), slave, 0});
    }
    m_registers.resize(most);
}

std::vector<SlaveStatus> ModbusPoller::slaveRows() const
{
    std::vector<SlaveStatus> rows;
    for (const Slave& s : m_slaves) {
        SlaveStatus& row = rows.emplace_back();
        row.lan = m_lan;
        row.unit = s.unit;
        row.codes = s.codes;
    }
    return rows;
}

void ModbusPoller::markNoValue(const std::vector<PlannedChannel>& channels)
{
    for (const PlannedChannel& c : channels)
        m_table.at(c.channel).value.store(kNoValue, std::memory_order_relaxed);
}

ModbusCycle ModbusPoller::cycle()
{
    ModbusCycle result;
    for (Slave& s : m_slaves)
        s.answeredThisCycle = s.succeededThisCycle = false;
    for (Read& read : m_reads) {
        m_transport.maintain();
        const PlannedRead& p = read.plan;
        const std::span<std::uint16_t> regs(m_registers.data(), p.count);
        const ModbusOutcome outcome = m_transport.readRegisters(p.unit, p.function, p.start, regs);
        ++result.requests;
        m_health.record(m_firstRow + read.slave, outcome);
        noteLateSender();
        Slave& slave = m_slaves[read.slave];
        slave.answeredThisCycle |= outcome.slaveAnswered();
        slave.succeededThisCycle |= outcome.ok();
        if (outcome.error == ModbusError::Exception)
            slave.lastException = outcome.exceptionCode;
        if (!outcome.ok()) {
            ++result.failed;
            // A value stays until the request has failed FailLimit cycles running.
            if (++read.failedCycles == m_settings.failLimit)
                markNoValue(p.channels);
            continue;
        }
        read.failedCycles = 0;
        for (const PlannedChannel& c : p.channels) {
            ChannelRecord& r = m_table.at(c.channel);
            r.value.store(registerValue(regs.subspan(static_cast<std::size_t>(c.offset)), c.type, m_settings.order,
                              r.isDiscrete(), r.decimals),
                std::memory_order_relaxed);
        }
    }
    endCycle();
    readBackSetpoints(result);
    result.writes = writePending();
    return result;
}

void ModbusPoller::readBackSetpoints(ModbusCycle& result)
{
    // Which slaves are asked in this cycle: those read in it that answered
    // (a silent slave is not asked again every cycle), and those with only
    // set-points whose pause is over.
    std::vector<bool> asked(m_slaves.size());
    for (std::size_t k = 0; k < m_slaves.size(); ++k) {
        Slave& s = m_slaves[k];
        if (s.polled)
            asked[k] = s.answeredThisCycle;
        else if (s.readBackPause > 0)
            --s.readBackPause;
        else
            asked[k] = true;
    }
    for (SetpointRead& read : m_setpointReads) {
        if (!read.due || !asked[read.slave])
            continue;
        // A value handed over is written, not replaced by what the controller had.
        if (m_table.at(read.channel).written.load() == 0) {
            read.due = false;
            continue;
        }
        ++result.readBacks;
        const ModbusOutcome outcome = readBack(read);
        if (outcome.ok())
            continue;
        ++result.readBacksFailed;
        if (!outcome.slaveAnswered()) {
            // One wait for a silent slave in a cycle is enough.
            asked[read.slave] = false;
            if (!m_slaves[read.slave].polled)
                m_slaves[read.slave].readBackPause = m_settings.failLimit;
        }
    }
}

ModbusOutcome ModbusPoller::readBack(SetpointRead& read)
{
    Slave& s = m_slaves[read.slave];
    const ChannelRecord& r = m_table.at(read.channel);
    // The inverse of the write's scaling: the register holds the value in
    // units of its last decimal place.
    const RegisterType type = parseRegisterType(r.dataType);
    std::uint16_t regs[2] = {};
    const std::span<std::uint16_t> values(regs, static_cast<std::size_t>(registerCount(type)));
    m_transport.maintain();
    const ModbusOutcome outcome = m_transport.readRegisters(s.unit, ModbusFunction::ReadHoldingRegisters,
        static_cast<std::uint16_t>(r.registerAddress & 0xFFFF), values);
    m_health.record(m_firstRow + read.slave, outcome);
    noteLateSender();
    if (outcome.ok()) {
        m_table.storeReadBack(read.channel, registerValue(values, type, m_settings.order, false, r.decimals));
        read.due = false;
    } else if (outcome.error == ModbusError::Exception && m_refusals
        && s.refusalsTold.insert(modbusOutcomeText(outcome)).second) {
        m_refusals({m_lan, s.unit, r.code, r.registerAddress, outcome});
    }
    return outcome;
}

void ModbusPoller::endCycle()
{
    for (std::size_t k = 0; k < m_slaves.size(); ++k) {
        Slave& s = m_slaves[k];
        // A slave with only set-points is judged by its writes, not here.
        if (!s.polled)
            continue;
        if (s.succeededThisCycle) {
            s.failedCycles = 0;
            s.refusingCycles = 0;
            if (!s.answering) {
                s.answering = true;
                s.refusing = false;
                m_health.setAnswering(m_firstRow + k, true);
                // The controller may have been restarted with other set-points.
                s.refusalsTold.clear();
                for (SetpointRead& read : m_setpointReads)
                    read.due = read.due || read.slave == k;
                if (m_journal)
                    m_journal(s.codes, "связь с устройством " + std::to_string(s.unit) + " восстановлена");
            }
        } else if (s.answeredThisCycle) {
            // On the line, but every read refused: its values are as lost as
            // those of a silent slave, and the operator is told why.
            s.failedCycles = 0;
            if (++s.refusingCycles >= m_settings.failLimit && (s.answering || !s.refusing))
                lostLink(k, true);
        } else {
            s.refusingCycles = 0;
            if (++s.failedCycles == m_settings.failLimit && (s.answering || s.refusing))
                lostLink(k, false);
        }
    }
}

void ModbusPoller::lostLink(std::size_t k, bool refusing)
{
    Slave& s = m_slaves[k];
    s.answering = false;
    s.refusing = refusing;
    m_health.setAnswering(m_firstRow + k, false);
    if (!m_journal)
        return;
    const std::string unit = std::to_string(s.unit);
    m_journal(s.codes,
        refusing ? "устройство " + unit + " отвечает исключением " + std::to_string(s.lastException) + ": "
                + modbusExceptionName(s.lastException)
                 : "нет связи с устройством " + unit);
}

void ModbusPoller::noteLateSender()
{
    const auto unit = m_transport.takeLateSender();
    if (!unit)
        return;
    for (std::size_t k = 0; k < m_slaves.size(); ++k)
        if (m_slaves[k].unit == *unit)
            m_health.recordLateFailure(m_firstRow + k, {ModbusError::BadReply});
}

int ModbusPoller::writePending()
{
    int tried = 0;
    for (const int i : m_channels) {
        ChannelRecord& r = m_table.at(i);
        if (r.measured != 0 || r.written.load() != 0)
            continue;
        m_transport.maintain();
        writeSetpoint(r, m_transport);
        noteLateSender();
        ++tried;
    }
    return tried;
}

void ModbusPoller::run(std::stop_token stop, std::atomic<std::uint64_t>* cycles, const std::function<void()>& finished)
{
    using Steady = std::chrono::steady_clock;
    auto next = Steady::now();
    while (!stop.stop_requested()) {
        // Read before the cycle's own writes: a hand-over from here on wakes
        // the wait below, even one the cycle has already written.
        std::uint64_t seen = m_table.setpointHandOvers();
        cycle();
        if (cycles)
            cycles->fetch_add(1, std::memory_order_relaxed);
        if (finished)
            finished();
        next += m_settings.period;
        if (Steady::now() > next) {
            m_health.overruns.fetch_add(1, std::memory_order_relaxed);
            next = Steady::now();
        }
        // Asleep until the next cycle is due, unless a set-point is handed over.
        while (!stop.stop_requested() && m_table.waitForHandOver(seen, next, stop)) {
            seen = m_table.setpointHandOvers();
            writePending();
        }
    }
}

} // namespace core

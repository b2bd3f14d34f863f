// Acquisition from controllers: the measured channels of one transport read
// in as few requests as their registers allow, one read cycle per period,
// with the set-points of the same channels written between the reads. Each
// set-point is read back from its controller once, at the start of the run
// and again after its slave has come back, so that it shows the value the
// controller holds before anyone enters one.
//
// Threading: a poller runs on one thread with its transport. It is the only
// writer of `value` of its measured channels and sets `written` back to 1 of
// its set-point channels (the set-point component clears it from any thread);
// a set-point's value read back goes in through ChannelTable::storeReadBack.
#pragma once

#include "core/channel_table.h"
#include "core/modbus/decoding.h"
#include "core/modbus/slave_health.h"
#include "core/modbus/transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <stop_token>
#include <vector>

namespace platform {
class Settings;
} // namespace platform

namespace core {

// Register class "Lan": read and written over Modbus TCP.
bool isLanChannel(const ChannelRecord& r);
// "выход" reads input registers (04); "свойство", empty or anything else holding registers (03).
ModbusFunction readFunction(const ChannelRecord& r);

struct PlannedChannel {
    int channel = 0;
    int offset = 0; // of its first register within the request
    RegisterType type = RegisterType::Word;
};

// One request: consecutive registers of one slave and one function.
struct PlannedRead {
    std::uint8_t unit = 0;
    ModbusFunction function = ModbusFunction::ReadHoldingRegisters;
    std::uint16_t start = 0;
    std::uint16_t count = 0;
    std::vector<PlannedChannel> channels;
};

// The requests that read the measured ones among channels: ordered by slave,
// function and register; channels whose registers follow on (or overlap) share
// a request of at most kMaxReadRegisters registers.
std::vector<PlannedRead> planReads(const ChannelTable& table, std::span<const int> channels);

struct ModbusPollSettings {
    std::chrono::milliseconds period{1000};   // "PollPeriod"
    std::chrono::milliseconds replyTimeout{100}; // "ReplyTimeout"
    int failLimit = 3;                        // "FailLimit"
    WordOrder order = WordOrder::ABCD;        // "WordOrder"
};
// The settings above; absent, unreadable or out-of-range values take the default.
ModbusPollSettings readModbusPollSettings(const platform::Settings& settings);

// "modbus" in "Source": measured channels come from controllers.
bool modbusSourceSelected(const platform::Settings& settings);

// Hands a pending set-point to its controller (steps of the polling loop:
// round to decimals, scale, write; `written` back to 1 on success).
bool writeSetpoint(ChannelRecord& r, ModbusTransport& transport);

struct ModbusCycle {
    int requests = 0; // of the planned reads
    int failed = 0;
    int readBacks = 0; // set-points read back (or tried)
    int readBacksFailed = 0;
    int writes = 0;
};

class ModbusPoller {
public:
    // Polls channels (measured and set-point) through transport. Their slaves
    // take the rows firstRow, firstRow + 1, … of health in the order of
    // slaveRows(); journal gets the lines when a slave stops and starts answering.
    ModbusPoller(ChannelTable& table, ModbusTransport& transport, std::vector<int> channels, bool lan,
        SlaveHealth& health, std::size_t firstRow, LinkJournal journal, ModbusPollSettings settings);

    // The rows of health for this poller's slaves, in order.
    std::vector<SlaveStatus> slaveRows() const;
    std::size_t requestsPerCycle() const { return m_reads.size(); }

    // Where a set-point's read-back refused by its slave is told. Before the first cycle.
    void setSetpointRefusals(SetpointRefusals refusals) { m_refusals = std::move(refusals); }

    // One read cycle: each planned request once; then the set-points due to be
    // read back, of slaves that answered in this cycle (or, with only
    // set-points, were not silent in the last FailLimit cycles); then every pending
    // set-point. A set-point whose value waits for its write is not read back:
    // the value handed over wins.
    ModbusCycle cycle();
    // Writes every pending set-point of the poller's channels; returns how many were tried.
    int writePending();

    // A cycle every period until stopped; between cycles the thread sleeps
    // until the next one is due or a set-point is handed over, which is
    // written at once. A cycle that overruns its period is counted and the
    // next one starts at once. Each cycle adds one to cycles (when given),
    // which a watchdog reads, and then calls finished (when set).
    void run(std::stop_token stop, std::atomic<std::uint64_t>* cycles = nullptr,
        const std::function<void()>& finished = {});

private:
    struct Slave {
        std::uint8_t unit = 0;
        std::string codes;
        bool polled = false; // has measured channels
        int failedCycles = 0;    // cycles running in which it did not answer at all
        int refusingCycles = 0;  // cycles running in which it answered every read with an exception
        bool answering = true;   // neither silent nor refusing for FailLimit cycles
        bool refusing = false;   // not answering because it refuses; told as such
        bool answeredThisCycle = false;
        bool succeededThisCycle = false;
        std::uint8_t lastException = 0;
        // Set-point read-back refusals already told, by reason, since the
        // slave last came back.
        std::set<std::string> refusalsTold;
        // A slave with only set-points that left a read-back unanswered is
        // asked again after this many cycles.
        int readBackPause = 0;
    };
    struct SetpointRead {
        int channel = 0;
        std::size_t slave = 0;
        bool due = true;
    };
    struct Read {
        PlannedRead plan;
        std::size_t slave = 0;
        int failedCycles = 0;
    };

    void readBackSetpoints(ModbusCycle& result);
    ModbusOutcome readBack(SetpointRead& read);
    void endCycle();
    // Bytes the transport found on the line after an earlier transaction
    // count as a failure of that transaction's slave.
    void noteLateSender();
    void lostLink(std::size_t k, bool refusing);
    void markNoValue(const std::vector<PlannedChannel>& channels);

    ChannelTable& m_table;
    ModbusTransport& m_transport;
    std::vector<int> m_channels;
    bool m_lan;
    SlaveHealth& m_health;
    std::size_t m_firstRow;
    LinkJournal m_journal;
    ModbusPollSettings m_settings;
    std::vector<Slave> m_slaves;
    std::vector<Read> m_reads;
    std::vector<SetpointRead> m_setpointReads;
    std::vector<std::uint16_t> m_registers;
    SetpointRefusals m_refusals;
};

} // namespace core

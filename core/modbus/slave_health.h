// Link health per slave: what the station knows of every controller it reads
// (requests, failures, the last reason, whether it answers). The pollers of a
// run write it; status lines, the live table, the status bar and the
// publisher read it.
//
// Threading contract: every operation may be called from any thread; one
// mutex guards the rows. The serial and the TCP poller each write only the
// rows of their own slaves; readers take a copy.
#pragma once

#include "core/modbus/protocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace core {

struct SlaveStatus {
    bool lan = false;            // reached over Modbus TCP, else on the serial line
    int unit = 0;                // slave address (unit identifier over TCP)
    std::string codes;           // the codes of the channels it serves, joined by ","
    std::uint64_t reads = 0;     // requests made
    std::uint64_t failures = 0;  // of them, failed (exceptions included)
    std::string lastReason;      // the last failure, in words; empty when none yet
    bool answering = true;       // false after FailLimit cycles without an answer
};

// "устройство 3 (TCP): опросов 120, сбоев 2 (последний: нет ответа), на связи"
std::string slaveStatusText(const SlaveStatus& s);

// Writes one journal line: codes go to the source identifier, message is the text.
using LinkJournal = std::function<void(const std::string& codes, const std::string& message)>;

// A controller refused (with an exception) to give back a set-point's register.
struct SetpointRefusal {
    bool lan = false;
    int unit = 0;
    std::string code; // the set-point channel's code
    int reg = 0;      // its register
    ModbusOutcome outcome;
};
// Told once per slave and reason; called on the poller's thread. May be empty.
using SetpointRefusals = std::function<void(const SetpointRefusal&)>;

class SlaveHealth {
public:
    // Replaces every row (at the start of a run in modbus mode; none otherwise).
    void reset(std::vector<SlaveStatus> slaves);
    void record(std::size_t slave, const ModbusOutcome& outcome);
    // A transaction already recorded turned out to have failed (its slave
    // went on sending after it had ended): one more failure, no more reads.
    void recordLateFailure(std::size_t slave, const ModbusOutcome& outcome);
    void setAnswering(std::size_t slave, bool answering);

    std::vector<SlaveStatus> snapshot() const;

    // Read cycles that took longer than their period.
    std::atomic<std::uint64_t> overruns{0};

private:
    mutable std::mutex m_mutex;
    std::vector<SlaveStatus> m_slaves;
};

} // namespace core

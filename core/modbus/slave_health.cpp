/*
 * Keeps a row of counts per slave and puts a row into words. A row is named by its index in the
 * list given to reset(), and an index past the end is ignored. Each SlaveHealth method holds the
 * mutex for its whole length; snapshot() returns a copy, so readers use the rows without the lock.
 */
#include "core/modbus/slave_health.h"

namespace core {

std::string slaveStatusText(const SlaveStatus& s)
{
    std::string text = "устройство " + std::to_string(s.unit) + (s.lan ? " (TCP)" : " (RTU)") + ": опросов "
        + std::to_string(s.reads) + ", сбоев " + std::to_string(s.failures);
    if (!s.lastReason.empty())
        text += " (последний: " + s.lastReason + ")";
    text += s.answering ? ", на связи" : ", нет связи";
    return text;
}

void SlaveHealth::reset(std::vector<SlaveStatus> slaves)
{
    std::lock_guard lock(m_mutex);
    m_slaves = std::move(slaves);
}

void SlaveHealth::record(std::size_t slave, const ModbusOutcome& outcome)
{
    std::lock_guard lock(m_mutex);
    if (slave >= m_slaves.size())
        return;
    SlaveStatus& s = m_slaves[slave];
    ++s.reads;
    if (!outcome.ok()) {
        ++s.failures;
        s.lastReason = modbusOutcomeText(outcome);
    }
}

void SlaveHealth::recordLateFailure(std::size_t slave, const ModbusOutcome& outcome)
{
    std::lock_guard lock(m_mutex);
    if (slave >= m_slaves.size())
        return;
    SlaveStatus& s = m_slaves[slave];
    // The transaction is already in reads, so failures may not pass it: with 5 reads and 5
    // failures the count stays 5 and just the reason changes.
    if (s.failures < s.reads)
        ++s.failures;
    s.lastReason = modbusOutcomeText(outcome);
}

void SlaveHealth::setAnswering(std::size_t slave, bool answering)
{
    std::lock_guard lock(m_mutex);
    if (slave < m_slaves.size())
        m_slaves[slave].answering = answering;
}

std::vector<SlaveStatus> SlaveHealth::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_slaves;
}

} // namespace core

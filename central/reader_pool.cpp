#include "central/store_reader.h"

namespace central {

ReaderPool::ReaderPool(std::string conninfo, int size, std::chrono::milliseconds retryAfter)
    : m_conninfo(std::move(conninfo)), m_size(std::max(1, size)), m_retryAfter(retryAfter)
{
}

ReaderPool::~ReaderPool() = default;

std::unique_ptr<db::Connection> ReaderPool::acquire()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // While the database is away, answer with the reason at once; one
        // caller in a while tries again.
        if (!m_downReason.empty() && Clock::now() - m_lastAttempt < m_retryAfter)
            throw StoreUnavailable(m_downReason);
        if (!m_idle.empty() && m_downReason.empty()) {
            auto c = std::move(m_idle.back());
            m_idle.pop_back();
            return c;
        }
        if (m_open < m_size || !m_downReason.empty())
            break;
        m_returned.wait(lock);
    }
    // Connect outside the lock: the other threads keep reading, or keep
    // being told the database is away.
    ++m_open;
    m_lastAttempt = Clock::now();
    lock.unlock();
    try {
        auto c = std::make_unique<db::Connection>(m_conninfo);
        lock.lock();
        m_downReason.clear();
        return c;
    } catch (const db::Error& e) {
        lock.lock();
        --m_open;
        m_downReason = e.what();
        m_lastAttempt = Clock::now();
        m_returned.notify_all();
        throw StoreUnavailable(m_downReason);
    }
}

void ReaderPool::release(std::unique_ptr<db::Connection> c)
{
    const std::lock_guard lock(m_mutex);
    if (c && c->healthy() && m_downReason.empty()) {
        m_idle.push_back(std::move(c));
    } else {
        --m_open;
    }
    m_returned.notify_one();
}

void ReaderPool::markDown(const std::string& reason)
{
    const std::lock_guard lock(m_mutex);
    m_downReason = reason;
    m_lastAttempt = Clock::now();
    // The idle connections went with the server: drop them all.
    m_open -= static_cast<int>(m_idle.size());
    m_idle.clear();
    m_returned.notify_all();
}

ReaderPool::Lease::Lease(ReaderPool& p) : pool(p), connection(p.acquire()) {}

ReaderPool::Lease::~Lease() { pool.release(std::move(connection)); }

void ReaderPool::Lease::lost(const std::string& reason)
{
    connection.reset();
    pool.markDown(reason);
}

std::string ReaderPool::health()
{
    try {
        run([](StoreReader& r) {
            r.ping();
            return 0;
        });
        return "ok";
    } catch (const StoreUnavailable& e) {
        return e.what();
    } catch (const db::Error& e) {
        return e.what();
    }
}

} // namespace central

/*
 * Brings the archive up in stages on threads of its own, so that start() returns without waiting
 * for any file. The day files object is made on the first thread and shared by pointer with the
 * writer and the next-day job, and goes when the last of them lets it go. The options and the
 * status belong to the component, which the threads reach through this, so it must outlive them.
 */
#include "archive/archive_component.h"

#include "archive/archive_start.h"
#include "archive/archive_writer.h"

#include <memory>

namespace archive {

ArchiveComponent::ArchiveComponent(ArchiveOptions options)
    : m_options(std::move(options))
{
    m_status.setAnnouncer(m_options.announce);
}

void ArchiveComponent::addSlotListener(ArchiveWriter::SlotWritten listener)
{
    m_options.slotListeners.push_back(std::move(listener));
}

void ArchiveComponent::start(const core::RunEnvironment& env, core::RunThreads& threads)
{
    // env is copied because start() may return before the thread runs; threads is held by
    // reference and must outlive what it spawns.
    threads.spawn("archive start", core::ThreadPriority::Normal, [this, env, &threads](std::stop_token) {
        auto files = std::make_shared<DayFiles>(env.table, m_status, m_options.dir, env.tPeriod);
        ArchiveStart(*files, env.clock).run();

        threads.spawn("archive writer", core::ThreadPriority::Lowest, [this, files, env, &threads](std::stop_token stop) {
            if (m_options.beforeWriting)
                m_options.beforeWriting();
            // The next-day file thread keeps the day files alive for itself: it
            // may outlast the writer.
            auto startNextDay = [files, &threads](std::function<void()> job) {
                return threads.spawn("next-day file", core::ThreadPriority::Lowest,
                    [files, job = std::move(job)](std::stop_token) { job(); });
            };
            ArchiveWriter writer(*files, env.clock, startNextDay);
            // The writer lives for one run only, so each run hands it the listeners anew from the
            // options.
            for (const ArchiveWriter::SlotWritten& listener : m_options.slotListeners)
                writer.addSlotListener(listener);
            writer.run(stop);
        });
        // Nothing waits for the writer here: these parts may start before beforeWriting has been
        // called.
        for (core::RunComponent* c : m_options.afterReady)
            c->start(env, threads);
    });
}

void ArchiveComponent::appendStatus(std::vector<std::string>& lines) const
{
    m_status.appendStatus(lines);
    for (const core::RunComponent* c : m_options.afterReady)
        c->appendStatus(lines);
}

} // namespace archive

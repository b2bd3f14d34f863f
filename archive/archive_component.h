// The archive as a part of every run of acquisition: Start starts the archive
// start thread, which reloads or makes today's day file and then starts the
// writer thread and the parts that need the day's file ready (the alarm thread).
#pragma once

#include "archive/archive_status.h"
#include "archive/archive_writer.h"
#include "core/run_component.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace archive {

struct ArchiveOptions {
    std::filesystem::path dir = ".";                 // where the day files lie
    std::function<void()> beforeWriting;             // called by the writer thread before its loop (the journal's Start)
    std::vector<core::RunComponent*> afterReady;     // started once today's file is ready, in this order
    // Takes the first failure of writing into the day files and the return
    // to writing, once each (the headless station prints them); may be empty.
    std::function<void(const std::string&)> announce;
    std::vector<ArchiveWriter::SlotWritten> slotListeners; // each told of every slot written
};

class ArchiveComponent final : public core::RunComponent {
public:
    explicit ArchiveComponent(ArchiveOptions options = {});

    // One more listener to every slot the writers of later runs write, on the
    // writer's thread (see ArchiveWriter). Added before the first run starts.
    void addSlotListener(ArchiveWriter::SlotWritten listener);

    void start(const core::RunEnvironment& env, core::RunThreads& threads) override;
    void appendStatus(std::vector<std::string>& lines) const override;

    const ArchiveStatus& status() const { return m_status; }

private:
    ArchiveOptions m_options;
    ArchiveStatus m_status;
};

} // namespace archive

// Settings kept in memory, for tests and for runs that must not touch the
// user's stored settings.
#pragma once

#include "platform/settings.h"

#include <map>
#include <mutex>

namespace platform {

class MemorySettings final : public Settings {
public:
    using Settings::readInt;
    using Settings::readString;
    std::optional<std::string> readString(std::string_view name) const override;
    void writeString(std::string_view name, std::string_view value) override;
    void writeInt(std::string_view name, std::int64_t value) override;

    bool contains(std::string_view name) const;
    void remove(std::string_view name);
    // How many writes reached the store; lets tests tell "written 0" from "not written".
    int writeCount() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_values;
    int m_writes = 0;
};

} // namespace platform

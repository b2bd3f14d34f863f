// A fresh folder for one test: made with mkdtemp under the temporary folder,
// removed with everything in it when the object goes. It removes only the
// folder it made, never anything beside it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testing_support {

class ScratchDir {
public:
    // prefix names the folder, so that one left by a killed test says whose it is.
    explicit ScratchDir(std::string_view prefix = "station-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The path of name inside the folder.
    std::string file(std::string_view name) const { return (m_path / name).string(); }
    bool exists(std::string_view name) const { return std::filesystem::exists(m_path / name); }

    // The whole file, or nothing when it cannot be opened.
    std::string read(std::string_view name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(std::string_view name, std::string_view bytes) const
    {
        std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Each line ended by CR LF, as the station's text files end them.
    void writeLines(std::string_view name, const std::vector<std::string>& lines) const
    {
        std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines)
            out << line << "\r\n";
    }

private:
    std::filesystem::path m_path;
};

// A GoogleTest fixture with a scratch folder of its own for every case.
class ScratchDirTest : public ::testing::Test {
protected:
    const ScratchDir scratch;
};

} // namespace testing_support

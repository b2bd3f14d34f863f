// A fresh temporary directory for a test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace formats {

class TestDir {
public:
    TestDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "formats-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_dir = pattern;
    }
    ~TestDir() { std::filesystem::remove_all(m_dir); }
    // Two owners would each remove the directory, one of them while the other still uses it.
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    bool exists(const std::string& name) const { return std::filesystem::exists(m_dir / name); }

    // A missing file gives an empty text, just as an empty file does.
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes can be read back
        // at once.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_dir;
};

} // namespace formats

// Shared by the fuzz targets: a folder of the process's own for the files a
// reader is given, and a stop with a message when an invariant breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

// Made once per process with mkdtemp and removed when the process ends.
inline const std::filesystem::path& workDir()
{
    static const struct Dir {
        std::filesystem::path path;
        Dir()
        {
            char tmpl[] = "/tmp/station_fuzz_XXXXXX";
            if (!::mkdtemp(tmpl))
                std::abort();
            path = tmpl;
        }
        ~Dir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir;
    return dir.path;
}

// Empties the folder (files a run left, set aside or exported).
inline void clearWorkDir()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(workDir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

inline std::string writeInput(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = (workDir() / name).string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

inline std::string readBack(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// An invariant that does not hold is a finding, like a crash.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "invariant broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {})
{
    if (!ok)
        broken(what, detail);
}

} // namespace fuzz

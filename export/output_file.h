// An export's output file, written under a temporary name beside its final
// one ("1712.csv.<pid>.part") and given the final name only when every byte is
// out: a failed export leaves an older file of that name as it was and no
// partial file behind. Every output of Arkivo goes through here.
#pragma once

#include <cstddef>
#include <string>

namespace arkivo {

class OutputFile {
public:
    explicit OutputFile(std::string finalPath);
    ~OutputFile(); // an output not committed is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file, new and empty.
    bool create(std::string* error);

    bool write(const char* data, std::size_t n, std::string* error);

    // Closes the file and gives it its final name, replacing a file of that name.
    bool commit(std::string* error);

private:
    void discard();

    std::string m_final;
    std::string m_temp;
    int m_fd = -1;
};

} // namespace arkivo

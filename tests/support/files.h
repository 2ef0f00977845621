// Files for tests: a temporary directory of the test's own, and whole files read and written.
#pragma once

#include <string>

namespace qxtest {

// A fresh empty directory under the temporary directory, removed by the destructor.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Reads a whole file; "" when it cannot be read.
std::string read_file(const std::string& path);
// Writes a whole file; false on failure.
bool write_file(const std::string& path, const std::string& content);

}  // namespace qxtest

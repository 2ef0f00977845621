/*
 * Gives each test a private directory made with mkdtemp under the system temporary directory,
 * removed with everything in it by the destructor, plus helpers that read or write a whole file in
 * binary mode and report failure as an empty string or false.
 */
#include "support/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qxtest {

temp_dir::temp_dir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest.XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so tmpl then holds the created path; on failure
    // m_path stays empty, and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()))
        m_path = tmpl;
}

temp_dir::~temp_dir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return bool(out.flush());
}

}  // namespace qxtest

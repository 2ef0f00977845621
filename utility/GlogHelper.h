// The updater's program log: glog set up to write its files into one directory for the lifetime of
// a GlogHelper. One instance at a time per process.
#pragma once

#include <string>

namespace QX_UTILITY {

class GlogHelper {
public:
    // Starts glog for the program argv0 with its files in dir (created when missing). Every record
    // reaches the file at once, so nothing is lost if the process ends abruptly.
    GlogHelper(const char* argv0, const std::string& dir);
    // Flushes and ends glog.
    ~GlogHelper();
    GlogHelper(const GlogHelper&) = delete;
    GlogHelper& operator=(const GlogHelper&) = delete;

private:
    bool m_started = false;
};

}  // namespace QX_UTILITY

// What a run of the built updater leaves for a test to read: the records of its glog file and the
// events that reached the fake log service.
#pragma once

#include "fake_log_service.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace updatertest {

struct glog_file_record {
    std::string source;  // base name of the writing source file
    std::string text;    // after glog's line prefix; continuation lines joined with "\n"
};

// The INFO records of the one "*.log.INFO.*" file in dir, in order; empty when there is none.
std::vector<glog_file_record> readGlogRecords(const std::filesystem::path& dir);

// The events that the service accepted, in the order the producer closed their groups (by the group's
// pack id), each as its values joined with "|": "1001|upgrade|startDownload|1|A|http://...".
std::vector<std::string> receivedEvents(const qxtest::fake_log_service& service);

// The values of the registry stand-in's store (QSettings' INI form), read independently of the library:
// quoted values unquoted, section lines skipped. Empty when there is no store.
std::map<std::string, std::string> readRegistryStore(const std::filesystem::path& store);

}  // namespace updatertest

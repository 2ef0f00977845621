/*
 * Reads what a run of the updater leaves behind for a test: the INFO records of a glog file, the
 * event groups held by the fake log service, and the key/value lines of an INI-style store.
 * readGlogRecords goes through the log line by line, and isRecordStart decides where each record
 * begins. A line that does not start a record is joined to the record before it. receivedEvents
 * sorts the groups by the hexadecimal suffix of their pack id and then flattens them into one
 * list. Each reader returns an empty result when its file or directory cannot be read.
 */
#include "updater_process_support.h"

#include <algorithm>
#include <fstream>

namespace updatertest {

namespace fs = std::filesystem;

namespace {

// A glog line: "Lmmdd hh:mm:ss.uuuuuu threadid file:line] text".
bool isRecordStart(const std::string& line, size_t* textStart, std::string* source)
{
    // Only a line that starts with one of the severity letters I, W, E or F, followed by a digit,
    // can start a record; a header line such as "Log file created..." cannot.
    if (line.size() < 2 || std::string("IWEF").find(line[0]) == std::string::npos || !isdigit((unsigned char)line[1]))
        return false;
    const size_t end = line.find("] ");
    if (end == std::string::npos)
        return false;
    // The source is the word between the last space and the last colon before "] ". For "... 1234
    // main.cpp:56] hi" the source is "main.cpp" and the text starts at "hi".
    const size_t colon = line.rfind(':', end);
    const size_t space = colon == std::string::npos ? std::string::npos : line.rfind(' ', colon);
    if (space == std::string::npos)
        return false;
    *source = line.substr(space + 1, colon - space - 1);
    *textStart = end + 2;
    return true;
}

}  // namespace

std::vector<glog_file_record> readGlogRecords(const fs::path& dir)
{
    std::vector<glog_file_record> records;
    std::error_code ec;
    fs::path file;
    // When several files match, the last one the iterator yields is read, and the iterator's order
    // is unspecified. An unreadable dir sets ec and leaves the loop empty.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().filename().string().find(".log.INFO.") != std::string::npos)
            file = entry.path();
    if (file.empty())
        return records;
    std::ifstream in(file);
    std::string line;
    bool header = true;  // glog's file header precedes the first record
    bool lastIsInfo = false;
    while (std::getline(in, line)) {
        size_t textStart = 0;
        std::string source;
        if (isRecordStart(line, &textStart, &source)) {
            header = false;
            // This is remembered so that continuation lines after a W, E or F record are dropped,
            // not appended to an earlier INFO record.
            lastIsInfo = line[0] == 'I';
            if (lastIsInfo)
                records.push_back({source, line.substr(textStart)});
        } else if (!header && lastIsInfo && !records.empty()) {
            records.back().text += "\n" + line;
        }
    }
    return records;
}

std::vector<std::string> receivedEvents(const qxtest::fake_log_service& service)
{
    struct Group {
        unsigned long index;
        std::vector<std::string> events;
    };
    std::vector<Group> groups;
    for (const auto& g : service.groups()) {
        Group group{0, {}};
        for (const auto& tag : g.group.logtags())
            if (tag.key() == "__pack_id__") {
                const std::string value = tag.value();
                // The part after the last '-' is read as hexadecimal, so "abc-1F" gives index 31.
                // Without a '-', rfind gives npos, npos+1 wraps to 0, and the whole value is
                // parsed. A group without the tag keeps index 0.
                group.index = std::stoul(value.substr(value.rfind('-') + 1), nullptr, 16);
            }
        for (const auto& log : g.group.logs()) {
            std::string event;
            for (int i = 0; i < log.contents_size(); ++i)
                event += (i ? "|" : "") + log.contents(i).value();
            group.events.push_back(event);
        }
        groups.push_back(group);
    }
    // stable_sort keeps the service's arrival order among groups that share an index.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.index < b.index; });
    std::vector<std::string> events;
    for (const auto& g : groups)
        events.insert(events.end(), g.events.begin(), g.events.end());
    return events;
}

std::map<std::string, std::string> readRegistryStore(const fs::path& store)
{
    std::map<std::string, std::string> values;
    std::ifstream in(store);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Empty lines, section lines such as "[General]" and lines without '=' are skipped. The
        // key ends at the first '=', so a value may itself contain '='.
        if (line.empty() || line[0] == '[' || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // A value is unquoted only when it both starts and ends with a quote. When a key repeats,
        // its last value wins.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

}  // namespace updatertest

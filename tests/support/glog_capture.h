// Captures the records that the program log (glog) receives while a glog_capture exists. When glog has
// not been set up in the test process, it is set up to write to standard error only, so that records
// reach the capture without log files.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace qxtest {

struct glog_record {
    google::LogSeverity severity;
    std::string file;  // base name of the source file
    std::string text;  // the record's text, without glog's line prefix
};

class glog_capture : public google::LogSink {
public:
    glog_capture()
    {
        if (!google::IsGoogleLoggingInitialized()) {
            FLAGS_logtostderr = true;
            google::InitGoogleLogging("qxtest");
        }
        google::AddLogSink(this);
    }
    ~glog_capture() override { google::RemoveLogSink(this); }
    glog_capture(const glog_capture&) = delete;
    glog_capture& operator=(const glog_capture&) = delete;

    void send(google::LogSeverity severity, const char*, const char* base_filename, int, const google::LogMessageTime&,
              const char* message, size_t message_len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({severity, base_filename, std::string(message, message_len)});
    }

    std::vector<glog_record> records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(r.text);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<glog_record> m_records;
};

}  // namespace qxtest

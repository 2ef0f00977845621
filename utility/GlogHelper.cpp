#include "utility/GlogHelper.h"

#include <filesystem>
#include <glog/logging.h>

namespace QX_UTILITY {

GlogHelper::GlogHelper(const char* argv0, const std::string& dir)
{
    // glog refuses a second initialisation; a second helper leaves the first one's set-up alone.
    if (google::IsGoogleLoggingInitialized())
        return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    FLAGS_log_dir = dir;
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_logbuflevel = -1;  // flush every record, INFO included
    FLAGS_logbufsecs = 0;
    google::InitGoogleLogging(argv0 && *argv0 ? argv0 : "QXLAppUpdate");
    m_started = true;
}

GlogHelper::~GlogHelper()
{
    if (!m_started)
        return;
    google::FlushLogFiles(google::GLOG_INFO);
    google::ShutdownGoogleLogging();
}

}  // namespace QX_UTILITY

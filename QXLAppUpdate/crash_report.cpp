// The "Crash" mode: the head of the client's crash log posted as event "1102", then exit.
#include "QXLAppUpdate.h"

#include "updater_log.h"

#include "log_producer.h"
#include "utility/file_ops.h"
#include "utility/text_file.h"

#include <chrono>
#include <thread>

void QXLAppUpdate::crashReport()
{
    hide();
    std::string path;
    if (const std::string* value = findParam("CrashLogPath"))
        path = *value;
    if (const std::string* value = findParam("TargetVersion"))
        m_appVersion = *value;

    if (path.empty() || !QX_UTILITY::QXM_fileExist(path)) {
        QXL_LOG << "QXLAppUpdate::crashReport"
                << "QXLAppUpdate crashReport CrashLogPath is empty";
        exitClient();
        return;
    }
    const std::string excerpt = QX_UTILITY::getContentBeforeBlankLineFromFile(path, 3);
    log_post_event("1102", "crash", path, excerpt);
    QXL_LOG << "QXLAppUpdate::crashReport"
            << "QXLAppUpdate crash CrashLogPath=" << path << " AppVersion=" << m_appVersion;
    // The engine's own threads send the event meanwhile; nothing else is to happen in this mode.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    exitClient();
}

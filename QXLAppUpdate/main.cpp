// Process entry of the updater: single instance, program log, parameters, window, event loop, and
// the teardown in reverse order.
#include "QXLAppUpdate.h"
#include "parseCommandLine.h"

#include "platform/instance_guard.h"
#include "utility/GlogHelper.h"
#include "utility/app_data_dir.h"

#include <QApplication>
#include <glog/logging.h>
#include <map>
#include <string>

int main(int argc, char** argv)
{
    // Nothing is set up yet when another instance runs: this record goes where glog writes before
    // its set-up (standard error), and the log directory is not touched.
    if (platform::acquire_instance_guard("QXLAppUpdateInstance") == platform::INSTANCE_GUARD_ALREADY_EXISTS) {
        google::LogMessage(__FILE__, __LINE__).stream() << "main" << "QXLAppUpdate SilentUpgrade ERROR_ALREADY_EXISTS";
        return -1;
    }

    const std::string logDir = QX_UTILITY::GetUserAppDataDir("varava\\logs\\glog", true);
    QX_UTILITY::GlogHelper glog(argv[0], logDir);
    google::LogMessage(__FILE__, __LINE__).stream() << "main" << "glog start " << argv[0];

    QApplication app(argc, argv);

    // On the arguments as the application object leaves them.
    std::map<std::string, std::string> args;
    parseCommandLine(argc, argv, args);

    QXLAppUpdate window;
    window.m_map_args = args;
    window.parseParams();
    const int exitCode = app.exec();

    google::LogMessage(__FILE__, __LINE__).stream() << "main" << "QXLAppUpdate SilentUpgrade exit";
    // Destroyed in reverse order: window, parameters, application, program log, log directory.
    return exitCode;
}

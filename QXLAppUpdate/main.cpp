// Process entry of the updater: single instance, event reporter, program log, parameters, window,
// event loop, and the teardown in reverse order.
#include "QXLAppUpdate.h"
#include "log_producer.h"
#include "log_producer_client.h"
#include "parseCommandLine.h"
#include "report_params.h"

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
        google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                        << "QXLAppUpdate SilentUpgrade ERROR_ALREADY_EXISTS";
        return -1;
    }

    // The reporter never ends the run: without an engine every event is only written to the log.
    if (log_producer_env_init() != LOG_PRODUCER_OK)
        output_log("EventLog log_producer_env_init() != LOG_PRODUCER_OK");

    const std::string logDir = QX_UTILITY::GetUserAppDataDir("varava\\logs\\glog", true);
    QX_UTILITY::GlogHelper glog(argv[0], logDir);
    google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                    << "glog start " << argv[0];

    QApplication app(argc, argv);

    // On the arguments as the application object leaves them.
    std::map<std::string, std::string> args;
    parseCommandLine(argc, argv, args);

    {
        const log_report_params params = makeReportParams(args);
        log_set_params(params);
        g_producer = log_producer_setup();
        if (!g_producer) {
            output_log("EventLog create log producer by config fail");
        } else {
            g_producer_client = get_log_producer_client(g_producer);
            if (!g_producer_client)
                output_log("EventLog create log producer client by config fail");
        }
    }  // the record goes; the wrapper keeps its own copy

    QXLAppUpdate window;
    window.m_map_args = args;
    window.parseParams();
    const int exitCode = app.exec();

    // The client is forgotten before the producer goes, so that a late event is logged as not sent
    // instead of reaching a freed client. The release drains for up to about 2 s.
    log_producer* producer = g_producer;
    g_producer_client = nullptr;
    g_producer = nullptr;
    destroy_log_producer(producer);
    log_producer_env_destroy();

    google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                    << "QXLAppUpdate SilentUpgrade exit";
    // Destroyed in reverse order: window, parameters, application, program log, log directory.
    return exitCode;
}

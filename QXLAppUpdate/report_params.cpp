/*
 * Builds the reporter's fields for one run from the launch arguments, falling back to the client's
 * version when no target version is given.
 */
#include "report_params.h"

#include "utility/app_version.h"

namespace {

// A missing key reads as empty, so an absent identifier and an empty one look alike.
std::string valueOf(const std::map<std::string, std::string>& args, const char* key)
{
    const auto it = args.find(key);
    return it == args.end() ? std::string() : it->second;
}

}  // namespace

log_report_params makeReportParams(const std::map<std::string, std::string>& args)
{
    log_report_params params;
    params.source = "zozeririz";
    params.app_key = "61830475";
    // find is used rather than valueOf so that a present but empty "TargetVersion" still replaces
    // the client's version.
    const auto version = args.find("TargetVersion");
    params.app_ver = version != args.end() ? version->second : QX_UTILITY::getAppClientVersion();
    params.sys_ver = QX_UTILITY::getOSVersion();
    params.roomid = valueOf(args, "roomid");
    params.uid = valueOf(args, "uid");
    params.utdid = valueOf(args, "utdid");
    return params;
}

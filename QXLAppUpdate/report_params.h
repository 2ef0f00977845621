// The reporter's values for this run, taken from the launch parameters: what every event group
// carries as its source and tags.
#pragma once

#include "log_producer.h"

#include <map>
#include <string>

// source "zozeririz"; app_key "61830475"; app_ver from "TargetVersion" when the key is present (even
// empty), else the client's version; sys_ver the system's version; "roomid", "uid" and "utdid" as given
// (empty when absent). Values are taken byte for byte; keys match exactly.
log_report_params makeReportParams(const std::map<std::string, std::string>& args);

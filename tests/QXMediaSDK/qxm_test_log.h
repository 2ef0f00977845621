// The library's log lines, recorded for the length of a test: start_log_recording() clears what was
// recorded and registers the recorder as the library's log callback, stop_log_recording() releases it.
// A hook may look at each line as it comes (it runs with the library's log lock held and must not log).
#pragma once

#include <functional>
#include <string>

namespace qxmtest {

void start_log_recording();
void stop_log_recording();
// True when a recorded line contains text.
bool logged(const std::string& text);
void set_log_hook(std::function<void(const std::string&)> hook);

}  // namespace qxmtest

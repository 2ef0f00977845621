// The fake log service: a real HTTP server on a loopback port that answers PutLogs requests as the log
// service does, records what it accepted, and can be told how to answer the next requests.
//
// In a test:
//
//     qxtest::fake_log_service service;            // the updater's fixed account by default
//     ASSERT_TRUE(service.start());                 // port 0: an ephemeral port on 127.0.0.1
//     setenv("QXL_LOG_ENDPOINT", service.endpoint().c_str(), 1);   // "localhost:PORT"
//     ... the engine posts ...
//     ASSERT_TRUE(service.wait_for_logs(100, 10000));   // never sleep: wait on what arrived
//     for (const auto& g : service.groups()) ... g.group.logs(0).contents(0).value() ...
//
// The client reaches it as "<project>.localhost:PORT" (libcurl resolves every *.localhost name to
// loopback); the project is taken from the Host header.
//
// Every request is checked as the service checks it (see put_logs_check.h): Host and project, the
// resource and logstore, the fixed headers, the Authorization signature with the account's secret, the
// Date against the service clock, Content-Length, Content-MD5, x-log-bodyrawsize, the LZ4 or raw body
// and the LogGroup. A request that passes is answered 200 with an empty body; one that fails gets the
// 4xx of the first failed check with the body {"errorCode":"...","errorMessage":"..."}. Both carry
// "x-log-requestid" and "x-log-time" (the service clock); the server writes headers in name order, so
// x-log-time is the last "x-log-" header of an unscripted answer.
//
// Scripting: script() queues answers for the next requests, first in first out; when the queue is
// empty the checked answer is given again. A scripted answer sends exactly its status, body and headers
// (nothing is added but the HTTP framing), after its delay; with drop set the connection is shut down
// after the delay without any answer (libcurl then reports "empty reply"). Status 0 keeps the checked
// answer and only adds the delay. Every request is still checked and the verdict recorded; a group
// counts as accepted when its request passed the checks and was answered with a 2xx.
//
//     service.script({403, R"({"errorCode":"WriteQuotaExceed","errorMessage":"quota"})",
//                     {{"x-log-requestid", "R1"}}});          // one 403 with a request id
//     service.script({500, "", {}}, 3);                       // then three 500s without one
//     service.script(qxtest::scripted_response::dropped());   // then a dropped connection
//
// The same service runs as a child process (the executable fake_log_service, see its --help; with
// --print-port its first line of output is the port), scripted
// through the control resources that every instance also serves on its port (GET or POST with a body;
// a body given to /control/script is the answer's body):
//     /control/script?status=S&header=NAME:VALUE&delay_ms=D&drop=1&times=N&body=TEXT&filler_bytes=B
//     /control/clear                       forget queued answers
//     /control/clock?offset=SECONDS        set the service clock's offset
//     /control/wait?logs=N&timeout_ms=T    (or groups=N, requests=N) 200 when reached, 408 otherwise
//     /control/stats                       {"requests":..,"groups":..,"logs":..,"refused":..}
//
// All members are thread-safe. The service must outlive the requests sent to it; stop() (also run by
// the destructor) cuts delays short and waits for the server threads.
#pragma once

#include "put_logs_check.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct scripted_response {
    int status = 0;       // 0: the checked answer (after the delay)
    std::string body;     // sent as it is
    header_list headers;  // sent exactly these
    int delay_ms = 0;     // wait before answering or dropping
    bool drop = false;    // shut the connection down without answering
    // After body, so many more bytes ('x'), streamed in small pieces so that the service itself holds
    // none of them: an answer of any size (a gigabyte) without the memory for it.
    std::uint64_t filler_bytes = 0;

    static scripted_response dropped(int delay_ms = 0) { return {0, {}, {}, delay_ms, true}; }
    static scripted_response delayed(int delay_ms) { return {0, {}, {}, delay_ms, false}; }
};

// Reads an answer in the query form of /control/script and of the executable's --script:
// "status=S&header=NAME:VALUE&delay_ms=D&drop=1&times=N&body=TEXT&filler_bytes=B" (URL-encoded, every
// part optional, header repeatable). False for an unknown name or a value out of range.
bool parse_scripted_response(const std::string& query, scripted_response* response, int* times);

struct received_request {
    std::size_t index = 0;                          // 0, 1, ... in the order the answers were decided
    std::chrono::steady_clock::time_point arrived;  // when the whole request had been read
    std::string method;
    std::string target;
    header_map headers;        // names in lower case
    std::string body;          // as sent
    put_logs_verdict verdict;  // the checks' verdict (also for scripted answers)
    int status = 0;            // status answered; 0 when dropped
    std::string request_id;    // "x-log-requestid" answered; empty when none
    bool scripted = false;
    bool dropped = false;

    std::string header(const std::string& lower_case_name) const;  // first value, or empty
};

struct received_group {
    std::size_t request_index = 0;  // the request that carried it
    std::string project;
    std::string logstore;
    header_map headers;  // of that request, names in lower case
    std::string body;    // as sent (compressed when compressed is set)
    std::string raw;     // the LogGroup message
    bool compressed = false;
    LogGroup group;
};

class fake_log_service {
public:
    explicit fake_log_service(log_service_account account = {});
    ~fake_log_service();
    fake_log_service(const fake_log_service&) = delete;
    fake_log_service& operator=(const fake_log_service&) = delete;

    // Listens on host:port (port 0: an ephemeral port). False when the port cannot be bound.
    bool start(int port = 0, const std::string& host = "127.0.0.1");
    void stop();
    int port() const;
    std::string endpoint() const;  // "localhost:PORT", the value for QXL_LOG_ENDPOINT
    const log_service_account& account() const;

    // Queues times copies of an answer for the next requests.
    void script(const scripted_response& response, int times = 1);
    void clear_script();
    std::size_t scripted_left() const;

    // The service clock is the system clock plus offset_seconds; it decides expired Dates and is sent
    // as x-log-time. A Date further than window_seconds (900 by default) from it is refused.
    void set_clock_offset(std::int64_t offset_seconds);
    void set_time_window(std::int64_t window_seconds);
    std::int64_t service_time() const;

    // With recording off only the counters are kept (for long runs); the waits still work.
    void set_recording(bool on);
    // Called for every accepted group on the server thread, one call at a time, before the waits are
    // woken. It must not call back into the service.
    void on_group(std::function<void(const received_group&)> observer);
    // Likewise for every answered request, after its group (if any).
    void on_request(std::function<void(const received_request&)> observer);

    // Wait up to timeout_ms until so many groups / logs were accepted or requests answered in all.
    bool wait_for_groups(std::size_t n, int timeout_ms) const;
    bool wait_for_logs(std::size_t n, int timeout_ms) const;
    bool wait_for_requests(std::size_t n, int timeout_ms) const;
    // Waits until so many requests have been read, answered or not (for example one held by a delay).
    bool wait_for_arrivals(std::size_t n, int timeout_ms) const;

    std::size_t group_count() const;
    std::size_t log_count() const;
    std::size_t request_count() const;
    std::size_t refused_count() const;  // answered with the checks' refusal
    std::vector<received_group> groups() const;
    std::vector<received_request> requests() const;
    void clear_records();  // forgets groups and requests and zeroes the counters

private:
    struct impl;
    std::unique_ptr<impl> m;
};

}  // namespace qxtest

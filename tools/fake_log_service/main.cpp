// The fake log service as a process of its own, for the demo and for tests that run it as a child.
// It serves until SIGINT or SIGTERM, then exits 0. See --help and fake_log_service.h.
#include "fake_log_service.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>

namespace {

// Printed on standard output for --help, and on standard error after any bad option or value.
const char usage[] =
    "usage: fake_log_service [options]\n"
    "  --port N               port to listen on (default 0: an ephemeral port)\n"
    "  --host ADDRESS         address to listen on (default 127.0.0.1)\n"
    "  --print-port           print the port on standard output, one line, once listening\n"
    "  --record FILE          append one JSON line per accepted log to FILE\n"
    "  --verbose              one line per answered request on standard error\n"
    "  --script QUERY         queue an answer, as /control/script takes it:\n"
    "                         status=S&header=NAME:VALUE&delay_ms=D&drop=1&times=N&body=TEXT\n"
    "                         &filler_bytes=B (B more bytes streamed after the body)\n"
    "  --clock-offset S       the service clock runs S seconds ahead of the system clock\n"
    "  --time-window S        refuse Dates further than S seconds from it (default 900)\n"
    "  --project P --logstore L --access-key-id ID --access-key-secret SECRET --security-token T\n"
    "                         the account (default: the updater's fixed account, no token)\n"
    "Control while running (same port, GET or POST): /control/script?QUERY, /control/clear,\n"
    "/control/clock?offset=S, /control/wait?logs=N&timeout_ms=T, /control/stats.\n";

// Passes the length along, so a key or value holding a NUL byte is written whole instead of being
// cut at the NUL.
void put(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& s)
{
    w.String(s.data(), rapidjson::SizeType(s.size()));
}

// {"project":..,"logstore":..,"topic":..,"source":..,"tags":{..},"time":..,"contents":{..}}
std::string log_line(const qxtest::received_group& g, const qxtest::Log& log)
{
    // The group's project, logstore, topic, source and tags are repeated on every line, so each
    // line stands alone when the file is read back.
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("project");
    put(w, g.project);
    w.Key("logstore");
    put(w, g.logstore);
    w.Key("topic");
    put(w, g.group.topic());
    w.Key("source");
    put(w, g.group.source());
    w.Key("tags");
    w.StartObject();
    // Each tag becomes one member of the "tags" object; the writer does not merge keys, so two
    // tags with the same key give two members with that key.
    for (const auto& tag : g.group.logtags()) {
        put(w, tag.key());
        put(w, tag.value());
    }
    w.EndObject();
    w.Key("time");
    w.Uint(log.time());
    w.Key("contents");
    w.StartObject();
    for (const auto& content : log.contents()) {
        put(w, content.key());
        put(w, content.value());
    }
    w.EndObject();
    w.EndObject();
    // The trailing line feed makes the record file one JSON object per line, in the order the logs
    // are written.
    return std::string(out.GetString(), out.GetSize()) + "\n";
}

// True only when the whole text is a base-10 integer: for "12x" strtoll stops at 'x', so *end is
// not NUL and the call fails.
bool number(const char* text, long long* value)
{
    char* end = nullptr;
    *value = std::strtoll(text, &end, 10);
    // The *text test refuses the empty string, for which end stays at text and *end alone would be
    // NUL.
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    qxtest::log_service_account account;
    // Port 0 asks for an ephemeral port; the time window defaults to 900 seconds.
    long long port = 0, clock_offset = 0, time_window = 900;
    std::string host = "127.0.0.1", record;
    bool print_port = false, verbose = false;
    std::vector<std::string> scripts;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        // The value is the next argument, or null when the flag is last. The lambdas below consume
        // it by advancing i only on success.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto text = [&](std::string* out) {
            if (!value)
                return false;
            *out = value;
            // Skipping the consumed value keeps it from being read as the next flag.
            ++i;
            return true;
        };
        auto integer = [&](long long* out) {
            // Fails on a missing value or on non-numeric text such as "--port 80a".
            if (!value || !number(value, out))
                return false;
            ++i;
            return true;
        };
        std::string script;
        bool ok = true;
        if (flag == "--help" || flag == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (flag == "--print-port") {
            print_port = true;
        } else if (flag == "--verbose") {
            verbose = true;
        } else if (flag == "--port") {
            // A value such as 70000 or -1 is refused here, which keeps the int(port) conversion
            // below in range.
            ok = integer(&port) && port >= 0 && port <= 65535;
        } else if (flag == "--clock-offset") {
            ok = integer(&clock_offset);
        } else if (flag == "--time-window") {
            ok = integer(&time_window) && time_window >= 0;
        } else if (flag == "--host") {
            ok = text(&host);
        } else if (flag == "--record") {
            ok = text(&record);
        } else if (flag == "--script") {
            ok = text(&script);
            // Pushed even when the value is missing, but then ok is false and main returns before
            // scripts is read.
            scripts.push_back(script);
        } else if (flag == "--project") {
            ok = text(&account.project);
        } else if (flag == "--logstore") {
            ok = text(&account.logstore);
        } else if (flag == "--access-key-id") {
            ok = text(&account.access_key_id);
        } else if (flag == "--access-key-secret") {
            ok = text(&account.access_key_secret);
        } else if (flag == "--security-token") {
            ok = text(&account.security_token);
        } else {
            // Any unknown flag, and any bare argument, is a usage error.
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "fake_log_service: bad option or value: %s\n%s", flag.c_str(), usage);
            // Exit code 2 marks a usage error; runtime failures such as opening the record file or
            // listening return 1.
            return 2;
        }
    }

    qxtest::fake_log_service service(account);
    // Scripts are queued in command-line order, and only after every option has parsed.
    for (const std::string& query : scripts) {
        qxtest::scripted_response response;
        // Defaults to one answer; parse_scripted_response may set it from times=N in the query.
        int times = 1;
        if (!qxtest::parse_scripted_response(query, &response, &times)) {
            std::fprintf(stderr, "fake_log_service: bad --script %s\n", query.c_str());
            return 2;
        }
        service.script(response, times);
    }
    service.set_clock_offset(clock_offset);
    service.set_time_window(time_window);
    service.set_recording(false);  // a long-running process keeps counters only

    std::FILE* record_file = nullptr;
    if (!record.empty()) {
        // Append mode keeps the lines written by earlier runs.
        record_file = std::fopen(record.c_str(), "a");
        if (!record_file) {
            std::fprintf(stderr, "fake_log_service: cannot open %s: %s\n", record.c_str(), std::strerror(errno));
            return 1;
        }
        // Writes one line per log of each group passed to the callback, then flushes, so a test
        // reading the file meanwhile sees whole groups.
        service.on_group([record_file](const qxtest::received_group& g) {
            for (const auto& log : g.group.logs())
                std::fputs(log_line(g, log).c_str(), record_file);
            std::fflush(record_file);
        });
    }
    if (verbose)
        service.on_request([](const qxtest::received_request& r) {
            // For example: "request 3 POST /logstores/x/shards/lb -> 401 refused by the checks:
            // SignatureNotMatch signature does not match".
            std::fprintf(stderr, "fake_log_service: request %zu %s %s -> %d%s%s%s%s\n", r.index, r.method.c_str(),
                         r.target.c_str(), r.status, r.dropped ? " dropped" : "", r.scripted ? " scripted" : "",
                         r.verdict.accepted() ? "" : " refused by the checks: ",
                         r.verdict.accepted() ? "" : (r.verdict.error_code + " " + r.verdict.error_message).c_str());
        });

    // The server threads inherit this mask, so the signals reach only sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Done before start(): a thread created before the mask was set would keep SIGINT and SIGTERM
    // unblocked, and the signal could end the process with the default action.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!service.start(int(port), host)) {
        std::fprintf(stderr, "fake_log_service: cannot listen on %s:%lld\n", host.c_str(), port);
        return 1;
    }
    if (print_port) {
        // port() gives the port actually bound, so with --port 0 a parent process learns the
        // ephemeral one. The flush matters because a pipe to a parent is fully buffered.
        std::printf("%d\n", service.port());
        std::fflush(stdout);
    }
    int signal_number = 0;
    // Blocks until SIGINT or SIGTERM arrives; either one leads to exit code 0.
    sigwait(&signals, &signal_number);
    service.stop();
    // The file is closed only after stop(), because the group callback writes into it.
    if (record_file)
        std::fclose(record_file);
    return 0;
}

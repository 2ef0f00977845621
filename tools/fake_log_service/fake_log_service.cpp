/*
 * Runs the fake log service as an httplib server whose one handler sends /control/ paths to
 * control() and treats every other request as a log upload. For an upload, handle() takes the next
 * queued scripted answer, checks the request with check_put_logs, and answers in one of three
 * ways: it drops the connection, sends the scripted answer, or sends the checked answer. record()
 * then numbers, counts, stores and reports the request. One mutex guards the script queue, the
 * clock settings, the counters and the logs. The condition variable `changed` is notified after
 * each arrival, after each record and on stop, which wakes both the waits and the delayed answers.
 * The observers have their own mutex, so callbacks run one at a time. start() runs the accept loop
 * on a listener thread with SIGPIPE blocked.
 */
#include "fake_log_service.h"

#include <httplib.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxtest {

namespace {

std::string lower(std::string s)
{
    // Casting to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Builds the refusal body as a JSON object. rapidjson escapes both strings, and the explicit sizes
// keep any embedded NUL bytes.
std::string error_body(const std::string& code, const std::string& message)
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("errorCode");
    w.String(code.data(), rapidjson::SizeType(code.size()));
    w.Key("errorMessage");
    w.String(message.data(), rapidjson::SizeType(message.size()));
    w.EndObject();
    return out.GetString();
}

// Produces 24 upper-case hex digits from three 8-digit fields: the time of the first call, the
// process id, and a counter starting at 1. For example, the third id ends in 00000003. The atomic
// counter gives concurrent handlers distinct ids.
std::string new_request_id()
{
    static std::atomic<unsigned> counter{0};
    static const unsigned started = unsigned(std::time(nullptr));
    char id[32];
    std::snprintf(id, sizeof id, "%08X%08X%08X", started, unsigned(getpid()), counter.fetch_add(1) + 1);
    return id;
}

// Returns the numeric address and stores the numeric port. When getnameinfo fails it returns an
// empty string and leaves *port unchanged, so callers keep their -1 initial value.
std::string numeric_host(const sockaddr_storage& a, socklen_t length, int* port)
{
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return std::string();
    *port = std::atoi(service);
    return host;
}

// Shuts down the server's end of the connection that carried req, so that the client sees it closed
// without an answer. The HTTP library keeps the socket to itself; it is found among the process's
// descriptors by its two addresses, which no other open socket shares.
bool shut_down_connection(const httplib::Request& req, int server_port)
{
    // The process's own descriptors; non-numeric entries such as "." and ".." are skipped below.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        int fd = std::atoi(entry->d_name);
        sockaddr_storage local{}, peer{};
        socklen_t local_length = sizeof local, peer_length = sizeof peer;
        // Descriptors that are not connected sockets fail one of these calls and are passed over,
        // including the one this directory listing uses.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
            continue;
        int local_port = -1, peer_port = -1;
        numeric_host(local, local_length, &local_port);
        std::string peer_host = numeric_host(peer, peer_length, &peer_port);
        // The match needs the server's port locally and the exact address and port httplib
        // reported for the client.
        if (local_port == server_port && peer_port == req.remote_port && peer_host == req.remote_addr) {
            // shutdown ends the connection but leaves the descriptor open, so httplib still closes
            // it itself.
            found = ::shutdown(fd, SHUT_RDWR) == 0;
            break;
        }
    }
    closedir(dir);
    return found;
}

// If the parameter is absent, *value takes the fallback and the call succeeds. If it is present,
// the whole text must be a decimal integer within long long range. For example, "12x", "" and
// "99999999999999999999" all fail. *value is written even when the call fails.
bool int_param(const httplib::Params& params, const char* name, long long fallback, long long* value)
{
    auto it = params.find(name);
    if (it == params.end()) {
        *value = fallback;
        return true;
    }
    const std::string& text = it->second;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0;
}

}  // namespace

// Unknown names are rejected before any value is read. The accepted ranges are: status 0 or
// 100..599, delay_ms 0..3600000, times 1..1000000, and filler_bytes 0 or more. For example,
// "status=503&times=2" yields status 503, delay 0 and times 2. The outputs are written only when
// the call succeeds.
bool parse_scripted_response(const std::string& query, scripted_response* response, int* times)
{
    httplib::Params params;
    httplib::detail::parse_query_text(query, params);
    for (const auto& [name, value] : params)
        if (name != "status" && name != "delay_ms" && name != "times" && name != "drop" && name != "header" &&
            name != "body" && name != "filler_bytes")
            return false;
    scripted_response s;
    long long status = 0, delay = 0, count = 1, filler = 0;
    if (!int_param(params, "filler_bytes", 0, &filler) || filler < 0)
        return false;
    s.filler_bytes = std::uint64_t(filler);
    if (!int_param(params, "status", 0, &status) || !int_param(params, "delay_ms", 0, &delay) ||
        !int_param(params, "times", 1, &count) || (status != 0 && (status < 100 || status > 599)) || delay < 0 ||
        delay > 3600000 || count < 1 || count > 1000000)
        return false;
    s.status = int(status);
    s.delay_ms = int(delay);
    auto drop = params.find("drop");
    // Only "1" or "true" turn dropping on; any other value, or no value, leaves it off.
    s.drop = drop != params.end() && (drop->second == "1" || drop->second == "true");
    auto headers = params.equal_range("header");
    for (auto it = headers.first; it != headers.second; ++it) {
        std::size_t colon = it->second.find(':');
        // A header needs a non-empty name before its first colon. Everything after that colon is
        // kept as the value, including leading spaces, so "X:" gives an empty value.
        if (colon == 0 || colon == std::string::npos)
            return false;
        s.headers.emplace_back(it->second.substr(0, colon), it->second.substr(colon + 1));
    }
    auto body = params.find("body");
    if (body != params.end())
        s.body = body->second;
    *response = std::move(s);
    *times = int(count);
    return true;
}

std::string received_request::header(const std::string& lower_case_name) const
{
    auto it = headers.find(lower_case_name);
    return it == headers.end() ? std::string() : it->second;
}

struct fake_log_service::impl {
    explicit impl(log_service_account a) : account(std::move(a)) {}

    void handle(const httplib::Request& req, httplib::Response& res);
    void control(const httplib::Request& req, httplib::Response& res);
    void record(received_request& r);
    template <class Pred>
    bool wait(int timeout_ms, Pred pred) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    }
    // The counters and logs below are guarded by this mutex. The fields from server to port are
    // set by start() and read by the handlers.
    std::string stats_json() const;  // call with mutex held

    const log_service_account account;
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    // Set when listen_after_bind returns, so start() stops spinning even if the accept loop never
    // ran.
    std::atomic<bool> listener_ended{false};
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // counters changed, or stopping
    // Answers for the next requests, consumed from the front.
    std::deque<scripted_response> script;
    std::int64_t clock_offset = 0;
    std::int64_t time_window = 900;
    bool recording = true;
    bool stopping = false;
    // arrivals counts requests as soon as they are read, even while one is held by a delay.
    // next_index numbers requests as they reach record(). The other counters change only in
    // record().
    std::size_t arrivals = 0, next_index = 0, requests = 0, groups = 0, logs = 0, refused = 0;
    std::vector<received_request> request_log;
    std::vector<received_group> group_log;

    // Kept separate from mutex, so callbacks run one at a time without blocking the counters and
    // waits.
    std::mutex observer_mutex;
    std::function<void(const received_group&)> group_observer;
    std::function<void(const received_request&)> request_observer;
};

void fake_log_service::impl::handle(const httplib::Request& req, httplib::Response& res)
{
    // Control requests are neither checked, counted nor recorded.
    if (req.path.compare(0, 9, "/control/") == 0)
        return control(req, res);

    received_request r;
    r.arrived = std::chrono::steady_clock::now();
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers)
        r.headers.emplace(lower(name), value);
    r.body = req.body;

    bool have_script = false;
    scripted_response s;
    std::int64_t now = 0, window = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++arrivals;
        if (!script.empty()) {
            s = std::move(script.front());
            script.pop_front();
            have_script = true;
        }
        now = std::int64_t(std::time(nullptr)) + clock_offset;
        window = time_window;
    }
    // This wakes wait_for_arrivals before any delay starts.
    changed.notify_all();
    // The check runs outside the lock and also for scripted answers; the verdict is recorded
    // either way.
    r.verdict = check_put_logs({r.method, r.target, r.headers, r.body}, account, now, window);
    r.scripted = have_script;

    if (s.delay_ms > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate ignores counter notifications, so only the timeout or stop() ends the
        // delay.
        changed.wait_for(lock, std::chrono::milliseconds(s.delay_ms), [this] { return stopping; });
    }
    if (s.drop) {
        r.dropped = shut_down_connection(req, port);
        // If the socket is not found, the answer falls back to a 500. r.status stays 0 only for a
        // connection that really was dropped.
        if (!r.dropped) {
            std::fprintf(stderr, "fake log service: could not drop the connection from port %d\n", req.remote_port);
            res.status = r.status = 500;
        }
    } else if (s.status != 0) {
        res.status = r.status = s.status;
        for (const auto& [name, value] : s.headers) {
            res.set_header(name.c_str(), value);
            // The request id is recorded only when the script supplied one, whatever the case of
            // its name.
            if (lower(name) == "x-log-requestid")
                r.request_id = value;
        }
        // The content is streamed as head then filler. Each call writes at most 64 KiB and never
        // crosses the boundary between the two. For example, with a 10-byte body, offset 0 writes
        // 10 bytes and offset 10 writes 65536 'x's. The lambda copies the body, so the answer
        // outlives s.
        if (s.filler_bytes > 0) {
            const std::string head = s.body;
            const std::uint64_t total = head.size() + s.filler_bytes;
            res.set_content_provider(std::size_t(total), "application/json",
                                     [head](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // This buffer is shared by all calls and threads; it is
                                         // built once and only read afterwards.
                                         static const std::string filler(65536, 'x');
                                         std::size_t n = std::min<std::size_t>(length, filler.size());
                                         if (offset < head.size()) {
                                             n = std::min(n, head.size() - offset);
                                             return sink.write(head.data() + offset, n);
                                         }
                                         return sink.write(filler.data(), n);
                                     });
        } else if (!s.body.empty()) {
            res.set_content(s.body, "application/json");
        }
    } else {
        r.request_id = new_request_id();
        res.set_header("x-log-requestid", r.request_id);
        std::int64_t time_now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            time_now = std::int64_t(std::time(nullptr)) + clock_offset;
        }
        res.set_header("x-log-time", std::to_string(time_now));
        res.status = r.status = r.verdict.status;
        if (!r.verdict.accepted())
            res.set_content(error_body(r.verdict.error_code, r.verdict.error_message), "application/json");
    }
    record(r);
}

void fake_log_service::impl::record(received_request& r)
{
    // A group counts only if its request passed the checks, was not dropped and was answered 2xx.
    // A valid request given a scripted 500 is therefore not a group. refused counts only
    // unscripted refusals.
    bool accepted = r.verdict.accepted() && !r.dropped && r.status >= 200 && r.status < 300;
    bool refusal = !r.scripted && !r.verdict.accepted();
    received_group g;
    bool keep = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Indices follow the order in which answers reach this point. keep is read once, so one
        // request is stored entirely or not at all even if recording changes meanwhile.
        r.index = next_index++;
        keep = recording;
    }
    {
        std::lock_guard<std::mutex> lock(observer_mutex);
        // The group is copied only when it will be stored or observed.
        if (accepted && (keep || group_observer)) {
            g.request_index = r.index;
            g.project = r.verdict.project;
            g.logstore = r.verdict.logstore;
            g.headers = r.headers;
            g.body = r.body;
            g.raw = r.verdict.raw;
            g.compressed = r.verdict.compressed;
            g.group = r.verdict.group;
        }
        // The observers run before the counters below change and before waiters are woken, holding
        // only observer_mutex.
        if (accepted && group_observer)
            group_observer(g);
        if (request_observer)
            request_observer(r);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        refused += refusal ? 1 : 0;
        if (accepted) {
            ++groups;
            logs += std::size_t(r.verdict.group.logs_size());
        }
        // With recording off, only the counters change.
        if (keep) {
            if (accepted)
                group_log.push_back(std::move(g));
            request_log.push_back(std::move(r));
        }
    }
    changed.notify_all();
}

std::string fake_log_service::impl::stats_json() const
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("requests");
    w.Uint64(requests);
    w.Key("groups");
    w.Uint64(groups);
    w.Key("logs");
    w.Uint64(logs);
    w.Key("refused");
    w.Uint64(refused);
    w.EndObject();
    // The trailing newline ends the text answer of the control resources.
    return std::string(out.GetString()) + "\n";
}

void fake_log_service::impl::control(const httplib::Request& req, httplib::Response& res)
{
    auto answer = [&res](int status, const std::string& text) {
        res.status = status;
        res.set_content(text, "text/plain");
    };
    const std::string& path = req.path;
    if (path == "/control/script") {
        scripted_response s;
        int times = 1;
        std::size_t q = req.target.find('?');
        // The raw query is passed on, so parse_scripted_response decodes it itself; a request body
        // replaces any body parameter.
        if (!parse_scripted_response(q == std::string::npos ? "" : req.target.substr(q + 1), &s, &times))
            return answer(400, "expected status=S&header=NAME:VALUE&delay_ms=D&drop=1&times=N\n");
        if (!req.body.empty())
            s.body = req.body;
        std::lock_guard<std::mutex> lock(mutex);
        // This appends times copies in one step.
        script.insert(script.end(), std::size_t(times), s);
        return answer(200, "ok\n");
    }
    if (path == "/control/clear") {
        std::lock_guard<std::mutex> lock(mutex);
        script.clear();
        return answer(200, "ok\n");
    }
    if (path == "/control/clock") {
        long long offset = 0;
        // has_param is needed because int_param would otherwise accept the missing value as the
        // fallback 0.
        if (!req.has_param("offset") || !int_param(req.params, "offset", 0, &offset))
            return answer(400, "offset=SECONDS needed\n");
        std::lock_guard<std::mutex> lock(mutex);
        clock_offset = offset;
        return answer(200, "ok\n");
    }
    if (path == "/control/wait") {
        long long timeout = 10000, n = 0;
        // A pointer to member selects which counter the wait reads. Exactly one of the three names
        // is allowed, so "logs=5&groups=1" is answered 400.
        const std::size_t impl::*counter = nullptr;
        for (auto [name, field] : {std::pair{"groups", &impl::groups}, std::pair{"logs", &impl::logs},
                                   std::pair{"requests", &impl::requests}})
            if (req.has_param(name)) {
                if (counter || !int_param(req.params, name, 0, &n) || n < 0)
                    return answer(400, "one of groups=N, logs=N or requests=N needed\n");
                counter = field;
            }
        if (!counter || !int_param(req.params, "timeout_ms", 10000, &timeout) || timeout < 0)
            return answer(400, "one of groups=N, logs=N or requests=N needed\n");
        // The timeout is capped at 3600000 ms, which also keeps the int cast in range. stopping
        // ends the wait early.
        bool reached = wait(int(std::min<long long>(timeout, 3600000)),
                            [&] { return this->*counter >= std::size_t(n) || stopping; });
        std::lock_guard<std::mutex> lock(mutex);
        // The counter is checked again under the lock, so a wait ended by stop() without reaching
        // n is answered 408 with the current stats.
        return answer(reached && this->*counter >= std::size_t(n) ? 200 : 408, stats_json());
    }
    if (path == "/control/stats") {
        std::lock_guard<std::mutex> lock(mutex);
        return answer(200, stats_json());
    }
    answer(404, "no such control resource\n");
}

fake_log_service::fake_log_service(log_service_account account) : m(new impl(std::move(account))) {}

fake_log_service::~fake_log_service() { stop(); }

bool fake_log_service::start(int port, const std::string& host)
{
    // A started service refuses a second start.
    if (m->server)
        return false;
    auto server = std::make_unique<httplib::Server>();
    // Enough threads that answers held back by a delay do not keep other requests waiting.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    server->set_keep_alive_timeout(2);
    server->set_payload_max_length(2 * max_raw_body_size);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { m->handle(req, res); };
    server->Post(".*", handler);
    server->Get(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    // bind_to_any_port returns the chosen port. Any value of 0 or below, from either branch, means
    // binding failed.
    if (port == 0)
        port = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        // This clears a previous stop(), so delays after a restart are not cut short at once.
        m->stopping = false;
    }
    m->port = port;
    m->server = std::move(server);
    m->listener_ended = false;
    m->listener = std::thread([this] {
        // A dropped connection or a client gone early makes the next write fail with EPIPE; the server
        // threads (started from this one, inheriting its mask) must get the error, not the signal.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        m->server->listen_after_bind();
        m->listener_ended = true;
    });
    // stop() only takes effect once the accept loop runs; wait for it (a few milliseconds at most).
    while (!m->server->is_running() && !m->listener_ended)
        std::this_thread::yield();
    if (!m->server->is_running()) {
        // The listener thread is joined and the server released, so start() can be tried again.
        m->listener.join();
        m->server.reset();
        return false;
    }
    return true;
}

// stopping is set and waiters are notified first, which releases delayed handlers and waits. Only
// then is the server stopped and the listener joined. It can be called before start() or twice,
// and the destructor calls it.
void fake_log_service::stop()
{
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->stopping = true;
    }
    m->changed.notify_all();
    if (m->server)
        m->server->stop();
    if (m->listener.joinable())
        m->listener.join();
    m->server.reset();
}

int fake_log_service::port() const { return m->port; }

// The "localhost" name lets a client reach the service as "<project>.localhost".
std::string fake_log_service::endpoint() const { return "localhost:" + std::to_string(m->port); }

const log_service_account& fake_log_service::account() const { return m->account; }

// Unlike /control/script, times is not range-checked; a count of zero or less queues nothing.
void fake_log_service::script(const scripted_response& response, int times)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    for (int i = 0; i < times; ++i)
        m->script.push_back(response);
}

void fake_log_service::clear_script()
{
    std::lock_guard<std::mutex> lock(m->mutex);
    m->script.clear();
}

std::size_t fake_log_service::scripted_left() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->script.size();
}

void fake_log_service::set_clock_offset(std::int64_t offset_seconds)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    m->clock_offset = offset_seconds;
}

void fake_log_service::set_time_window(std::int64_t window_seconds)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    // The window is taken by each request when it arrives, so it applies from the next request on.
    m->time_window = window_seconds;
}

std::int64_t fake_log_service::service_time() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return std::int64_t(std::time(nullptr)) + m->clock_offset;
}

void fake_log_service::set_recording(bool on)
{
    std::lock_guard<std::mutex> lock(m->mutex);
    m->recording = on;
}

void fake_log_service::on_group(std::function<void(const received_group&)> observer)
{
    std::lock_guard<std::mutex> lock(m->observer_mutex);
    m->group_observer = std::move(observer);
}

void fake_log_service::on_request(std::function<void(const received_request&)> observer)
{
    std::lock_guard<std::mutex> lock(m->observer_mutex);
    m->request_observer = std::move(observer);
}

// The predicate reads the counter under impl::wait's lock. It returns false on timeout and, unlike
// /control/wait, is not ended by stop().
bool fake_log_service::wait_for_groups(std::size_t n, int timeout_ms) const
{
    return m->wait(timeout_ms, [&] { return m->groups >= n; });
}

bool fake_log_service::wait_for_logs(std::size_t n, int timeout_ms) const
{
    return m->wait(timeout_ms, [&] { return m->logs >= n; });
}

bool fake_log_service::wait_for_requests(std::size_t n, int timeout_ms) const
{
    return m->wait(timeout_ms, [&] { return m->requests >= n; });
}

bool fake_log_service::wait_for_arrivals(std::size_t n, int timeout_ms) const
{
    return m->wait(timeout_ms, [&] { return m->arrivals >= n; });
}

std::size_t fake_log_service::group_count() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->groups;
}

std::size_t fake_log_service::log_count() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->logs;
}

std::size_t fake_log_service::request_count() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->requests;
}

std::size_t fake_log_service::refused_count() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->refused;
}

// This returns copies, so a caller may keep them while the service goes on recording.
std::vector<received_group> fake_log_service::groups() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->group_log;
}

std::vector<received_request> fake_log_service::requests() const
{
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->request_log;
}

void fake_log_service::clear_records()
{
    std::lock_guard<std::mutex> lock(m->mutex);
    m->request_log.clear();
    m->group_log.clear();
    // next_index is zeroed too, so indices restart at 0; the queued script and the clock settings
    // are kept.
    m->arrivals = m->next_index = m->requests = m->groups = m->logs = m->refused = 0;
}

}  // namespace qxtest

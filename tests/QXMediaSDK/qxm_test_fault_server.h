// An in-process HTTP server (cpp-httplib) on a loopback port for the faults a real file server does not
// make on demand:
//   /file.bin          200 with kFileBody (any query string)
//   /missing           404 with a body
//   /broken            500 with a body
//   /cut               announces kFileBody's length, sends half of it and closes the connection
//   /stall             sends the first block of kFileBody, then holds the connection until release()
//   /stall-once        as /stall for its first request, then as /file.bin
//   /redirect          302 to /file.bin
//   /redirect-to?to=U  302 to the URL U, whatever its scheme
//   /loop              302 to itself, for ever
//   /endless           a body without a length that never ends (until the client goes or release())
//   /huge              announces a length of 300 MiB (more than the library takes), then sends blocks
//   /blob/<name>       200 with the bytes set by put_blob(name)
// It records every request path in order, so that a test can wait for a request to arrive.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxmtest {

class fault_server {
public:
    static std::string file_body()
    {
        std::string body(256 * 1024, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = char('a' + (i * 7 + i / 1000) % 26);
        return body;
    }

    fault_server() : m_body(file_body())
    {
        m_server.Get("/file.bin", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_content(m_body, "application/octet-stream");
        });
        m_server.Get("/missing", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.status = 404;
            response.set_content("<html>no such sticker</html>", "text/html");
        });
        m_server.Get("/broken", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.status = 500;
            response.set_content("<html>server error</html>", "text/html");
        });
        m_server.Get("/cut", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_content_provider(m_body.size(), "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0)
                                                  return false;  // closes the connection mid-body
                                              sink.write(m_body.data(), m_body.size() / 2);
                                              return true;
                                          });
        });
        auto stall = [this](const httplib::Request& request, httplib::Response& response) {
            const size_t seen = record(request.path);
            if (request.path == "/stall-once" && seen > 1) {
                response.set_content(m_body, "application/octet-stream");
                return;
            }
            response.set_content_provider(m_body.size(), "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  sink.write(m_body.data(), 4096);
                                                  return true;
                                              }
                                              std::unique_lock<std::mutex> lock(m_mutex);
                                              m_changed.wait(lock, [this] { return m_released; });
                                              return false;
                                          });
        };
        m_server.Get("/stall", stall);
        m_server.Get("/stall-once", stall);
        m_server.Get("/redirect", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_redirect("/file.bin");
        });
        m_server.Get("/redirect-to", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_redirect(request.get_param_value("to"));
        });
        m_server.Get("/loop", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_redirect("/loop");
        });
        m_server.Get("/endless", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                if (released())
                    return false;
                const std::string block(64 * 1024, 'e');
                return sink.write(block.data(), block.size());
            });
        });
        m_server.Get("/huge", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            response.set_content_provider(size_t(300) * 1024 * 1024, "application/octet-stream",
                                          [this](size_t, size_t, httplib::DataSink& sink) {
                                              if (released())
                                                  return false;
                                              const std::string block(64 * 1024, 'h');
                                              return sink.write(block.data(), block.size());
                                          });
        });
        m_server.Get(R"(/blob/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            record(request.path);
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto blob = m_blobs.find(request.matches[1].str());
            if (blob == m_blobs.end()) {
                response.status = 404;
                return;
            }
            response.set_content(blob->second, "application/octet-stream");
        });
        m_server.Get("/ready", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // One answered request: the server's worker threads all exist from here on.
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(30);
        client.Get("/ready");
    }

    ~fault_server()
    {
        release();
        m_server.stop();
        m_thread.join();
    }

    fault_server(const fault_server&) = delete;
    fault_server& operator=(const fault_server&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    const std::string& body() const { return m_body; }

    void put_blob(const std::string& name, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blobs[name] = bytes;
    }

    // Lets every held connection end.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // Waits until the path has been requested count times.
    bool wait_for_requests(const std::string& path, size_t count, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return requests_locked(path) >= count; });
    }

    size_t requests(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return requests_locked(path);
    }

    // Every request path, in order of arrival.
    std::vector<std::string> request_log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    bool released()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_released;
    }

    size_t record(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(path);
        m_changed.notify_all();
        return requests_locked(path);
    }

    size_t requests_locked(const std::string& path) const
    {
        size_t count = 0;
        for (const std::string& p : m_log)
            count += p == path;
        return count;
    }

    std::string m_body;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::vector<std::string> m_log;
    std::map<std::string, std::string> m_blobs;
};

}  // namespace qxmtest

// An in-process HTTP server (cpp-httplib) on a loopback port for the download client's faults:
//   /res/<name>             a resource set by put(): its body, validators, ranges and faults
//   /status/<code>          that status with a small HTML body
//   /redirect/<n>/<name>    a chain of n redirects ending at /res/<name>
//   /redirect-ftp           a redirect to an ftp URL
//   /huge-header            200 with a header line larger than the client accepts
//   /chunked/<name>         the resource's body without a length (chunked)
// Ranges and If-Range are handled here, not by cpp-httplib, so that a changed resource answers a range
// with the whole new body as a real server does. Every request is recorded with its Range and If-Range.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

struct http_resource {
    std::string body;
    std::string etag;           // sent as is ("\"v1\"", "W/\"v1\""); none when empty
    std::string last_modified;  // none when empty
    std::string date;           // the Date header; none when empty
    bool ranges = true;         // "Accept-Ranges: bytes" and ranges honoured
    size_t faults = 0;          // the first `faults` requests for the resource misbehave:
    size_t fault_at = 0;        //   they stop sending at this byte of the body, then
    bool stall = false;         //   hold the connection until release() (true) or close it (false)
    int chunk_delay_ms = 0;     // a pause before each 4 KiB block (a slow but steady server)
};

struct http_request_record {
    std::string path;
    std::string range;
    std::string if_range;
};

class http_fault_server {
public:
    http_fault_server()
    {
        m_server.Get(R"(/res/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, request.matches[1].str(), false);
        });
        m_server.Get(R"(/chunked/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response, request.matches[1].str(), true);
        });
        m_server.Get(R"(/status/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = std::stoi(request.matches[1].str());
            response.set_content("<html>status page</html>", "text/html");
        });
        m_server.Get(R"(/redirect/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            const int left = std::stoi(request.matches[1].str());
            const std::string name = request.matches[2].str();
            response.set_redirect(left <= 1 ? "/res/" + name : "/redirect/" + std::to_string(left - 1) + "/" + name);
        });
        m_server.Get("/redirect-ftp", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_redirect("ftp://127.0.0.1/file.bin");
        });
        m_server.Get("/huge-header", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_header("X-Padding", std::string(40 * 1024, 'p'));
            response.set_content("body", "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(30);
        client.Get("/status/204");
    }

    ~http_fault_server()
    {
        release();
        m_server.stop();
        m_thread.join();
    }

    http_fault_server(const http_fault_server&) = delete;
    http_fault_server& operator=(const http_fault_server&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    void put(const std::string& name, const http_resource& resource)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resources[name] = resource;
        m_served[name] = 0;
    }

    // Lets every held connection end.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::vector<http_request_record> requests(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<http_request_record> found;
        for (const http_request_record& r : m_log)
            if (r.path == path)
                found.push_back(r);
        return found;
    }

    size_t request_count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log.size();
    }

private:
    void record(const httplib::Request& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back({request.path, request.get_header_value("Range"), request.get_header_value("If-Range")});
        m_changed.notify_all();
    }

    void serve(const httplib::Request& request, httplib::Response& response, const std::string& name, bool chunked)
    {
        record(request);
        http_resource resource;
        bool faulty = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_resources.find(name);
            if (found == m_resources.end()) {
                response.status = 404;
                return;
            }
            resource = found->second;
            faulty = ++m_served[name] <= resource.faults;
        }
        if (!resource.etag.empty())
            response.set_header("ETag", resource.etag);
        if (!resource.last_modified.empty())
            response.set_header("Last-Modified", resource.last_modified);
        if (!resource.date.empty())
            response.set_header("Date", resource.date);
        if (resource.ranges && !chunked)
            response.set_header("Accept-Ranges", "bytes");
        // A range is honoured when ranges are served and If-Range, if any, names the current version;
        // otherwise the whole body goes out with 200. cpp-httplib slices the body by the request's ranges,
        // so they are dropped from the request (a server-owned object) when the whole body must go out.
        const std::string if_range = request.get_header_value("If-Range");
        const bool honour = resource.ranges && !chunked && request.ranges.size() == 1 &&
                            (if_range.empty() || if_range == resource.etag || if_range == resource.last_modified);
        if (!honour)
            const_cast<httplib::Request&>(request).ranges.clear();
        else
            response.status = 206;
        auto provider = [this, resource, faulty](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t end = offset + length;
            if (faulty && offset >= resource.fault_at) {
                if (resource.stall) {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] { return m_released; });
                }
                return false;  // closes the connection mid-body
            }
            if (resource.chunk_delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(resource.chunk_delay_ms));
            size_t block = std::min<size_t>(resource.chunk_delay_ms > 0 ? 4096 : 64 * 1024, end - offset);
            if (faulty)
                block = std::min(block, resource.fault_at - offset);
            return sink.write(resource.body.data() + offset, block);
        };
        if (chunked) {
            auto sent = std::make_shared<size_t>(0);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [provider, sent,
                                                   size = resource.body.size()](size_t, httplib::DataSink& sink) {
                                                      if (*sent >= size) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const size_t block = std::min<size_t>(64 * 1024, size - *sent);
                                                      if (!provider(*sent, block, sink))
                                                          return false;
                                                      *sent += block;
                                                      return true;
                                                  });
        } else {
            response.set_content_provider(resource.body.size(), "application/octet-stream", provider);
        }
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    std::vector<http_request_record> m_log;
    std::map<std::string, http_resource> m_resources;
    std::map<std::string, size_t> m_served;
};

}  // namespace qxtest

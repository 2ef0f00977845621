// nginx on loopback for the suites and benchmarks that download from a real file server.
//
// nginx_server runs nginx (a master and one worker) in the foreground as a child process, serving a
// directory over HTTP on a loopback port and, when given a certificate, over HTTPS on another. The
// listening sockets are made here and handed to nginx (its inherited-socket variable), so the ports
// are known before nginx starts and no other process can take them; start() returns once nginx has
// answered a request.
#pragma once

#include <string>

#include "support/child_process.h"

namespace qxtest {

class nginx_server {
public:
    nginx_server() = default;
    ~nginx_server();
    nginx_server(const nginx_server&) = delete;
    nginx_server& operator=(const nginx_server&) = delete;

    // Serves root. With a certificate and key (PEM files), HTTPS is served too. False when nginx did not
    // come up; error() then tells why.
    bool start(const std::string& root, const std::string& certificate = "", const std::string& key = "");
    // Stops nginx and waits for it to end.
    void stop();

    int http_port() const { return m_http_port; }
    int https_port() const { return m_https_port; }
    std::string http_url(const std::string& path) const;
    std::string https_url(const std::string& path, const std::string& scheme = "https") const;
    const std::string& error() const { return m_error; }

private:
    bool answers_request(int port, int timeout_ms);

    qxtest::temp_dir m_work;
    qxtest::child_process m_process;
    bool m_running = false;
    int m_http_port = 0;
    int m_https_port = 0;
    std::string m_error;
};

// A loopback port on which nothing listens (bound a moment and closed), so a connection is refused.
int closed_loopback_port();

}  // namespace qxtest

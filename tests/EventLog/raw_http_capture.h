// A one-request-at-a-time HTTP server on a loopback port that keeps each request exactly as it came
// over the socket (header lines in their order, spelling and spacing), and answers with a fixed text.
// For the tests that look at the wire itself; the fake log service checks meaning, not layout.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

class raw_http_capture {
public:
    explicit raw_http_capture(std::string answer) : m_answer(std::move(answer)) {}
    ~raw_http_capture() { stop(); }

    // Listens on an ephemeral loopback port; false when that fails.
    bool start()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        if (m_listen < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 8) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            close(m_listen);
        m_listen = -1;
    }

    int port() const { return m_port; }

    // Waits for the n-th request (1-based) and returns it, or "" after timeout_ms.
    std::string wait_for_request(size_t n, int timeout_ms)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        if (!m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return m_requests.size() >= n; }))
            return "";
        return m_requests[n - 1];
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request = read_request(fd);
            size_t sent = 0;
            while (sent < m_answer.size()) {
                const ssize_t n = send(fd, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            close(fd);
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_requests.push_back(std::move(request));
            }
            m_changed.notify_all();
        }
    }

    // Head and body (as long as its Content-Length says), within ten seconds.
    std::string read_request(int fd)
    {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && !m_stop) {
            const size_t head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t length = 0;
                const size_t at = data.find("Content-Length:");
                if (at != std::string::npos && at < head_end)
                    length = size_t(std::strtoul(data.c_str() + at + 15, nullptr, 10));
                if (data.size() >= head_end + 4 + length)
                    break;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, size_t(n));
        }
        return data;
    }

    std::string m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
};

}  // namespace qxtest

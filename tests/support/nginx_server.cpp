/*
 * Runs nginx in the foreground as a child process on loopback sockets opened here, so the ports
 * are known before it starts. start() writes a configuration into its own temp_dir, passes the
 * sockets through the NGINX environment variable and returns only after a request to the readiness
 * location was answered with 204. stop() sends SIGTERM, waits, and kills with SIGKILL after the
 * time-out; the destructor calls it too. test_certificates builds a CA and a server certificate
 * with the openssl command line. closed_loopback_port gives a port that refuses connections.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace qxtest {

namespace {

// A listening socket on a free loopback port, inheritable (no close-on-exec). -1 on failure.
int listen_on_loopback(int& port)
{
    // No SOCK_CLOEXEC here, unlike the probe socket in answers_request: the descriptor has to
    // survive exec so that nginx inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so bind lets the kernel choose a free one; getsockname reads it back
    // in network byte order, hence the ntohs below.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 511) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

nginx_server::~nginx_server() { stop(); }

bool nginx_server::start(const std::string& root, const std::string& certificate, const std::string& key)
{
    const bool tls = !certificate.empty();
    // The ports are written into the members before anything can fail, so after a failed start
    // they may hold ports nobody listens on.
    int http_fd = listen_on_loopback(m_http_port);
    int https_fd = tls ? listen_on_loopback(m_https_port) : -1;
    // Without TLS, https_fd is -1 and only the HTTP socket decides; each socket that was opened is
    // closed before returning.
    if (http_fd < 0 || (tls && https_fd < 0)) {
        m_error = "no loopback port";
        if (http_fd >= 0)
            ::close(http_fd);
        if (https_fd >= 0)
            ::close(https_fd);
        return false;
    }

    const std::string& dir = m_work.path();
    std::ostringstream conf;
    // nginx takes over inherited sockets only with its master process (its single-process mode crashes
    // on them). Started by root, the worker would switch to an unprivileged user that cannot read the
    // test's private directories, so it stays root then; otherwise it runs as the caller anyway.
    conf << "daemon off;\n"
         << "master_process on;\n"
         << (::geteuid() == 0 ? "user root root;\n" : "") << "worker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  sendfile on;\n"
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << dir << "/tmp;\n"
         << "  proxy_temp_path " << dir << "/tmp;\n"
         << "  fastcgi_temp_path " << dir << "/tmp;\n"
         << "  uwsgi_temp_path " << dir << "/tmp;\n"
         << "  scgi_temp_path " << dir << "/tmp;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << m_http_port << ";\n";
    if (tls)
        conf << "    listen 127.0.0.1:" << m_https_port << " ssl;\n"
             << "    ssl_certificate " << certificate << ";\n"
             << "    ssl_certificate_key " << key << ";\n";
    conf << "    root " << root << ";\n"
         << "    location = /.nginx-ready { return 204; }\n"
         << "  }\n"
         << "}\n";
    const std::string conf_path = dir + "/nginx.conf";
    if (!write_file(conf_path, conf.str())) {
        m_error = "cannot write " + conf_path;
        ::close(http_fd);
        if (https_fd >= 0)
            ::close(https_fd);
        return false;
    }

    // The variable lists the inherited descriptor numbers, each ended by ';', for example "5;6;"
    // when the HTTPS socket exists too.
    std::string inherited = std::to_string(http_fd) + ";";
    if (tls)
        inherited += std::to_string(https_fd) + ";";
    // -p makes dir the prefix and -e sends the early error log into dir, so nginx writes nothing
    // outside its work directory; NGINX is added to this process's environment for the child only.
    const bool started = m_process.start({"/usr/sbin/nginx", "-p", dir, "-c", conf_path, "-e", dir + "/error.log"},
                                         {{"NGINX", inherited}});
    ::close(http_fd);
    if (https_fd >= 0)
        ::close(https_fd);
    if (!started) {
        m_error = "cannot start /usr/sbin/nginx";
        return false;
    }
    // Set before the probe so that the stop() below ends the started process when it never
    // answers.
    m_running = true;
    if (!answers_request(m_http_port, 20000)) {
        stop();
        // The log is read after stop(), so it holds everything nginx wrote before it ended.
        m_error = "nginx did not answer; its log:\n" + read_file(dir + "/error.log");
        return false;
    }
    return true;
}

void nginx_server::stop()
{
    // Repeated calls, and the destructor after a failed or never made start, do nothing.
    if (!m_running)
        return;
    m_running = false;
    // The master ends its worker and then itself.
    ::kill(m_process.pid(), SIGTERM);
    int code = 0;
    // Up to 20 s for a clean end; child_process::kill then sends SIGKILL and reaps.
    if (!m_process.wait(20000, &code))
        m_process.kill(SIGKILL);
}

std::string nginx_server::http_url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_http_port) + path;
}

std::string nginx_server::https_url(const std::string& path, const std::string& scheme) const
{
    return scheme + "://127.0.0.1:" + std::to_string(m_https_port) + path;
}

bool nginx_server::answers_request(int port, int timeout_ms)
{
    // Close-on-exec keeps the probe socket out of any child started while it is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    bool answered = false;
    // HTTP/1.0 makes nginx close the connection after the reply; the target is the location
    // configured to return 204, which needs no file under root.
    const char request[] = "GET /.nginx-ready HTTP/1.0\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, request, sizeof request - 1) == ssize_t(sizeof request - 1)) {
        // The socket was listening before nginx started, so the request waits in its queue until nginx
        // takes it; should nginx die instead, the wait ends with the time-out.
        pollfd p{fd, POLLIN, 0};
        char reply[64] = {};
        // One poll and one read only: up to 63 bytes, the last array byte staying NUL so
        // std::string(reply) ends there; a status line without " 204 " in what arrived counts as
        // no answer.
        answered = ::poll(&p, 1, timeout_ms) == 1 && ::read(fd, reply, sizeof reply - 1) > 0 &&
                   std::string(reply).find(" 204 ") != std::string::npos;
    }
    ::close(fd);
    return answered;
}

bool test_certificates::create()
{
    const std::string& dir = m_dir.path();
    m_ca = dir + "/ca.crt";
    m_certificate = dir + "/server.crt";
    m_key = dir + "/server.key";
    const std::string extensions = dir + "/server.ext";
    if (!write_file(extensions,
                    "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"))
        return false;
    const std::string openssl = "/usr/bin/openssl";
    // Three openssl runs chained by &&, so the first failure ends create(): a self-signed P-256 CA
    // without a passphrase, then the server key and signing request, then the CA signs that
    // request with the extension file; -CAcreateserial writes its serial file into dir as well.
    return run_program({openssl,
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        dir + "/ca.key",
                        "-out",
                        m_ca,
                        "-days",
                        "2",
                        "-subj",
                        "/CN=QX Test CA",
                        "-addext",
                        "basicConstraints=critical,CA:TRUE",
                        "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}) &&
           run_program({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", m_key, "-out", dir + "/server.csr", "-subj", "/CN=localhost"}) &&
           run_program({openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", m_ca, "-CAkey", dir + "/ca.key",
                        "-CAcreateserial", "-out", m_certificate, "-days", "2", "-extfile", extensions});
}

int closed_loopback_port()
{
    int port = 0;
    // The port is bound and closed at once, so nothing listens on it afterwards; when no socket
    // could be made, port stays 0 and 0 is returned.
    const int fd = listen_on_loopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

}  // namespace qxtest

// Real servers, certificates and small file helpers for the SDK's tests and benchmarks.
//
// nginx_server and the file helpers live in tests/support; the SDK's suites keep using them by their
// names here.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/nginx_server.h"

namespace qxmtest {

using qxtest::closed_loopback_port;
using qxtest::nginx_server;
using qxtest::read_file;
using qxtest::write_file;

// A certificate authority and a server certificate for 127.0.0.1 and localhost that it signed, made
// with the openssl command in a directory of their own.
class test_certificates {
public:
    // False when openssl failed.
    bool create();
    const std::string& ca_certificate() const { return m_ca; }
    const std::string& server_certificate() const { return m_certificate; }
    const std::string& server_key() const { return m_key; }

private:
    qxtest::temp_dir m_dir;
    std::string m_ca, m_certificate, m_key;
};

// Runs a program to its end (at most timeout_ms) and tells whether it exited with 0; its output is
// appended to output when given.
bool run_program(const std::vector<std::string>& argv, int timeout_ms = 120000, std::string* output = nullptr);

}  // namespace qxmtest

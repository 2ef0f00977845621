// Real servers, certificates and small file helpers for the SDK's tests and benchmarks. They live in
// tests/support, shared with the other suites; the SDK's suites keep using them by their names here.
#pragma once

#include "support/child_process.h"
#include "support/nginx_server.h"

namespace qxmtest {

using qxtest::closed_loopback_port;
using qxtest::nginx_server;
using qxtest::read_file;
using qxtest::run_program;
using qxtest::test_certificates;
using qxtest::write_file;

}  // namespace qxmtest

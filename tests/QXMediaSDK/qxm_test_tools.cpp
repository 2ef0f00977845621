/*
 * Makes a throwaway CA and a server certificate it signs by running openssl three times, and runs
 * child programs to their end within a time bound.
 */
#include "qxm_test_tools.h"


namespace qxmtest {

bool test_certificates::create()
{
    const std::string& dir = m_dir.path();
    m_ca = dir + "/ca.crt";
    m_certificate = dir + "/server.crt";
    m_key = dir + "/server.key";
    const std::string extensions = dir + "/server.ext";
    if (!write_file(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"))
        return false;
    const std::string openssl = "/usr/bin/openssl";
    // The && chain stops at the first failing step: self-signed EC CA, server key and request,
    // then that request signed by the CA.
    return run_program({openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", dir + "/ca.key", "-out", m_ca, "-days", "2", "-subj", "/CN=QX Test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}) &&
           run_program({openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", m_key, "-out", dir + "/server.csr", "-subj", "/CN=localhost"}) &&
           run_program({openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", m_ca, "-CAkey", dir + "/ca.key",
                        "-CAcreateserial", "-out", m_certificate, "-days", "2", "-extfile", extensions});
}

bool run_program(const std::vector<std::string>& argv, int timeout_ms, std::string* output)
{
    qxtest::child_process child;
    if (!child.start(argv, {}, true))
        return false;
    // Reading and waiting each get timeout_ms, so a call can last twice that; output is appended
    // even if the program then fails.
    const std::string text = child.read_all(timeout_ms);
    if (output)
        *output += text;
    int code = -1;
    if (!child.wait(timeout_ms, &code))
        return false;
    return code == 0;
}

}  // namespace qxmtest

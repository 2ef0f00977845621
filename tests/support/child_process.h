// A child process for tests: started with pipes on its standard input and output, read line by line,
// waited for or killed. Tests wait on the child's own output, never on sleeps.
#pragma once

#include <map>
#include <string>
#include <vector>
#include <sys/types.h>

#include "support/files.h"  // temp_dir, read_file and write_file, which the child tests use too

namespace qxtest {

class child_process {
public:
    child_process() = default;
    ~child_process();  // kills and reaps a child that is still running
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Starts argv[0] (a path) with the environment of this process plus env (an empty value removes
    // the variable). Standard error goes to this process's standard error unless capture_stderr is set,
    // in which case it is merged into the output pipe. Returns false when the start failed.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               bool capture_stderr = false);

    // Reads one line of the child's output (without the line feed). Returns false at end of output or
    // when timeout_ms passed first.
    bool read_line(std::string& line, int timeout_ms);
    // Reads all remaining output until the child closes it or timeout_ms passes.
    std::string read_all(int timeout_ms);
    // Closes the child's standard input.
    void close_stdin();
    // Waits up to timeout_ms for the child to end. Returns true and sets exit code (or -signal) when it did.
    bool wait(int timeout_ms, int* exit_code);
    // Sends sig and reaps the child.
    void kill(int sig = 9);

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_eof = false;
};

// Directory of the running test executable.
std::string executable_dir();

// Runs a program to its end (at most timeout_ms) and tells whether it exited with 0; its output is
// appended to output when given.
bool run_program(const std::vector<std::string>& argv, int timeout_ms = 120000, std::string* output = nullptr);

}  // namespace qxtest

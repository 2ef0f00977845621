// A child process for the Windows tests: started with pipes on its standard input and output, read
// line by line with a time limit, waited for or terminated.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace qxtest {

class win_process {
public:
    win_process() = default;
    ~win_process();  // terminates a child that is still running
    win_process(const win_process&) = delete;
    win_process& operator=(const win_process&) = delete;

    // Starts argv[0] (a path) with the other arguments. Returns false when the start failed.
    bool start(const std::vector<std::string>& argv);
    // Reads one line of the child's output (without the line end). Returns false at the end of the
    // output or when timeout_ms passed first.
    bool read_line(std::string& line, int timeout_ms);
    // Closes the child's standard input.
    void close_stdin();
    // Waits up to timeout_ms for the child to end; sets its exit code when it did.
    bool wait(int timeout_ms, DWORD* exit_code);
    // Terminates the child and waits until it is gone.
    void terminate();

private:
    HANDLE m_process = nullptr;
    HANDLE m_in = nullptr;
    HANDLE m_out = nullptr;
    std::string m_buffer;
};

// Whether the process with this id is still running.
bool process_running(DWORD pid);
// Terminates the process with this id and waits until it is gone.
void terminate_process(DWORD pid);

}  // namespace qxtest

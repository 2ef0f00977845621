/*
 * Implements win_process and the process id helpers for the Windows tests. start creates two
 * anonymous pipes, makes the parent's ends non-inheritable and hands the child's ends over as its
 * standard input and output, passing standard error through. read_line gathers output in m_buffer
 * and returns one line at a time, looking at the pipe in short steps because anonymous pipes
 * cannot be waited on. close_stdin, wait and terminate work on the same handles, and the
 * destructor terminates a running child before closing the pipes.
 */
#include "process.h"

namespace qxtest {

namespace {

// Quotes one argument as the runtime's command-line parser splits it.
std::string quote(const std::string& arg)
{
    // An argument without space, tab or quote is passed as it is; an empty one becomes a pair of
    // quotes so it is not dropped.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote: a backslash then a quote becomes three
        // backslashes and the quote, while before any other character backslashes are copied
        // unchanged.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so the closing quote is not escaped: one trailing backslash
    // becomes two before the quote.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

// Closing resets the handle, so a second call does nothing.
void close(HANDLE& h)
{
    if (h)
        CloseHandle(h);
    h = nullptr;
}

}  // namespace

win_process::~win_process()
{
    terminate();
    close(m_in);
    close(m_out);
}

bool win_process::start(const std::vector<std::string>& argv)
{
    // A second start is refused while a process handle is held.
    if (argv.empty() || m_process)
        return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    // Both pipes are created inheritable; the parent's ends are made non-inheritable below,
    // otherwise the child would hold the write end of its own input and never see it close.
    if (!CreatePipe(&child_in, &m_in, &inherit, 0))
        return false;
    if (!CreatePipe(&m_out, &child_out, &inherit, 0)) {
        CloseHandle(child_in);
        close(m_in);
        return false;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);

    std::string command_line;
    for (const std::string& arg : argv)
        command_line += (command_line.empty() ? "" : " ") + quote(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessA(argv[0].c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // The parent drops its copies of the child's ends, so the output pipe reports closed once the
    // child and its inheritors exit.
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started) {
        close(m_in);
        close(m_out);
        return false;
    }
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    return true;
}

bool win_process::read_line(std::string& line, int timeout_ms)
{
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeout_ms);
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            // A line ending in CRLF loses the carriage return as well.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_buffer.erase(0, end + 1);
            return true;
        }
        if (!m_out)
            return false;
        // Anonymous pipes cannot be waited on: look for data, and between looks wait on the child
        // itself, which ends the wait early when it exits.
        DWORD available = 0;
        if (!PeekNamedPipe(m_out, nullptr, 0, nullptr, &available, nullptr))
            return false;  // the child's end is closed
        if (available > 0) {
            char buf[512];
            DWORD got = 0;
            // Reading no more than is available keeps ReadFile from blocking past the deadline.
            if (!ReadFile(m_out, buf, available < sizeof buf ? available : DWORD(sizeof buf), &got, nullptr) ||
                got == 0)
                return false;
            m_buffer.append(buf, got);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // The pause is at most 10 ms and shorter when the deadline is nearer.
        const DWORD pause = DWORD(deadline - now < 10 ? deadline - now : 10);
        if (m_process)
            WaitForSingleObject(m_process, pause);
        else
            Sleep(pause);
    }
}

void win_process::close_stdin() { close(m_in); }

bool win_process::wait(int timeout_ms, DWORD* exit_code)
{
    // A timed-out wait keeps the handle, so terminate can still end the child.
    if (!m_process || WaitForSingleObject(m_process, DWORD(timeout_ms)) != WAIT_OBJECT_0)
        return false;
    if (exit_code)
        GetExitCodeProcess(m_process, exit_code);
    return true;
}

void win_process::terminate()
{
    if (!m_process)
        return;
    // Exit code 1; waiting until the process is gone means it has ended before its handle is
    // closed.
    TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, INFINITE);
    close(m_process);
}

bool process_running(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    // WAIT_TIMEOUT means the process has not ended; a failing OpenProcess is reported as not
    // running.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

void terminate_process(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h)
        return;
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

}  // namespace qxtest

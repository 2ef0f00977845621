/*
 * Implements the POSIX child_process used by the shared tests, plus executable_dir and
 * run_program. start spawns argv[0] with posix_spawn, connecting pipes to its standard input and
 * output (and optionally error) and giving it this process's environment with overrides. read_line
 * and read_all then drain the output pipe into m_buffer with poll and a deadline, setting m_eof
 * once the pipe ends. wait and kill reap the child and clear m_pid, which the destructor checks
 * before killing a leftover child; run_program chains start, read_all and wait.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qxtest {

namespace {
using clock_type = std::chrono::steady_clock;

// Clamped at zero so poll gets a non-negative timeout and returns at once after the deadline.
int remaining_ms(clock_type::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left < 0 ? 0 : int(left);
}
}  // namespace

child_process::~child_process()
{
    if (m_pid > 0)
        kill(SIGKILL);
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

bool child_process::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          bool capture_stderr)
{
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps every pipe end out of the child except the dup2 copies onto its standard
    // descriptors, since dup2 clears the flag on the copy.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return false;
    }

    std::map<std::string, std::string> vars;
    // Each entry is split at its first '=', so values may themselves contain '='.
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            vars[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const auto& kv : env) {
        // An empty override removes the variable rather than setting it empty; e.g.
        // {"XDG_RUNTIME_DIR", ""} leaves it unset in the child.
        if (kv.second.empty())
            vars.erase(kv.first);
        else
            vars[kv.first] = kv.second;
    }
    std::vector<std::string> env_strings;
    // The child's environment comes out sorted by name because vars is a std::map.
    for (const auto& kv : vars)
        env_strings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp, args;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char pointers, so it gets pointers into a copy of the arguments.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (capture_stderr)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path and does no PATH search.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The parent's copies of the child's ends are closed already, so the output pipe reaches end
    // of file when the child exits; on failure the parent's ends are released too.
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return false;
    }
    m_pid = pid;
    m_in = in_pipe[1];
    m_out = out_pipe[0];
    m_buffer.clear();
    m_eof = false;
    return true;
}

bool child_process::read_line(std::string& line, int timeout_ms)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        // After end of file, text without a final newline stays in m_buffer, where read_all can
        // still collect it.
        if (m_eof || m_out < 0)
            return false;
        struct pollfd p = {m_out, POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        // A signal interrupting poll restarts it with the time still left.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buf[4096];
        ssize_t got = ::read(m_out, buf, sizeof buf);
        // A read error counts as end of file like a zero read; the loop then returns a line still
        // buffered or false.
        if (got <= 0) {
            m_eof = true;
            continue;
        }
        m_buffer.append(buf, size_t(got));
    }
}

std::string child_process::read_all(int timeout_ms)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    // Reads until end of file or the deadline, then hands over everything buffered, including text
    // left by read_line, and empties the buffer.
    while (!m_eof && m_out >= 0) {
        struct pollfd p = {m_out, POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buf[4096];
        ssize_t got = ::read(m_out, buf, sizeof buf);
        if (got <= 0)
            m_eof = true;
        else
            m_buffer.append(buf, size_t(got));
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

void child_process::close_stdin()
{
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

bool child_process::wait(int timeout_ms, int* exit_code)
{
    if (m_pid <= 0)
        return false;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            if (exit_code)
                *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
        // Polls the status with WNOHANG every 5 ms until the deadline.
        if (remaining_ms(deadline) == 0)
            return false;
        // The child's end has no descriptor to wait on here; poll its status in short steps.
        ::usleep(5000);
    }
}

void child_process::kill(int sig)
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, sig);
    int status = 0;
    // Blocks until the child is reaped, retrying after signal interruptions, so no zombie remains
    // and m_pid can be cleared.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    m_pid = -1;
}

std::string executable_dir()
{
    char buf[4096];
    // readlink does not terminate the buffer, so its length n builds the string; a failure falls
    // back to the current directory.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    return std::filesystem::path(std::string(buf, size_t(n))).parent_path().string();
}

bool run_program(const std::vector<std::string>& argv, int timeout_ms, std::string* output)
{
    child_process child;
    if (!child.start(argv, {}, true))
        return false;
    const std::string text = child.read_all(timeout_ms);
    if (output)
        *output += text;
    int code = -1;
    // Reading and waiting each get the full timeout_ms, so the call can take up to twice that;
    // true only for a child that exited normally with code 0.
    if (!child.wait(timeout_ms, &code))
        return false;
    return code == 0;
}

}  // namespace qxtest

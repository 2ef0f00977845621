// Takes the instance guard named argv[1] and prints the result code. With a second argument it also
// starts that program (with handle inheritance on, to show that the guard is still not inherited) and
// prints its process id. Then it waits until its standard input is closed or it is terminated.
#include "platform/instance_guard.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

DWORD start_program(const std::string& path)
{
    std::string command_line = "\"" + path + "\" guard-started";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Its output goes nowhere so that it cannot mix with ours.
    HANDLE nul =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessA(path.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int result = platform::acquire_instance_guard(argv[1]);
    std::printf("%d\n", result);
    if (argc > 2)
        std::printf("%lu\n", static_cast<unsigned long>(start_program(argv[2])));
    std::fflush(stdout);
    while (std::getchar() != EOF) {}
    return 0;
}

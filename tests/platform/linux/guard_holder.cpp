// Takes the instance guard named argv[1] and prints the result code. With a second argument it also
// starts that program (to show that started programs do not inherit the guard) and prints its pid.
// Then it waits until its standard input is closed or it is killed.
#include "platform/instance_guard.h"

#include <cstdio>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    int result = platform::acquire_instance_guard(argv[1]);
    std::printf("%d\n", result);
    if (argc > 2) {
        pid_t pid = -1;
        char* child_argv[] = {argv[2], const_cast<char*>("600"), nullptr};
        posix_spawn(&pid, argv[2], nullptr, nullptr, child_argv, environ);
        std::printf("%d\n", int(pid));
    }
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
    return 0;
}

// A second process for the utility tests: reads or writes the registry as the client would, or
// extracts an archive under a file-size limit (a disk that fills up). Prints one result line.
//   utility_test_child reg-get <key> <name>
//   utility_test_child reg-set <key> <name> <value>
//   utility_test_child extract <archive> <target> <max file bytes>
#include "utility/Bit7zHelper.h"
#include "utility/RegEdit.h"
#include "utility/string_convert.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace QX_UTILITY;

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "reg-get" && argc == 4) {
        RegEdit reg(HKEY_CURRENT_USER, UTF8ToUnicode(argv[2]));
        std::printf("open=%d value=%s\n", reg.isRegOpenKeySuccessed() ? 1 : 0,
                    reg.getRegString(std::string(argv[3])).c_str());
        return 0;
    }
    if (command == "reg-set" && argc == 5) {
        RegEdit reg(HKEY_CURRENT_USER, UTF8ToUnicode(argv[2]), true);
        std::printf("%s\n", reg.setRegString(std::string(argv[3]), std::string(argv[4])) ? "ok" : "fail");
        return 0;
    }
    if (command == "extract" && argc == 5) {
        // Writing past the limit fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
        const struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 2;
        Bit7zHelper helper;
        bool done = false;
        helper.Set7ZProgressCallback([&](double p) { done = done || p == 1.0; });
        int calls = 0;
        std::string text;
        helper.Set7ZExceptionCallback([&](int, std::string t) {
            ++calls;
            text = t;
        });
        const int code = helper.CompressDecompression(2, UTF8ToUnicode(argv[2]), UTF8ToUnicode(argv[3]), L"");
        std::printf("code=%d calls=%d done=%d text=%s\n", code, calls, done ? 1 : 0, text.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: utility_test_child reg-get|reg-set|extract ...\n");
    return 2;
}

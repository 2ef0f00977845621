// Arbitrary bytes as a 7z package through Bit7zHelper::CompressDecompression. Besides the sanitizers'
// findings, the target stops with an error when anything is written outside the extraction target,
// when a failure is reported other than once with a known code, or when progress falls or reaches 1.0
// on anything but a success.
#include "utility/Bit7zHelper.h"
#include "utility/string_convert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// scratch/package.7z is the input; scratch/box/target is where it is extracted. Nothing else may
// ever appear in scratch or in box.
struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/utility_7z_fuzz.XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        root = pattern;
        archive = root + "/package.7z";
        box = root + "/box";
        target = box + "/target";
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root, archive, box, target;
};

const Scratch& scratch()
{
    static const Scratch instance;
    return instance;
}

std::set<std::string> names(const std::string& dir)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.insert(entry.path().filename().string());
    return found;
}

void fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Scratch& s = scratch();
    {
        std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    fs::create_directories(s.target);

    QX_UTILITY::Bit7zHelper helper;
    double last = -1;
    int ones = 0, failures = 0, failureCode = 0;
    helper.Set7ZProgressCallback([&](double p) {
        if (p <= last || p < 0 || p > 1)
            fail("progress did not rise within [0, 1]");
        last = p;
        ones += p == 1.0;
    });
    helper.Set7ZExceptionCallback([&](int code, std::string text) {
        ++failures;
        failureCode = code;
        if (text.rfind(QX_UTILITY::bit7zErrorText(code), 0) != 0)
            fail("a failure text does not begin with its code's text");
    });
    const int result =
        helper.CompressDecompression(2, QX_UTILITY::UTF8ToUnicode(s.archive), QX_UTILITY::UTF8ToUnicode(s.target), L"");
    if (result == QX_UTILITY::Bit7zOk
            ? (ones != 1 || failures != 0)
            : (ones != 0 || failures != 1 || failureCode != result || result > QX_UTILITY::Bit7zErrUnsupported))
        fail("the outcome was not reported once and consistently");

    if (names(s.root) != std::set<std::string>{"package.7z", "box"} || names(s.box) != std::set<std::string>{"target"})
        fail("an archive wrote outside its target directory");
    fs::remove_all(s.target);
    return 0;
}

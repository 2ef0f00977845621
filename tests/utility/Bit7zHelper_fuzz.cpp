// Arbitrary bytes as a 7z package through Bit7zHelper::CompressDecompression. Besides the sanitizers'
// findings, the target stops with an error when anything is written outside the extraction target,
// when a failure is reported other than once with a known code, or when progress falls or reaches 1.0
// on anything but a success.
#include "utility/Bit7zHelper.h"
#include "utility/string_convert.h"
#include "support/fuzz_scratch.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const qxtest::fuzz_scratch& scratch()
{
    static const qxtest::fuzz_scratch instance("utility_7z_fuzz", "package.7z");
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qxtest::fuzz_scratch& s = scratch();
    s.put(data, size);

    QX_UTILITY::Bit7zHelper helper;
    double last = -1;
    int ones = 0, failures = 0, failureCode = 0;
    helper.Set7ZProgressCallback([&](double p) {
        if (p <= last || p < 0 || p > 1)
            qxtest::fuzz_fail("progress did not rise within [0, 1]");
        last = p;
        ones += p == 1.0;
    });
    helper.Set7ZExceptionCallback([&](int code, std::string text) {
        ++failures;
        failureCode = code;
        if (text.rfind(QX_UTILITY::bit7zErrorText(code), 0) != 0)
            qxtest::fuzz_fail("a failure text does not begin with its code's text");
    });
    const int result =
        helper.CompressDecompression(2, QX_UTILITY::UTF8ToUnicode(s.archive), QX_UTILITY::UTF8ToUnicode(s.target), L"");
    if (result == QX_UTILITY::Bit7zOk
            ? (ones != 1 || failures != 0)
            : (ones != 0 || failures != 1 || failureCode != result || result > QX_UTILITY::Bit7zErrUnsupported))
        qxtest::fuzz_fail("the outcome was not reported once and consistently");

    if (qxtest::entry_names(s.root) != std::set<std::string>{"package.7z", "box"} ||
        qxtest::entry_names(s.box) != std::set<std::string>{"target"})
        qxtest::fuzz_fail("an archive wrote outside its target directory");
    fs::remove_all(s.target);
    return 0;
}

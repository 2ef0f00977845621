// What the shared library exports: exactly the marked interface, nothing of its inside (parser,
// platform layer, MD5, RapidJSON, C++ library templates), and a versioned soname.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "support/child_process.h"

namespace {

// An unset QXM_LIBRARY gives an empty path, which the first test rejects with an assertion before
// any tool is run on it.
std::string libraryPath()
{
    const char* path = std::getenv("QXM_LIBRARY");
    return path ? path : "";
}

// Runs a tool on the library and returns its standard output.
std::string runTool(const std::vector<std::string>& argv)
{
    // If the tool cannot be started, the empty result becomes an empty symbol set, so the
    // comparison of exported names fails instead of passing silently.
    qxtest::child_process tool;
    if (!tool.start(argv))
        return "";
    // The output is read to its end before waiting, so the tool is not waited on while its output
    // is still unread.
    std::string output = tool.read_all(60000);
    // The code stays -1 if the wait fails or runs out of time, so the expectation below fails and
    // names the tool by argv[0].
    int exitCode = -1;
    tool.wait(60000, &exitCode);
    EXPECT_EQ(exitCode, 0) << argv[0];
    return output;
}

// Names of the dynamic symbols the library defines, demangled.
std::set<std::string> exportedSymbols()
{
    // -D with --defined-only keeps only dynamic symbols the library itself defines, leaving out
    // what it imports from other libraries; --demangle gives the C++ spellings used in the
    // expected set.
    const std::string listing = runTool({"/usr/bin/nm", "-D", "--defined-only", "--demangle", libraryPath()});
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name with spaces>"
        const size_t type = line.find(' ');
        // Lines with no space, or too short to hold a name after the type, are skipped.
        if (type == std::string::npos || type + 3 > line.size())
            continue;
        names.insert(line.substr(type + 3));
    }
    return names;
}

TEST(LibraryExports, ExactlyTheInterfaceIsExported)
{
    ASSERT_FALSE(libraryPath().empty()) << "QXM_LIBRARY names the built library";
    // std::string as nm spells it: the text arguments are passed by value.
    const std::string kString = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
    // Set equality fails on any extra or missing symbol; order does not matter and repeated names
    // count once.
    const std::set<std::string> expected = {
        // log facility
        "QXMEnableLog",
        "QXMDisableLog",
        "QXMLogIsEnabled",
        "QXMSetLogLevel",
        "QXMRegisterLogBaseManager",
        "QXMReleaseLogBaseManager",
        "QXMSetLogBaseManagerUniqueKey",
        "QXMLogCallback",
        "QXMLogCallbackModel",
        // records
        "QXM2DStickerResItem::QXM2DStickerResItem()",
        "QXM2DStickerResItem::~QXM2DStickerResItem()",
        "QXM2DStickerResList::QXM2DStickerResList()",
        "QXM2DStickerResList::QXM2DStickerResList(QXM2DStickerResList const&)",
        "QXM2DStickerResList::QXM2DStickerResList(QXM2DStickerResList&&)",
        "QXM2DStickerResList::operator=(QXM2DStickerResList const&)",
        "QXM2DStickerResList::operator=(QXM2DStickerResList&&)",
        "QXM2DStickerResList::~QXM2DStickerResList()",
        // listener
        "QXM2DStickerDownloadListener::QXM2DStickerDownloadListener()",
        "QXM2DStickerDownloadListener::QXM2DStickerDownloadListener(QXM2DStickerDownloadListener const&)",
        "QXM2DStickerDownloadListener::operator=(QXM2DStickerDownloadListener const&)",
        "QXM2DStickerDownloadListener::~QXM2DStickerDownloadListener()",
        "vtable for QXM2DStickerDownloadListener",
        "typeinfo for QXM2DStickerDownloadListener",
        "typeinfo name for QXM2DStickerDownloadListener",
        // manager
        "QXResourceDownloadManager::QXResourceDownloadManager()",
        "QXResourceDownloadManager::QXResourceDownloadManager(QXResourceDownloadManager const&)",
        "QXResourceDownloadManager::operator=(QXResourceDownloadManager const&)",
        "QXResourceDownloadManager::~QXResourceDownloadManager()",
        "QXResourceDownloadManager::QXM_parse2DStickerResource(" + kString + ", int&, QXM2DStickerDownloadListener*)",
        "QXResourceDownloadManager::QXM_set2DStickerDownloadPath(" + kString + ")",
        "QXResourceDownloadManager::QXM_start2DStickerDownloadAllSticker()",
        "QXResourceDownloadManager::QXM_start2DStickerDownloadSticker(" + kString +
            ", QXM2DStickerDownloadListener*, int)",
        "QXResourceDownloadManager::QXM_stop2DStickerDownloadSticker()",
        "QXResourceDownloadManager::setStickerResList(QXM2DStickerResList*)",
        "vtable for QXResourceDownloadManager",
        "typeinfo for QXResourceDownloadManager",
        "typeinfo name for QXResourceDownloadManager",
    };
    EXPECT_EQ(exportedSymbols(), expected);
}

TEST(LibraryExports, SonameCarriesTheMajorVersion)
{
    const std::string dynamic = runTool({"/usr/bin/readelf", "-d", libraryPath()});
    // readelf -d prints the dynamic section; the soname must end in the major version 1.
    EXPECT_NE(dynamic.find("Library soname: [libQXMediaSDK.so.1]"), std::string::npos) << dynamic;
}

}  // namespace

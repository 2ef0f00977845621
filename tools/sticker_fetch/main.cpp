// qxm_sticker_fetch: fetches every sticker of a sticker list into a directory with the QXMediaSDK
// library, as the live-streaming client does, and shows what happens.
//
//   qxm_sticker_fetch [--first RESID [--timeout SECONDS]] [--log] LIST DIR
//
// LIST is a sticker list file, or the http:// or https:// URL of one (fetched with the library too);
// DIR is the download directory, made when missing. Each sticker gets a progress bar while it
// downloads, then one line with its success or its failure code. --first downloads that sticker first,
// again even when it is on disk, with a time limit of --timeout seconds (default: none). --log copies
// the library's log to standard error. Ctrl-C stops the downloads cleanly.
//
// Exit code: 0 when every sticker is ready, 1 when any failed, 2 for a usage or list error, 130 when
// interrupted. HTTPS URLs are verified against cacerts/ca-certificates.crt beside this program.
#include <QXMediaSDK/QXMediaSDK.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sticker_reporter.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string list;
    std::string directory;
    std::string first;
    int timeout = 0;
    bool log = false;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: qxm_sticker_fetch [--first RESID [--timeout SECONDS]] [--log] LIST DIR\n"
                 "  LIST  a sticker list file, or an http:// or https:// URL of one\n"
                 "  DIR   the download directory (made when missing)\n");
}

bool parseOptions(int argc, char** argv, Options& options)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--first" && i + 1 < argc) {
            options.first = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || seconds < 0 || seconds > 86400)
                return false;
            options.timeout = int(seconds);
        } else if (arg == "--log") {
            options.log = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // The time limit is the one of the sticker put first.
    if (positional.size() != 2 || (options.timeout > 0 && options.first.empty()))
        return false;
    options.list = positional[0];
    options.directory = positional[1];
    return true;
}

void logToStandardError(int level, const char*, const char* message, const char*)
{
    std::fprintf(stderr, "log %d %s\n", level, message);
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return bool(in) || in.eof();
}

// Ctrl-C and termination requests are taken by a thread of their own (sigwait), so that the main
// thread can stop the library from an ordinary context. SIGUSR1 ends that thread.
class SignalWatcher {
public:
    explicit SignalWatcher(StickerReporter& reporter) : m_reporter(reporter)
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGUSR1);
        // Blocked before any other thread starts, so that every thread (the library's too) inherits it.
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::thread([this] {
            int received = 0;
            while (sigwait(&m_signals, &received) == 0) {
                if (received == SIGUSR1)
                    return;
                m_interrupted = true;
                m_reporter.interrupt();
                return;
            }
        });
    }

    ~SignalWatcher()
    {
        if (!m_interrupted)
            pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
    }

    bool interrupted() const { return m_interrupted; }

private:
    StickerReporter& m_reporter;
    sigset_t m_signals;
    std::thread m_thread;
    std::atomic<bool> m_interrupted{false};
};

// Fetches the list from a URL with the library itself, into a scratch directory. False on failure
// (reported on standard error).
bool fetchList(const std::string& url, std::string& text, SignalWatcher& watcher, StickerReporter& reporter)
{
    char scratch[] = "/tmp/qxm_sticker_fetch.XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("qxm_sticker_fetch: scratch directory");
        return false;
    }
    bool ok = false;
    {
        ReportingListener listener(reporter, false);
        QXResourceDownloadManager manager;
        manager.QXM_set2DStickerDownloadPath(scratch);
        int error = 0;
        const std::string json =
            "[{\"resId\": \"sticker list\", \"url\": " + jsonString(url) + ", \"name\": \"list\", \"ext\": \".json\"}]";
        reporter.expect("sticker list", url);
        if (manager.QXM_parse2DStickerResource(json, error, &listener)) {
            manager.QXM_start2DStickerDownloadAllSticker();
            ok = reporter.waitForAll() && !watcher.interrupted() && readFile(std::string(scratch) + "/list.json", text);
            manager.QXM_stop2DStickerDownloadSticker();
            reporter.forget("sticker list");
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    if (options.log)
        QXMRegisterLogBaseManager(logToStandardError);

    StickerReporter reporter(stdout, ::isatty(STDOUT_FILENO) == 1);
    SignalWatcher watcher(reporter);

    std::string listText;
    const bool remote = options.list.rfind("http://", 0) == 0 || options.list.rfind("https://", 0) == 0;
    if (remote ? !fetchList(options.list, listText, watcher, reporter) : !readFile(options.list, listText)) {
        if (watcher.interrupted()) {
            std::printf("interrupted\n");
            return 130;
        }
        std::fprintf(stderr, "qxm_sticker_fetch: cannot read the sticker list %s\n", options.list.c_str());
        return 2;
    }
    std::error_code made;
    fs::create_directories(options.directory, made);
    if (made || !fs::is_directory(options.directory)) {
        std::fprintf(stderr, "qxm_sticker_fetch: cannot use the directory %s\n", options.directory.c_str());
        return 2;
    }

    ReportingListener listener(reporter, false);
    ReportingListener firstListener(reporter, true);
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(options.directory);
    int error = 0;
    QXM2DStickerResList* stickers = manager.QXM_parse2DStickerResource(listText, error, &listener);
    if (!stickers) {
        std::fprintf(stderr, "qxm_sticker_fetch: %s is not a sticker list (JSON error %d)\n", options.list.c_str(),
                     error);
        return 2;
    }

    // The library fetches one sticker per file name; the others of that name are not fetched.
    const std::string root = options.directory;
    std::map<std::string, std::string> firstOfFile;
    bool firstFound = options.first.empty();
    for (const QXM2DStickerResItem* item : stickers->items) {
        std::string storedAt = root;
        if (!item->folderName.empty())
            storedAt += "/" + item->folderName;
        storedAt += "/" + item->fileName;
        if (item->resId == options.first) {
            firstFound = true;
            reporter.expect(item->resId, storedAt, true);
        }
        const auto first = firstOfFile.emplace(item->fileName, item->resId);
        if (!first.second)
            reporter.skip(item->resId, first.first->second);
        else if (item->resId != options.first)
            reporter.expect(item->resId, storedAt);
    }
    if (!firstFound) {
        std::fprintf(stderr, "qxm_sticker_fetch: no sticker with resId %s in the list\n", options.first.c_str());
        return 2;
    }
    std::printf("%zu stickers into %s\n", stickers->items.size(), root.c_str());
    std::fflush(stdout);

    reporter.setCheckingThread(true);
    manager.QXM_start2DStickerDownloadAllSticker();
    reporter.setCheckingThread(false);
    if (!options.first.empty())
        manager.QXM_start2DStickerDownloadSticker(options.first, &firstListener, options.timeout);

    reporter.waitForAll();
    manager.QXM_stop2DStickerDownloadSticker();
    const int failed = reporter.summarize();
    if (watcher.interrupted()) {
        std::printf("interrupted\n");
        return 130;
    }
    return failed ? 1 : 0;
}

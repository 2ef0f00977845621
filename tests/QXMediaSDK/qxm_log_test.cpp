// The SDK log facility: its state table, the message buffer, both sinks and the call-site convention.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QXMLogCall.h"
#include "QXMediaSDK/QXMLog.h"
#include "support/child_process.h"

namespace qxm_probe {
// A library-style call site.
struct LogSiteProbe {
    // The probe expects this value in its text, so emit must stay on the line right after this
    // one; moving it changes the expected "[qxm_probe::LogSiteProbe::emit:<line>]" prefix and
    // fails the StateTable case that uses it.
    static constexpr int kLine = __LINE__ + 1;
    // QXM_LOG adds the qualified function name and this line in brackets before the formatted
    // text, and passes the tag "[QXM]"; while logging is disabled it produces nothing at all.
    static void emit() { QXM_LOG(3, "probe %d %s", 7, "seven"); }
};
}  // namespace qxm_probe

namespace {

// One call of a client callback, as received: the tag as text ("(null)" for a null tag; its pointer is
// kept apart), the key as the pointer itself.
struct Call {
    // 'A', 'B' or 'X', naming the sink that received the call.
    char sink;
    int level;
    std::string tag;
    std::string message;
    // Compared by address in operator==, so a sink that got an equal string at another address
    // does not match.
    const char* key;
    bool operator==(const Call& other) const
    {
        return sink == other.sink && level == other.level && tag == other.tag && message == other.message &&
               key == other.key;
    }
};

// gtest prints a mismatching Call through this; the message length is shown so that a cut at 1023
// against 1100 characters is visible without counting.
void PrintTo(const Call& call, std::ostream* out)
{
    *out << "{" << call.sink << ", " << call.level << ", " << call.tag << ", \"" << call.message << "\" ("
         << call.message.size() << " chars), " << static_cast<const void*>(call.key) << "}";
}

// Guards g_calls and g_tagPointers, which the sinks fill from whatever thread logs.
std::mutex g_callsMutex;
std::vector<Call> g_calls;
// Raw tag pointers, kept beside the textual copy so one test can check that the library passes on
// the caller's own pointer.
std::vector<const char*> g_tagPointers;

void record(char sink, int level, const char* tag, const char* message, const char* key)
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    // Tag and message are copied here because the library's buffers may be reused after the
    // callback returns; a null tag becomes "(null)" so it can still be compared as text.
    g_calls.push_back({sink, level, tag ? tag : "(null)", message, key});
    g_tagPointers.push_back(tag);
}

// sinkA and sinkB differ only in their letter, so a case can tell which registration is in force.
void sinkA(int level, const char* tag, const char* message, const char* key) { record('A', level, tag, message, key); }

void sinkB(int level, const char* tag, const char* message, const char* key) { record('B', level, tag, message, key); }

// Back to the state the library starts in: enabled, threshold 1, no key, no callback.
void resetLogFacility()
{
    // Enable first, so no earlier disable carries over into the next case.
    QXMEnableLog();
    // A registration made while another is still in force is ignored, so any leftover callback is
    // released before sinkA is registered.
    QXMReleaseLogBaseManager();
    QXMRegisterLogBaseManager(sinkA);
    // The threshold and key change only while a callback is registered, which is why sinkA is
    // registered around these two calls.
    QXMSetLogLevel(1);
    QXMSetLogBaseManagerUniqueKey(nullptr);
    // After the release the threshold stays 1 and the key stays null, but no callback is left.
    QXMReleaseLogBaseManager();
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
    g_tagPointers.clear();
}

// The debugger output goes to a file of the test's own.
class LogFacility : public ::testing::Test {
protected:
    // The variable is set before the reset, so everything the library writes during the test lands
    // in this test's own temporary directory.
    void SetUp() override
    {
        m_debugPath = m_dir.path() + "/debug-output.txt";
        setenv("QXM_DEBUG_OUTPUT", m_debugPath.c_str(), 1);
        resetLogFacility();
    }
    void TearDown() override
    {
        resetLogFacility();
        unsetenv("QXM_DEBUG_OUTPUT");
    }
    std::string debugOutput() const { return qxtest::read_file(m_debugPath); }

    qxtest::temp_dir m_dir;
    std::string m_debugPath;
};

const char kTag[] = "[QXM]";
// Non-const arrays with fixed addresses; the cases compare the key the sinks receive against these
// addresses.
char g_key1[] = "key-one";
char g_key2[] = "key-two";

// 1100 characters that differ along the way, so that the place of the cut shows.
std::string longMessage()
{
    // Each pass adds the single digit i % 10, so the text reads 0123456789 over and over; index
    // 1022 holds '2', so a correct cut ends in "…012" while the dropped tail starts with '3'.
    std::string text;
    for (int i = 0; text.size() < 1100; ++i)
        text += std::to_string(i % 10);
    text.resize(1100);
    return text;
}

struct LogCase {
    const char* name;
    std::function<void()> steps;
    std::string debugOutput;  // everything written to the debugger output
    std::vector<Call> calls;  // every callback call, in order
};

TEST_F(LogFacility, StateTable)
{
    const std::string text1100 = longMessage();
    const std::string text1023 = text1100.substr(0, 1023);
    // Expected text of one probe emit, for example "[qxm_probe::LogSiteProbe::emit:139] probe 7
    // seven".
    const std::string probe =
        "[qxm_probe::LogSiteProbe::emit:" + std::to_string(qxm_probe::LogSiteProbe::kLine) + "] probe 7 seven";

    const LogCase cases[] = {
        {"threshold set before any registration has no effect",
         [] {
             // Nothing is registered yet, so the threshold stays 1 and the level-2 message below
             // passes.
             QXMSetLogLevel(5);
             QXMRegisterLogBaseManager(sinkA);
             QXMLogCallback(2, kTag, "level %d", 2);
         },
         "level 2\n",
         {{'A', 2, kTag, "level 2", nullptr}}},
        // The line end is a write of its own: the message keeps all 1023 characters the buffer holds.
        {"a message of 1100 characters reaches both sinks cut to 1023",
         [&] {
             QXMRegisterLogBaseManager(sinkA);
             // Passed through "%s" so the 1100 characters go through formatting unchanged until
             // the buffer cuts them.
             QXMLogCallback(3, kTag, "%s", text1100.c_str());
         },
         text1023 + "\n",
         {{'A', 3, kTag, text1023, nullptr}}},
        {"without a callback the debugger output still gets the message and a line end",
         [] { QXMLogCallback(3, kTag, "alone %s", "here"); },
         "alone here\n",
         {}},
        {"a second registration is ignored until a release",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMRegisterLogBaseManager(sinkB);
             QXMLogCallback(3, kTag, "one");
             QXMReleaseLogBaseManager();
             // After the release sinkB is accepted, so "two" reaches B while "one" went to A.
             QXMRegisterLogBaseManager(sinkB);
             QXMLogCallback(3, kTag, "two");
         },
         "one\ntwo\n",
         {{'A', 3, kTag, "one", nullptr}, {'B', 3, kTag, "two", nullptr}}},
        {"a level equal to the threshold is written, a lower one dropped",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMSetLogLevel(4);
             // Dropped from both sinks: the debugger output lacks "below" as well.
             QXMLogCallback(3, kTag, "below");
             QXMLogCallback(4, kTag, "equal");
             QXMLogCallback(6, kTag, "above");
         },
         "equal\nabove\n",
         {{'A', 4, kTag, "equal", nullptr}, {'A', 6, kTag, "above", nullptr}}},
        {"levels compare signed",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMSetLogLevel(-5);
             QXMLogCallback(-3, kTag, "minus three");
             QXMSetLogLevel(1);
             // With threshold 1, -1 is below it and dropped; under an unsigned comparison -1 would
             // become huge and pass.
             QXMLogCallback(-1, kTag, "minus one");
         },
         "minus three\n",
         {{'A', -3, kTag, "minus three", nullptr}}},
        {"the key is passed as the same pointer and only set while registered",
         [] {
             // Set before registering, so it is ignored and the first call carries a null key.
             QXMSetLogBaseManagerUniqueKey(g_key1);
             QXMRegisterLogBaseManager(sinkA);
             QXMLogCallback(3, kTag, "no key");
             QXMSetLogBaseManagerUniqueKey(g_key2);
             QXMLogCallback(3, kTag, "key two");
         },
         "no key\nkey two\n",
         {{'A', 3, kTag, "no key", nullptr}, {'A', 3, kTag, "key two", g_key2}}},
        {"threshold and key survive a release and serve the next registration",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMSetLogLevel(4);
             QXMSetLogBaseManagerUniqueKey(g_key1);
             QXMReleaseLogBaseManager();
             QXMSetLogLevel(1);                      // no effect: nothing registered
             QXMSetLogBaseManagerUniqueKey(g_key2);  // no effect either
             // Level 3 is below the threshold of 4 that survived the release, so even the debugger
             // output drops it.
             QXMLogCallback(3, kTag, "dropped");
             // Reaches the debugger output only, since no callback is registered at this point.
             QXMLogCallback(4, kTag, "unregistered");
             QXMRegisterLogBaseManager(sinkB);
             QXMLogCallback(4, kTag, "again");
         },
         "unregistered\nagain\n",
         {{'B', 4, kTag, "again", g_key1}}},
        {"after a release the callback is no longer called",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMLogCallback(3, kTag, "before");
             QXMReleaseLogBaseManager();
             QXMLogCallback(3, kTag, "after");
         },
         "before\nafter\n",
         {{'A', 3, kTag, "before", nullptr}}},
        {"the disabled flag silences the library's call sites but not a direct call",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMDisableLog();
             EXPECT_EQ(QXMLogIsEnabled(), 0);
             // Produces nothing while disabled, so the first expected entry is "direct" and the
             // probe appears only once.
             qxm_probe::LogSiteProbe::emit();
             QXMLogCallback(6, kTag, "direct");
             QXMEnableLog();
             EXPECT_EQ(QXMLogIsEnabled(), 1);
             qxm_probe::LogSiteProbe::emit();
         },
         "direct\n" + probe + "\n",
         {{'A', 6, kTag, "direct", nullptr}, {'A', 3, "[QXM]", probe, nullptr}}},
        {"the tag is handed on as it is, null included",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMLogCallback(3, "[own]", "own tag");
             QXMLogCallback(3, nullptr, "no tag");
         },
         "own tag\nno tag\n",
         {{'A', 3, "[own]", "own tag", nullptr}, {'A', 3, "(null)", "no tag", nullptr}}},
        {"a null format writes an empty message; the stand-in writes nothing",
         [] {
             QXMRegisterLogBaseManager(sinkA);
             QXMLogCallback(3, kTag, nullptr);
             // Expected to produce neither a line in the debugger output nor a callback call.
             QXMLogCallbackModel(6, kTag, "model %d", 1);
         },
         "\n",
         {{'A', 3, kTag, "", nullptr}}},
    };

    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the library's initial state, and the old output file is removed so
        // that debugOutput() shows only this case's writes.
        resetLogFacility();
        std::remove(m_debugPath.c_str());
        c.steps();
        EXPECT_EQ(debugOutput(), c.debugOutput);
        std::lock_guard<std::mutex> lock(g_callsMutex);
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST_F(LogFacility, TagPointerIsHandedOnUnchanged)
{
    // Static, so the address stays fixed; the check compares the pointer itself, which a copied
    // tag would fail.
    static const char ownTag[] = "[own]";
    QXMRegisterLogBaseManager(sinkA);
    QXMLogCallback(3, ownTag, "text");
    std::lock_guard<std::mutex> lock(g_callsMutex);
    ASSERT_EQ(g_tagPointers.size(), 1u);
    EXPECT_EQ(g_tagPointers[0], ownTag);
}

TEST(LogCallSite, QualifiedNameIsTakenFromTheSignature)
{
    // Evaluated at compile time; the return type, specifiers such as static or virtual, the
    // parameter list and a '*' or '&' attached to the name are all stripped, so "std::string
    // *Cls::parse(std::string, int *)" yields "Cls::parse".
    static constexpr auto member = qxm_log::qualifiedName("std::string* Cls::parse(std::string, int*)");
    static constexpr auto pointerSpaced = qxm_log::qualifiedName("std::string *Cls::parse(std::string, int *)");
    static constexpr auto staticMember = qxm_log::qualifiedName("static void ns::Cls::run()");
    static constexpr auto constructor = qxm_log::qualifiedName("Cls::Cls()");
    static constexpr auto destructor = qxm_log::qualifiedName("virtual Cls::~Cls()");
    static constexpr auto freeFunction = qxm_log::qualifiedName("int main(int, char**)");
    static constexpr auto reference = qxm_log::qualifiedName("const std::string& Cls::name() const");
    EXPECT_STREQ(member.text, "Cls::parse");
    EXPECT_STREQ(pointerSpaced.text, "Cls::parse");
    EXPECT_STREQ(staticMember.text, "ns::Cls::run");
    EXPECT_STREQ(constructor.text, "Cls::Cls");
    EXPECT_STREQ(destructor.text, "Cls::~Cls");
    EXPECT_STREQ(freeFunction.text, "main");
    EXPECT_STREQ(reference.text, "Cls::name");
}

// Each message with its callback call is one unit: the callback is never entered twice at once, and
// no two messages or line ends interleave in the debugger output.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_delivered{0};

void exclusiveSink(int, const char*, const char* message, const char*)
{
    // A non-zero previous count means another thread was already inside the callback, which counts
    // as an overlap.
    if (g_inside.fetch_add(1) != 0)
        g_overlaps.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({'X', 0, "", message, nullptr});
    g_delivered.fetch_add(1);
    g_inside.fetch_sub(1);
}

TEST_F(LogFacility, MessagesFromSeveralThreadsStayWhole)
{
    QXMRegisterLogBaseManager(exclusiveSink);
    constexpr int kThreads = 4;
    // 4 threads times 300 messages give 1200 lines and 1200 callback calls when nothing is lost.
    constexpr int kMessages = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                QXMLogCallback(3, kTag, "thread %d message %d", t, i);
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(g_overlaps.load(), 0);
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kMessages));
    std::istringstream lines(debugOutput());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        char rest = 0;
        // The trailing %c makes sscanf return 3 when anything follows the number, so a line merged
        // with part of another message fails here.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d message %d%c", &t, &i, &rest), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kMessages) << line;
        // A message seen twice would mean a duplicated write; together with the count below, this
        // shows each message appears exactly once.
        EXPECT_FALSE(seen[t][i]) << line;
        seen[t][i] = true;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kMessages);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    EXPECT_EQ(g_calls.size(), size_t(kThreads * kMessages));
}

// Once the release has returned, the old callback is not called again, even while another thread logs.
std::atomic<bool> g_released{false};
std::atomic<int> g_callsAfterRelease{0};
std::mutex g_progressMutex;
std::condition_variable g_progress;

void releaseWatchingSink(int, const char*, const char*, const char*)
{
    if (g_released.load())
        g_callsAfterRelease.fetch_add(1);
    g_delivered.fetch_add(1);
    // The notify happens under the mutex the test waits on, so a wakeup cannot slip between the
    // test's predicate check and its wait.
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress.notify_all();
}

TEST_F(LogFacility, ReleaseStopsTheCallbackForOtherThreads)
{
    unsetenv("QXM_DEBUG_OUTPUT");  // many messages; only the callback matters here
    // Reset because an earlier test may already have raised the shared counter.
    g_delivered = 0;
    QXMRegisterLogBaseManager(releaseWatchingSink);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread logger([&] {
        while (!stop.load()) {
            QXMLogCallback(3, kTag, "tick");
            written.fetch_add(1);
            std::lock_guard<std::mutex> lock(g_progressMutex);
            g_progress.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> lock(g_progressMutex);
        // Waits until the logger has passed through the callback at least 100 times, so the
        // release happens while calls are running.
        g_progress.wait(lock, [] { return g_delivered.load() >= 100; });
    }
    QXMReleaseLogBaseManager();
    // Set only after the release returns, so any callback that sees true was entered after the
    // release had finished.
    g_released = true;
    const int writtenAtRelease = written.load();
    {
        std::unique_lock<std::mutex> lock(g_progressMutex);
        // Gives the logger 1000 more calls after the release, each of them a chance to reach the
        // old callback.
        g_progress.wait(lock, [&] { return written.load() >= writtenAtRelease + 1000; });
    }
    stop = true;
    logger.join();
    EXPECT_EQ(g_callsAfterRelease.load(), 0);
    // Cleared so a later use of the sink does not count its calls as calls after a release.
    g_released = false;
}

}  // namespace

// The debugger output on Windows: without a debugger the call returns and nothing is shown. What a
// debugger would receive is the exception the call raises for it, which a vectored handler sees first.
#include "platform/debug_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

std::mutex g_seen_mutex;
// Texts caught by capture_debug_string; guarded by g_seen_mutex because output_debug_string may
// raise from several threads at once.
std::vector<std::string> g_seen;

LONG CALLBACK capture_debug_string(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        const size_t length = size_t(record->ExceptionInformation[0]);  // with the terminating zero
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        // The length counts the terminating zero, so strlen gives the text itself; a length of
        // zero gives an empty text without reading the pointer.
        g_seen.emplace_back(text, length > 0 ? std::strlen(text) : 0);
    }
    // Continuing the search leaves the exception to the handling that would have run without this
    // handler.
    return EXCEPTION_CONTINUE_SEARCH;
}

class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        // First argument 1 places this handler ahead of handlers already registered, so it sees
        // the exception first.
        m_handler = AddVectoredExceptionHandler(1, capture_debug_string);
        ASSERT_NE(m_handler, nullptr);
    }
    void TearDown() override { RemoveVectoredExceptionHandler(m_handler); }

    static std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        return g_seen;
    }

    void* m_handler = nullptr;
};

TEST_F(DebugOutputTest, WithoutADebuggerTheTextGoesToTheDebuggerChannelAsItIs)
{
    // The expectations assume no debugger is attached to the test run.
    ASSERT_FALSE(IsDebuggerPresent());
    platform::output_debug_string("[QXM] line one");
    platform::output_debug_string("\n");
    platform::output_debug_string(nullptr);
    platform::output_debug_string("");
    // Four calls give three texts: one of the null and empty calls raises nothing, the other an
    // empty text.
    EXPECT_EQ(seen(), (std::vector<std::string>{"[QXM] line one", "\n", ""}));
}

TEST_F(DebugOutputTest, WholeTextsFromManyThreads)
{
    const std::string line(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                platform::output_debug_string((line + "\n").c_str());
        });
    for (auto& t : threads)
        t.join();
    const std::vector<std::string> got = seen();
    // 4 threads times 100 calls give 400 texts, and each must be the whole 301 characters, so no
    // text was split or merged.
    EXPECT_EQ(got.size(), 400u);
    for (const std::string& text : got)
        EXPECT_EQ(text, line + "\n");
}

}  // namespace

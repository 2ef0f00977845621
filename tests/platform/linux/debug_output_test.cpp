/*
 * Tests where output_debug_string sends text depending on QXM_DEBUG_OUTPUT: unset, empty or "0"
 * drops it, "1" writes it to standard error, and a path appends it to that file. Each test sets
 * the variable itself, and TearDown unsets it so no value reaches a later test.
 */
#include "platform/debug_output.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using qxtest::read_file;

class DebugOutputTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("QXM_DEBUG_OUTPUT"); }
    qxtest::temp_dir m_dir;
};

TEST_F(DebugOutputTest, DroppedByDefaultAndWithZero)
{
    // The null entry stands for the variable being unset.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
        if (value)
            setenv("QXM_DEBUG_OUTPUT", value, 1);
        else
            unsetenv("QXM_DEBUG_OUTPUT");
        testing::internal::CaptureStderr();
        platform::output_debug_string("nowhere\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(DebugOutputTest, OneGoesToStandardError)
{
    setenv("QXM_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    platform::output_debug_string("[QXM] line one");
    platform::output_debug_string("\n");
    // A null string adds nothing to the output.
    platform::output_debug_string(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QXM] line one\n");
}

TEST_F(DebugOutputTest, PathAppendsWholeWritesFromManyThreads)
{
    const std::string path = m_dir.path() + "/debug.log";
    {
        // The existing line must survive, which shows the file is appended to rather than
        // truncated.
        std::ofstream(path) << "before\n";
    }
    setenv("QXM_DEBUG_OUTPUT", path.c_str(), 1);
    const std::string line(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                platform::output_debug_string((line + "\n").c_str());
        });
    for (auto& t : threads)
        t.join();

    std::istringstream in(read_file(path));
    std::string got;
    ASSERT_TRUE(std::getline(in, got));
    EXPECT_EQ(got, "before");
    int count = 0;
    while (std::getline(in, got)) {
        // Every line after the first must be exactly the 300 x characters.
        EXPECT_EQ(got, line);
        ++count;
    }
    // Four threads times 100 lines gives 400.
    EXPECT_EQ(count, 400);
}

}  // namespace

/*
 * Checks the Linux instance guard by starting the platform_guard_holder helper as child processes
 * and comparing the lines they print with the result codes. SetUp points XDG_RUNTIME_DIR at a
 * fresh temporary directory for every test, so guard files of one test never meet another's and
 * the path check can compare against that directory. Each test reads a child's first line before
 * going on, because only then is the guard known to be taken.
 */
#include "platform/instance_guard.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>
#include <string>

namespace {

class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Overwrite flag 1 makes this directory replace any runtime directory the run inherited;
        // instance_guard_path and acquire_instance_guard in this process read it afterwards.
        setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
        // The helper is looked up next to the test executable, not on PATH.
        m_holder = qxtest::executable_dir() + "/platform_guard_holder";
    }
    qxtest::temp_dir m_dir;
    std::string m_holder;
};

TEST_F(InstanceGuardTest, GuardFileLivesInRuntimeDir)
{
    EXPECT_EQ(platform::instance_guard_path("QXLAppUpdateInstance"), m_dir.path() + "/QXLAppUpdateInstance");
}

TEST_F(InstanceGuardTest, SecondHolderIsRefusedUntilFirstIsKilled)
{
    qxtest::child_process holder;
    ASSERT_TRUE(holder.start({m_holder, "guard-a"}));
    std::string line;
    ASSERT_TRUE(holder.read_line(line, 20000));
    ASSERT_EQ(line, std::to_string(platform::INSTANCE_GUARD_ACQUIRED));

    // A second process is refused while the first holds the guard; another name is independent.
    qxtest::child_process second;
    ASSERT_TRUE(second.start({m_holder, "guard-a"}));
    ASSERT_TRUE(second.read_line(line, 20000));
    EXPECT_EQ(line, std::to_string(platform::INSTANCE_GUARD_ALREADY_EXISTS));
    second.kill(SIGKILL);
    qxtest::child_process other;
    ASSERT_TRUE(other.start({m_holder, "guard-b"}));
    ASSERT_TRUE(other.read_line(line, 20000));
    EXPECT_EQ(line, std::to_string(platform::INSTANCE_GUARD_ACQUIRED));

    // A killed holder leaves the guard free.
    holder.kill(SIGKILL);
    // This succeeds in this process because child_process::kill reaps the holder before returning,
    // so the holder is already gone.
    EXPECT_EQ(platform::acquire_instance_guard("guard-a"), platform::INSTANCE_GUARD_ACQUIRED);
    // The holding process may ask again.
    EXPECT_EQ(platform::acquire_instance_guard("guard-a"), platform::INSTANCE_GUARD_ACQUIRED);
}

TEST_F(InstanceGuardTest, ProgramsStartedByTheHolderDoNotKeepTheGuard)
{
    qxtest::child_process holder;
    ASSERT_TRUE(holder.start({m_holder, "guard-c", "/bin/sleep"}));
    std::string result, sleeper;
    ASSERT_TRUE(holder.read_line(result, 20000));
    ASSERT_EQ(result, std::to_string(platform::INSTANCE_GUARD_ACQUIRED));
    ASSERT_TRUE(holder.read_line(sleeper, 20000));
    // The second line is the process id of the program the holder started; stoi throws on text
    // that is not a number, which fails the test.
    const int sleeper_pid = std::stoi(sleeper);
    ASSERT_GT(sleeper_pid, 0);
    holder.kill(SIGKILL);

    // The started program still runs, yet the guard is free.
    EXPECT_EQ(::kill(sleeper_pid, 0), 0);
    EXPECT_EQ(platform::acquire_instance_guard("guard-c"), platform::INSTANCE_GUARD_ACQUIRED);
    ::kill(sleeper_pid, SIGKILL);
}

TEST_F(InstanceGuardTest, UnusableDirectoryLeavesTheRunUnguarded)
{
    // A path below the temporary directory that was never created, so no guard file can be opened
    // there.
    setenv("XDG_RUNTIME_DIR", (m_dir.path() + "/missing/dir").c_str(), 1);
    EXPECT_EQ(platform::acquire_instance_guard("guard-d"), platform::INSTANCE_GUARD_UNAVAILABLE);
}

}  // namespace

// The guard on Windows is the named mutex: a second process finds it already existing while a
// process holds a handle to it, and the kernel closes that handle when the holder ends.
#include "platform/instance_guard.h"
#include "process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace {

const int kLineTimeoutMs = 60000;

class InstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override { m_holder = qxtest::executable_dir() + "\\platform_guard_holder.exe"; }

    // Mutex names live as long as a handle to them: unique names keep the tests apart.
    static std::string unique(const char* base)
    {
        return std::string(base) + "-" + std::to_string(GetCurrentProcessId());
    }

    std::string m_holder;
};

std::string code(platform::instance_guard_result result) { return std::to_string(int(result)); }

TEST_F(InstanceGuardTest, GuardIsTheNamedMutex)
{
    EXPECT_EQ(platform::instance_guard_path("QXLAppUpdateInstance"), "QXLAppUpdateInstance");
    const std::string name = unique("guard-m");
    ASSERT_EQ(platform::acquire_instance_guard(name), platform::INSTANCE_GUARD_ACQUIRED);
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(mutex, nullptr);
    if (mutex)
        CloseHandle(mutex);
    // Nobody owns it: its existence is the guard.
    HANDLE again = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WaitForSingleObject(again, 0), DWORD(WAIT_OBJECT_0));
    ReleaseMutex(again);
    CloseHandle(again);
}

TEST_F(InstanceGuardTest, SecondHolderIsRefusedUntilTheFirstHasExited)
{
    const std::string name_a = unique("guard-a");
    std::string line;
    qxtest::win_process holder;
    ASSERT_TRUE(holder.start({m_holder, name_a}));
    ASSERT_TRUE(holder.read_line(line, kLineTimeoutMs));
    ASSERT_EQ(line, code(platform::INSTANCE_GUARD_ACQUIRED));

    // A second process is refused while the first holds the guard; another name is independent.
    qxtest::win_process second;
    ASSERT_TRUE(second.start({m_holder, name_a}));
    ASSERT_TRUE(second.read_line(line, kLineTimeoutMs));
    EXPECT_EQ(line, code(platform::INSTANCE_GUARD_ALREADY_EXISTS));
    second.terminate();
    qxtest::win_process other;
    ASSERT_TRUE(other.start({m_holder, unique("guard-b")}));
    ASSERT_TRUE(other.read_line(line, kLineTimeoutMs));
    EXPECT_EQ(line, code(platform::INSTANCE_GUARD_ACQUIRED));

    // The holder ends normally without releasing anything: the next process is admitted.
    holder.close_stdin();
    DWORD exit_code = 1;
    ASSERT_TRUE(holder.wait(kLineTimeoutMs, &exit_code));
    EXPECT_EQ(exit_code, 0u);
    qxtest::win_process third;
    ASSERT_TRUE(third.start({m_holder, name_a}));
    ASSERT_TRUE(third.read_line(line, kLineTimeoutMs));
    EXPECT_EQ(line, code(platform::INSTANCE_GUARD_ACQUIRED));

    // A terminated holder leaves the guard free as well.
    third.terminate();
    EXPECT_EQ(platform::acquire_instance_guard(name_a), platform::INSTANCE_GUARD_ACQUIRED);
    // The holding process may ask again.
    EXPECT_EQ(platform::acquire_instance_guard(name_a), platform::INSTANCE_GUARD_ACQUIRED);
}

TEST_F(InstanceGuardTest, ProgramsStartedByTheHolderDoNotKeepTheGuard)
{
    const std::string name_c = unique("guard-c");
    qxtest::win_process holder;
    ASSERT_TRUE(holder.start({m_holder, name_c, m_holder}));
    std::string result, started;
    ASSERT_TRUE(holder.read_line(result, kLineTimeoutMs));
    ASSERT_EQ(result, code(platform::INSTANCE_GUARD_ACQUIRED));
    ASSERT_TRUE(holder.read_line(started, kLineTimeoutMs));
    const DWORD started_pid = DWORD(std::stoul(started));
    ASSERT_NE(started_pid, 0u);
    holder.terminate();

    // The started program still runs, yet the guard is free.
    EXPECT_TRUE(qxtest::process_running(started_pid));
    EXPECT_EQ(platform::acquire_instance_guard(name_c), platform::INSTANCE_GUARD_ACQUIRED);
    qxtest::terminate_process(started_pid);
}

TEST_F(InstanceGuardTest, NameTakenByAnotherObjectLeavesTheRunUnguarded)
{
    // An event of the same name: the mutex cannot be created, and the caller runs unguarded.
    const std::string name_d = unique("guard-d");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name_d.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(platform::acquire_instance_guard(name_d), platform::INSTANCE_GUARD_UNAVAILABLE);
    CloseHandle(event);
    EXPECT_EQ(platform::acquire_instance_guard(""), platform::INSTANCE_GUARD_UNAVAILABLE);
    EXPECT_EQ(platform::acquire_instance_guard(std::string("guard\0e", 7)), platform::INSTANCE_GUARD_UNAVAILABLE);
}

}  // namespace

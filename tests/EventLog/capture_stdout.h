// Runs a function and returns what it wrote to standard output (the engine's diagnostic log).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qxtest {

template <class F>
std::string capture_stdout(F&& f)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace qxtest

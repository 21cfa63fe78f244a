// Standard output or standard error of one call.
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

// gtest holds one stdout capture at a time, so f must not start another; output written straight
// to descriptor 1 is captured too.
inline std::string captured_stdout(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

inline std::string captured_stderr(const std::function<void()> &f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

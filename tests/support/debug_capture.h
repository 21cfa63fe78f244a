// Standard output of f with debug lines of the given modules switched on.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "libsmu/util/debug.h"

template <class F> std::string stdout_with_debug(const char *mask, F f)
{
    setenv("QZVORNTOOL_DEBUG_LEVEL", "6", 1);
    setenv("QZVORNTOOL_DEBUG_MASK", mask, 1);
    smu_pr_reset();
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QZVORNTOOL_DEBUG_LEVEL");
    unsetenv("QZVORNTOOL_DEBUG_MASK");
    smu_pr_reset();
    return out;
}

// Running the tool for the resource and access figures: with a /tmp of its
// own (tests/isolated/private-tmp.sh), so that another test holding one of
// the shared lock files never makes a run wait, fail or add calls.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/run.h"

// argv in a private /tmp; keep names the directories under /tmp (the
// emulator's root, scratch directories) that stay reachable, beside the
// source and build trees (a tree cloned under /tmp must keep its programs).
inline RunResult run_private(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                             const std::string &keep, double timeout_s = 60)
{
    std::vector<std::string> all = {"sh", PRIVATE_TMP_SH};
    all.insert(all.end(), argv.begin(), argv.end());
    auto e = env;
    e["KEEP"] = keep + " " KESTREL_KEEP_DIRS;
    return run_program(all, e, timeout_s);
}

inline std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &w : v)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

// Helpers shared by the monitor's end-to-end tests: the CSV file's lines,
// the emulator's view of pad 16 and of the bus-0 grant, and time fields
// replaced by a pattern so that output can be compared with a stored copy.
#pragma once
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/spawn.h"

inline std::vector<std::string> monitor_lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);)
        v.push_back(l);
    return v;
}

inline size_t monitor_fields(const std::string &line)
{
    size_t n = 0;
    for (char c : line)
        n += c == ',';
    return n;
}

// Pad 16 as the emulator sees it now: "high", "low" or "released".
inline std::string monitor_gate(const SimProcess &sim, int dev = 0)
{
    std::string a = sim.ctl("pins " + std::to_string(dev) + " gate"); // "ok STATE history ..."
    return a.size() > 3 ? a.substr(3, a.find(' ', 3) - 3) : a;
}

// Whether the firmware still lends bus 0 to the host.
inline bool monitor_bus0_granted(const SimProcess &sim, int dev = 0)
{
    std::string a = sim.ctl("i2c " + std::to_string(dev) + " strict"); // "ok off ungranted N granted G"
    // The count follows the last " granted " ("ungranted" holds the word too);
    // an answer without it counts as granted, so a check of it cannot pass.
    size_t at = a.rfind(" granted ");
    return at == std::string::npos || strtoul(a.c_str() + at + 9, nullptr, 10) != 0;
}

// Dates and times of day as a pattern ("YYYY-MM-DD hh:mm:ss", ".mmm").
inline std::string monitor_untimed(const std::string &s)
{
    static const std::regex when("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    static const std::regex ms("YYYY-MM-DD hh:mm:ss\\.[0-9]{3}");
    return std::regex_replace(std::regex_replace(s, when, "YYYY-MM-DD hh:mm:ss"), ms, "YYYY-MM-DD hh:mm:ss.mmm");
}

// Compares text with tests/data/golden/NAME; KESTREL_UPDATE_GOLDEN=1 rewrites
// the stored copy instead (review the difference before committing it).
inline void monitor_expect_golden(const std::string &name, const std::string &actual)
{
    std::string path = std::string(KESTREL_TEST_DATA) + "/golden/" + name;
    if (getenv("KESTREL_UPDATE_GOLDEN")) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << path;
        fwrite(actual.data(), 1, actual.size(), f);
        fclose(f);
        return;
    }
    std::string want = read_file(path);
    ASSERT_FALSE(want.empty()) << path << " is missing";
    EXPECT_EQ(actual, want) << "differs from " << path;
}

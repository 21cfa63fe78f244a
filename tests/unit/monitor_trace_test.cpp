// Trace mode's keep-alive file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "monitor-trace.h"
#include "support/run.h"
#include "support/spawn.h"

// Creates, probes and removes the marker file inside a temporary directory owned by each test.
// Removing the path is enough to end its presence, and creating it must leave existing content
// alone.
TEST(MonitorKeepAlive, CreatedPresentAndGoneWhenDeleted)
{
    TempDir dir;
    std::string p = dir.path() + "/alive";
    ASSERT_EQ(trace_keep_alive_create(p.c_str()), 0);
    EXPECT_TRUE(trace_keep_alive_present(p.c_str()));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    unlink(p.c_str());
    EXPECT_FALSE(trace_keep_alive_present(p.c_str()));
}

TEST(MonitorKeepAlive, NeitherTruncatesNorFollowsALink)
{
    TempDir dir;
    std::string target = dir.path() + "/precious", link = dir.path() + "/alive", kept = dir.path() + "/kept";
    std::ofstream(target) << "do not lose me";
    std::ofstream(kept) << "already here";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A link at the path makes creation fail with -1 and leaves its target untouched, while a
    // plain existing file counts as success.
    EXPECT_EQ(trace_keep_alive_create(link.c_str()), -1);
    EXPECT_EQ(read_file(target), "do not lose me");
    // An existing file marks presence as it is.
    EXPECT_EQ(trace_keep_alive_create(kept.c_str()), 0);
    EXPECT_EQ(read_file(kept), "already here");
}

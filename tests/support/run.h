// Test helpers: run a program and capture what it did; an emulator in a
// child process or on a thread of the test.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim.h"

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

// In a forked child: sets the extra environment variables and executes argv
// (exit status 127 when that fails).
[[noreturn]] void exec_with_env(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);

// Runs argv with extra environment variables; stdin is /dev/null.
// timeout_s bounds the run (the child is killed with SIGKILL after it).
RunResult run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                      double timeout_s = 60);

// The kestrel binary under a given sysfs root.
RunResult kestrel(const std::string &root, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env = {}, double timeout_s = 60);

// A kestrel-sim start process with its own root, stopped at destruction.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string> &options = {});
    ~SimProcess();
    const std::string &root() const { return root_; }
    bool ok() const { return pid_ > 0; }
    // One control command; the whole answer.
    std::string ctl(const std::string &line) const;
    // The value of one counter of "counters DEV" (0 when absent).
    uint64_t counter(int dev, const std::string &name) const;
    RunResult kestrel(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {},
                      double timeout_s = 60) const;

  private:
    std::string root_, base_;
    int pid_ = -1;
};

// Library code against an in-process emulator: the fixture points the tool's
// sysfs root at it and forgets the devices the tool had scanned.
class SimFixture : public ::testing::Test {
  protected:
    void start(const sim::Options &o = sim::Options());
    void TearDown() override;
    sim::Device &device(int i) { return *emu_->emu().dev(i); }
    std::string ctl(const std::string &line) { return emu_->ctl(line); }
    std::unique_ptr<sim::EmulatorThread> emu_;
};

// What the emulated regulators suffered ("" when nothing): setpoints outside
// their safe window and writes refused for a wrong PEC, over every device,
// asked through ctl. SimProcess and SimFixture check it at the end of every
// test that uses them.
std::string regulator_harm(const std::function<std::string(const std::string &)> &ctl);

// Counter value from a "counters DEV" answer.
uint64_t counter_in(const std::string &answer, const std::string &name);
// A scratch directory removed at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A program started in the background, so that a test can act on it while
// it runs (send it a signal, watch the files it writes) and then collect
// what it printed and its exit status.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/run.h"

class Child {
  public:
    // Starts argv with extra environment variables; stdin is /dev/null,
    // stdout and stderr go to files read back by wait().
    Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {});
    ~Child();
    bool ok() const { return pid_ > 0; }
    bool signal(int signo) const;
    // Waits for the end (SIGKILL after timeout_s); status is the exit status,
    // or 128 + signal.
    RunResult wait(double timeout_s = 60);

  private:
    int pid_ = -1;
    std::string out_, err_;
};

// Waits until pred() holds, polling every 10 ms; false after timeout_s.
bool wait_until(double timeout_s, bool (*pred)(const void *), const void *arg);
// Size of a file, or -1.
long file_size(const std::string &path);
std::string read_file(const std::string &path);

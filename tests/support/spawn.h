// A program running in the background while a test changes its world and
// signals it; its output is collected when it ends.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/run.h"

class Spawned {
  public:
    Spawned(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {});
    ~Spawned();
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;
    bool ok() const { return pid_ > 0; }
    bool signal(int signo);
    // Whether it has ended (collecting its status when it has).
    bool ended();
    // Waits for the end (SIGKILL after timeout_s) and returns what it did.
    RunResult wait(double timeout_s = 30);
    // What it has written to standard output so far.
    std::string out_so_far() const;

  private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string dir_;
};

// kestrel under a sysfs root, in the background.
Spawned spawn_kestrel(const std::string &root, const std::vector<std::string> &args);

// Waits until pred(arg) holds, polling every 10 ms; false after timeout_s.
bool wait_until(double timeout_s, bool (*pred)(const void *), const void *arg);
// Size of a file, or -1.
long file_size(const std::string &path);
// A whole file's bytes ("" when it cannot be read).
std::string read_file(const std::string &path);

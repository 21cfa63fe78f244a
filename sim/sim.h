// kestrel-sim: an emulator of up to eight accelerators behind a sysfs tree.
//
// The same code runs as the kestrel-sim program and inside test processes
// (EmulatorThread), where tests also inspect the devices directly.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

namespace sim {

struct Options {
    std::string root;               // sysfs root to create (empty: a fresh temporary one)
    int devices = 1;                // up to 16, so a ninth can be shown to be ignored
    std::vector<unsigned> buses;    // bus of each device, in directory creation order
    std::vector<unsigned> domains;  // domain of each device (default 0)
    std::vector<uint32_t> device_ids;
    std::string firmware = "full";  // full | boot | none
    std::vector<std::string> sets;  // control commands applied after start
    std::vector<std::string> bad_entries;  // directory names that are not PCI addresses
    std::vector<std::string> unreadable;   // "DEV:ATTR" attributes that cannot be read
    bool disabled = false;          // "enable" reads 0 until the tool writes 1
    bool drm = true;                // /sys/class/drm card nodes
    bool drm_foreign = false;       // card0 is another maker's display device
    uint64_t resource0_size = 256ull << 20;
};

// Parses one command-line option of start/run (argv[i] and its argument);
// returns the number of words taken, 0 when it is not an option, -1 on error.
int parse_option(Options &o, int argc, char **argv, int i, std::string *err);
bool load_profile(Options &o, const std::string &path, std::string *err);
extern const char *options_help;

struct Emulator {
    Options opts;
    std::string root;
    bool own_root = false;
    std::vector<std::unique_ptr<Device>> devices; // by device index (sorted by bus)
    std::mutex lock; // held while a request or a control command runs
    int ctl_fd = -1;
    std::vector<int> listen_fds; // one per device
    int wake_fd[2] = {-1, -1};
    bool stopping = false;

    Device *dev(int index)
    {
        return index >= 0 && index < (int)devices.size() ? devices[(size_t)index].get() : nullptr;
    }

    // State of the services beside the devices (the thermal test handler),
    // created on first use.
    template <class T> T &service()
    {
        auto &p = services[std::type_index(typeid(T))];
        if (!p)
            p = std::shared_ptr<void>(new T(), [](void *q) { delete static_cast<T *>(q); });
        return *static_cast<T *>(p.get());
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> services;
};

// A service with sockets of its own in the poll loop. prepare appends the
// descriptors it waits on and returns the longest wait in milliseconds before
// it must run again (-1: none); handle gets those descriptors after every
// poll; close releases its sockets. All three run under the emulator's lock.
struct PollHook {
    const char *name;
    int (*prepare)(Emulator &, std::vector<struct pollfd> &);
    void (*handle)(Emulator &, struct pollfd *fds, size_t n);
    void (*close)(Emulator &);
};
std::vector<PollHook> &poll_hook_registry();
struct PollHookRegistrar {
    explicit PollHookRegistrar(const PollHook &h) { poll_hook_registry().push_back(h); }
};

// Builds the tree and the devices. nullptr with *err on failure.
std::unique_ptr<Emulator> create(const Options &o, std::string *err);
// Serves requests until stop() (single-threaded poll loop).
void serve(Emulator &e);
void stop(Emulator &e);
// Makes the poll loop look at its descriptors and waits again (after a
// service changed its sockets or timers from another thread).
void wake(Emulator &e);
// Removes the tree (when the emulator created it) and closes the sockets.
void destroy(Emulator &e);
// Runs one control command line; the answer begins with "ok" or "error".
std::string control(Emulator &e, const std::string &line);
std::string control_locked(Emulator &e, const std::string &line);

// The path of the control socket below a root.
std::string control_path(const std::string &root);
// Sends one control command to the emulator serving root; false with *err
// when it cannot be reached.
bool control_request(const std::string &root, const std::string &line, std::string *reply, std::string *err);

// An emulator serving on its own thread, for tests.
class EmulatorThread {
  public:
    explicit EmulatorThread(const Options &o = Options());
    ~EmulatorThread();
    bool ok() const { return emu_ != nullptr; }
    const std::string &error() const { return err_; }
    const std::string &root() const { return emu_->root; }
    std::string ctl(const std::string &line) { return control(*emu_, line); }
    Emulator &emu() { return *emu_; }
    // Runs f with the emulator stopped between requests.
    template <class F> auto with(F f)
    {
        std::lock_guard<std::mutex> g(emu_->lock);
        return f(*emu_);
    }

  private:
    std::unique_ptr<Emulator> emu_;
    std::thread th_;
    std::string err_;
};

// Control commands: one table of words, each with its help line and its
// handler, that blocks extend with static registrars. The help line is the
// command's syntax, then (after two or more spaces) what it does; "help"
// lists the lines and a handler that returns usage() gets "error usage: "
// with the syntax, so a command's words are written down once.
using ControlFn = std::string (*)(Emulator &, const std::vector<std::string> &args);
struct ControlInfo {
    const char *word;
    const char *help;
    ControlFn fn;
    std::string syntax() const; // the help line up to its description
};
std::vector<ControlInfo> &control_registry();
struct ControlRegistrar {
    ControlRegistrar(const char *word, const char *help, ControlFn fn) { control_registry().push_back({word, help, fn}); }
};

// Helpers for control commands.
Device *control_device(Emulator &e, const std::vector<std::string> &args, size_t at, std::string *err);
bool parse_number(const std::string &s, uint64_t *out);
// Hexadecimal, with or without 0x (the smn command's addresses and values).
bool parse_hex(const std::string &s, uint64_t *out);
// "on" or "1", "off" or "0".
bool parse_on_off(const std::string &s, bool *out);
// A finite decimal number from lo to hi.
bool parse_decimal(const std::string &s, double lo, double hi, double *out);
std::string ok(const std::string &rest = "");
std::string error(const std::string &why);
// The answer of a handler given words it does not take: the dispatcher
// replaces it with the command's usage from the table.
std::string usage();

} // namespace sim

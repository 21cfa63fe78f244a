// One emulated accelerator: its SMN register space (sparse, default 0, with
// per-register behaviour hooks installed by the blocks), its two aperture
// index registers, its counters and the state of each emulated block.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace sim {

struct Emulator;
struct Device;

// Behaviour of a register that is more than storage. A read hook returns the
// value; a write hook receives the value written (and may store it with
// Device::store).
using ReadHook = std::function<uint32_t(Device &, uint32_t reg)>;
using WriteHook = std::function<void(Device &, uint32_t reg, uint32_t value)>;

// Behaviour of a register declared as data, for registers that differ from
// plain storage only in which bits a write reaches: the value it holds from
// reset, bits a write leaves as they are (read-only) and bits a write of 1
// clears (write-1-to-clear, as status flags are acknowledged). A register
// with a write hook is the hook's alone; a read hook still supplies reads.
struct RegInfo {
    uint32_t reset = 0;
    uint32_t ro = 0;  // read-only bits
    uint32_t w1c = 0; // write-1-to-clear bits
};
// A register no write changes (a status or a counter the device computes).
constexpr RegInfo READ_ONLY{0, 0xFFFFFFFFu, 0};

// What a write of `value` leaves in a register holding `old`.
constexpr uint32_t reg_written(const RegInfo &i, uint32_t old, uint32_t value)
{
    uint32_t keep = old & i.ro;
    uint32_t cleared = old & i.w1c & ~i.ro & ~value;
    uint32_t plain = value & ~i.ro & ~i.w1c;
    return keep | cleared | plain;
}

struct Counters {
    uint64_t aperture_loads = 0;
    uint64_t aperture_stores = 0;
    uint64_t smn_reads = 0;
    uint64_t smn_writes = 0;
    std::map<uint32_t, uint64_t> reads_by_reg;  // register number -> count
    std::map<uint32_t, uint64_t> writes_by_reg;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> messages; // (type, id) -> count
    // Accesses no block models: a read served from plain storage and a write
    // that only lands there, for registers with no hook and no declaration.
    std::map<uint32_t, uint64_t> unmodeled_reads, unmodeled_writes;
    void reset() { *this = Counters(); }
};

struct Device {
    Emulator *emu = nullptr;
    int index = 0; // as kestrel -d numbers it (sorted by bus)
    unsigned domain = 0, bus = 0, slot = 0, func = 0;
    uint32_t vendor = 0, device_id = 0x6410;
    std::string busid; // 0000:07:00.0
    std::string dir;   // the device's sysfs directory
    std::string resource0; // path of the frame-buffer file
    uint64_t resource0_size = 0;

    // SMN space, by register number (byte address / 4).
    std::unordered_map<uint32_t, uint32_t> regs;
    std::unordered_map<uint32_t, ReadHook> read_hooks;
    std::unordered_map<uint32_t, WriteHook> write_hooks;
    struct RangeHook {
        uint32_t first, last;
        ReadHook read;
        WriteHook write;
    };
    std::vector<RangeHook> range_hooks;
    std::unordered_map<uint32_t, RegInfo> reg_info;
    struct RangeInfo {
        uint32_t first, last;
        RegInfo info;
    };
    std::vector<RangeInfo> range_info;

    // Aperture: index registers of the pairs at 0x50 and 0x30, other words.
    uint32_t index_reg[2] = {0, 0};
    std::unordered_map<uint32_t, uint32_t> aperture_words;
    // Another agent that moves an index register during an SMN access.
    int intrude_index = 0; // accesses still to disturb; -1 for always

    // Takes a read before the hooks and storage (a value sequence set on the
    // control socket): true with *value when it served the read. The control
    // socket's own peeks (quiet) always reach the model.
    std::function<bool(Device &, uint32_t reg, uint32_t *value)> read_override;

    Counters counters;
    // Every SMN write as (register number, value), in order; bounded.
    std::vector<std::pair<uint32_t, uint32_t>> write_log;
    bool log_writes = true;
    // Set while the control socket peeks or pokes: not counted, not logged.
    bool quiet = false;

    // Plain storage, no hooks, no counting (for blocks and the control socket).
    uint32_t load(uint32_t reg) const
    {
        auto it = regs.find(reg);
        return it == regs.end() ? 0 : it->second;
    }
    void store(uint32_t reg, uint32_t v) { regs[reg] = v; }

    // An SMN access as the device sees it: hooks, storage and counters.
    uint32_t smn_read(uint32_t reg);
    void smn_write(uint32_t reg, uint32_t value);

    void on_read(uint32_t reg, ReadHook h) { read_hooks[reg] = std::move(h); }
    void on_write(uint32_t reg, WriteHook h) { write_hooks[reg] = std::move(h); }
    void on_range(uint32_t first, uint32_t last, ReadHook r, WriteHook w)
    {
        range_hooks.push_back({first, last, std::move(r), std::move(w)});
    }
    // Declares a register's behaviour as data (see RegInfo) and gives it its
    // reset value; a block declares its registers in attach().
    void declare(uint32_t reg, RegInfo info)
    {
        reg_info[reg] = info;
        store(reg, info.reset);
    }
    // The same for registers first..last (a non-zero reset value is stored
    // in each).
    void declare(uint32_t first, uint32_t last, RegInfo info)
    {
        range_info.push_back({first, last, info});
        if (info.reset)
            for (uint64_t r = first; r <= last; r++)
                store((uint32_t)r, info.reset);
    }
    // The declared behaviour of a register, or plain storage.
    RegInfo info_of(uint32_t reg) const;
    // Whether a block models the register: it declared it as data or hooks
    // its reads or its writes (a register whose writes a hook takes is the
    // hook's, whatever a read of it then finds in storage).
    bool modeled(uint32_t reg) const;

    // State of each block, created on first use.
    template <class T> T &block()
    {
        auto &p = blocks[std::type_index(typeid(T))];
        if (!p)
            p = std::shared_ptr<void>(new T(), [](void *q) { delete static_cast<T *>(q); });
        return *static_cast<T *>(p.get());
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> blocks;
};

// A block of the emulated device. Blocks register themselves with a static
// BlockRegistrar in their own file; attach() installs their hooks and
// message handlers on every new device, in registration order after the
// firmware core.
struct BlockInfo {
    const char *name;
    void (*attach)(Device &);
};
std::vector<BlockInfo> &block_registry();
struct BlockRegistrar {
    BlockRegistrar(const char *name, void (*attach)(Device &)) { block_registry().push_back({name, attach}); }
};

// Monotonic time in seconds, the clock of every lazily evaluated block.
double now_s();

} // namespace sim

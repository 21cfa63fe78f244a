/*
 * Routes each register access through a fixed chain and falls back to sparse storage. A read tries
 * the override, then the register's own hook, then the range hooks in the order they were added; a
 * write does the same without an override. The first taker ends the access, so a write hook must
 * store the value itself if it is to be kept.
 */
#include "device.h"

#include <ctime>

namespace sim {

std::vector<BlockInfo> &block_registry()
{
    // Built on the first call, so static registrars in other files can add to it whatever their
    // initialization order.
    static std::vector<BlockInfo> r;
    return r;
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static constexpr size_t kWriteLogMax = 1u << 20;

uint32_t Device::smn_read(uint32_t reg)
{
    if (!quiet) {
        counters.smn_reads++;
        counters.reads_by_reg[reg]++;
        uint32_t v;
        if (read_override && read_override(*this, reg, &v))
            return v;
    }
    auto h = read_hooks.find(reg);
    if (h != read_hooks.end() && h->second)
        return h->second(*this, reg);
    // A range without a read hook is passed over, and a later overlapping one may still answer.
    for (auto &r : range_hooks)
        if (reg >= r.first && reg <= r.last && r.read)
            return r.read(*this, reg);
    if (!quiet && !modeled(reg))
        counters.unmodeled_reads[reg]++;
    return load(reg);
}

void Device::smn_write(uint32_t reg, uint32_t value)
{
    if (!quiet) {
        counters.smn_writes++;
        counters.writes_by_reg[reg]++;
        if (log_writes && write_log.size() < kWriteLogMax)
            write_log.emplace_back(reg, value);
    }
    auto h = write_hooks.find(reg);
    if (h != write_hooks.end() && h->second) {
        h->second(*this, reg, value);
        return;
    }
    for (auto &r : range_hooks)
        if (reg >= r.first && reg <= r.last && r.write) {
            r.write(*this, reg, value);
            return;
        }
    if (!quiet && !modeled(reg))
        counters.unmodeled_writes[reg]++;
    // With ro 0xF0 and w1c 0x0F, writing 0x01 over 0xA5 leaves 0xA4.
    store(reg, reg_written(info_of(reg), load(reg), value));
}

bool Device::modeled(uint32_t reg) const
{
    if (reg_info.count(reg) || read_hooks.count(reg) || write_hooks.count(reg))
        return true;
    for (auto &r : range_info)
        if (reg >= r.first && reg <= r.last)
            return true;
    for (auto &r : range_hooks)
        if (reg >= r.first && reg <= r.last)
            return true;
    return false;
}

// A register's own declaration wins over ranges, and among overlapping ranges the earliest
// declared wins.
RegInfo Device::info_of(uint32_t reg) const
{
    auto it = reg_info.find(reg);
    if (it != reg_info.end())
        return it->second;
    for (auto &r : range_info)
        if (reg >= r.first && reg <= r.last)
            return r.info;
    return RegInfo{};
}

} // namespace sim

// Fidelity of the model: the SMN accesses of a device that no block models
// (a read served from plain storage, a write that only lands there, for a
// register with no hook in either direction and no declaration), listed per register so that a
// register the tool relies on but the emulator only stores stands out.
#include <cstdio>

#include "sim.h"

namespace sim {

namespace {

std::string line(const char *kind, uint32_t reg, uint64_t n)
{
    char b[64];
    snprintf(b, sizeof b, "%s 0x%x %llu", kind, reg, (unsigned long long)n);
    return b;
}

// unmodeled DEV    one "read|write REG COUNT" line per register (register
//                  numbers, hexadecimal); "counters DEV reset" clears them
std::string cmd_unmodeled(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    if (a.size() != 2)
        return usage();
    std::vector<std::string> lines;
    for (auto &r : d->counters.unmodeled_reads)
        lines.push_back(line("read", r.first, r.second));
    for (auto &w : d->counters.unmodeled_writes)
        lines.push_back(line("write", w.first, w.second));
    std::string r = ok(std::to_string(lines.size()));
    for (auto &l : lines)
        r += "\n" + l;
    return r;
}

ControlRegistrar creg("unmodeled",
                      "unmodeled DEV                  accesses no block models: \"read|write REG COUNT\" per register",
                      cmd_unmodeled);

} // namespace

} // namespace sim

// Read sequences: successive reads of one SMN register by the tool return
// the values a test gave, in turn, in place of the block's model; the last
// value then repeats until the sequence is switched off. Writes still reach
// the model. Each sequence counts the reads it served, so a test can follow
// a polling loop pass by pass without timing it.
//
//   seq DEV ADDR V1,V2,...   set (or replace) the sequence of ADDR
//   seq DEV ADDR off         back to the model
//   seq DEV ADDR             "ok served N next I of M"
#include <map>
#include <sstream>
#include <vector>

#include "sim.h"

namespace sim {
namespace {

struct ReadSequence {
    std::vector<uint32_t> values;
    size_t next = 0;     // index of the value the next read returns
    uint64_t served = 0; // reads answered from the sequence
};

struct ReadSequences {
    std::map<uint32_t, ReadSequence> by_reg; // register number -> sequence
};

bool serve(Device &d, uint32_t reg, uint32_t *value)
{
    auto &seqs = d.block<ReadSequences>().by_reg;
    auto it = seqs.find(reg);
    if (it == seqs.end())
        return false;
    ReadSequence &s = it->second;
    *value = s.values[s.next];
    if (s.next + 1 < s.values.size())
        s.next++;
    s.served++;
    return true;
}

bool parse_values(const std::string &list, std::vector<uint32_t> *out)
{
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint64_t v;
        if (!parse_hex(item, &v) || v > 0xFFFFFFFFull)
            return false;
        out->push_back((uint32_t)v);
    }
    // "1,2," leaves an empty last item that getline does not return.
    return !out->empty() && list.back() != ',';
}

std::string cmd_seq(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    uint64_t addr;
    if (a.size() < 3 || a.size() > 4 || !parse_hex(a[2], &addr) || addr > 0xFFFFFFFFull)
        return usage();
    if (addr & 3)
        return error("address not word aligned");
    uint32_t reg = (uint32_t)addr >> 2;
    auto &seqs = d->block<ReadSequences>().by_reg;
    if (a.size() == 3) {
        auto it = seqs.find(reg);
        if (it == seqs.end())
            return error("no sequence");
        const ReadSequence &s = it->second;
        return ok("served " + std::to_string(s.served) + " next " + std::to_string(s.next) + " of " +
                  std::to_string(s.values.size()));
    }
    if (a[3] == "off") {
        seqs.erase(reg);
        if (seqs.empty())
            d->read_override = nullptr;
        return ok();
    }
    ReadSequence s;
    if (!parse_values(a[3], &s.values))
        return usage();
    seqs[reg] = std::move(s);
    d->read_override = serve;
    return ok();
}

ControlRegistrar r_seq("seq",
                       "seq DEV ADDR [V1,V2,...|off]   successive reads of the SMN register at ADDR return V1, V2, "
                       "... (hexadecimal), the last repeating until off; without values: reads served so far",
                       cmd_seq);

} // namespace
} // namespace sim

// The register aperture of resource 5: the two SMN index/data pairs, with
// one index register per pair shared by every agent, and plain words
// elsewhere. Offsets outside the aperture read as all ones.
#include "aperture.h"

#include "libsmu/hw/message/message_regs.h"
#include "smn/smn_regs.h"

namespace sim {

// Where another agent (the driver polling the firmware) points the index.
static uint32_t intruder_address(uint32_t mine)
{
    return mine == A_MP1_FW_STATUS ? A_MP1_FW_STATUS + 4 : A_MP1_FW_STATUS;
}

static void maybe_intrude(Device &d, int pair)
{
    if (d.intrude_index == 0)
        return;
    if (d.intrude_index > 0)
        d.intrude_index--;
    d.index_reg[pair] = intruder_address(d.index_reg[pair]);
}

uint32_t aperture_access(Device &d, uint32_t op, uint32_t offset, uint32_t value)
{
    if (op == AP_OP_LOAD)
        d.counters.aperture_loads++;
    else
        d.counters.aperture_stores++;
    if (offset > VORN_APERTURE_SIZE - 4 || (offset & 3))
        return 0xFFFFFFFFu;

    int pair = -1;
    bool data = false;
    switch (offset) {
    case AP_SMN_INDEX0: pair = 0; break;
    case AP_SMN_DATA0: pair = 0; data = true; break;
    case AP_SMN_INDEX1: pair = 1; break;
    case AP_SMN_DATA1: pair = 1; data = true; break;
    default: break;
    }
    if (pair < 0) {
        if (op == AP_OP_LOAD) {
            auto it = d.aperture_words.find(offset);
            return it == d.aperture_words.end() ? 0 : it->second;
        }
        d.aperture_words[offset] = value;
        return 0;
    }
    if (!data) {
        if (op == AP_OP_LOAD)
            return d.index_reg[pair];
        d.index_reg[pair] = value;
        return 0;
    }
    uint32_t reg = d.index_reg[pair] >> 2;
    uint32_t r = 0;
    if (op == AP_OP_LOAD)
        r = d.smn_read(reg);
    else
        d.smn_write(reg, value);
    maybe_intrude(d, pair);
    return r;
}

} // namespace sim

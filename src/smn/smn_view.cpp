/*
 * Serves a snapshot's register reads from a hash table and goes to the device on a miss. Reads and
 * writes store a value only after the device call returns 0, so a failed access leaves the view
 * unchanged.
 */
#include "smn/smn_view.h"

#include "smn/smn.h"

namespace {
// The slot that holds reg, or the free slot where it would go.
uint32_t slot_of(const smn_view *view, uint32_t reg)
{
    // The top 9 bits of the 32-bit product give a slot from 0 to 511; reg 1 lands in 316.
    uint32_t i = (reg * 2654435761u) >> (32 - smn_view::SLOT_BITS);
    // Terminates because at most 256 of the 512 slots fill, and entries are never removed, so no
    // probe chain breaks.
    while (view->slot[i] && view->reg[view->slot[i] - 1] != reg)
        i = (i + 1) & (smn_view::SLOTS - 1);
    return i;
}
} // namespace

bool smn_view_find(const smn_view *view, uint32_t reg, uint32_t *value)
{
    if (!view)
        return false;
    uint32_t s = view->slot[slot_of(view, reg)];
    if (!s)
        return false;
    *value = view->value[s - 1];
    return true;
}

void smn_view_keep(smn_view *view, uint32_t reg, uint32_t value)
{
    if (!view)
        return;
    uint32_t i = slot_of(view, reg);
    if (view->slot[i]) {
        view->value[view->slot[i] - 1] = value;
        return;
    }
    // When full, a new register is dropped; one already held was updated above.
    if (view->count < smn_view::CAPACITY) {
        view->reg[view->count] = reg;
        view->value[view->count] = value;
        view->slot[i] = (uint16_t)++view->count;
    }
}

int smn_view_read(int dev, smn_view *view, uint32_t reg, uint32_t *value)
{
    if (smn_view_find(view, reg, value))
        return 0;
    int r = smn_read(dev, reg, value);
    if (r == 0)
        smn_view_keep(view, reg, *value);
    return r;
}

int smn_view_write(int dev, smn_view *view, uint32_t reg, uint32_t value)
{
    int r = smn_write(dev, reg, value);
    if (r == 0)
        smn_view_keep(view, reg, value);
    return r;
}

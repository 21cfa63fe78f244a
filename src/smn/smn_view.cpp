#include "smn/smn_view.h"

#include "smn/smn.h"

bool smn_view_find(const smn_view *view, uint32_t reg, uint32_t *value)
{
    if (!view)
        return false;
    for (uint32_t i = 0; i < view->count; i++)
        if (view->reg[i] == reg) {
            *value = view->value[i];
            return true;
        }
    return false;
}

void smn_view_keep(smn_view *view, uint32_t reg, uint32_t value)
{
    if (!view)
        return;
    for (uint32_t i = 0; i < view->count; i++)
        if (view->reg[i] == reg) {
            view->value[i] = value;
            return;
        }
    if (view->count < smn_view::CAPACITY) {
        view->reg[view->count] = reg;
        view->value[view->count++] = value;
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

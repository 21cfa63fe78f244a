#include "libsmu/hw/message/mp1_access.h"

#include "libsmu/hw/message/message.h"

// Sets the address with one message, then reads through it with a second.
// The statuses are not examined: a failed read returns what the response
// register held.
static uint32_t mp1_read(int dev, uint32_t set_id, uint32_t read_id, uint32_t addr)
{
    struct smu_msg m = {};
    m.msg_id = set_id;
    m.args[0] = addr;
    send_msg((uint32_t)dev, SMU_MSG_UNITEST, &m);
    m.msg_id = read_id;
    send_msg((uint32_t)dev, SMU_MSG_UNITEST, &m);
    return m.resps[0];
}

static int mp1_write(int dev, uint32_t set_id, uint32_t write_id, uint32_t addr, uint32_t value)
{
    struct smu_msg m = {};
    m.msg_id = set_id;
    m.args[0] = addr;
    send_msg((uint32_t)dev, SMU_MSG_UNITEST, &m);
    m.msg_id = write_id;
    m.args[0] = value;
    send_msg((uint32_t)dev, SMU_MSG_UNITEST, &m);
    return 0;
}

uint32_t mp1_smn_read(int dev, uint32_t addr)
{
    return mp1_read(dev, UNITEST_SET_SMN_ADDR, UNITEST_READ_SMN, addr);
}

int mp1_smn_write(int dev, uint32_t addr, uint32_t value)
{
    return mp1_write(dev, UNITEST_SET_SMN_ADDR, UNITEST_WRITE_SMN, addr, value);
}

uint32_t mp1_local_read(int dev, uint32_t addr)
{
    return mp1_read(dev, UNITEST_SET_LOCAL_ADDR, UNITEST_READ_LOCAL, addr);
}

int mp1_local_write(int dev, uint32_t addr, uint32_t value)
{
    return mp1_write(dev, UNITEST_SET_LOCAL_ADDR, UNITEST_WRITE_LOCAL, addr, value);
}

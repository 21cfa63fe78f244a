/*
 * Reads and writes addresses through the firmware instead of directly. Each access takes two type
 * 0 messages, the first setting the address and the second moving the data, and the second is sent
 * only after the first was answered with OK. The public functions differ only in direction,
 * message ids and the words used in error reports.
 */
#include "libsmu/hw/message/mp1_access.h"

#include "libsmu/hw/message/message.h"
#include "libsmu/util/debug.h"

// One register test message; false (reported) when the firmware did not
// answer it with OK.
static bool unitest(int dev, struct smu_msg *m, const char *what, uint32_t addr)
{
    uint32_t code = send_msg((uint32_t)dev, SMU_MSG_UNITEST, m);
    if (code == SMU_RESP_OK)
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] firmware %s of 0x%x failed(%x)\n", dev, what, addr, code);
    return false;
}

// Sets the address with one message, then reads through it with a second.
static int mp1_read(int dev, uint32_t set_id, uint32_t read_id, const char *what, uint32_t addr, uint32_t *value)
{
    struct smu_msg m = {};
    m.msg_id = set_id;
    m.args[0] = addr;
    if (!unitest(dev, &m, what, addr))
        return -1;
    // The message is reused, so args[0] still holds the address when the read is sent; the value
    // comes back in resps[0].
    m.msg_id = read_id;
    if (!unitest(dev, &m, what, addr))
        return -1;
    *value = m.resps[0];
    return 0;
}

static int mp1_write(int dev, uint32_t set_id, uint32_t write_id, const char *what, uint32_t addr, uint32_t value)
{
    // Both counts stay 0 here, which is enough: word 0 of a type 0 message is transferred whatever
    // the count.
    struct smu_msg m = {};
    m.msg_id = set_id;
    m.args[0] = addr;
    if (!unitest(dev, &m, what, addr))
        return -1;
    m.msg_id = write_id;
    m.args[0] = value;
    return unitest(dev, &m, what, addr) ? 0 : -1;
}

int mp1_smn_read(int dev, uint32_t addr, uint32_t *value)
{
    return mp1_read(dev, UNITEST_SET_SMN_ADDR, UNITEST_READ_SMN, "SMN read", addr, value);
}

int mp1_smn_write(int dev, uint32_t addr, uint32_t value)
{
    return mp1_write(dev, UNITEST_SET_SMN_ADDR, UNITEST_WRITE_SMN, "SMN write", addr, value);
}

int mp1_local_read(int dev, uint32_t addr, uint32_t *value)
{
    return mp1_read(dev, UNITEST_SET_LOCAL_ADDR, UNITEST_READ_LOCAL, "local read", addr, value);
}

int mp1_local_write(int dev, uint32_t addr, uint32_t value)
{
    return mp1_write(dev, UNITEST_SET_LOCAL_ADDR, UNITEST_WRITE_LOCAL, "local write", addr, value);
}

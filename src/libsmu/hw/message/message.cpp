/*
 * Exchanges one message with the firmware: send_msg checks the type and that firmware is alive,
 * takes the device's lock file, clears the response, writes the arguments and then the message id,
 * and polls for the answer. It returns the response code, and result words are copied only on OK.
 * The step functions take no lock themselves, so a caller using them directly has to lock and keep
 * that order.
 */
#include "libsmu/hw/message/message.h"

#include "libsmu/hw/message/msglock.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

int pmfw_is_alive(int dev)
{
    uint32_t status = 0;
    smn_read(dev, R_MP1_FW_STATUS, &status); // an unopenable device reads as no firmware
    uint32_t state = FIELD_EX32(status, MP1_FW_STATUS, STATE);
    // Tested before the odd check because the boot state, 3, is odd too.
    if (state == MP1_FW_STATE_BOOT)
        smu_printf(SMU_INFO, 0, "[INFO]:[VORN %d] Little pmfw in vbios running\n", dev);
    else if (state & 1)
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] pmfw in vbios running\n", dev);
    else
        smu_printf(SMU_WARN, 0, "[WARNNING]:[VORN %d] There is no pmfw exsit\n", dev);
    // ALIVE is bit 0 of the two-bit STATE, so states 1 and 3 return 1 while 0 and 2 return 0.
    return (int)FIELD_EX32(status, MP1_FW_STATUS, ALIVE);
}

int pmfw_is_full_function(int dev)
{
    uint32_t status = 0;
    smn_read(dev, R_MP1_FW_STATUS, &status);
    return FIELD_EX32(status, MP1_FW_STATUS, STATE) == MP1_FW_STATE_FULL;
}

static uint32_t clamp_count(uint32_t type, uint32_t count)
{
    // The other mailboxes have a single argument register, so even a count of 0 becomes 1.
    if (type != SMU_MSG_UNITEST)
        return 1;
    return count > 4 ? 4 : count;
}

void clear_response(uint32_t dev, uint32_t type)
{
    smn_write((int)dev, smu_mailboxes[type].resp, 0);
}

void set_argument(uint32_t dev, uint32_t type, struct smu_msg *msg)
{
    // The clamped count is stored back in the caller's message. With 4 words the loop writes 3, 2,
    // 1; with 0 or 1 it writes none, and word 0 is still sent.
    msg->arg_count = clamp_count(type, msg->arg_count);
    // Highest word first; word 0 goes to the type's own argument register.
    for (uint32_t w = msg->arg_count; w-- > 1;)
        smn_write((int)dev, smu_mailbox0_words[w], msg->args[w]);
    smn_write((int)dev, smu_mailboxes[type].arg, msg->args[0]);
}

void set_message(uint32_t dev, uint32_t type, struct smu_msg *msg)
{
    smn_write((int)dev, smu_mailboxes[type].msg, msg->msg_id);
}

uint32_t wait_response(uint32_t dev, uint32_t type, uint32_t timeout_s)
{
    // The poll count is computed in 64 bits: a large time-out must not wrap
    // into a short one.
    uint64_t polls = timeout_s ? (uint64_t)timeout_s * 1000u : 5000u;
    // Each empty poll is followed by a 1 ms wait, so a timeout of 2 gives 2000 polls, about two
    // seconds.
    for (uint64_t i = 0; i < polls; i++) {
        uint32_t resp = 0;
        smn_read((int)dev, smu_mailboxes[type].resp, &resp);
        if (resp != SMU_RESP_NONE)
            return resp;
        udelay(1000);
    }
    return SMU_RESP_TIMEOUT;
}

void read_resp_arg(uint32_t dev, uint32_t type, struct smu_msg *msg)
{
    msg->resp_count = clamp_count(type, msg->resp_count);
    for (uint32_t w = msg->resp_count; w-- > 1;)
        smn_read((int)dev, smu_mailbox0_words[w], &msg->resps[w]);
    smn_read((int)dev, smu_mailboxes[type].arg, &msg->resps[0]);
}

uint32_t get_message(uint32_t dev, uint32_t type)
{
    uint32_t v = 0;
    smn_read((int)dev, smu_mailboxes[type].msg, &v);
    return v;
}

unsigned send_msg(uint32_t dev, uint32_t type, struct smu_msg *msg)
{
    // Both early returns give 0, which is SMU_RESP_NONE and so cannot be mistaken for SMU_RESP_OK.
    if (type >= SMU_MSG_TYPES) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] Msg type %u out of range 0 - 3\n", (int)dev, type);
        return 0;
    }
    if (!pmfw_is_alive((int)dev))
        return 0;

    int fd = msg_lock_init((int)dev);
    SMU_DEBUG(DBG_MSG, "[VORN %d] Msg request type: %d msg id : %d arg : %x\n", (int)dev, type, msg->msg_id,
              msg->args[0]);
    msg_lock(fd);
    // Must come before the new id is written, or the last exchange's code would be taken as the
    // answer to this one.
    clear_response(dev, type);
    set_argument(dev, type, msg);
    set_message(dev, type, msg);
    uint32_t result = wait_response(dev, type, msg->timeout);
    if (result == SMU_RESP_OK)
        read_resp_arg(dev, type, msg);
    // Read while the lock is still held; a different id means that someone else wrote to the
    // mailbox during the exchange.
    uint32_t id = get_message(dev, type);
    msg_unlock(fd);
    msg_lock_destroy(fd);

    if (id != msg->msg_id)
        smu_printf(SMU_CRITICAL, 0,
                   "[CRITICAL]:[VORN %d] Msg (0x%x:0x%x) request conflict with"
                   "                 the other process msg (%x:%x) request \n",
                   (int)dev, msg->msg_id, msg->args[0], id, msg->resps[0]);
    else if (result == SMU_RESP_OK)
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] Msg (0x%x:0x%x)  request response OK, resp 0x%x(%d)\n",
                   (int)dev, msg->msg_id, msg->args[0], msg->resps[0], msg->resps[0]);
    else
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] Msg (0x%x:0x%x) response FAILED(0x%x), resp 0x%x(%d)\n",
                   (int)dev, msg->msg_id, msg->args[0], result, msg->resps[0], msg->resps[0]);
    return result;
}

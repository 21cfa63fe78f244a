// The firmware mailbox: one message exchange on one of four mailboxes.
#pragma once
#include <cstdint>

#include "libsmu/hw/message/message_regs.h"

// Each value is the index of that type's row in smu_mailboxes, so the numbers must stay below
// SMU_MSG_TYPES.
enum smu_msg_type : uint32_t {
    SMU_MSG_UNITEST = 0,
    SMU_MSG_TOOL = 1,
    SMU_MSG_DRIVER = 2,
    SMU_MSG_TEST2 = 3,
};

// Carries a request in and its result out. The counts are clamped in place when their words are
// transferred: to at most 4 for SMU_MSG_UNITEST, to exactly 1 otherwise. send_msg fills resps only
// after an OK response.
struct smu_msg {
    uint32_t msg_id;
    uint32_t arg_count;
    uint32_t resp_count;
    uint32_t args[4];
    uint32_t resps[4];
    uint32_t timeout; // seconds; 0 means 5
};

int pmfw_is_alive(int dev);
int pmfw_is_full_function(int dev);
unsigned send_msg(uint32_t dev, uint32_t type, struct smu_msg *msg);

void clear_response(uint32_t dev, uint32_t type);
void set_argument(uint32_t dev, uint32_t type, struct smu_msg *msg);
void set_message(uint32_t dev, uint32_t type, struct smu_msg *msg);
uint32_t wait_response(uint32_t dev, uint32_t type, uint32_t timeout_s);
void read_resp_arg(uint32_t dev, uint32_t type, struct smu_msg *msg);
uint32_t get_message(uint32_t dev, uint32_t type);

// The firmware's mailbox registers and status register (register numbers).
#pragma once
#include "regfields.h"

REG32(MP1_FW_STATUS, 0xEC4009)
FIELD(MP1_FW_STATUS, STATE, 0, 2)
FIELD(MP1_FW_STATUS, ALIVE, 0, 1)
constexpr uint32_t MP1_FW_STATE_FULL = 1, MP1_FW_STATE_BOOT = 3;

// Type 0, UNITEST: the only mailbox with four argument/result words.
REG32(MBOX0_MSG, 0xEC428C)
REG32(MBOX0_ARG, 0xEC4269)
REG32(MBOX0_RESP, 0xEC426A)
REG32(MBOX0_ARG1, 0xEC42A6)
REG32(MBOX0_ARG2, 0xEC42A7)
REG32(MBOX0_ARG3, 0xEC426B)
// Type 1, TEST|TOOL.
REG32(MBOX1_MSG, 0xEC414C)
REG32(MBOX1_ARG, 0xEC4271)
REG32(MBOX1_RESP, 0xEC415F)
// Type 2, HOST|DRIVER.
REG32(MBOX2_MSG, 0xEC4282)
REG32(MBOX2_ARG, 0xEC4292)
REG32(MBOX2_RESP, 0xEC429A)
// Type 3, TEST2.
REG32(MBOX3_MSG, 0xEC4287)
REG32(MBOX3_ARG, 0xEC4297)
REG32(MBOX3_RESP, 0xEC429F)

constexpr uint32_t SMU_MSG_TYPES = 4;

struct smu_mailbox_regs {
    uint32_t msg, arg, resp;
};
static constexpr smu_mailbox_regs smu_mailboxes[SMU_MSG_TYPES] = {
    {R_MBOX0_MSG, R_MBOX0_ARG, R_MBOX0_RESP},
    {R_MBOX1_MSG, R_MBOX1_ARG, R_MBOX1_RESP},
    {R_MBOX2_MSG, R_MBOX2_ARG, R_MBOX2_RESP},
    {R_MBOX3_MSG, R_MBOX3_ARG, R_MBOX3_RESP},
};
// Argument/result words 1 to 3 of type 0 (word 0 is the type's argument register).
static constexpr uint32_t smu_mailbox0_words[4] = {R_MBOX0_ARG, R_MBOX0_ARG1, R_MBOX0_ARG2, R_MBOX0_ARG3};

// Response codes.
constexpr uint32_t SMU_RESP_NONE = 0;
constexpr uint32_t SMU_RESP_OK = 1;
constexpr uint32_t SMU_RESP_UNKNOWN = 0xFE; // the firmware's answer to an id it does not know
constexpr uint32_t SMU_RESP_TIMEOUT = 0xF0; // produced by the host when the wait runs out

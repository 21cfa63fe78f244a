// The power-management firmware behind the four mailboxes: its running
// state, its answer latency and fault switches, and the table of message
// handlers that the blocks fill.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "device.h"
#include "libsmu/hw/message/message_regs.h"

namespace sim {

enum class FwState { None, Boot, Full };

// Failure codes of the emulated firmware (any code but 1 is a failure; the
// host passes them through unchanged).
constexpr uint32_t SMU_RESP_FAIL = 0xFF;             // the request could not be carried out
constexpr uint32_t SMU_RESP_INVALID_ARGUMENT = 0xFD; // an argument out of range

// One message as the firmware takes it from a mailbox.
struct Message {
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t args[4] = {0, 0, 0, 0}; // words 1..3 only for type 0
    uint32_t out[4] = {0, 0, 0, 0};  // result words written back
    int out_words = 0;               // how many of out[] to write (0: none)
};

// Returns the response code (1 OK, or a failure code).
using MessageHandler = uint32_t (*)(Device &, Message &);

enum : uint32_t {
    MSG_TYPE0 = 1u << 0,
    MSG_TYPE1 = 1u << 1,
    MSG_TYPE2 = 1u << 2,
    MSG_TYPE3 = 1u << 3,
    MSG_TOOL_TYPES = MSG_TYPE1 | MSG_TYPE2 | MSG_TYPE3,
    MSG_ALL_TYPES = MSG_TYPE0 | MSG_TOOL_TYPES,
};

// Registers a handler for message id on the mailboxes in types_mask. With
// boot set the small boot firmware answers it too. Called from a block's
// attach(); a later registration of the same (type, id) replaces it.
void register_message(uint32_t types_mask, uint32_t id, MessageHandler h, bool boot = false);

struct Mailbox {
    bool pending = false;
    double written_at = 0;
    uint32_t id = 0;
    int intrude = 0; // answers after which another agent writes its own id
};

struct Firmware {
    FwState state = FwState::Full;
    uint32_t version = 0x00441F00; // 68.31.0
    uint32_t latency_ms = 0;
    bool silent = false;
    std::map<uint32_t, uint32_t> fail; // id -> failure code
    Mailbox mbox[4];
    // The firmware's register test messages: addresses set by 3 and 6, and
    // its local memory (by byte address).
    uint32_t smn_addr = 0, local_addr = 0;
    std::map<uint32_t, uint32_t> local_mem;
};

void firmware_set_state(Device &d, FwState s);
const char *firmware_state_name(FwState s);
bool firmware_parse_state(const std::string &s, FwState *out);

} // namespace sim

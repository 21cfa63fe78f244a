// The firmware messages a device received, read from its SMN write log:
// every write of a mailbox's message register, with the argument word last
// written to that mailbox before it.
#pragma once
#include <cstdint>
#include <vector>

#include "device.h"
#include "libsmu/hw/message/message_regs.h"

struct SentMessage {
    uint32_t type, id, arg;
    bool operator==(const SentMessage &o) const { return type == o.type && id == o.id && arg == o.arg; }
};

inline std::vector<SentMessage> sent_messages(const sim::Device &d)
{
    std::vector<SentMessage> out;
    uint32_t arg[SMU_MSG_TYPES] = {};
    for (auto &w : d.write_log)
        for (uint32_t t = 0; t < SMU_MSG_TYPES; t++) {
            if (w.first == smu_mailboxes[t].arg)
                arg[t] = w.second;
            else if (w.first == smu_mailboxes[t].msg)
                out.push_back({t, w.second, arg[t]});
        }
    return out;
}

// Messages other than the table transfer's (7 to 10 and 91 on the tool
// mailbox), which a restore-to-default adds around the request itself.
inline std::vector<SentMessage> requests_only(const std::vector<SentMessage> &all)
{
    std::vector<SentMessage> out;
    for (auto &m : all)
        if (!(m.type == 1 && ((m.id >= 7 && m.id <= 10) || m.id == 91)))
            out.push_back(m);
    return out;
}

inline std::ostream &operator<<(std::ostream &os, const SentMessage &m)
{
    return os << "{type " << m.type << ", id " << m.id << ", arg 0x" << std::hex << m.arg << std::dec << "}";
}

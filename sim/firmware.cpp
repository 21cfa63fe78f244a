/*
 * Emulates the host's message exchange with the firmware, without any background work. Writing a
 * message register merely notes the id and the time; the handler runs inside a later read of the
 * response register, once the latency has passed. Mailbox and fault state belongs to the device's
 * Firmware block, while the handler table is shared by all devices. Handlers take their arguments
 * from a Message and leave results in it, and answer() moves both between it and the registers.
 */
#include "firmware.h"

#include <vector>

#include "libsmu/hw/message/message_regs.h"
#include "libsmu/hw/message/mp1_access.h"

namespace sim {

namespace {

struct Entry {
    MessageHandler h = nullptr;
    bool boot = false;
};

// A function-local static is built on first use, so registration works however early it is called.
std::map<std::pair<uint32_t, uint32_t>, Entry> &handlers()
{
    static std::map<std::pair<uint32_t, uint32_t>, Entry> t;
    return t;
}

constexpr uint32_t kUnitestLoopback4 = 0x10;
constexpr uint32_t kWords0[4] = {R_MBOX0_ARG, R_MBOX0_ARG1, R_MBOX0_ARG2, R_MBOX0_ARG3};

// Another agent's message id, distinct from the one the tool sent.
uint32_t other_id(uint32_t id)
{
    return id == 0x55 ? 0x56 : 0x55;
}

// Takes the message from the mailbox's registers, runs its handler and puts
// the response and result words back.
void answer(Device &d, uint32_t type)
{
    Firmware &fw = d.block<Firmware>();
    Mailbox &mb = fw.mbox[type];
    const smu_mailbox_regs &r = smu_mailboxes[type];
    Message m;
    m.type = type;
    m.id = mb.id;
    // Arguments are read now, when the answer is made, not when the id was written. A host that
    // changes them in between changes what the handler sees.
    m.args[0] = d.load(r.arg);
    if (type == 0)
        for (int w = 1; w < 4; w++)
            m.args[w] = d.load(kWords0[w]);
    // Counts messages that fail or have no handler as well.
    d.counters.messages[{type, m.id}]++;

    uint32_t code;
    auto f = fw.fail.find(m.id);
    auto h = handlers().find({type, m.id});
    // A forced failure comes before the lookup: the handler does not run, so it has no side
    // effects, and even an unregistered id gets the chosen code.
    if (f != fw.fail.end())
        code = f->second;
    else if (h == handlers().end() || (fw.state == FwState::Boot && !h->second.boot))
        code = SMU_RESP_UNKNOWN;
    else
        code = h->second.h(d, m);
    // On failure the argument registers keep what the host wrote. Mailboxes other than 0 have one
    // result word, so a larger out_words is cut to 1 there.
    if (code == SMU_RESP_OK)
        for (int w = 0; w < m.out_words && w < (type == 0 ? 4 : 1); w++)
            d.store(type == 0 ? kWords0[w] : r.arg, m.out[w]);
    d.store(r.resp, code);
    // From here on, reads return the stored response and do not run the handler again.
    mb.pending = false;
    // The foreign id appears after the response is in place. It is stored directly, without
    // passing through write_message, so it starts no new message.
    if (mb.intrude > 0) {
        mb.intrude--;
        d.store(r.msg, other_id(mb.id));
    }
}

uint32_t read_response(Device &d, uint32_t type)
{
    Firmware &fw = d.block<Firmware>();
    Mailbox &mb = fw.mbox[type];
    // With a latency of 250, reads in the first quarter second return what the register already
    // held. A message held back by silent or by state None stays pending and is answered by a read
    // after that ends.
    if (mb.pending && fw.state != FwState::None && !fw.silent &&
        now_s() - mb.written_at >= fw.latency_ms / 1000.0)
        answer(d, type);
    return d.load(smu_mailboxes[type].resp);
}

void write_message(Device &d, uint32_t type, uint32_t id)
{
    Firmware &fw = d.block<Firmware>();
    d.store(smu_mailboxes[type].msg, id);
    // A second write before the answer replaces the id and restarts the latency; the earlier
    // message is never run.
    fw.mbox[type].pending = true;
    fw.mbox[type].id = id;
    fw.mbox[type].written_at = now_s();
}

// Message 1 on every mailbox: the argument plus one.
uint32_t msg_test(Device &, Message &m)
{
    // Unsigned, so 0xFFFFFFFF comes back as 0.
    m.out[0] = m.args[0] + 1;
    m.out_words = 1;
    return SMU_RESP_OK;
}

// The unit-test mailbox's four-word loopback: every word plus one, so a host
// can check that all four argument and result registers carry data.
uint32_t msg_loopback4(Device &, Message &m)
{
    for (int w = 0; w < 4; w++)
        m.out[w] = m.args[w] + 1;
    m.out_words = 4;
    return SMU_RESP_OK;
}

uint32_t msg_version(Device &d, Message &m)
{
    m.out[0] = d.block<Firmware>().version;
    m.out_words = 1;
    return SMU_RESP_OK;
}

uint32_t msg_set_smn_addr(Device &d, Message &m)
{
    // Kept until the next set, so several reads and writes can follow one address message.
    d.block<Firmware>().smn_addr = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_read_smn(Device &d, Message &m)
{
    // The address counts bytes and the register number counts words: 0x5A08 becomes 0x1682. The
    // low two bits are dropped.
    m.out[0] = d.smn_read(d.block<Firmware>().smn_addr >> 2);
    m.out_words = 1;
    return SMU_RESP_OK;
}

uint32_t msg_write_smn(Device &d, Message &m)
{
    d.smn_write(d.block<Firmware>().smn_addr >> 2, m.args[0]);
    return SMU_RESP_OK;
}

uint32_t msg_set_local_addr(Device &d, Message &m)
{
    d.block<Firmware>().local_addr = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_read_local(Device &d, Message &m)
{
    Firmware &fw = d.block<Firmware>();
    // Uses find so that reading an address never written gives 0 without adding an entry.
    // Addresses match exactly, with no rounding to a word.
    auto it = fw.local_mem.find(fw.local_addr);
    m.out[0] = it == fw.local_mem.end() ? 0 : it->second;
    m.out_words = 1;
    return SMU_RESP_OK;
}

uint32_t msg_write_local(Device &d, Message &m)
{
    Firmware &fw = d.block<Firmware>();
    fw.local_mem[fw.local_addr] = m.args[0];
    return SMU_RESP_OK;
}

void attach(Device &d)
{
    register_message(MSG_ALL_TYPES, 1, msg_test, true);
    register_message(MSG_ALL_TYPES, 2, msg_version, true);
    register_message(MSG_TYPE0, kUnitestLoopback4, msg_loopback4, true);
    register_message(MSG_TYPE0, UNITEST_SET_SMN_ADDR, msg_set_smn_addr, true);
    register_message(MSG_TYPE0, UNITEST_READ_SMN, msg_read_smn, true);
    register_message(MSG_TYPE0, UNITEST_WRITE_SMN, msg_write_smn, true);
    register_message(MSG_TYPE0, UNITEST_SET_LOCAL_ADDR, msg_set_local_addr, true);
    register_message(MSG_TYPE0, UNITEST_READ_LOCAL, msg_read_local, true);
    register_message(MSG_TYPE0, UNITEST_WRITE_LOCAL, msg_write_local, true);

    for (uint32_t t = 0; t < SMU_MSG_TYPES; t++) {
        // The argument word: taken at the doorbell, the result put back in it
        // (answer).
        d.declare(smu_mailboxes[t].arg, RegInfo{});
        d.on_write(smu_mailboxes[t].msg, [t](Device &dv, uint32_t, uint32_t v) { write_message(dv, t, v); });
        d.on_read(smu_mailboxes[t].resp, [t](Device &dv, uint32_t) { return read_response(dv, t); });
    }
    // The status register is the firmware's state: a poke through the
    // control socket changes what runs.
    d.on_write(R_MP1_FW_STATUS, [](Device &dv, uint32_t, uint32_t v) {
        uint32_t st = FIELD_EX32(v, MP1_FW_STATUS, STATE);
        // The boot code is tested first, so it wins whatever its low bit is. Of the other codes,
        // odd ones mean Full and even ones None.
        dv.block<Firmware>().state = st == MP1_FW_STATE_BOOT ? FwState::Boot : (st & 1) ? FwState::Full : FwState::None;
        dv.store(R_MP1_FW_STATUS, v);
    });
    for (int w = 1; w < 4; w++)
        d.declare(kWords0[w], RegInfo{}); // mailbox 0's further argument and result words
    // Puts the block's initial state into the status register, so that the two agree from the
    // start.
    firmware_set_state(d, d.block<Firmware>().state);
}

} // namespace

void register_message(uint32_t types_mask, uint32_t id, MessageHandler h, bool boot)
{
    // One entry per mailbox in the mask. Attaching a further device writes the same keys again,
    // which leaves the table the same size.
    for (uint32_t t = 0; t < SMU_MSG_TYPES; t++)
        if (types_mask & (1u << t))
            handlers()[{t, id}] = Entry{h, boot};
}

void firmware_set_state(Device &d, FwState s)
{
    d.block<Firmware>().state = s;
    // The other bits of the status register are preserved.
    uint32_t v = d.load(R_MP1_FW_STATUS) & ~R_MP1_FW_STATUS_STATE_MASK;
    v |= s == FwState::Full ? MP1_FW_STATE_FULL : s == FwState::Boot ? MP1_FW_STATE_BOOT : 0;
    d.store(R_MP1_FW_STATUS, v);
}

const char *firmware_state_name(FwState s)
{
    return s == FwState::Full ? "full" : s == FwState::Boot ? "boot" : "none";
}

// On an unknown name it returns false and leaves *out untouched.
bool firmware_parse_state(const std::string &s, FwState *out)
{
    if (s == "full")
        *out = FwState::Full;
    else if (s == "boot")
        *out = FwState::Boot;
    else if (s == "none")
        *out = FwState::None;
    else
        return false;
    return true;
}

// The firmware core is attached before every other block.
void firmware_attach(Device &d)
{
    // Going first lets a block's own attach replace one of the messages registered here.
    attach(d);
}

} // namespace sim

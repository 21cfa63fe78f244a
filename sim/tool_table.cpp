#include "tool_table.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "firmware.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "sim.h"

namespace sim {

uint64_t tools_area_size(const ToolTables &t)
{
    return t.area_size_word ? t.area_size_word : TOOLS_TABLE_MAX;
}

static void put16(std::vector<uint8_t> &t, uint32_t off, uint16_t v)
{
    memcpy(t.data() + off, &v, sizeof(v));
}

static void put32(std::vector<uint8_t> &t, uint32_t off, uint32_t v)
{
    memcpy(t.data() + off, &v, sizeof(v));
}

std::vector<uint8_t> default_table(int id, int device_index)
{
    static const std::map<int, uint32_t> sizes = {
        {TABLE_PPTABLE, PPTABLE_SIZE},       {TABLE_PMSTATUSLOG, PMSTATUSLOG_SIZE},
        {TABLE_SMU_METRICS, SMU_METRICS_SIZE}, {TABLE_ACTIVITY_MONITOR_COEFF, ACTIVITY_MONITOR_COEFF_SIZE},
        {TABLE_ERROR_LOG, ERROR_LOG_SIZE},
    };
    auto it = sizes.find(id);
    if (it == sizes.end())
        return {};
    std::vector<uint8_t> t(it->second);
    // A pattern that differs per table, per device and per byte, so that a
    // copy from the wrong place or of the wrong length shows.
    for (size_t i = 0; i < t.size(); i++)
        t[i] = (uint8_t)(i * 7 + (size_t)id * 31 + (size_t)device_index * 13 + 1);
    if (id == TABLE_PPTABLE) {
        put16(t, PPTABLE_SOCKET_POWER_TRACK_LIMIT, 300);
        put16(t, PPTABLE_SOCKET_POWER_MOMENT_LIMIT, 350);
        put16(t, PPTABLE_TDC_LIMIT_SOC, 55);
        put16(t, PPTABLE_TDC_LIMIT_GFX, 400);
        put16(t, PPTABLE_THOTSPOT_LIMIT, 105);
        put16(t, PPTABLE_THBM_LIMIT, 95);
        // Every feature but the VR-hot inputs, the board LED, GFX off, ULV
        // and the SB-RMI mailbox; the second word is unused.
        put32(t, PPTABLE_FEATURES_TO_RUN, 0x5DFDD3FF);
        put32(t, PPTABLE_FEATURES_TO_RUN + 4, 0);
    }
    return t;
}

static ToolTables &tt(Device &d)
{
    return d.block<ToolTables>();
}

static uint64_t area_address(Device &d)
{
    return (uint64_t)tt(d).fb_base * FB_BASE_UNIT + tt(d).area_offset;
}

static bool map_fb(Device &d)
{
    ToolTables &t = tt(d);
    if (t.fb)
        return true;
    int fd = open(d.resource0.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    void *p = mmap(nullptr, d.resource0_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return false;
    t.fb = (uint8_t *)p;
    t.fb_size = d.resource0_size;
    return true;
}

// The firmware copies within the frame buffer only; an area configured to
// reach past it is a device fault (answered with a failure code).
static bool area_span(Device &d, uint64_t len, uint8_t **p)
{
    ToolTables &t = tt(d);
    if (!map_fb(d) || t.area_offset + len > t.fb_size)
        return false;
    *p = t.fb + t.area_offset;
    return true;
}

static uint32_t msg_addr_high(Device &d, Message &m)
{
    m.out[0] = (uint32_t)(area_address(d) >> 32);
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_addr_low(Device &d, Message &m)
{
    m.out[0] = (uint32_t)area_address(d);
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_area_size(Device &d, Message &m)
{
    m.out[0] = tt(d).area_size_word;
    m.out_words = 1;
    return SMU_RESP_OK;
}

static bool transfer_fault(Device &d)
{
    ToolTables &t = tt(d);
    if (t.transfer_fail == 0)
        return false;
    if (t.transfer_fail > 0)
        t.transfer_fail--;
    return true;
}

static uint32_t msg_smu2dram(Device &d, Message &m)
{
    ToolTables &t = tt(d);
    int id = (int)m.args[0];
    if (transfer_fault(d))
        return SMU_RESP_FAIL;
    std::vector<uint8_t> produced;
    const std::vector<uint8_t> *src;
    auto prod = t.producers.find(id);
    if (prod != t.producers.end()) {
        produced = prod->second(d);
        src = &produced;
    } else {
        auto it = t.tables.find(id);
        if (it == t.tables.end())
            return SMU_RESP_INVALID_ARGUMENT;
        src = &it->second;
    }
    uint64_t len = std::min<uint64_t>(src->size(), tools_area_size(t));
    uint8_t *p;
    if (!area_span(d, len, &p))
        return SMU_RESP_FAIL;
    memcpy(p, src->data(), len);
    m.out[0] = (uint32_t)len;
    m.out_words = 1;
    return SMU_RESP_OK;
}

static uint32_t msg_dram2smu(Device &d, Message &m)
{
    ToolTables &t = tt(d);
    int id = (int)m.args[0];
    if (transfer_fault(d))
        return SMU_RESP_FAIL;
    auto it = t.tables.find(id);
    if (it == t.tables.end() || t.producers.count(id))
        return SMU_RESP_INVALID_ARGUMENT;
    uint8_t *p;
    if (!area_span(d, it->second.size(), &p))
        return SMU_RESP_FAIL;
    t.last_dram2smu.assign(p, p + it->second.size());
    memcpy(it->second.data(), p, it->second.size());
    return SMU_RESP_OK;
}

static void attach(Device &d)
{
    ToolTables &t = tt(d);
    for (int id : {TABLE_PPTABLE, TABLE_PMSTATUSLOG, TABLE_SMU_METRICS, TABLE_ACTIVITY_MONITOR_COEFF,
                   TABLE_ERROR_LOG})
        t.tables[id] = default_table(id, d.index);
    // The second device's area is not page aligned.
    if (d.index == 1)
        t.area_offset += 0x340;
    d.store(R_FB_BASE, t.fb_base);
    d.on_write(R_FB_BASE, [](Device &dv, uint32_t, uint32_t v) {
        tt(dv).fb_base = v;
        dv.store(R_FB_BASE, v);
    });
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_ADDR_HIGH, msg_addr_high);
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_ADDR_LOW, msg_addr_low);
    register_message(MSG_TYPE1, MSG_TRANSFER_TABLE_SMU2DRAM, msg_smu2dram);
    register_message(MSG_TYPE1, MSG_TRANSFER_TABLE_DRAM2SMU, msg_dram2smu);
    register_message(MSG_TYPE1, MSG_GET_TOOLS_DRAM_SIZE, msg_area_size);
}

static BlockRegistrar reg("tool_table", attach);

static std::string hexs(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

// tables DEV                          where the area lies
// tables DEV area OFFSET [SIZEWORD]   move the area within resource 0 / set the size answer
// tables DEV fbbase VALUE             frame-buffer base register
// tables DEV get ID OFFSET LEN        bytes of a table, hexadecimal
// tables DEV put ID OFFSET HEX        overwrite bytes of a table
// tables DEV fail N                   the next N transfers fail
static std::string cmd_tables(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    ToolTables &t = tt(*d);
    uint64_t n1, n2, n3;
    if (a.size() == 2)
        return ok("fbbase " + hexs(t.fb_base) + " area " + hexs(t.area_offset) + " size " + hexs(t.area_size_word) +
                  " address " + hexs(area_address(*d)));
    if (a[2] == "area" && (a.size() == 4 || a.size() == 5) && parse_number(a[3], &n1) &&
        (a.size() == 4 || (parse_number(a[4], &n2) && n2 <= 0xFFFFFFFFull))) {
        t.area_offset = n1;
        if (a.size() == 5)
            t.area_size_word = (uint32_t)n2;
        return ok();
    }
    if (a[2] == "fbbase" && a.size() == 4 && parse_number(a[3], &n1) && n1 <= 0xFFFFFFFFull) {
        t.fb_base = (uint32_t)n1;
        d->store(R_FB_BASE, t.fb_base);
        return ok();
    }
    if (a[2] == "fail" && a.size() == 4 && parse_number(a[3], &n1)) {
        t.transfer_fail = (int)n1;
        return ok();
    }
    if (a.size() >= 6 && (a[2] == "get" || a[2] == "put") && parse_number(a[3], &n1) && parse_number(a[4], &n2)) {
        auto it = t.tables.find((int)n1);
        if (it == t.tables.end())
            return error("no table " + a[3]);
        auto &tab = it->second;
        if (a[2] == "get") {
            if (!parse_number(a[5], &n3) || n2 + n3 > tab.size())
                return error("range outside the table");
            std::string hex;
            char b[4];
            for (uint64_t i = 0; i < n3; i++) {
                snprintf(b, sizeof(b), "%02x", tab[(size_t)(n2 + i)]);
                hex += b;
            }
            return ok(hex);
        }
        const std::string &hex = a[5];
        if (hex.size() % 2 || n2 + hex.size() / 2 > tab.size())
            return error("range outside the table");
        for (size_t i = 0; i < hex.size() / 2; i++)
            tab[(size_t)n2 + i] = (uint8_t)strtoul(hex.substr(i * 2, 2).c_str(), nullptr, 16);
        return ok();
    }
    return error("usage: tables DEV [area OFFSET [SIZEWORD] | fbbase V | fail N | get ID OFF LEN | put ID OFF HEX]");
}

static ControlRegistrar r_tables("tables",
                                 "tables DEV [area OFFSET [SIZEWORD] | fbbase V | fail N | get ID OFF LEN | put ID OFF HEX]",
                                 cmd_tables);

} // namespace sim

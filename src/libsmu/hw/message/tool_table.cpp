/*
 * Moves firmware tables between host buffers and the tools area, a stretch of device memory
 * reached by mapping the device's resource0 file. A read has the firmware fill the area first,
 * then maps and copies it; a write fills the area first, then tells the firmware to take it. Both
 * find the area with locate_area, map it with map_area and release it with unmap_area.
 * smu_tables_dram_mmap instead hands the open mapping to its caller, who ends it with
 * smu_tables_dram_munmap. The area's address is asked for without naming a table, so the transfers
 * share one place.
 */
#include "libsmu/hw/message/tool_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "libsmu/util/debug.h"

// An entry holds a table only while the flag of the same index in pptable_cache_vailed is set.
uint8_t pptable_cache[VORN_MAX_DEVICES][PPTABLE_SIZE];
int pptable_cache_vailed[VORN_MAX_DEVICES];

// Sends a table-transfer message with one argument; the response code, and
// the result word through *result.
static uint32_t table_msg(int dev, uint32_t id, uint32_t arg, uint32_t *result)
{
    struct smu_msg m = {};
    m.msg_id = id;
    m.args[0] = arg;
    uint32_t r = send_msg((uint32_t)dev, SMU_MSG_TOOL, &m);
    // The result word is copied whatever the response code, so callers must check for SMU_RESP_OK
    // before using it.
    if (result)
        *result = m.resps[0];
    return r;
}

// Where the tools area lies in resource 0.
struct tools_area {
    char *path;      // resource0 of the device
    uint64_t offset; // of the area within resource 0
};

// Turns the device address the firmware reports into an offset within resource 0. On success the
// caller owns a->path and must free it; on failure it is already freed and null.
static int locate_area(int dev, struct tools_area *a)
{
    a->path = nullptr;
    if (vorn_get_gm(dev, &a->path) < 0 || !a->path) {
        puts("Can't get gm");
        return -1;
    }
    uint32_t high = 0, low = 0, r;
    if ((r = table_msg(dev, MSG_GET_TOOLS_DRAM_ADDR_HIGH, 0, &high)) != SMU_RESP_OK) {
        printf("GetToolsDramAddrHigh massage send failed(ret %x)\n", r);
        goto fail;
    }
    if ((r = table_msg(dev, MSG_GET_TOOLS_DRAM_ADDR_LOW, 0, &low)) != SMU_RESP_OK) {
        printf("GetToolsDramAddrLow massage send failed(ret %x)\n", r);
        goto fail;
    }
    {
        uint32_t base = 0;
        smn_read(dev, R_FB_BASE, &base);
        uint64_t addr = ((uint64_t)high << 32) | low;
        // With a base register of 0x80 the frame buffer starts at 0x80000000, so a tools address
        // of 0x80200000 gives offset 0x200000.
        uint64_t fb = (uint64_t)base * FB_BASE_UNIT;
        // The subtraction below is unsigned: an address under the base would wrap to a huge
        // offset.
        if (addr < fb) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] tools area 0x%llx lies below the frame buffer base 0x%llx\n",
                       dev, (unsigned long long)addr, (unsigned long long)fb);
            goto fail;
        }
        a->offset = addr - fb;
    }
    return 0;
fail:
    free(a->path);
    a->path = nullptr;
    return -1;
}

// Opens resource 0 and maps size bytes of the area. The area's place and
// size come from the device: a mapping that would reach past the end of the
// file is refused rather than left to fault on first touch.
static int map_area(int dev, struct tools_area *a, uint32_t size, int prot, void **map, uint64_t *rem,
                    bool report_range)
{
    // mmap takes only page-aligned file offsets, so the mapping starts at the page holding the
    // area and callers add *rem to reach the first byte. With 4096-byte pages, offset 0x201234
    // maps from 0x201000 with *rem 0x234.
    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    uint64_t aligned = a->offset - a->offset % page;
    *rem = a->offset % page;
    int fd = open(a->path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s failed\n", a->path);
        return -1;
    }
    // The size is compared with the file length first, so that the later st_size - size cannot
    // wrap.
    struct stat st;
    // Compared without a sum: an offset near the top of the address range
    // would wrap past zero and pass.
    if (fstat(fd, &st) < 0 || size > (uint64_t)st.st_size || a->offset > (uint64_t)st.st_size - size) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] tools area 0x%llx + 0x%x lies outside resource0 (0x%llx bytes)\n", dev,
                   (unsigned long long)a->offset, size, (unsigned long long)st.st_size);
        close(fd);
        return -1;
    }
    void *p = mmap(nullptr, *rem + size, prot, MAP_SHARED, fd, (off_t)aligned);
    if (p == MAP_FAILED) {
        perror("Can't map memory");
        if (report_range)
            printf("%lx:%lx:%x:%lx\n", (unsigned long)aligned, (unsigned long)*rem, size,
                   (unsigned long)(size + *rem));
        close(fd);
        return -1;
    }
    *map = p;
    // The descriptor stays open because unmap_area syncs and closes it.
    return fd;
}

// Takes the page-aligned start that map_area stored and the full mapped length, *rem + size, not
// the table's own address and size.
static void unmap_area(int fd, void *map, uint64_t len)
{
    munmap(map, len);
    fsync(fd);
    close(fd);
}

// Only asks for the transfer: the table stays in the area for a caller that reads it through a
// mapping, and the firmware's result word is returned.
int smu_tables_to_toolmem(int dev, int table)
{
    uint32_t bytes = 0;
    uint32_t r = table_msg(dev, MSG_TRANSFER_TABLE_SMU2DRAM, (uint32_t)table, &bytes);
    if (r != SMU_RESP_OK) {
        printf("TransferTableSmu2Dram massage send failed(ret %x)\n", r);
        return -1;
    }
    return (int)bytes;
}

// A size above TOOLS_TABLE_MAX is cut without an error: a request for 200000 bytes fills 102400
// and still returns 0. On failure dst is untouched.
int smu_tables_to_dram(int dev, int table, void *dst, uint32_t size)
{
    if (!pmfw_is_full_function(dev))
        return -1;
    if (size > TOOLS_TABLE_MAX)
        size = TOOLS_TABLE_MAX;
    // The firmware must fill the area before the copy, or dst would get whatever an earlier
    // transfer left there.
    uint32_t r = table_msg(dev, MSG_TRANSFER_TABLE_SMU2DRAM, (uint32_t)table, nullptr);
    if (r != SMU_RESP_OK) {
        printf("TransferTableSmu2Dram massage send failed(ret %x)\n", r);
        return -1;
    }
    struct tools_area a;
    if (locate_area(dev, &a) < 0)
        return -1;
    void *map;
    uint64_t rem;
    int fd = map_area(dev, &a, size, PROT_READ, &map, &rem, false);
    free(a.path);
    if (fd < 0)
        return -1;
    memcpy(dst, (const uint8_t *)map + rem, size);
    unmap_area(fd, map, rem + size);
    return 0;
}

// Cuts the size as smu_tables_to_dram does. If the final message fails, the area already holds the
// new bytes although the call returns -1.
int smu_tables_to_smu(int dev, int table, const void *src, uint32_t size)
{
    if (!pmfw_is_full_function(dev))
        return -1;
    if (size > TOOLS_TABLE_MAX)
        size = TOOLS_TABLE_MAX;
    struct tools_area a;
    if (locate_area(dev, &a) < 0)
        return -1;
    void *map;
    uint64_t rem;
    int fd = map_area(dev, &a, size, PROT_WRITE, &map, &rem, false);
    free(a.path);
    if (fd < 0)
        return -1;
    memcpy((uint8_t *)map + rem, src, size);
    // The bytes are in the area before the firmware is told to take them.
    unmap_area(fd, map, rem + size);
    uint32_t r = table_msg(dev, MSG_TRANSFER_TABLE_DRAM2SMU, (uint32_t)table, nullptr);
    if (r != SMU_RESP_OK) {
        printf("TransferTableDram2Smu massage send failed(ret %x)\n", r);
        return -1;
    }
    return 0;
}

// Returns the descriptor, which the caller must keep with *size, *offset and *map for
// smu_tables_dram_munmap. The table starts at *map + *offset.
int smu_tables_dram_mmap(int dev, uint32_t *size, uint64_t *offset, void **map)
{
    if (!size || !offset || !map || !pmfw_is_full_function(dev))
        return -1;
    uint32_t area = 0;
    uint32_t r = table_msg(dev, MSG_GET_TOOLS_DRAM_SIZE, 0, &area);
    if (r != SMU_RESP_OK) {
        printf("TESTSMC_MSG_GetToolsDramSize  massage send failed(ret %x)\n", r);
        return -1;
    }
    if (area == 0)
        area = TOOLS_TABLE_MAX;
    // A size of 0 asks for the whole area. With an area of 65536 bytes, 0 and 100000 both become
    // 65536, while 4096 stays.
    if (*size == 0 || *size > area)
        *size = area;
    struct tools_area a;
    if (locate_area(dev, &a) < 0)
        return -1;
    uint64_t rem;
    int fd = map_area(dev, &a, *size, PROT_READ, map, &rem, true);
    free(a.path);
    if (fd < 0)
        return -1;
    *offset = rem;
    return fd;
}

// Takes the values exactly as smu_tables_dram_mmap gave them; offset + size is the length that was
// mapped.
void smu_tables_dram_munmap(int fd, uint32_t size, uint64_t offset, void *map)
{
    unmap_area(fd, map, offset + size);
}

int smu_read_pptable(int dev, void *buffer, int use_cache)
{
    (void)buffer;
    (void)use_cache;
    // dev indexes the cache arrays below, so it is checked before anything is sent.
    if (dev < 0 || dev >= VORN_MAX_DEVICES)
        return -1;
    uint8_t tmp[PPTABLE_SIZE];
    // Read into a scratch copy: a failed read leaves the cache as it was.
    if (smu_tables_to_dram(dev, TABLE_PPTABLE, tmp, PPTABLE_SIZE) < 0)
        return -1;
    memcpy(pptable_cache[dev], tmp, PPTABLE_SIZE);
    // Set after the copy, so the flag stands for a complete table; a later failed read leaves flag
    // and table in place.
    pptable_cache_vailed[dev] = 1;
    return 0;
}

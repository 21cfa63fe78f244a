// The monitor-table stream: switches the firmware's monitor ring on, drains
// it through the tools area into "<base>_<n>.csv" files of at most 50 MiB,
// and stops when the ring reports itself finished and empty, when the
// time-out passes (monitor off, then drain) or on SIGINT, SIGTERM, SIGQUIT.
//
// Signals are held while the stream works and let in only between polls
// and during the idle sleep: the callback, which sends the monitor-off
// message and closes the CSV, never lands inside a mailbox exchange, a
// mapping of the tools area or a batch of rows.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd_prelude.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/record.h"
#include "libsmu/util/signal.h"
#include "smn/smn.h"
#include "table.h"

// ---------------------------------------------------------------------------
// CSV rows

namespace {

// One column per CSV field, in the header's order; the header and every row
// come from this one list.
#define COL(field, kind) record::col(#field, nullptr, offsetof(MonitorRecord_t, field), record::kind)
constexpr record::Column columns[] = {
    COL(systime, TIME),    COL(seqId, I64),        COL(C_gfx, F32),       COL(C_soc, F32),
    COL(C_mem0, F32),      COL(C_mem1, F32),       COL(V_gfx, F32),       COL(V_soc, F32),
    COL(V_mem0, F32),      COL(V_mem1, F32),       COL(Vset_gfx, F32),    COL(Vset_soc, F32),
    COL(T_hot, F32),       COL(T_hbm, F32),        COL(T_avg, F32),       COL(T_edge, F32),
    COL(F_gfx, F32),       COL(Ftarge_gfx, F32),   COL(Ftarge_soc, F32),  COL(gcbusy, F32),
    COL(cu_num, I32),      COL(user_event, I32),   COL(cks_lock, U8),     COL(dd_lock, U8),
    COL(gfx_vco, F32),     COL(gfx_dfs1_div, F32), COL(socketpower, F32), COL(cardpower, F32),
};
#undef COL

} // namespace

const char *monitor_csv_header(void)
{
    static std::string header;
    if (header.empty()) {
        record::csv_header(columns, &header);
        header += "\n";
    }
    return header.c_str();
}

long monitor_write_records(FILE *f, const uint8_t *area, uint64_t mapped, uint64_t count)
{
    // A float prints at most 47 characters with %f; the row fits easily.
    char row[4096];
    long rows = 0;
    for (uint64_t off = 0; off + MONITOR_RECORD_SIZE <= count && off + MONITOR_RECORD_SIZE <= mapped;
         off += MONITOR_RECORD_SIZE) {
        int n = record::csv_row(columns, area + off, row, sizeof(row));
        if (n < 0 || fwrite(row, 1, (size_t)n, f) != (size_t)n)
            return -1;
        rows++;
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Process-wide state of the stream, for the signal callback

static int gvorn_id = -1;
static void *gmem = nullptr;
static uint64_t gmem_offset = 0;
static uint32_t gmem_len = 0;
static int gmem_fd = -1;
static FILE *log_file_stream = nullptr;
static int log_fd = -1;
static off_t log_synced = 0; // bytes of the CSV known to be on disk, whole rows

static int open_log_file(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        printf("fopen(%s) error (%s)\n", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int n = fileno(f);
    if (n < 0) {
        printf("fileno(%s) error (%s)\n", path, strerror(errno));
        fclose(f);
        return -1;
    }
    // The header goes to the file at once: a later batch that fails is cut
    // back to it, never past it.
    const char *header = monitor_csv_header();
    if (fputs(header, f) == EOF || fflush(f) != 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:monitor table log %s write failed (%s)\n", path, strerror(errno));
        fclose(f);
        return -1;
    }
    log_file_stream = f;
    log_fd = n;
    log_synced = (off_t)strlen(header);
    return 0;
}

// Flushes, syncs and closes the CSV; -1 when the data may not be on disk.
static int close_log_file(void)
{
    if (!log_file_stream)
        return 0;
    int r = 0;
    if (fflush(log_file_stream) != 0 || fsync(log_fd) < 0)
        r = -1;
    if (fclose(log_file_stream) != 0)
        r = -1;
    log_file_stream = nullptr;
    log_fd = -1;
    return r;
}

// A batch that could not be written completely: what is not yet in the
// file is dropped and what reached it cut back to the last whole row, so
// the file never ends in half a row.
static void drop_unwritten_rows(void)
{
    if (!log_file_stream)
        return;
    __fpurge(log_file_stream);
    if (ftruncate(log_fd, log_synced) < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:monitor table log cannot be cut back to %lld bytes (%s)\n",
                   (long long)log_synced, strerror(errno));
}

static void forget_mapping(void)
{
    if (!gmem)
        return;
    void *map = gmem;
    gmem = nullptr;
    smu_tables_dram_munmap(gmem_fd, gmem_len, gmem_offset, map);
    gmem_fd = -1;
}

static int sig_handler(int signo)
{
    printf("Received signal [%s]\n", signo == SIGINT ? "SIGINT" : "Other");
    close_log_file();
    int ret = 1;
    int dev = gvorn_id;
    if (dev >= 0) {
        if (smu_monitor_enable(dev, 0) < 0) {
            ret = -1;
        } else {
            forget_mapping();
            gvorn_id = -1;
            cmd_close_device(dev);
        }
    }
    // The registry ends the process with _exit: what was printed must go now.
    fflush(stdout);
    fflush(stderr);
    return ret;
}

// ---------------------------------------------------------------------------
// The stream

namespace {

void stop_signal_set(sigset_t *s)
{
    sigemptyset(s);
    sigaddset(s, SIGINT);
    sigaddset(s, SIGTERM);
    sigaddset(s, SIGQUIT);
}

// Delivers a signal that arrived while the stream held them.
void let_signals_in(void)
{
    sigset_t s;
    stop_signal_set(&s);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    sigprocmask(SIG_BLOCK, &s, nullptr);
}

void idle_sleep(void)
{
    sigset_t s;
    stop_signal_set(&s);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    mdelay(1000);
    sigprocmask(SIG_BLOCK, &s, nullptr);
}

time_t wall_now(void)
{
    return (time_t)(timestamp() / 1000);
}

// ctime text with its newline, or a stand-in for a time it cannot convert.
const char *time_text(time_t t)
{
    const char *s = ctime(&t);
    return s ? s : "null\n";
}

enum poll_result { POLL_AGAIN, POLL_ROTATE, POLL_EMPTY, POLL_FAIL };

struct stream {
    int dev;
    int verbose;
    time_t deadline; // 0: none
    bool stopped;          // the stream ends: the ring is empty, or a failure
    bool off_acknowledged; // the monitor-off after the deadline was taken
    bool timeout_reported;
    bool timed_out;        // the deadline has passed: the stream drains what is left
    int idle_after_timeout; // polls since the deadline (in a row) that wrote no record
    int lost_transfers;     // transfers whose byte count did not fit the tools area
    const char *path; // of the open CSV
};

void end_device(struct stream *s)
{
    gvorn_id = -1;
    cmd_close_device(s->dev);
}

// The stream ends on a failure: the firmware's monitor is switched off (the
// device can still take messages), the files are closed.
int fail_stream(struct stream *s)
{
    s->stopped = true;
    forget_mapping();
    close_log_file();
    smu_monitor_enable(s->dev, 0);
    end_device(s);
    return POLL_FAIL;
}

// A poll that wrote no record (no new data, a transfer of no whole record,
// or one refused): it waits as "no new data" does, so a firmware that keeps
// reporting data it does not deliver is not asked thousands of times a
// second. After the deadline such polls are counted: a drain that brings
// nothing in MONITOR_DRAIN_IDLE_POLLS polls in a row ends the stream.
int no_records(struct stream *s)
{
    if (s->timed_out && ++s->idle_after_timeout >= MONITOR_DRAIN_IDLE_POLLS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] monitor table drain brought no record in %d polls after the time-out\n",
                   s->dev, s->idle_after_timeout);
        return fail_stream(s);
    }
    idle_sleep();
    return POLL_AGAIN;
}

int drain(struct stream *s, uint32_t status)
{
    int dev = s->dev;
    if (FIELD_EX32(status, MONITOR_RING_STATUS, OVERRUN))
        printf("monitor table dump(vorn %d) overrun !! %s", dev, time_text(wall_now()));

    uint32_t size = 0; // the whole area
    uint64_t offset = 0;
    void *map = nullptr;
    int fd = smu_tables_dram_mmap(dev, &size, &offset, &map);
    if (fd < 0) {
        printf("monitor table dump(vorn %d) dram mmap failed (%s)\n", dev, strerror(errno));
        return fail_stream(s);
    }
    gmem_fd = fd;
    gmem_len = size;
    gmem_offset = offset;
    gmem = map;

    int bytes = smu_tables_to_toolmem(dev, TABLE_MONITOR);
    if (bytes < 0) {
        printf("monitor table transter(vorn %d) failed (%d)\n", dev, bytes);
        return fail_stream(s);
    }
    if (s->verbose) {
        uint32_t rd = 0, wr = 0;
        smn_read(dev, R_MONITOR_RING_RDPTR, &rd);
        smn_read(dev, R_MONITOR_RING_WRPTR, &wr);
        printf("transfer size %x (rd_point %x, wr_point %x status %x)==>%s", (unsigned)bytes, rd, wr, status,
               time_text(wall_now()));
    }
    // A byte count the area cannot hold is a firmware fault: what lies in
    // the area is not the records it counts, so none of it is written.
    uint64_t count = (uint32_t)bytes;
    if (count > size) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] monitor table transfer of %u bytes is larger than the tools area (%u bytes): "
                   "its records are lost\n",
                   dev, (unsigned)bytes, size);
        s->lost_transfers++;
        count = 0;
    }
    // Only whole records inside both the byte count and the mapping.
    long rows = monitor_write_records(log_file_stream, (const uint8_t *)map + offset, size, count);
    struct stat st;
    if (rows < 0 || fflush(log_file_stream) != 0 || fsync(log_fd) < 0 || fstat(log_fd, &st) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] monitor table log %s write failed (%s)\n", dev, s->path,
                   strerror(errno));
        drop_unwritten_rows();
        return fail_stream(s);
    }
    log_synced = st.st_size;
    forget_mapping();
    if (rows == 0)
        return no_records(s);
    s->idle_after_timeout = 0;

    if (st.st_size > MONITOR_LOG_MAX_BYTES) {
        if (close_log_file() < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] monitor table log %s write failed (%s)\n", dev, s->path,
                       strerror(errno));
            return fail_stream(s);
        }
        return POLL_ROTATE;
    }
    return POLL_AGAIN;
}

int poll_once(struct stream *s)
{
    int dev = s->dev;
    uint32_t status = MONITOR_RING_STATUS_HANG; // an access that fails reads as a hung device
    smn_read(dev, R_MONITOR_RING_STATUS, &status);
    if (status == MONITOR_RING_STATUS_HANG) {
        // The device cannot take a monitor-off message.
        close_log_file();
        end_device(s);
        printf("monitor table read status(vorn %d) failed (%d), pcie hang???\n", dev, (int)status);
        return POLL_FAIL;
    }

    if (s->deadline && wall_now() >= s->deadline) {
        // Monitor off, sent until the firmware takes it. The stream ends
        // only when the ring reports itself empty: the records taken before
        // the off are drained, into the next file too when this one fills
        // up meanwhile.
        if (!s->off_acknowledged)
            s->off_acknowledged = smu_monitor_enable(dev, 0) == 0;
        if (!s->timeout_reported) {
            printf("Info: monitor timeout %s", time_text(s->deadline));
            s->timeout_reported = true;
        }
        s->timed_out = true;
    }

    bool running = FIELD_EX32(status, MONITOR_RING_STATUS, RUNNING);
    if (!running && FIELD_EX32(status, MONITOR_RING_STATUS, FINISHED)) {
        s->stopped = true;
        printf("monitor empty\n");
        if (close_log_file() < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] monitor table log %s write failed (%s)\n", dev, s->path,
                       strerror(errno));
            return fail_stream(s);
        }
        return POLL_EMPTY;
    }
    if (running && !FIELD_EX32(status, MONITOR_RING_STATUS, DATA))
        return no_records(s);
    return drain(s, status);
}

} // namespace

int monitor(int dev, const char *base, int timeout_s, int verbose)
{
    if (!base) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:the monitor table needs a CSV base name (-f)\n");
        return -1;
    }
    static struct qz_signal node;
    static bool registered = false;
    if (!registered) {
        // A node is linked into the registry once for the process.
        registered = true;
        node.callback = sig_handler;
        register_qz_signal(&node);
    }

    sigset_t held, saved;
    stop_signal_set(&held);
    sigprocmask(SIG_BLOCK, &held, &saved);

    struct stream s = {};
    s.dev = dev;
    s.verbose = verbose;
    int ret = 0;
    cmd_device d;
    d.index = dev;
    if (cmd_open_device(&d, CMD_OPEN_REPORT) < 0) {
        ret = -1;
        goto out;
    }
    gvorn_id = dev;
    if (smu_monitor_enable(dev, 1) < 0) {
        end_device(&s);
        ret = -1;
        goto out;
    }
    if (timeout_s > 0) {
        time_t now = wall_now();
        printf("Info: current time %s", time_text(now));
        s.deadline = now + timeout_s;
        printf("Info: monitor setting timeout after %d s\n", timeout_s);
        printf("Info: monitor setting timeout at %s", time_text(s.deadline));
    }

    for (int n = 0; n < MONITOR_LOG_MAX_FILES; n++) {
        if (s.stopped) {
            printf("monitor quit\n");
            break;
        }
        std::string path = std::string(base) + "_" + std::to_string(n) + ".csv";
        s.path = path.c_str();
        if (open_log_file(s.path) < 0) {
            fail_stream(&s);
            ret = -1;
            goto out;
        }
        int r;
        do {
            let_signals_in();
            r = poll_once(&s);
        } while (r == POLL_AGAIN);
        if (r == POLL_FAIL) {
            ret = -1;
            goto out;
        }
    }
    if (!s.stopped && !s.off_acknowledged) {
        // The file limit ended the stream while the firmware still samples.
        smu_monitor_enable(dev, 0);
    }
    end_device(&s);
    if (s.lost_transfers)
        ret = -1; // records the firmware counted never reached the file
out:
    s.path = nullptr;
    fflush(stdout);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return ret;
}

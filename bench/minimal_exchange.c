/* The floor that a whole kestrel run is measured against: a plain C program
 * that makes the same device exchange as one kestrel command on device 0,
 * with nothing else around it.
 *
 *   minimal_exchange smn     as `kestrel smn -r 3B10024`
 *   minimal_exchange msg     as `kestrel msg -t 1 -m 1 -a 1`
 *   minimal_exchange tool    as `kestrel tool -d 0 -f 1`
 *
 * It finds the device through the same sysfs root (vendor and device of each
 * entry, the lowest bus wins), opens resource5 as kestrel does (mapped, or
 * the emulator's socket with the same spin-then-block wait for a reply),
 * takes the same lock files around every access and every message, makes the
 * same register accesses with the same read-back checks and prints the same
 * line. scripts/bench.sh compares the emulator's counters after a run of
 * each program, so the two cannot drift apart unnoticed.
 *
 * The registers are written out here because this program is deliberately
 * free of the tool's headers; they are the ones declared in smn/smn_regs.h
 * and libsmu/hw/message/message_regs.h. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define APERTURE_SIZE 0x80000u
#define SMN_INDEX1 0x30u /* aperture offsets of the register pair kestrel uses by default */
#define SMN_DATA1 0x34u
#define FW_STATUS 0xEC4009u /* register numbers (SMN byte address / 4) */
#define TOOL_MSG 0xEC414Cu
#define TOOL_ARG 0xEC4271u
#define TOOL_RESP 0xEC415Fu
#define MSG_VERSION 2u

static int ap_fd = -1, smn_lock_fd = -1;
static volatile uint32_t *ap_map;

static void die(const char *what)
{
    fprintf(stderr, "%s: %s\n", what, strerror(errno));
    exit(255);
}

/* snprintf that refuses a path that does not fit. */
#define PATH_FMT(buf, ...)                                          \
    do {                                                            \
        if (snprintf(buf, sizeof(buf), __VA_ARGS__) >= (int)sizeof(buf)) { \
            errno = ENAMETOOLONG;                                   \
            die(buf);                                               \
        }                                                           \
    } while (0)

static long read_attr(const char *dir, const char *attr)
{
    char path[1024], buf[64];
    PATH_FMT(path, "%s/%s", dir, attr);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    return strtol(buf, NULL, 0);
}

static void open_device0(void)
{
    const char *root = getenv("KESTREL_SYSFS_ROOT");
    char base[1024], dir[1024], best[300] = "";
    unsigned best_bus = ~0u;
    PATH_FMT(base, "%s/bus/pci/devices", root && *root ? root : "/sys");
    DIR *d = opendir(base);
    if (!d)
        die(base);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        unsigned dom, bus, dev, fn;
        if (e->d_name[0] == '.' || sscanf(e->d_name, "%x:%x:%x.%u", &dom, &bus, &dev, &fn) != 4)
            continue;
        PATH_FMT(dir, "%s/%s", base, e->d_name);
        if (read_attr(dir, "vendor") != KESTREL_MAKER_VENDOR_ID || read_attr(dir, "device") < 0)
            continue;
        if (bus < best_bus) {
            best_bus = bus;
            PATH_FMT(best, "%s", e->d_name);
        }
    }
    closedir(d);
    if (!best[0]) {
        errno = ENODEV;
        die("no device");
    }
    PATH_FMT(dir, "%s/%s/resource5", base, best);
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISSOCK(st.st_mode)) {
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        PATH_FMT(sa.sun_path, "%s", dir);
        ap_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ap_fd < 0 || connect(ap_fd, (struct sockaddr *)&sa, sizeof(sa)) < 0)
            die(dir);
    } else {
        ap_fd = open(dir, O_RDWR | O_CLOEXEC);
        if (ap_fd < 0)
            die(dir);
        void *p = mmap(NULL, APERTURE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, ap_fd, 0);
        if (p == MAP_FAILED)
            die(dir);
        ap_map = (volatile uint32_t *)p;
    }
    smn_lock_fd = open("/tmp/0-1-qzlock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (smn_lock_fd < 0)
        die("/tmp/0-1-qzlock");
}

static void lock(int fd, short type)
{
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &fl) < 0)
        if (errno != EINTR)
            die("lock");
}

/* One request/reply on the emulator's socket; the reply is awaited without
 * blocking for up to 50 us first, as the tool does. */
static uint32_t xfer(uint32_t op, uint32_t offset, uint32_t value)
{
    uint32_t rq[3] = {op, offset, value}, reply = 0xFFFFFFFFu;
    if (send(ap_fd, rq, sizeof(rq), MSG_NOSIGNAL) != (ssize_t)sizeof(rq))
        return 0xFFFFFFFFu;
    struct timespec t0, t;
    int spin = 1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        ssize_t n = recv(ap_fd, &reply, sizeof(reply), spin ? MSG_DONTWAIT : 0);
        if (n == (ssize_t)sizeof(reply))
            return reply;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            clock_gettime(CLOCK_MONOTONIC, &t);
            if ((t.tv_sec - t0.tv_sec) * 1000000000L + (t.tv_nsec - t0.tv_nsec) > 50000)
                spin = 0;
            continue;
        }
        return 0xFFFFFFFFu;
    }
}

static uint32_t load(uint32_t off)
{
    return ap_map ? ap_map[off / 4] : xfer(0, off, 0);
}

static void store(uint32_t off, uint32_t v)
{
    if (ap_map)
        ap_map[off / 4] = v;
    else
        xfer(1, off, v);
}

static uint32_t smn_read(uint32_t reg)
{
    lock(smn_lock_fd, F_WRLCK);
    store(SMN_INDEX1, reg << 2);
    uint32_t v = load(SMN_DATA1);
    uint32_t back = load(SMN_INDEX1);
    lock(smn_lock_fd, F_UNLCK);
    if (back != reg << 2) {
        fprintf(stderr, "register access conflict\n");
        exit(255);
    }
    return v;
}

static void smn_write(uint32_t reg, uint32_t v)
{
    lock(smn_lock_fd, F_WRLCK);
    store(SMN_INDEX1, reg << 2);
    store(SMN_DATA1, v);
    uint32_t back = load(SMN_INDEX1);
    lock(smn_lock_fd, F_UNLCK);
    if (back != reg << 2) {
        fprintf(stderr, "register access conflict\n");
        exit(255);
    }
}

/* One message on the tool mailbox under the message lock; the response code,
 * the result word through *out. */
static uint32_t message(uint32_t id, uint32_t arg, uint32_t *out)
{
    if (!(smn_read(FW_STATUS) & 1))
        return 0;
    int fd = open("/tmp/0-qzmsglock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        die("/tmp/0-qzmsglock");
    lock(fd, F_WRLCK);
    smn_write(TOOL_RESP, 0);
    smn_write(TOOL_ARG, arg);
    smn_write(TOOL_MSG, id);
    uint32_t resp = 0;
    for (int i = 0; i < 5000 && (resp = smn_read(TOOL_RESP)) == 0; i++)
        usleep(1000);
    if (resp == 1)
        *out = smn_read(TOOL_ARG);
    uint32_t back = smn_read(TOOL_MSG);
    lock(fd, F_UNLCK);
    close(fd);
    if (back != id) {
        fprintf(stderr, "message conflict\n");
        exit(255);
    }
    return resp;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    open_device0();
    uint32_t v = 0;
    if (strcmp(argv[1], "smn") == 0) {
        v = smn_read(0x3B10024u >> 2);
        printf("0x%x(%d)\n", v, (int)v);
        return 0;
    }
    if (strcmp(argv[1], "msg") == 0) {
        printf("vorn id: %d  type: %d msg id : %d arg a: %x  count %d\n", 0, 1, 1, 1, 1);
        if (message(1, 1, &v) == 1)
            printf("Msg response OK, resp 0x%x(%d)\n", v, (int)v);
        return 0;
    }
    if (strcmp(argv[1], "tool") == 0) {
        smn_read(FW_STATUS); /* the request's own check that firmware runs */
        if (message(MSG_VERSION, 0, &v) != 1)
            return 255;
        printf("[RESULT]:[VORN 0] SMU Version %d.%d.%d\n", (int)(v >> 16), (int)(v >> 8 & 0xFF), (int)(v & 0xFF));
        return (int)(v & 0xFF);
    }
    return 2;
}

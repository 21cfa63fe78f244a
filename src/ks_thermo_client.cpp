/*
 * Exchanges text frames of the form "<<...>>" with the thermal handler over one TCP socket. A
 * request is formatted and sent whole, then chunks are gathered until the scanner finds a complete
 * frame, which is checked against the expected prefix. The socket, address, port and stop flag are
 * globals shared with the command, and the sending and receiving code reopens a lost connection
 * from them, so address and port must be set before the first exchange. The stop flag is tested in
 * the waits and retry loops so that a signal can end them.
 */
#include "ks_thermo_client.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libsmu/util/delay.h"

int g_socket_id = -1;
char server_ip_addr[16] = KESTREL_HANDLER_ADDR;
uint16_t server_port = 0;
volatile sig_atomic_t thermo_stop_signal = 0;

// Longest wait in one piece, so that a signal ends any wait soon.
static constexpr uint64_t WAIT_SLICE_US = 100000;
// Connection back-off: first wait, last wait taken, end of the attempts.
static constexpr uint64_t BACKOFF_FIRST_US = 16, BACKOFF_WAIT_MAX_US = 90000000, BACKOFF_END_US = 180000000;

static const char TEMP_REQUEST[] = "<<R_ATC_TEMP_%02d>>";
static const char TEMP_REPLY[] = "<<ATC_TEMP_";
static const char SET_TEMP_REQUEST[] = "<<R_ATC_SET_TEMP_%02d>>";
static const char SET_TEMP_REPLY[] = "<<ATC_SET_TEMP_";
static const char SET_REQUEST[] = "<<SET_ATC_TEMP_%02d_%1s%04d>>";
static const char SET_CONFIRMED[] = "<<SET_ATC_TEMP_OK";
static const char ERROR_REPORT[] = "<<ERR_";

void thermo_client_reset(void)
{
    if (g_socket_id >= 0)
        close(g_socket_id);
    g_socket_id = -1;
    snprintf(server_ip_addr, sizeof(server_ip_addr), "%s", KESTREL_HANDLER_ADDR);
    server_port = 0;
    thermo_stop_signal = 0;
}

int thermo_partner(int site)
{
    // An odd site pairs with the next even one: 3 gives 4, and 4 gives 3.
    return site % 2 ? site + 1 : site - 1;
}

int thermo_site_lookup(long s, struct thermo_site *out)
{
    s %= 100;
    if (s < 1 || s > THERMO_SITE_MAX)
        return -1;
    // Two neighbouring sites share a port: 5 and 6 both give THERMO_PORT_BASE + 3.
    out->port = THERMO_PORT_BASE + (int)(s + 1) / 2;
    // Site 21 is driven as site 22, on the same port.
    out->site = s == 21 ? 22 : (int)s;
    out->partner = thermo_partner(out->site);
    return 0;
}

int thermo_set_address(const char *text)
{
    struct in_addr a;
    if (!text || strlen(text) >= sizeof(server_ip_addr) || inet_pton(AF_INET, text, &a) != 1)
        return -1;
    snprintf(server_ip_addr, sizeof(server_ip_addr), "%s", text);
    return 0;
}

int thermo_set_request(char *buf, size_t size, int site, float t)
{
    if (!std::isfinite(t) || fabsf(t) > 999.0f)
        return -1;
    // The value goes out as a sign letter and whole tenths, cut and not rounded: site 3 at -12.57
    // gives "<<SET_ATC_TEMP_03_N0125>>". The limit of 999 above keeps the tenths within four
    // digits.
    int n = snprintf(buf, size, SET_REQUEST, site, t >= 0.0f ? "P" : "N", (int)(fabsf(t) * 10.0f));
    return n < 0 || (size_t)n >= size ? -1 : n;
}

void thermo_printable(const char *text, size_t len, char *out, size_t size)
{
    size_t o = 0;
    // An escape takes four characters and the terminator one, so the loop stops once fewer than
    // five are left.
    for (size_t i = 0; i < len && o + 5 <= size; i++) {
        unsigned char c = (unsigned char)text[i];
        if (isprint(c))
            out[o++] = (char)c;
        else
            o += (size_t)snprintf(out + o, size - o, "\\x%02x", c);
    }
    if (size)
        out[o < size ? o : size - 1] = '\0';
}

// Peer bytes for one message line.
struct peer_text {
    // Four characters for each byte, so a full message buffer fits even if it is all escapes. The
    // callers use a temporary, which lives until the end of the printf statement; s must not be
    // kept beyond that.
    char s[THERMO_BUF_SIZE * 4 + 1];
    peer_text(const char *text, size_t len) { thermo_printable(text, len, s, sizeof(s)); }
};

static void drop_front(char *buf, struct thermo_frame *f, size_t n)
{
    memmove(buf, buf + n, f->len - n);
    f->len -= n;
    buf[f->len] = '\0';
}

// Looks at the bytes gathered so far and keeps its state in f between calls. While started is set,
// buf begins with "<<"; whatever came before has been dropped. Error reports are printed and
// skipped, so "x<<ERR_1>><<ATC" leaves "<<ATC" and gives false until its ">>" arrives.
bool thermo_frame_scan(char *buf, struct thermo_frame *f)
{
    for (;;) {
        if (!f->started) {
            const char *p = (const char *)memmem(buf, f->len, "<<", 2);
            if (!p) {
                // A "<" at the end may begin the next chunk's "<<".
                bool lt = f->len && buf[f->len - 1] == '<';
                drop_front(buf, f, f->len - (lt ? 1 : 0));
                return false;
            }
            drop_front(buf, f, (size_t)(p - buf));
            f->started = true;
        }
        // started guarantees at least two bytes here, so the subtraction cannot wrap.
        const char *e = (const char *)memmem(buf + 2, f->len - 2, ">>", 2);
        if (!e)
            return false;
        size_t end = (size_t)(e - buf) + 2;
        if (end >= sizeof(ERROR_REPORT) - 1 && memcmp(buf, ERROR_REPORT, sizeof(ERROR_REPORT) - 1) == 0) {
            printf("recv error message (%s)\n", peer_text(buf, end).s);
            drop_front(buf, f, end);
            f->started = false;
            continue;
        }
        f->frame_len = end;
        return true;
    }
}

// [+-] digits [. digits] or [+-] . digits: what the handler's "%f" writes.
static bool decimal_text(const char *s, size_t n)
{
    // Stricter than strtod(), which would also take exponents, hexadecimal, "nan" and leading
    // blanks. "12." and ".5" pass, "." alone does not.
    size_t i = 0, digits = 0;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        i++;
    while (i < n && isdigit((unsigned char)s[i]))
        i++, digits++;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && isdigit((unsigned char)s[i]))
            i++, digits++;
    }
    return digits > 0 && i == n;
}

// "<<ATC_TEMP_02_25.5>>" with the prefix "<<ATC_TEMP_" gives site 2 and 25.5. *site and *t are
// written only after the whole text has passed.
int thermo_parse_temp_reply(const char *text, size_t len, const char *prefix, int *site, float *t)
{
    size_t plen = strlen(prefix);
    if (len < plen + 2 || memcmp(text, prefix, plen) != 0 || memcmp(text + len - 2, ">>", 2) != 0)
        return -1;
    const char *body = text + plen;
    size_t n = len - plen - 2, i = 0;
    while (i < n && isdigit((unsigned char)body[i]))
        i++;
    // At most nine digits, so that s cannot overflow an int.
    if (i == 0 || i > 9 || i >= n || body[i] != '_')
        return -1;
    int s = 0;
    for (size_t k = 0; k < i; k++)
        s = s * 10 + (body[k] - '0');
    const char *num = body + i + 1;
    size_t nlen = n - i - 1;
    char copy[THERMO_BUF_SIZE];
    if (nlen >= sizeof(copy) || !decimal_text(num, nlen))
        return -1;
    memcpy(copy, num, nlen);
    copy[nlen] = '\0';
    double v = strtod(copy, nullptr);
    // Converting a double beyond the range of float would be undefined, so it is refused first.
    if (!std::isfinite(v) || fabs(v) > FLT_MAX)
        return -1;
    *site = s;
    *t = (float)v;
    return 0;
}

bool thermo_set_confirmed(const char *text, size_t len)
{
    size_t n = sizeof(SET_CONFIRMED) - 1;
    return len >= n && memcmp(text, SET_CONFIRMED, n) == 0;
}

static bool wait_us(uint64_t us)
{
    return udelay_unless(us, &thermo_stop_signal);
}

// Stores the descriptor in g_socket_id and returns just a status. The caller must have closed the
// old socket, or its descriptor would be lost.
static int new_socket(void)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("E: socket create failed (%s)\n", strerror(errno));
        return -1;
    }
    // Closing resets the connection at once instead of lingering.
    struct linger lg = {1, 0};
    struct timeval tv = {(time_t)(THERMO_IO_TIMEOUT_US / 1000000), 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    g_socket_id = fd;
    return 0;
}

// Gives 0 when connected, -1 when no socket can be made, and otherwise a positive errno value,
// which send_message() takes as a reason to try again.
int connect_to_server(const char *addr, uint16_t port)
{
    if (g_socket_id < 0 && new_socket() < 0)
        return -1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1)
        return EINVAL;
    int err = 0;
    // Makes up to 24 attempts with d doubling from 16 us. The longest wait is about 67 s and the
    // waits add up to about 134 s; the last attempt, at d = 134217728, is not followed by one.
    for (uint64_t d = BACKOFF_FIRST_US; d < BACKOFF_END_US; d *= 2) {
        if (thermo_stop_signal)
            return EINTR;
        if (connect(g_socket_id, (struct sockaddr *)&sa, sizeof(sa)) == 0)
            return 0;
        err = errno;
        printf("connect failed retry!!!! (%s)\n", strerror(err));
        fflush(stdout);
        if (err == EISCONN)
            return err;
        // A failed connect leaves the socket in no defined state: the next
        // attempt starts on a fresh one.
        close(g_socket_id);
        g_socket_id = -1;
        if (new_socket() < 0)
            return -1;
        if (d <= BACKOFF_WAIT_MAX_US && !wait_us(d))
            return EINTR;
    }
    return err;
}

int reconnect_to_server(void)
{
    // connect_to_server() would reuse a socket that is still open, so it is closed first.
    if (g_socket_id >= 0) {
        close(g_socket_id);
        g_socket_id = -1;
    }
    return connect_to_server(server_ip_addr, server_port);
}

int send_message(const char *msg, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        if (thermo_stop_signal)
            return -1;
        if (g_socket_id < 0 && reconnect_to_server() == -1)
            return -1;
        ssize_t n = send(g_socket_id, msg + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            printf("send remote close reconnect server\n");
        else
            printf("send failed (%s) reconnect server\n", strerror(errno));
        // The handler sees a message whole or not at all: start it again on
        // the new connection.
        sent = 0;
        // The result is not needed here: the next pass tests the stop flag and the socket again.
        reconnect_to_server();
    }
    return (int)sent;
}

// Waits until the socket has data, the time-out passes (EAGAIN) or a signal
// ends the wait (EINTR). The time-out is measured on the delay module's clock.
static int wait_readable(int fd)
{
    uint64_t start = monotonic_us();
    for (;;) {
        if (thermo_stop_signal) {
            errno = EINTR;
            return -1;
        }
        uint64_t now = monotonic_us(), spent = now - start;
        if (spent >= THERMO_IO_TIMEOUT_US) {
            errno = EAGAIN;
            return -1;
        }
        uint64_t left = THERMO_IO_TIMEOUT_US - spent;
        struct pollfd pf = {fd, POLLIN, 0};
        // Polls for 100 ms at most, so a signal that arrives just after the flag test is still
        // noticed soon. The time spent is measured from start, so slices and interruptions do not
        // add to the time-out.
        int r = poll(&pf, 1, (int)((left < WAIT_SLICE_US ? left : WAIT_SLICE_US) / 1000));
        if (r > 0)
            return 0;
        if (r < 0 && errno == EINTR)
            printf("I: recv again (%s)\n", strerror(errno));
        else if (r < 0)
            return -1;
    }
}

ssize_t recv_sub(char *buf, size_t size)
{
    ssize_t n;
    for (;;) {
        if (g_socket_id < 0) {
            errno = ENOTCONN;
            n = -1;
            break;
        }
        if (wait_readable(g_socket_id) < 0) {
            n = -1;
            break;
        }
        // The waiting was done in wait_readable(). If the data is gone after all, EAGAIN leads
        // back there instead of blocking here.
        n = recv(g_socket_id, buf, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
        if (errno == EINTR)
            printf("I: recv again (%s)\n", strerror(errno));
    }
    if (n > 0)
        return n;
    if (thermo_stop_signal)
        return -1;
    int err = errno;
    if (n == 0)
        printf("recv remote close reconnect server\n");
    else
        printf("recv error reconnect server (%s)\n", strerror(err));
    // A time-out also gets a fresh connection, so a late reply to this request cannot be read as
    // the answer to the next one. The request itself is not sent again here; the caller sees the
    // failure.
    reconnect_to_server();
    errno = err;
    return n;
}

int thermo_receive_reply(char *buf, size_t size, thermo_chunk_fn next, void *ctx)
{
    // peer_text has room for THERMO_BUF_SIZE bytes at most.
    if (size > THERMO_BUF_SIZE)
        size = THERMO_BUF_SIZE;
    if (size < 4)
        return -1;
    struct thermo_frame f = {0, 0, false};
    buf[0] = '\0';
    ssize_t r = 1;
    // One byte stays for the terminator.
    while (f.len + 1 < size) {
        r = next(ctx, buf + f.len, size - 1 - f.len);
        if (r <= 0)
            break;
        f.len += (size_t)r;
        buf[f.len] = '\0';
        if (thermo_frame_scan(buf, &f))
            return (int)f.frame_len;
    }
    if (r <= 0) {
        printf("E: recv error %s (%s)\n", peer_text(buf, f.len).s, r == 0 ? "remote close" : strerror(errno));
        return -1;
    }
    if (f.started)
        return (int)f.len; // a reply cut at the buffer's end
    printf("E: recv error %s (unuseful message)\n", peer_text(buf, f.len).s);
    return -1;
}

static ssize_t socket_chunk(void *, char *buf, size_t n)
{
    return recv_sub(buf, n);
}

int recv_message(char *buf, size_t size)
{
    return thermo_receive_reply(buf, size, socket_chunk, nullptr);
}

// One temperature request and its reply.
static int read_temperature(int site, float *t, const char *request, const char *reply, const char *error_line)
{
    // Past this test *t is THERMO_NO_READING until a reply has been parsed, so a failed exchange
    // leaves no old value. A site out of range leaves *t as it was.
    if (site < 1 || site > THERMO_SITE_MAX || !t)
        return -1;
    *t = THERMO_NO_READING;
    char msg[32];
    int n = snprintf(msg, sizeof(msg), request, site);
    if (send_message(msg, (size_t)n) < 0)
        return -1;
    char buf[THERMO_BUF_SIZE];
    int len = recv_message(buf, THERMO_TEMP_REPLY_MAX);
    if (len < 0)
        return -1;
    int s;
    float v;
    if (thermo_parse_temp_reply(buf, (size_t)len, reply, &s, &v) < 0) {
        printf(error_line, peer_text(buf, (size_t)len).s);
        return -1;
    }
    *t = v;
    return 0;
}

int get_handler_sensor_temperature(int site, float *t)
{
    return read_temperature(site, t, TEMP_REQUEST, TEMP_REPLY, "E: recv sensor temp error %s\n");
}

int get_handler_setting_temperature(int site, float *t)
{
    return read_temperature(site, t, SET_TEMP_REQUEST, SET_TEMP_REPLY, "E: recv setting temp error %s\n");
}

// Gives 0 when confirmed, -1 when another try may help, and -2 when it will not: the site, the
// value or the socket is unusable, or a signal came. set_handler_setting_temperature_block()
// repeats on -1 alone, so a lasting failure must not be returned as -1.
int set_hanlder_setting_temperature(int site, float t)
{
    if (site < 1 || site > THERMO_SITE_MAX || !std::isfinite(t) || t > THERMO_SET_MAX || t < THERMO_SET_MIN ||
        g_socket_id < 0)
        return -2;
    char msg[40];
    int n = thermo_set_request(msg, sizeof(msg), site, t);
    if (n < 0)
        return -2;
    if (send_message(msg, (size_t)n) < 0)
        return thermo_stop_signal ? -2 : -1;
    char buf[THERMO_BUF_SIZE];
    int len = recv_message(buf, THERMO_SET_REPLY_MAX);
    if (len < 0)
        return thermo_stop_signal ? -2 : -1;
    if (thermo_set_confirmed(buf, (size_t)len))
        return 0;
    printf("E: set point setting failed %s\n", peer_text(buf, (size_t)len).s);
    return -1;
}

int set_handler_setting_temperature_block(int site, float t)
{
    printf("setting %d, target %f\n", site, t);
    // Sets the site first, then its partner, repeating each until it is confirmed. The number of
    // tries has no limit; a signal or a -2 ends them, and 1 ms passes between two tries.
    for (int s : {site, thermo_partner(site)}) {
        int r;
        while ((r = set_hanlder_setting_temperature(s, t)) == -1)
            if (!wait_us(1000))
                return -2;
        if (r < 0)
            return r;
    }
    return 0;
}

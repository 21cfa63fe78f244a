// Replies of the thermal handler: any bytes in any chunking through the
// framed receive and the strict temperature parser. The first two bytes
// choose the buffer size and the chunking; the rest is the byte stream.
// Whatever the chunking, the outcome is the same; a value taken is a finite
// number from a whole reply.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ks_thermo_client.h"

namespace {

struct Stream {
    const uint8_t *data;
    size_t size, pos;
    uint32_t seed; // 0: as much as fits; 1: byte by byte; else pseudo-random cuts
};

ssize_t next_chunk(void *ctx, char *buf, size_t n)
{
    Stream &s = *static_cast<Stream *>(ctx);
    if (s.pos >= s.size)
        return 0;
    size_t k = s.size - s.pos;
    if (s.seed == 1) {
        k = 1;
    } else if (s.seed > 1) {
        s.seed = s.seed * 1103515245u + 12345u;
        k = std::min(k, (size_t)(s.seed >> 16) % 13 + 1);
    }
    k = std::min(k, n);
    memcpy(buf, s.data + s.pos, k);
    s.pos += k;
    return (ssize_t)k;
}

struct Outcome {
    int n;
    char buf[THERMO_BUF_SIZE];
};

void receive(const uint8_t *data, size_t size, size_t limit, uint32_t seed, Outcome *o)
{
    Stream s = {data, size, 0, seed};
    memset(o->buf, 0x5a, sizeof(o->buf));
    o->n = thermo_receive_reply(o->buf, limit, next_chunk, &s);
    if (o->n >= (int)limit)
        abort(); // past the space (one byte is the terminator's)
}

bool same(const Outcome &a, const Outcome &b)
{
    return a.n == b.n && (a.n < 0 || memcmp(a.buf, b.buf, (size_t)a.n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr; // the client's message lines
    (void)quiet;
    if (size < 2)
        return 0;
    static const size_t limits[] = {THERMO_TEMP_REPLY_MAX, THERMO_SET_REPLY_MAX, THERMO_BUF_SIZE, 4};
    size_t limit = limits[data[0] % 4];
    uint32_t seed = data[1] | 2u;
    data += 2;
    size -= 2;
    static Outcome whole, bytes, cut;
    receive(data, size, limit, 0, &whole);
    receive(data, size, limit, 1, &bytes);
    receive(data, size, limit, seed, &cut);
    if (!same(whole, bytes) || !same(whole, cut))
        abort();
    if (whole.n < 0)
        return 0;
    int site;
    float t;
    if (thermo_parse_temp_reply(whole.buf, (size_t)whole.n, "<<ATC_TEMP_", &site, &t) == 0) {
        if (!std::isfinite(t) || site < 0 || whole.n < 4 || memcmp(whole.buf, "<<ATC_TEMP_", 11) != 0 ||
            memcmp(whole.buf + whole.n - 2, ">>", 2) != 0)
            abort();
        // A reply is whole only at its first ">>".
        if (memmem(whole.buf + 2, (size_t)whole.n - 4, ">>", 2))
            abort();
    }
    return 0;
}

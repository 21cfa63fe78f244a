// The i2c command: one raw register read or write to a target on I2C bus 0
// or 1, run as one combined transfer while pad 16 holds the regulators'
// gate low. It is the raw tool: it does not ask the firmware for the bus.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/pins.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"

// Turns the options into an i2c_args, checks them as a whole, and builds one buffer holding the
// register bytes followed by the data. A read sends the register part as one message and fills the
// rest with a second; a write sends the whole buffer as one message. The gate hold brackets the
// transfer on the opened device, so open, hold, transfer, release and close must keep that order.
// The parser of the data option is also exported through i2c_parse_data.
static const char short_options[] = "d:m:a:r:D:c:C:s:i:vh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"mode", required_argument, nullptr, 'm'},
    {"addr", required_argument, nullptr, 'a'},
    {"register", required_argument, nullptr, 'r'},
    {"data", required_argument, nullptr, 'D'},
    {"read-count", required_argument, nullptr, 'c'},
    {"register-bytewidth", required_argument, nullptr, 'C'},
    {"speed", required_argument, nullptr, 's'},
    {"i2c", required_argument, nullptr, 'i'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(i2c, "i2c", long_options, short_options);

// One transfer's length field is 16 bits: register bytes plus data bytes.
constexpr uint64_t I2C_MAX_TRANSFER = 0xFFFF;
// Four bytes hold the largest register address that -r accepts, 0xffffffff.
constexpr uint32_t I2C_MAX_REG_WIDTH = 4;

static void usage(const char *prog)
{
    printf("%s usage:\n monitor: [-d vorn_id] [-m mode] [-a address][-D data] [-s speed] [-c register bytewidth]\n",
           prog);
    puts("     -d,--device   :vorn_id");
    puts("     -m,--mode     :mode");
    printf("         %d: read i2c\n", 0);
    printf("         %d: write i2c\n", 1);
    puts("     -a,--address  :address 7bit i2c address");
    puts("     -r,--register :register address");
    puts("     -D,--data     :write data stream");
    puts("                   :byte-count,data1,data2,data3...");
    puts("     -c,--read-count         :read count");
    puts("     -C,--register-bytewidth :register address byte count");
    puts("     -s,--speed              :speed (KHZ)");
    puts("     -i,--i2c                :select i2c");
    puts("     -v,--version            :version info");
    puts("     -h,--help");
}

// The parsed options with their defaults: a 4-byte read on bus 0 with a one-byte register. The
// address and register start at -1 so that parse_args can tell that they were not given.
struct i2c_args {
    int mode = 0;
    int bus = 0;
    int addr = -1;    // required
    // 64 bits wide so that every 32-bit register address stays distinct from the -1 that means not
    // given.
    int64_t reg = -1; // required
    // Set by both -c and -D; whichever comes last on the command line wins.
    uint64_t count = 4;
    uint32_t width = 1;
    bool have_data = false;
    uint64_t data_count = 0;     // the byte count of -D
    std::vector<uint8_t> data;   // the -D words' bytes, least significant first
};

// "-D N,w1,w2,...": all hexadecimal. N bytes taken from ceil(N/4) 32-bit
// words; values beyond those are ignored, fewer are refused (the bytes would
// be whatever the buffer held).
static bool parse_data(const char *text, i2c_args *a)
{
    // Splits at the commas. Even an empty text yields one part, so parts[0] exists and the count
    // check below can refuse it.
    std::vector<std::string> parts;
    std::string s = text;
    size_t at = 0;
    for (;;) {
        size_t comma = s.find(',', at);
        parts.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    uint64_t n;
    if (!parse_u64(parts[0].c_str(), 16, &n) || n == 0 || n > I2C_MAX_TRANSFER)
        return option_error("data", text, "a byte count from 1 to ffff (hexadecimal), then the words");
    // Rounds up to whole words: 5 bytes need (5 + 3) / 4 = 2 words, 4 bytes need 1.
    uint64_t words = (n + 3) / 4;
    // The count itself is one of the parts, hence the minus one. Passing this check keeps parts[i
    // + 1] in range in the loop.
    if (parts.size() - 1 < words)
        return option_error("data", text, "as many 32-bit words as the byte count needs (one per 4 bytes)");
    // A repeated -D replaces the earlier data instead of appending to it.
    a->data.clear();
    for (uint64_t i = 0; i < words; i++) {
        uint32_t w;
        if (!parse_u32(parts[i + 1].c_str(), 16, &w))
            return option_error("data", text, "hexadecimal 32-bit words separated by commas");
        // The word 11223344 is stored as 44 33 22 11. Whole words are stored, so the vector may be
        // longer than the byte count: 5 bytes leave 8 in it.
        for (int b = 0; b < 4; b++)
            a->data.push_back((uint8_t)(w >> (8 * b)));
    }
    printf("input data (%d):", (int)n);
    // Rebuilds each word from the stored bytes for the echo. The top byte is widened to unsigned
    // first, since shifting it by 24 as an int could reach the sign bit.
    for (uint64_t i = 0; i < words; i++)
        printf("%x,", (unsigned)(a->data[4 * i] | a->data[4 * i + 1] << 8 | a->data[4 * i + 2] << 16 |
                                 (uint32_t)a->data[4 * i + 3] << 24));
    printf("\n");
    a->have_data = true;
    a->data_count = n;
    // Makes the transfer length follow the data, so a write needs no -c; a later -c can still
    // shorten it.
    a->count = n;
    return true;
}

// Gives other code the same parser, including its echo and error texts. The outputs are written
// only on success. The bytes come in whole words, so callers must use the count, not the vector's
// size, as the length.
bool i2c_parse_data(const char *text, std::vector<uint8_t> *bytes, uint64_t *count)
{
    i2c_args a;
    if (!parse_data(text, &a))
        return false;
    *bytes = a.data;
    *count = a.data_count;
    return true;
}

// Options; false when the command must end with -1 (the text was printed).
static bool parse_args(int argc, char **argv, i2c_args *a, cmd_device *dev)
{
    int c;
    int64_t s;
    uint64_t u;
    optind = 1;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, dev, 10))
                return false;
            break;
        case 'm':
            // Above 1 reads; a negative mode has no action.
            if (!parse_i64(optarg, 0, &s) || s < 0)
                return option_error("mode", optarg, "0 (read) or 1 (write)");
            a->mode = s > 1 ? 0 : (int)s;
            break;
        case 'a':
            if (!parse_u64(optarg, 16, &u) || u > 0x7F)
                return option_error("addr", optarg, "a 7-bit address from 0 to 7f (hexadecimal)");
            a->addr = (int)u;
            printf("address 0x%x\n", (unsigned)u);
            break;
        case 'r':
            if (!parse_u64(optarg, 16, &u) || u > 0xFFFFFFFFu)
                return option_error("register", optarg, "a 32-bit register address (hexadecimal)");
            a->reg = (int64_t)u;
            printf("reg address 0x%x\n", (unsigned)u);
            break;
        case 'D':
            if (!parse_data(optarg, a))
                return false;
            break;
        case 'c':
            if (!parse_option_u64("read-count", optarg, I2C_MAX_TRANSFER, &u))
                return false;
            a->count = u;
            break;
        case 'C':
            if (!parse_option_u64("register-bytewidth", optarg, I2C_MAX_REG_WIDTH, &u))
                return false;
            if (u == 0)
                return option_error("register-bytewidth", optarg, "a byte count from 1 to 4");
            a->width = (uint32_t)u;
            break;
        case 's':
            // Transfers run at the controller's fixed rate; the value is only checked.
            if (!parse_option_u64("speed", optarg, 0xFFFFFFFF, &u))
                return false;
            break;
        case 'i':
            if (!parse_option_u64("i2c", optarg, 0xFFFFFFFF, &u))
                return false;
            // Any nonzero number selects bus 1.
            a->bus = u != 0;
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            break;
        default:
            usage(argv[0]);
            return false;
        }
    }
    if (a->addr < 0 || a->reg < 0) {
        fprintf(stderr, "[ERROR]:i2c needs the target address (-a) and the register (-r)\n");
        return false;
    }
    // Keeps the sum within 16 bits, which the length casts in i2c_handler depend on. With the
    // default one-byte register, at most 65534 data bytes pass.
    if (a->count + a->width > I2C_MAX_TRANSFER) {
        fprintf(stderr, "[ERROR]:%" PRIu64 " bytes and a %u-byte register do not fit one transfer (at most %" PRIu64
                        " bytes)\n", a->count, a->width, I2C_MAX_TRANSFER);
        return false;
    }
    // Checked after the loop because the options may come in any order, and a later -c or -D
    // changes the count.
    if (a->mode == 1) {
        if (!a->have_data || a->count == 0) {
            fprintf(stderr, "[ERROR]:a write needs its data (-D N,word,...)\n");
            return false;
        }
        // Compares with the -D byte count, not the vector's size: after -D 5 with two words, -c 6
        // is refused although 8 bytes are stored. This also keeps the copy in i2c_handler inside
        // the vector.
        if (a->count > a->data_count) {
            fprintf(stderr, "[ERROR]:a write of %" PRIu64 " bytes, but -D gives %" PRIu64 "\n", a->count,
                    a->data_count);
            return false;
        }
    }
    return true;
}

int i2c_handler(int argc, char **argv)
{
    i2c_args a;
    cmd_device dev;
    if (!parse_args(argc, argv, &a, &dev))
        return -1;
    int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
    if (d < 0)
        return -1;

    // Register bytes first, most significant first, then the data bytes.
    std::vector<uint8_t> buf(a.width + a.count);
    // Register 1234 with width 2 goes out as 12 34. With width 1 only the low byte, 34, is sent;
    // the higher bytes are dropped without a message.
    for (uint32_t i = 0; i < a.width; i++)
        buf[i] = (uint8_t)((uint64_t)a.reg >> (8 * (a.width - 1 - i)));
    int ret;
    // No return may be added between here and the release, or the gate would stay held and the
    // device open.
    vr_gate_hold(d);
    if (a.mode == 0) {
        // The first message writes the register address, the second reads into the buffer just
        // behind it. Both go into one call so that they form a single combined transfer.
        svii2c_msg msgs[2] = {
            {(uint16_t)a.addr, 0, (uint16_t)a.width, buf.data()},
            {(uint16_t)a.addr, I2C_M_RD, (uint16_t)a.count, buf.data() + a.width},
        };
        ret = svii2c_xfer(d, a.bus, msgs, 2);
        // The result counts messages, so 2 means that both went through; otherwise the data part
        // of the buffer is not printed.
        if (ret == 2)
            for (uint64_t i = 0; i < a.count; i++)
                printf("INFO  i2c (0x%x) read 0x%x(%d):0x%x\n", (unsigned)a.addr, (unsigned)a.reg, (int)i,
                       buf[a.width + i]);
    } else {
        // Copies count bytes, not the whole vector, which can hold the unused rest of the last
        // word and would overrun the buffer.
        std::copy(a.data.begin(), a.data.begin() + (long)a.count, buf.begin() + a.width);
        svii2c_msg msg = {(uint16_t)a.addr, 0, (uint16_t)(a.width + a.count), buf.data()};
        ret = svii2c_xfer(d, a.bus, &msg, 1);
    }
    // Runs after failed transfers too, and before the close because it still needs the open
    // device.
    vr_gate_release(d);
    cmd_close_device(d);
    // The transfer's result is passed on unchanged, so a read that printed its bytes returns 2,
    // not 0.
    return ret;
}

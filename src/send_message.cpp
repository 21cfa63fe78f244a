// The msg command: one raw firmware message with any id, type, arguments
// and time-out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

// Both tables must offer the same options: each long entry returns its short letter, so one switch
// case serves both spellings.
static const char short_options[] = "d:t:T:m:a:r:vE:h";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},  {"pcieenum", required_argument, nullptr, 'E'},
    {"type", required_argument, nullptr, 't'},    {"msg", required_argument, nullptr, 'm'},
    {"arg", required_argument, nullptr, 'a'},     {"response-count", required_argument, nullptr, 'r'},
    {"timeout", required_argument, nullptr, 'T'}, {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(msg, "msg", long_options, short_options);

static void usage(void)
{
    fprintf(stderr, "\n"
                    "Usage: [OPTIONS] -d x -t x -m x -a x -r x\n"
                    "  -d,--device           vorn id\n"
                    "  -E,--pcieenum (eg:07:00.0)\n"
                    "  -t,--type\t         message type\n"
                    "                        0: UNITEST\n"
                    "                        1: TEST|TOOL\n"
                    "                        2: HOST|DRIVER\n"
                    "                        3: TEST2\n"
                    "  -m,--msg              message id\n"
                    "  -T,--timeout          timeout (unit: seconds)\n"
                    "  -a,--arg              argument a,b,c,d\n"
                    "  -r,--response-count   response count\n"
                    "  -h,--help             this page.\n"
                    "  -v,--version          version.\n");
}

// Up to four hexadecimal words separated by commas; an empty field is 0 and
// words after the fourth are not read. A field that is not a 32-bit
// hexadecimal number is refused (false, reported).
bool msg_parse_args(const char *text, uint32_t args[4], uint32_t *count)
{
    uint32_t n = 0;
    const char *p = text;
    // Each turn takes one field, from p to the next comma or the end of the text. For "1,,ff" the
    // turns store 1, 0 and 0xff and the count is 3. An empty text also goes through one turn,
    // which is why the count is set to 0 for it at the end.
    while (n < 4) {
        const char *comma = strchr(p, ',');
        size_t len = comma ? (size_t)(comma - p) : strlen(p);
        char word[32] = "";
        // The length test comes first so that memcpy cannot overflow word: 31 characters is the
        // longest field that fits, and the zero-filled buffer supplies the terminator. An empty
        // field skips the parser.
        if (len >= sizeof(word) || (len && !parse_u32((memcpy(word, p, len), word), 16, &args[n]))) {
            fprintf(stderr, "[ERROR]:-a \"%s\": \"%.*s\" is not a 32-bit hexadecimal number\n", text, (int)len, p);
            return false;
        }
        if (!len)
            args[n] = 0;
        n++;
        // Moves p past the comma as part of the test. A comma at the very end adds no further
        // word: "1," gives a count of 1 and "1,," gives 2.
        if (!comma || !*(p = comma + 1))
            break;
    }
    *count = *text ? n : 0;
    return true;
}

// A decimal option word (-d, -t, -r): a typo or a number beyond 32 bits is
// refused; the range rules of each option then apply to the number.
static bool parse_word(const char *what, const char *text, int64_t *out)
{
    // *out is compared only once parse_i64 has succeeded; a caller must not use the value after
    // false.
    if (parse_i64(text, 10, out) && *out >= INT32_MIN && *out <= INT32_MAX)
        return true;
    fprintf(stderr, "[ERROR]:%s \"%s\" is not a decimal number\n", what, text);
    return false;
}

int message_handler(int argc, char **argv)
{
    cmd_device dev;
    // Without -t the message goes out as SMU_MSG_TEST2. The zeroed msg likewise supplies id 0, no
    // arguments and time-out 0 for options that are not given.
    uint32_t type = SMU_MSG_TEST2;
    struct smu_msg msg = {};

    // getopt_long keeps its position in a global, so it is set back to the first argument whatever
    // was parsed earlier in the process.
    optind = 1;
    int c;
    int64_t v;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!parse_word("device", optarg, &v))
                return -1;
            cmd_set_device_or_zero(v, &dev);
            break;
        case 'E':
            dev.pcie = optarg;
            break;
        case 't':
            if (!parse_word("type", optarg, &v))
                return -1;
            // A number outside 0 to 3 is reported and replaced by type 0, and the command goes on;
            // text that parse_word refuses ends it.
            if (v < 0 || v > 3) {
                printf("TEMP TYPE exceed 0 - %d scope.", 3);
                v = 0;
            }
            type = (uint32_t)v;
            break;
        case 'm': {
            uint32_t id;
            if (!parse_u32(optarg, 0, &id)) {
                fprintf(stderr, "[ERROR]:msg id \"%s\" is not a 32-bit number\n", optarg);
                return -1;
            }
            msg.msg_id = id;
            // 256 itself is accepted; 257 becomes 0 and the message is still sent, with that id.
            if (msg.msg_id > 256) {
                printf("msg id exceed 0 - %d scope.", 256);
                msg.msg_id = 0;
            }
            break;
        }
        case 'a':
            // A repeated -a replaces the earlier one completely: without the clearing, "-a 1,2,3
            // -a 5" would leave 2 and 3 behind the new first word.
            memset(msg.args, 0, sizeof(msg.args));
            if (!msg_parse_args(optarg, msg.args, &msg.arg_count))
                return -1;
            break;
        case 'r':
            if (!parse_word("response count", optarg, &v))
                return -1;
            if (v < 0) {
                fprintf(stderr, "[ERROR]:response count \"%s\" must not be negative\n", optarg);
                return -1;
            }
            msg.resp_count = (uint32_t)v;
            break;
        case 'T': {
            int64_t t;
            // parse_word stops at INT32_MAX, so the time-out is parsed here to allow the full
            // unsigned 32-bit range.
            if (!parse_i64(optarg, 10, &t) || t < 0 || t > 0xFFFFFFFFll) {
                fprintf(stderr, "[ERROR]:time-out \"%s\" must be a number of seconds from 0 to 4294967295\n",
                        optarg);
                return -1;
            }
            msg.timeout = (uint32_t)t;
            break;
        }
        case 'v':
            print_cmd_version(0, 1, 0);
            return 0;
        default:
            usage();
            exit(0);
        }
    }

    printf("vorn id: %d  type: %d msg id : %d arg a: %x  count %d\n", dev.index, type, msg.msg_id, msg.args[0],
           msg.arg_count);
    int device = cmd_resolve_device(&dev);
    if (device < 0)
        return -1;
    // The open's status is not examined: a device that cannot be opened
    // makes the firmware appear absent, and the send reports that.
    smn_open(device);

    int ret = -1;
    uint32_t result = send_msg((uint32_t)device, type, &msg);
    if (result == SMU_RESP_OK) {
        printf("Msg response OK, resp 0x%x(%d)\n", msg.resps[0], msg.resps[0]);
        static const char *const more[] = {"resp2", "resp3", "resp4"};
        // The first word is printed above whatever the count. A resp_count of 3 adds resp2 and
        // resp3, and the w < 4 bound keeps a larger count inside the arrays.
        for (uint32_t w = 1; w < 4 && w < msg.resp_count; w++)
            printf("Msg Response OK, %s 0x%x(%d)\n", more[w - 1], msg.resps[w], msg.resps[w]);
        ret = 0;
    } else {
        printf("Msg response FAILED(%x), resp 0x%x(%d)\n", result, msg.resps[0], msg.resps[0]);
    }
    // Both outcomes come through here, so the device is closed whether or not the response was OK.
    cmd_close_device(device);
    return ret;
}

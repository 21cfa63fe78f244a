// The msg command: one raw firmware message with any id, type, arguments
// and time-out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "commands.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

static const char short_options[] = "d:t:T:m:a:r:vE:h";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},  {"pcieenum", required_argument, nullptr, 'E'},
    {"type", required_argument, nullptr, 't'},    {"msg", required_argument, nullptr, 'm'},
    {"arg", required_argument, nullptr, 'a'},     {"response-count", required_argument, nullptr, 'r'},
    {"timeout", required_argument, nullptr, 'T'}, {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
};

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

// Up to four hexadecimal words separated by commas; an empty field is 0.
static uint32_t parse_args(const char *text, uint32_t args[4])
{
    uint32_t n = 0;
    const char *p = text;
    while (n < 4 && *p) {
        args[n++] = (uint32_t)strtoul(p, nullptr, 16);
        p = strchr(p, ',');
        if (!p)
            break;
        p++;
    }
    return n;
}

int message_handler(int argc, char **argv)
{
    int device = 0;
    uint32_t type = SMU_MSG_TEST2;
    struct smu_msg msg = {};
    const char *pcie = nullptr;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            device = atoi(optarg);
            if (device > 8 || device < 0) {
                printf("Vorn id exceed 0 - %d scope, use vorn 0 instead.", 8);
                device = 0;
            }
            break;
        case 'E':
            pcie = optarg;
            break;
        case 't': {
            int t = atoi(optarg);
            if (t < 0 || t > 3) {
                printf("TEMP TYPE exceed 0 - %d scope.", 3);
                t = 0;
            }
            type = (uint32_t)t;
            break;
        }
        case 'm':
            msg.msg_id = (uint32_t)strtoul(optarg, nullptr, 0);
            if (msg.msg_id > 256) {
                printf("msg id exceed 0 - %d scope.", 256);
                msg.msg_id = 0;
            }
            break;
        case 'a':
            memset(msg.args, 0, sizeof(msg.args));
            msg.arg_count = parse_args(optarg, msg.args);
            break;
        case 'r':
            msg.resp_count = (uint32_t)atoi(optarg);
            break;
        case 'T': {
            int64_t t;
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

    printf("vorn id: %d  type: %d msg id : %d arg a: %x  count %d\n", device, type, msg.msg_id, msg.args[0],
           msg.arg_count);
    if (pcie && (device = smn_resolve_pcieenum(pcie)) < 0)
        return -1;
    smn_open(device);

    int ret = -1;
    uint32_t result = send_msg((uint32_t)device, type, &msg);
    if (result == SMU_RESP_OK) {
        printf("Msg response OK, resp 0x%x(%d)\n", msg.resps[0], msg.resps[0]);
        if (msg.resp_count > 1)
            printf("Msg Response OK, resp2 0x%x(%d)\n", msg.resps[1], msg.resps[1]);
        if (msg.resp_count > 2)
            printf("Msg Response OK, resp3 0x%x(%d)\n", msg.resps[2], msg.resps[2]);
        if (msg.resp_count > 3)
            printf("Msg Response OK, resp4 0x%x(%d)\n", msg.resps[3], msg.resps[3]);
        ret = 0;
    } else {
        printf("Msg response FAILED(%x), resp 0x%x(%d)\n", result, msg.resps[0], msg.resps[0]);
    }
    smn_close(device);
    return ret;
}

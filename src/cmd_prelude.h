// The start every command shares: the device chosen with -d or -E, opened
// once. What a command prints when the device cannot be opened is the one
// thing that differs between commands, so it is a parameter here.
//
//   cmd_device dev;                                 // -d 0, no -E
//   ... case 'd': if (!cmd_parse_device(optarg, &dev)) return -1; ...
//   ... case 'E': dev.pcie = optarg; ...
//   int d = cmd_open_device(&dev, CMD_OPEN_REPORT); // index, or -1 (reported)
//   if (d < 0) return -1;
//   ... work on d ...
//   cmd_close_device(d);
#pragma once
#include <cstdint>

struct cmd_device {
    int index = 0;              // -d N (0 when not given)
    const char *pcie = nullptr; // -E bus:dev.func, which overrides -d
};

// What a failed open prints. The texts are the commands' own: most report
// "[ERROR]:[VORN n] cannot open the device"; the fuse readers name what they
// wanted; smn prints nothing of its own.
extern const char *const CMD_OPEN_REPORT;    // "[ERROR]:[VORN %d] cannot open the device\n"
extern const char *const CMD_OPEN_FUSES;     // "... cannot open the device to read its fuses\n"
constexpr const char *CMD_OPEN_SILENT = nullptr;

// -d N: a device index 0 to 7 in the given base; anything else prints an
// error line naming the text and returns false (nothing is opened).
bool cmd_parse_device(const char *text, cmd_device *d, int base = 0);

// -d of the fuse and message commands: an index outside 0 to 8 is not
// refused; it prints "Vorn id exceed 0 - 8 scope, use vorn 0 instead." (no
// newline) and device 0 is used.
void cmd_set_device_or_zero(int64_t index, cmd_device *d);

// Resolves -E (an unknown or malformed address is reported) and opens the
// device. open_error is a format with one %d (the device index) printed on
// stderr when the open fails, or CMD_OPEN_SILENT. Returns the device index,
// or -1.
int cmd_open_device(cmd_device *d, const char *open_error);

// Only resolves -E (for commands that open the device later, or not at all
// for some modes). Returns the device index, or -1 (reported).
int cmd_resolve_device(cmd_device *d);

void cmd_close_device(int index);

// Client of the thermal test handler: a temperature-forcing head on a test
// site, steered over TCP with a framed text protocol ("<<" ... ">>").
// Twenty-four sites; two neighbouring sites share one port.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int THERMO_SITE_MAX = 24;
constexpr int THERMO_PORT_BASE = 5000; // port of sites s, s+1 (s odd) = base + (s + 1) / 2
constexpr int THERMO_PORT_FIRST = 5001, THERMO_PORT_LAST = 5012;
constexpr int THERMO_PORT_DEFAULT = 5012;
constexpr size_t THERMO_BUF_SIZE = 256;
constexpr size_t THERMO_TEMP_REPLY_MAX = 48; // longest temperature reply taken
constexpr size_t THERMO_SET_REPLY_MAX = 23;  // longest set confirmation taken
// Set points the handler is asked for.
constexpr float THERMO_SET_MIN = -35.0f, THERMO_SET_MAX = 105.0f;
// The value of a read that gave no reading.
constexpr float THERMO_NO_READING = 999.0f;
// Socket receive and send time-out.
constexpr uint64_t THERMO_IO_TIMEOUT_US = 5000000;

#ifndef KESTREL_HANDLER_ADDR
#define KESTREL_HANDLER_ADDR "127.0.0.1"
#endif

extern int g_socket_id;
extern char server_ip_addr[16];
extern uint16_t server_port;
// Set by the command's signal handler: every wait of the client ends soon
// after, and the calls report failure.
extern volatile sig_atomic_t thermo_stop_signal;

// Forgets the connection and the settings (closing the socket).
void thermo_client_reset(void);

// A site's port and partner. -1 for a site outside 1..24.
struct thermo_site {
    int site;    // as used: 21 becomes 22
    int partner; // the other site on the port
    int port;
};
int thermo_site_lookup(long s, struct thermo_site *out);
// The partner of a site (the other one on its port).
int thermo_partner(int site);

// Takes a dotted IPv4 address as the handler address; -1 for anything else.
int thermo_set_address(const char *text);

// The set request for t at the site into buf; its length, or -1 when t is
// not finite or buf is too small.
int thermo_set_request(char *buf, size_t size, int site, float t);

// Framing of the receive buffer: drops bytes before "<<" (keeping a trailing
// "<"), prints and drops error reports, and finds the end of a reply.
struct thermo_frame {
    size_t len;       // bytes buffered
    size_t frame_len; // length of a complete reply at the start of the buffer
    bool started;     // the buffer begins with "<<"
};
// Scans what has been buffered since the last call; true when a reply is
// complete (frame_len bytes ending in ">>").
bool thermo_frame_scan(char *buf, struct thermo_frame *f);

// Receives one reply into buf (at most size - 1 bytes and a terminator) from
// a source of chunks (bytes into its buffer, at most n; 0 at the end,
// negative on error): the reply's length, the length buffered when a reply
// was cut at the buffer's end, or -1.
typedef ssize_t (*thermo_chunk_fn)(void *ctx, char *buf, size_t n);
int thermo_receive_reply(char *buf, size_t size, thermo_chunk_fn next, void *ctx);

// A temperature reply "<<PREFIXsite_value>>": a decimal site, an underscore
// and a finite decimal number that ends at ">>", which ends the text. -1
// for anything else.
int thermo_parse_temp_reply(const char *text, size_t len, const char *prefix, int *site, float *t);
// A set confirmation.
bool thermo_set_confirmed(const char *text, size_t len);
// Peer text for a message line: printable bytes as they are, others as \xNN.
void thermo_printable(const char *text, size_t len, char *out, size_t size);

int connect_to_server(const char *addr, uint16_t port);
int reconnect_to_server(void);
int send_message(const char *msg, size_t len);
ssize_t recv_sub(char *buf, size_t size);
int recv_message(char *buf, size_t size);

int get_handler_sensor_temperature(int site, float *t);
int get_handler_setting_temperature(int site, float *t);
int set_hanlder_setting_temperature(int site, float t);
// Sets the site and then its partner, repeating each set every millisecond
// until the handler confirms it: 0, or -2 when a set is refused outright (or
// a signal ended the wait).
int set_handler_setting_temperature_block(int site, float t);

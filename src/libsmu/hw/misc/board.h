// The board catalogue: the boards this chip is built onto, keyed by board
// type, with their regulator channels (rail name, VR type, PMBus address),
// whether the main rails are on SVI2 or SVI3, their SVI calibration and
// their rest-of-chip power; and the detection of the board from the code
// the firmware publishes.
#pragma once
#include <cstdint>

#include "libsmu/hw/misc/board_table.h"
#include "smn/smn_view.h"

const char *get_board_name(uint32_t board);
uint32_t get_board_plane_num(uint32_t board);
// The board list of the commands' help texts: every board of the catalogue
// as "                0x%-3x:  NAME", grouped by the low byte of the type
// (board 533 under its short help name).
void print_board_usage_list(void);
// Rail name of output `output` (0/1) of pair `pair`; "" beyond the board's
// channels.
const char *get_board_vr_plane_name(uint32_t board, uint32_t pair, uint32_t output);
// VR type and address of a channel; 0 beyond the board's channels. The
// address of a two-die board reads the device's die id.
uint32_t get_board_vr_type(uint32_t board, uint32_t channel);
uint8_t get_board_vr_pmbus_address(uint32_t board, uint32_t channel, int dev);
// 0 or 1 (0 when the die register cannot be read).
int get_die_id(int dev);
// The board type from the detection register; 0 when the code is not in
// the catalogue or the register cannot be read.
uint32_t board_auto_detect(int dev);
uint32_t repair_board_type(uint32_t board);
// Installs the board's SVI2 (or, for an SVI3 board, SVI3) plane calibration: 0.
int board_vr_scaler_init(uint32_t board);
// Rest-of-chip power in W: the firmware's figure while it runs, else the
// board's estimate (which depends on the part). With a snapshot's view the
// firmware status and the firmware's figure are read once for the snapshot.
float get_roc_power(int dev, uint32_t board, smn_view *view = nullptr);
// Rest-of-board power in W: the regulators' losses at 88 % efficiency.
float get_rob_power(int dev, uint32_t board, smn_view *view = nullptr);
int get_memory_on_package(void);
float get_nroc_memiopower(void);

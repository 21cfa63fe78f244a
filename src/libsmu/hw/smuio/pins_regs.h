// The SMU I/O pads, the thermal block's pins and the SMUSBI pin (register
// numbers). Bit n of each pad register belongs to pad n.
#pragma once
#include "regfields.h"

constexpr int PAD_COUNT = 21; // pads 0 to 20
REG32(PAD_GPIO_MODE, 0x16941)  // 0x5A504: set, a software GPIO
REG32(PAD_OUT_VALUE, 0x16942)  // 0x5A508
REG32(PAD_OUT_ENABLE, 0x16944) // 0x5A510
REG32(PAD_IN_VALUE, 0x16945)   // 0x5A514 (read)
REG32(PAD_IN_ENABLE, 0x16946)  // 0x5A518
REG32(PAD_PULL_UP, 0x16949)    // 0x5A524
REG32(PAD_PULL_DOWN, 0x1694A)  // 0x5A528
REG32(PAD_GPIO_STRAPS, 0x1694B) // 0x5A52C (whole)
REG32(PAD_DFT_STRAPS, 0x1694C)  // 0x5A530 (whole)
REG32(PAD_PCC_POLARITY, 0x16955) // 0x5A554 (whole: 0 or 1)
REG32(PAD_PCC_PAD, 0x16956)      // 0x5A558 (whole: the pad number)
REG32(PAD_SMIO_VID_SEL, 0x1695F) // 0x5A57C (whole: 0 S0, 1 S1)
REG32(PAD_SMIO_S0, 0x16960)      // 0x5A580
REG32(PAD_SMIO_S1, 0x16961)      // 0x5A584
REG32(PAD_SCL_SEL, 0x16968)      // 0x5A5A0
REG32(PAD_SDA_SEL, 0x16969)      // 0x5A5A4
REG32(PAD_SCHMITT, 0x1696A)      // 0x5A5A8
// The I2C function selects: one pad at a time among bits 30:0.
constexpr uint32_t PAD_I2C_SEL_MASK = 0x7FFFFFFF;
// Pads 7 to 10 have no selectable function.
constexpr uint32_t PAD_FUNCTION_PADS = 0x1FF87F; // 0-6, 11-20

// Thermal pin n (0 to 5): 0 PROCHOT trip, 1 thermal trip, 2 PWM, 3 tach in,
// 4 pump out, 5 pump in. The SMUSBI (alert) pin has the same layout.
constexpr int THM_PINS = 6;
REG32(THM_PIN0, 0x16604) // 0x59810 + 4n
REG32(SMUSBI_PIN0, 0x166ED) // 0x59BB4
FIELD(THM_PIN, IN_LEVEL, 31, 1)
FIELD(THM_PIN, OUT_LEVEL, 19, 1)
// All three set: the pin is a software-driven output. Clearing bits 16 and
// 18 hands it back to its hardware function.
constexpr uint32_t THM_PIN_SOFTWARE = 0x7u << 16;
constexpr uint32_t THM_PIN_FUNCTION_CLEAR = 0x5u << 16;

// Pad 16 gates the board's regulator bus: the host drives it low around
// its regulator traffic and high again afterwards.
constexpr int PAD_VR_GATE = 16;

// The clock fixture for the graphics clock, its AFLL and the stretcher: the
// per-process caches start fresh with each emulator, and the device's writes
// can be read back as a list of named events.
#pragma once
#include <string>
#include <vector>

#include "libsmu/hw/clock/afll.h"
#include "libsmu/hw/clock/clock_stretcher.h"
#include "libsmu/hw/smuio/svi.h"
#include "support/clock_fixture.h"

class GfxFixture : public ClockFixture {
  protected:
    void SetUp() override
    {
        cks_forget_caches();
        afll_forget_scales();
        ClockFixture::SetUp();
    }
    // The device in AFLL mode as a calibrated boot leaves it, with plane 0 at volts.
    void afll_start(float volts)
    {
        ASSERT_EQ(svi_set_plane_voltage(0, 0, volts), 0);
        ASSERT_EQ(ctl("afll 0 startup"), "ok");
        ASSERT_EQ(check_afll_status(0), 1);
    }
    // The writes of the graphics change sequences, by name: "did", "fbmult",
    // "ss-on"/"ss-off", "dfs1", "mux1"/"mux0", "lock=V" (stretcher lock),
    // "svi" (a plane command), "ladder" and "jump" (a write with the jump bit).
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (auto &w : log()) {
            switch (w.first) {
            case 0x18040: out.push_back("did"); break;
            case 0x1800E: out.push_back("fbmult"); break;
            case 0x18028: out.push_back(w.second & (1u << 13) ? "ss-on" : "ss-off"); break;
            case 0x1804A: out.push_back("dfs1"); break;
            case 0x180CF: out.push_back(w.second & 1 ? "mux1" : "mux0"); break;
            case 0x180A3: out.push_back("lock=" + std::to_string(w.second)); break;
            case 0x1680C: out.push_back("svi"); break;
            case 0x1802C: out.push_back("ladder"); break;
            // The frequency-jump register is also the PLL's fractional-mode
            // control: in AFLL mode the multiplier step's set-up write
            // keeps the jump bit and counts here too.
            case 0x18022:
                if (w.second & (1u << 5))
                    out.push_back("jump");
                break;
            default: break;
            }
        }
        return out;
    }
    uint32_t ladder_field() { return (reg(0x1802C) >> 16) & 0x1FF; }
};

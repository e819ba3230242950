// padrix vcb param/mode and padrix sam info: the purse's back-office driver
// and the SAM in the PIN-pad.

#include <cstdio>
#include <string>
#include <vector>

#include "card/sam_power.h"
#include "device/device.h"
#include "cli.h"
#include "padrix.h"
#include "purse/vcb.h"

namespace cli {

namespace {

constexpr int kParamSizeMax = 255;

struct Options {
    int id = 0;
    int index = 0;
    int size = kParamSizeMax;
};

Options g_opt;

std::string hex(const uint8_t *b, int n) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

std::string printable(const uint8_t *b, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
    return out;
}

void fail(const char *what, int16_t r) {
    std::printf("%s: %s\n", what, resultText(r).c_str());
    exitCode() = 1;
}

void runParam() {
    std::vector<uint8_t> buf(static_cast<size_t>(g_opt.size), 0);
    const int16_t r =
        iVcbReadParameter(static_cast<int16_t>(g_opt.id), static_cast<int16_t>(g_opt.index),
                          static_cast<int16_t>(g_opt.size), buf.data());
    vVcbUnload();
    if (r != 0) {
        fail("VCB_iReadParameter", r);
        return;
    }
    // The driver fills the buffer; its trailing zeros are not shown.
    int used = g_opt.size;
    while (used > 0 && buf[static_cast<size_t>(used - 1)] == 0) --used;
    std::printf("Parameter %d, index %d: %d bytes before trailing zeros (buffer %d)\n", g_opt.id,
                g_opt.index, used, g_opt.size);
    for (int off = 0; off < used; off += 16) {
        const int n = used - off < 16 ? used - off : 16;
        std::printf("  %04X  %-47s  %s\n", off, hex(buf.data() + off, n).c_str(),
                    printable(buf.data() + off, n).c_str());
    }
}

void runMode() {
    const int16_t loaded = iVcbLoad();
    const int16_t mode = iVcbGetMode();
    vVcbUnload();
    if (loaded != 0) {
        fail("back-office driver", loaded);
        return;
    }
    std::printf("Driver mode: %d\n", mode);
}

void runSamInfo() {
    const int16_t open = PP_iOpen();
    if (open != 0) {
        fail("PP_iOpen", open);
        return;
    }
    vSamClearPowered();
    const int16_t r = iSamPower(1);
    uint8_t hist[PSAM_HISTORICAL_BUFFER] = {};
    int16_t count = 0;
    const int16_t caps = PP_iSCGetCapabilities(PSAM_SLOT, SC_TAG_HISTORICAL, &count, hist);
    if (caps == 0) std::printf("Historical bytes (%d): %s\n", count, hex(hist, count).c_str());
    if (g_iSamPowered != 0) {
        std::printf("Kind: %s\n", g_iPurseSam != 0 ? "purse SAM (15 historical bytes, class 00)"
                                                   : "SAM of class 01");
    }
    if (g_iPurseSam != 0) {
        std::printf("Key references: %s\n", hex(g_abPsamKeyRef, PSAM_KEY_REF_COUNT).c_str());
    }
    (void)iSamPower(0);
    PP_iClose();
    if (r != 0) fail("SAM power-up", r);
}

}  // namespace

void registerPurse(CLI::App &app) {
    Options &o = g_opt;
    auto *vcb = app.add_subcommand("vcb", "The purse back-office driver named in PURSE.INI");
    vcb->require_subcommand(1);
    auto *param = vcb->add_subcommand("param", "Read one parameter and print its bytes");
    param->add_option("id", o.id, "Parameter number")->required()->check(CLI::Range(0, 32767));
    param->add_option("index", o.index, "Record index (its low byte counts)")
        ->default_val(0)
        ->check(CLI::Range(0, 32767));
    param->add_option("--size", o.size, "Buffer size")
        ->default_val(kParamSizeMax)
        ->check(CLI::Range(1, 32767));
    param->callback(runParam);
    vcb->add_subcommand("mode", "Print the driver mode")->callback(runMode);

    auto *sam = app.add_subcommand("sam", "The SAM in the PIN-pad");
    sam->require_subcommand(1);
    sam->add_subcommand("info", "Power the SAM, tell its kind and the purse SAM's key references")
        ->callback(runSamInfo);
}

}  // namespace cli

// BIN range table.

#include "acquire/bintable.h"

#include <cstring>

#include "base/config.h"
#include "platform/platform.h"

namespace {

constexpr int kPanDigits = 6;
constexpr int kBoundBytes = 3;
constexpr int kFlagsOffset = 2 * kBoundBytes;
constexpr uint16_t kCheckFeedback = 0x1821;

// Every PAN starting with 4 is tested for the track-1 ending and the
// service code.
constexpr uint8_t kDefaultRow[BIN_ROW_SIZE] = {
    0x40, 0x00, 0x00, 0x49, 0x99, 0x99, BIN_FLAG_TRACK1_BRZ | BIN_FLAG_SERVICE_2_6};

uint8_t g_rows[BIN_TABLE_MAX_ROWS][BIN_ROW_SIZE];
int16_t g_rowCount = -1;  // -1: not loaded

void installDefault() {
    std::memcpy(g_rows[0], kDefaultRow, BIN_ROW_SIZE);
    g_rowCount = 1;
}

}  // namespace

uint16_t iCheck16(const uint8_t *data, int length) {
    uint16_t reg = 0;
    for (int i = 0; i < length; ++i) {
        uint16_t c = static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // The feedback is applied before the shift (effectively 0x3042).
            if ((reg ^ c) & 0x8000) {
                reg = static_cast<uint16_t>((reg ^ kCheckFeedback) << 1);
            } else {
                reg = static_cast<uint16_t>(reg << 1);
            }
            c = static_cast<uint16_t>(c << 1);
        }
    }
    return reg;
}

int iBinTableLoad() {
    if (g_rowCount >= 0) return 1;

    char path[CFG_BINFILE_SIZE];
    vReadConfigString("General", "BINFile", "", path, CFG_BINFILE_SIZE);
    path[CFG_BINFILE_SIZE - 1] = '\0';
    if (path[0] == '\0') {
        installDefault();
        return 1;
    }

    uint8_t buf[BIN_FILE_READ_MAX];
    long k = plat::readFileBytes(path, buf, sizeof buf);
    if (k == plat::FILE_NOT_REGULAR) return 0;
    if (k < 0) {
        installDefault();
        return 1;
    }
    if (k % BIN_ROW_SIZE != BIN_CHECK_SIZE) return 0;

    int data = static_cast<int>(k) - BIN_CHECK_SIZE;
    uint16_t stored = static_cast<uint16_t>(buf[data] << 8 | buf[data + 1]);
    if (iCheck16(buf, data) != stored) return 0;

    std::memcpy(g_rows, buf, static_cast<size_t>(data));
    g_rowCount = static_cast<int16_t>(data / BIN_ROW_SIZE);
    return 1;
}

int iBinTableLookup(const char *pan) {
    // The first six PAN characters, low four bits each, two a byte; missing
    // characters count as 0.
    uint8_t card[kBoundBytes] = {};
    bool ended = pan == nullptr;
    for (int i = 0; i < kPanDigits; ++i) {
        if (!ended && pan[i] == '\0') ended = true;
        uint8_t nibble = ended ? 0 : static_cast<uint8_t>(pan[i] & 0x0F);
        card[i / 2] = static_cast<uint8_t>(card[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }

    for (int r = 0; r < g_rowCount; ++r) {
        const uint8_t *row = g_rows[r];
        bool match = true;
        // Each pair of digits is compared on its own, not the six-digit number.
        for (int b = 0; b < kBoundBytes && match; ++b) {
            match = row[b] <= card[b] && card[b] <= row[kBoundBytes + b];
        }
        if (match) return row[kFlagsOffset];
    }
    return 0;
}

void vBinTableReset() {
    g_rowCount = -1;
}

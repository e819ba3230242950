// The BIN range file: the fuzz input as the file named by BINFile, loaded
// into the table and looked up with PANs of every shape.
#include <cstdint>
#include <cstring>
#include <string>

#include "acquire/bintable.h"
#include "checks.h"
#include "fake_line.h"
#include "base/config.h"
#include "session.h"

namespace {
constexpr char kBinPath[] = "fuzz-bin-ranges.bin";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsession::init("[General]\nBINFile=fuzz-bin-ranges.bin\n");
    if (g_settings.binFile[0] == '\0') iReadConfig();
    fuzzline::setMemoryFile(kBinPath, data, size);
    vBinTableReset();
    const int loaded = iBinTableLoad();
    fuzzcheck::require(loaded == 0 || loaded == 1, "BIN load result", loaded);
    if (loaded == 1) {
        // PANs made of the file's own bounds, cut and extended.
        for (size_t row = 0; row * BIN_ROW_SIZE + 6 <= size && row < 24; ++row) {
            char pan[24] = {};
            for (int i = 0; i < 3; ++i) {
                const uint8_t b = data[row * BIN_ROW_SIZE + static_cast<size_t>(i)];
                pan[2 * i] = static_cast<char>('0' + (b >> 4) % 10);
                pan[2 * i + 1] = static_cast<char>('0' + (b & 0xF) % 10);
            }
            std::strcpy(pan + 6, "0000000001");
            const int flags = iBinTableLookup(pan);
            fuzzcheck::require(flags >= 0 && flags <= 0xFF, "BIN flags", flags);
            pan[row % 7] = '\0';
            (void)iBinTableLookup(pan);
        }
        (void)iBinTableLookup("");
        (void)iBinTableLookup("12");
    }
    const uint16_t check = iCheck16(data, static_cast<int>(size > 200 ? 200 : size));
    (void)check;
    fuzzline::setMemoryFile(nullptr, nullptr, 0);
    return 0;
}

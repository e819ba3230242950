// The trace writer's inputs: texts of any length and content, numbers, hex
// dumps with any label and count.
//
// Input: selector byte, count word, then the text or bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "checks.h"
#include "fake_line.h"
#include "base/config.h"
#include "base/trace.h"
#include "session.h"

using fuzzcheck::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    fuzzsession::init();
    if (g_settings.traceFile[0] == '\0') {
        iReadConfig();
        iReadTraceConfig();
        require(g_settings.traceFile[0] != '\0', "trace file configured");
    }
    fuzzline::reset();
    const uint8_t *d = data + 3;
    const size_t n = size - 3;
    const std::string text = std::string(reinterpret_cast<const char *>(d), n).c_str();
    const int count = static_cast<int16_t>(data[1] << 8 | data[2]);
    switch (data[0] % 4) {
        case 0: {
            iTraceText(text.c_str());
            vTraceFlush();  // lines reach the file when flushed
            const std::string &t = fuzzline::trace();
            require(t.compare(0, 2, "\n\n") == 0, "blank line before a text");
            require(t.size() <= 2 + text.size() && t.size() < 512, "text line length",
                    static_cast<long>(t.size()));
            require(t.compare(2, std::string::npos, text, 0, t.size() - 2) == 0, "text kept");
            break;
        }
        case 1:
            iTraceNumber(static_cast<long>(count) * 65537L * (data[0] >> 2));
            vTraceFlush();
            require(fuzzline::trace().size() < 32, "number line length");
            break;
        case 2: {
            // The bytes in a buffer of their own size; the count never reads past it.
            fuzzcheck::Guarded bytes(n);
            if (n > 0) std::memcpy(bytes.data(), d, n);
            const int c = count < 0 ? count : static_cast<int>(count % (n + 1));
            iTraceHex(text.c_str(), bytes.data(), c);
            vTraceFlush();
            const std::string &t = fuzzline::trace();
            const size_t label = text.size() < 60 ? text.size() : 60;
            const size_t shown = c <= 0 ? 0 : (c > 1024 ? 1024 : static_cast<size_t>(c));
            require(t.size() == 1 + label + 3 + 3 * shown, "hex line length",
                    static_cast<long>(t.size()));
            break;
        }
        default:
            iTraceHex(nullptr, nullptr, count);
            iTraceText(nullptr);
            break;
    }
    return 0;
}

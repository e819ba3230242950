// padrix-bmpgen: draws the ten pictures of PADRIX.DLL's resources.
//
//   padrix-bmpgen OUT_DIR [--png PNG_DIR]
//
// GC1-GC4 (150 x 165): a card going into the PIN-pad's slot. GP1-GP4
// (150 x 150): a finger typing on the keypad. DB1, DB2 (150 x 150): a
// finger pressing the green confirmation key. Each is written as an
// uncompressed 256-colour Windows bitmap (gc1.bmp ...); with --png also as
// PNG for the README. The output depends on nothing but this file.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ palette
enum Colour : uint8_t {
    kBack,        // screen background
    kBody,        // PIN-pad casing
    kBodyEdge,    // its outline
    kScreen,      // PIN-pad display
    kScreenText,  // text on it
    kKey,         // digit key
    kKeyEdge,     // key outline
    kKeyPressed,  // a key being pressed
    kGreen,       // confirmation key
    kGreenDark,
    kRed,     // cancel key
    kYellow,  // correction key
    kCard,    // the card
    kCardEdge,
    kChip,  // the card's chip
    kSlot,  // card slot
    kSkin,  // finger
    kSkinEdge,
    kNail,
    kArrow,
    kColours
};

constexpr std::array<std::array<uint8_t, 3>, kColours> kRgb = {{
    {0xFF, 0xFF, 0xFF},  // back
    {0x4A, 0x4F, 0x57},  // body
    {0x22, 0x25, 0x2A},  // body edge
    {0x9C, 0xC7, 0x9A},  // screen
    {0x1E, 0x3A, 0x1E},  // screen text
    {0xE6, 0xE8, 0xEB},  // key
    {0x80, 0x84, 0x8A},  // key edge
    {0xFF, 0xD2, 0x4A},  // key pressed
    {0x2E, 0xB0, 0x4B},  // green
    {0x1B, 0x6E, 0x2E},  // green dark
    {0xD9, 0x3A, 0x2E},  // red
    {0xF2, 0xC1, 0x1D},  // yellow
    {0x1F, 0x5F, 0xBF},  // card
    {0x10, 0x33, 0x70},  // card edge
    {0xE0, 0xB0, 0x40},  // chip
    {0x10, 0x10, 0x10},  // slot
    {0xF1, 0xC2, 0x9A},  // skin
    {0xB0, 0x7A, 0x55},  // skin edge
    {0xFB, 0xE3, 0xD3},  // nail
    {0xE0, 0x30, 0x30},  // arrow
}};

// ------------------------------------------------------------ canvas
struct Canvas {
    int w, h;
    std::vector<uint8_t> px;  // top row first
    Canvas(int width, int height) : w(width), h(height), px(size_t(width) * height, kBack) {}

    void dot(int x, int y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = c;
    }
    // Rectangle with corners of radius r, from (x0, y0) to (x1, y1) inclusive.
    void round(int x0, int y0, int x1, int y1, int r, uint8_t fill, int edge = -1) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const int cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
                const int cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > r * r) continue;
                const bool border = edge >= 0 && (d2 > (r - 1) * (r - 1) || x == x0 || x == x1 ||
                                                  y == y0 || y == y1);
                dot(x, y, border ? static_cast<uint8_t>(edge) : fill);
            }
        }
    }
    void rect(int x0, int y0, int x1, int y1, uint8_t fill) { round(x0, y0, x1, y1, 0, fill); }
    // Solid triangle pointing down, apex at (x, y).
    void arrowDown(int x, int y, int size, uint8_t c) {
        for (int i = 0; i < size; ++i) {
            for (int dx = -i; dx <= i; ++dx) dot(x + dx, y - i, c);
        }
        rect(x - size / 3, y - size - size, x + size / 3, y - size, c);
    }
};

// A 3 x 5 pixel font for the few characters drawn.
const char *glyph(char c) {
    switch (c) {
        case '0':
            return "111101101101111";
        case '1':
            return "010110010010111";
        case '2':
            return "111001111100111";
        case '3':
            return "111001111001111";
        case '4':
            return "101101111001001";
        case '5':
            return "111100111001111";
        case '6':
            return "111100111101111";
        case '7':
            return "111001001001001";
        case '8':
            return "111101111101111";
        case '9':
            return "111101111001111";
        case '*':
            return "000101010101000";
        case '#':
            return "101111101111101";
        case 'O':
            return "111101101101111";
        case 'K':
            return "101110100110101";
        case '$':
            return "011110111011110";
        default:
            return "000000000000000";
    }
}
void text(Canvas &cv, int x, int y, const std::string &s, int scale, uint8_t c) {
    for (char ch : s) {
        const char *g = glyph(ch);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (g[row * 3 + col] != '1') continue;
                cv.rect(x + col * scale, y + row * scale, x + col * scale + scale - 1,
                        y + row * scale + scale - 1, c);
            }
        }
        x += 4 * scale;
    }
}

// ------------------------------------------------------------ pictures
// The PIN-pad seen from the front, its keypad's top left at (kx, ky):
// keys 1-9, *, 0, # in four rows, then cancel, correct, confirm.
struct Keypad {
    int kx, ky, kw = 22, kh = 14, gap = 5;
    int keyX(int col) const { return kx + col * (kw + gap); }
    int keyY(int row) const { return ky + row * (kh + gap); }
};

void pinpad(Canvas &cv, int top, const Keypad &k, int pressed, bool greenPressed) {
    cv.round(25, top, 124, cv.h - 4, 12, kBody, kBodyEdge);
    cv.round(35, top + 10, 114, top + 32, 3, kScreen, kBodyEdge);
    const char *labels = "123456789*0#";
    for (int i = 0; i < 12; ++i) {
        const int x = k.keyX(i % 3), y = k.keyY(i / 3);
        cv.round(x, y, x + k.kw - 1, y + k.kh - 1, 3, i == pressed ? kKeyPressed : kKey, kKeyEdge);
        text(cv, x + 8, y + 4, std::string(1, labels[i]), 1, kBodyEdge);
    }
    const int y = k.keyY(4);
    cv.round(k.keyX(0), y, k.keyX(0) + k.kw - 1, y + k.kh - 1, 3, kRed, kBodyEdge);
    cv.round(k.keyX(1), y, k.keyX(1) + k.kw - 1, y + k.kh - 1, 3, kYellow, kBodyEdge);
    cv.round(k.keyX(2), y, k.keyX(2) + k.kw - 1, y + k.kh - 1, 3,
             greenPressed ? kGreenDark : kGreen, kBodyEdge);
}

// A finger coming up from the bottom edge, its tip centred at (x, tipY).
void finger(Canvas &cv, int x, int tipY) {
    cv.round(x - 9, tipY, x + 9, cv.h + 20, 9, kSkin, kSkinEdge);
    cv.round(x - 5, tipY + 3, x + 5, tipY + 12, 4, kNail, kSkinEdge);
    // the hand below it
    cv.round(x - 26, tipY + 48, x + 30, cv.h + 40, 16, kSkin, kSkinEdge);
}

// A card going in: frame 0 above the slot, frame 3 nearly all in.
Canvas cardFrame(int frame) {
    Canvas cv(150, 165);
    const Keypad k{43, 78};
    pinpad(cv, 52, k, -1, false);
    text(cv, 42, 60, "$$$", 3, kScreenText);
    // the slot at the top of the PIN-pad, and the card above it
    const int slotY = 52;
    const int depth = frame * 13;  // how far the card is in
    const int bottom = slotY + 4 + depth;
    const int top = bottom - 62;
    cv.round(43, top, 106, std::min(bottom, slotY + 1), 5, kCard, kCardEdge);
    cv.round(52, top + 10, 68, top + 22, 2, kChip, kCardEdge);
    cv.rect(40, slotY - 1, 109, slotY + 3, kSlot);
    if (frame < 3) cv.arrowDown(128, 40 + frame * 4, 8, kArrow);
    return cv;
}

// Typing: the finger on key 1, 5, 9 and 0 in turn.
Canvas typingFrame(int frame) {
    Canvas cv(150, 150);
    const Keypad k{43, 45};
    const int keys[4] = {0, 4, 8, 10};
    const int key = keys[frame];
    // frames 0 and 2 press, 1 and 3 lift before the next key
    const bool down = frame % 2 == 0;
    pinpad(cv, 8, k, down ? key : -1, false);
    text(cv, 40, 22, std::string(size_t(frame + 1), '*'), 2, kScreenText);
    const int x = k.keyX(key % 3) + k.kw / 2;
    const int y = k.keyY(key / 3) + (down ? 4 : -4);
    finger(cv, x, y);
    return cv;
}

// Confirmation: the finger above the green key, then pressing it.
Canvas confirmFrame(int frame) {
    Canvas cv(150, 150);
    const Keypad k{43, 45};
    pinpad(cv, 8, k, -1, frame == 1);
    text(cv, 60, 16, "OK", 3, kScreenText);
    const int x = k.keyX(2) + k.kw / 2;
    const int y = k.keyY(4) + (frame == 1 ? 4 : -12);
    finger(cv, x, y);
    return cv;
}

// ------------------------------------------------------------ file formats
void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putBe32(std::vector<uint8_t> &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// 8 bits a pixel, 256 palette entries, bottom row first, rows padded to 4.
std::vector<uint8_t> bmp(const Canvas &cv) {
    const uint32_t stride = (uint32_t(cv.w) + 3) & ~3u;
    const uint32_t offset = 14 + 40 + 256 * 4;
    const uint32_t size = offset + stride * uint32_t(cv.h);
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, size);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, uint32_t(cv.w));
    put32(b, uint32_t(cv.h));
    put16(b, 1);
    put16(b, 8);
    put32(b, 0);  // BI_RGB
    put32(b, stride * uint32_t(cv.h));
    put32(b, 2835);  // 72 dpi
    put32(b, 2835);
    put32(b, 256);
    put32(b, 0);
    for (int i = 0; i < 256; ++i) {
        const auto rgb = i < kColours ? kRgb[size_t(i)] : std::array<uint8_t, 3>{0, 0, 0};
        b.insert(b.end(), {rgb[2], rgb[1], rgb[0], 0});
    }
    for (int y = cv.h - 1; y >= 0; --y) {
        for (int x = 0; x < cv.w; ++x) b.push_back(cv.px[size_t(y) * cv.w + x]);
        for (uint32_t x = uint32_t(cv.w); x < stride; ++x) b.push_back(0);
    }
    return b;
}

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    putBe32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, crc32(body.data(), body.size()));
}

// Palette PNG with the image data in stored (uncompressed) deflate blocks.
std::vector<uint8_t> png(const Canvas &cv) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < cv.h; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), cv.px.begin() + y * cv.w, cv.px.begin() + (y + 1) * cv.w);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        put16(z, uint32_t(n));
        put16(z, uint32_t(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, uint32_t(cv.w));
    putBe32(ihdr, uint32_t(cv.h));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8-bit palette
    chunk(out, "IHDR", ihdr);
    std::vector<uint8_t> plte;
    for (const auto &rgb : kRgb) plte.insert(plte.end(), rgb.begin(), rgb.end());
    chunk(out, "PLTE", plte);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

bool save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out, pngDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--png" && i + 1 < argc) {
            pngDir = argv[++i];
        } else if (a == "--help" || a[0] == '-') {
            std::printf("usage: padrix-bmpgen OUT_DIR [--png PNG_DIR]\n");
            return a == "--help" ? 0 : 2;
        } else {
            out = a;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: padrix-bmpgen OUT_DIR [--png PNG_DIR]\n");
        return 2;
    }
    struct Picture {
        std::string name;
        Canvas canvas;
    };
    std::vector<Picture> all;
    for (int i = 0; i < 4; ++i) all.push_back({"gc" + std::to_string(i + 1), cardFrame(i)});
    for (int i = 0; i < 4; ++i) all.push_back({"gp" + std::to_string(i + 1), typingFrame(i)});
    for (int i = 0; i < 2; ++i) all.push_back({"db" + std::to_string(i + 1), confirmFrame(i)});
    for (const Picture &p : all) {
        if (!save(out + "/" + p.name + ".bmp", bmp(p.canvas)) ||
            (!pngDir.empty() && !save(pngDir + "/" + p.name + ".png", png(p.canvas)))) {
            std::fprintf(stderr, "padrix-bmpgen: cannot write %s\n", p.name.c_str());
            return 1;
        }
    }
    std::printf("%zu pictures written to %s\n", all.size(), out.c_str());
    return 0;
}

// padrix-profilegen: card profiles of pinpad-sim's EMV card model for static
// data authentication, signed by a CA key made for the run.
//
//   padrix-profilegen --out DIR [--rid A000000003] [--ca-index E1]
//                     [--ca-bits 1152] [--ca-exponent 3] [--only NAME] [--list]
//
// Writes DIR/<profile>.json for every profile, DIR/ca-keys.ini with the CA
// key sections to add to PADRIX.INI, and DIR/manifest.json with each
// profile's transaction date and the outcome the terminal must reach.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "oda_profiles.h"

namespace {

// Command line front end that writes card profiles, key sections and manifests into one directory.
// parse turns the arguments into checked Options, and main then either lists the profile names or
// makes the keys, builds the plain and the ODA profile sets, filters them and writes the files. A
// bad command line ends in usage with status 2, while an exception during the work is reported by
// main with status 1.
constexpr char kUsage[] =
    "usage: padrix-profilegen --out DIR [--rid HEX] [--ca-index HEX] [--ca-bits N]\n"
    "                         [--ca-exponent 3|65537] [--only NAME] [--list]\n"
    "Writes SDA card profiles for pinpad-sim, ca-keys.ini and manifest.json into DIR.\n";

// The defaults give a complete run except for `out`, which may stay empty only together with
// `list`. `rid` is kept as hex text until main decodes it.
struct Options {
    std::string out;
    std::string rid = profilegen::kDefaultRid;
    int caIndex = profilegen::kDefaultCaIndex;
    int caBits = 1152;
    unsigned long caExponent = 3;
    std::string only;
    bool list = false;
};

// Leaves through std::exit, which is no exception, so a call from inside main's try block still
// ends with status 2. Being noreturn, it lets callers go on as if the check had passed.
[[noreturn]] void usage(const std::string &error) {
    if (!error.empty()) std::cerr << "padrix-profilegen: " << error << "\n";
    std::cerr << kUsage;
    std::exit(2);
}

long number(const std::string &text, int base, const char *what) {
    char *end = nullptr;
    const long n = std::strtol(text.c_str(), &end, base);
    // strtol stops at the first character it cannot use, so "12x" leaves `end` at the x. Empty
    // text would otherwise pass as 0.
    if (text.empty() || *end != '\0') usage(std::string("bad ") + what + ": " + text);
    return n;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            // `i` is captured by reference, so the loop skips the value. Whatever comes next is
            // taken, even an option: "--only --list" looks for a profile named "--list".
            return argv[++i];
        };
        if (a == "--out") {
            o.out = value();
        } else if (a == "--rid") {
            o.rid = value();
        } else if (a == "--ca-index") {
            o.caIndex = static_cast<int>(number(value(), 16, "CA index"));
        } else if (a == "--ca-bits") {
            o.caBits = static_cast<int>(number(value(), 10, "key size"));
        } else if (a == "--ca-exponent") {
            o.caExponent = static_cast<unsigned long>(number(value(), 10, "exponent"));
        } else if (a == "--only") {
            o.only = value();
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            usage("unknown option " + a);
        }
    }
    // Tested after the loop so that the order of the options does not matter.
    if (!o.list && o.out.empty()) usage("--out is required");
    // The largest CA key takes the next index, an unknown one the index after.
    if (o.caIndex < 0 || o.caIndex > 0xFD) usage("--ca-index must be 00 to FD");
    // The key size in bytes less the fixed part of a certificate; the default 1152 bits are 144
    // bytes before that subtraction.
    const int room = o.caBits / 8 - profilegen::kCertFixedBytes;
    if (o.caBits % 8 != 0 || o.caBits > 1984 || room - 12 < profilegen::kSignedFixedBytes) {
        // The lower bound shown is the condition above solved for the bits, so the two have to
        // change together.
        usage(
            "--ca-bits must be a multiple of 8 from " +
            std::to_string((profilegen::kSignedFixedBytes + 12 + profilegen::kCertFixedBytes) * 8) +
            " to 1984");
    }
    if (o.caExponent != 3 && o.caExponent != 65537) usage("--ca-exponent must be 3 or 65537");
    return o;
}

void writeFile(const std::filesystem::path &path, const std::string &text) {
    // Binary mode keeps the line ends as "\n" on every platform.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // This also catches a file that could not be opened, because writing to such a stream leaves
    // it failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    try {
        const profilegen::Bytes rid = profilegen::fromHex(o.rid);
        // An RID is the five-byte provider part at the start of an AID.
        if (rid.size() != 5) usage("--rid must be five bytes");
        const auto index = static_cast<uint8_t>(o.caIndex);

        if (o.list) {
            // Names and descriptions only: nothing is signed, no key is needed.
            const profilegen::KeySet none;
            for (const auto &p : profilegen::profileSet(none, rid, index)) {
                std::printf("%-28s %s\n", p.name.c_str(), p.what.c_str());
            }
            for (const auto &p : profilegen::odaProfileSet(none, rid, index)) {
                std::printf("%-28s %s\n", p.name.c_str(), p.what.c_str());
            }
            return 0;
        }

        // Has to outlive both sets, because the cards in them hold pointers into it, such as the
        // CA key's address, and are turned into JSON only further down.
        const profilegen::KeySet keys = profilegen::makeKeySet(o.caBits, o.caExponent);
        std::vector<profilegen::Profile> set = profilegen::profileSet(keys, rid, index);
        std::vector<profilegen::OdaProfile> odaSet = profilegen::odaProfileSet(keys, rid, index);
        if (!o.only.empty()) {
            std::erase_if(set, [&](const auto &p) { return p.name != o.only; });
            std::erase_if(odaSet, [&](const auto &p) { return p.name != o.only; });
            // A name may belong to either set, so it is unknown only when both are empty. Checking
            // before the directory is made means a mistyped name leaves nothing on disk.
            if (set.empty() && odaSet.empty()) usage("no profile named " + o.only);
        }
        const std::filesystem::path dir(o.out);
        // Makes missing parents too and accepts a directory that already exists.
        std::filesystem::create_directories(dir);
        for (const auto &p : set) {
            writeFile(dir / (p.name + ".json"), profilegen::sdaProfile(p.card).dump(2) + "\n");
        }
        for (const auto &p : odaSet) {
            // Both sets share the directory, so a name has to be unique across them or this file
            // replaces the earlier one. The ODA manifest builds its file entries from the same
            // name.
            writeFile(dir / (p.name + ".json"), profilegen::sdaProfile(p.card).dump(2) + "\n");
        }
        writeFile(dir / "ca-keys.ini", profilegen::caKeySections(keys, rid, index));
        writeFile(dir / "oda.ini", profilegen::kOdaIni);
        // The manifests cover the filtered sets, so a run with --only into a used directory
        // replaces the full lists by shorter ones.
        writeFile(dir / "manifest.json", profilegen::manifest(set).dump(2) + "\n");
        writeFile(dir / "oda-manifest.json", profilegen::odaManifest(odaSet).dump(2) + "\n");
        std::printf(
            "%zu profiles, ca-keys.ini, oda.ini, manifest.json and oda-manifest.json in %s\n",
            set.size() + odaSet.size(), dir.string().c_str());
    } catch (const std::exception &e) {
        // Files written before the failure stay in the directory.
        std::cerr << "padrix-profilegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// Benchmark of PADRIX.DLL under Wine beside libpadrix, in the same run and on
// the same simulated PIN-pad (served by padrix-winsuite-host): the round trip
// of a no-data exchange (200 PP_iDisplay), the CPU spent in a 10 s wait for
// an answer that never comes, and a whole chip-card PP_iGetCard with the
// PIN-pad paced at 19200 baud against its wire time.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win_side.h"

using namespace winsuite;
using Clock = std::chrono::steady_clock;

namespace {

double linuxFigure(const std::string &what) {
    std::vector<std::string> answer;
    if (!ask("bench " + what, answer) || answer.empty()) return -1;
    return std::atof(answer.back().substr(answer.back().find(' ') + 1).c_str());
}

double cpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME &t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

void row(const char *what, double dll, double so, const char *unit) {
    std::printf("%-42s %10.3f %10.3f %8.2f  %s\n", what, dll, so, so > 0 ? dll / so : 0.0, unit);
}

}  // namespace

int main() {
    HMODULE dll = LoadLibraryA((programDir() + "PADRIX.DLL").c_str());
    Api api{};
    if (dll == nullptr || !loadApi(dll, api)) {
        std::printf("PADRIX.DLL cannot be loaded\n");
        return 1;
    }
    std::printf("%-42s %10s %10s %8s\n", "", "PADRIX.DLL", "libpadrix", "ratio");

    // Round trip: 200 exchanges without data.
    double roundTrip = -1;
    if (prepareScenario("connection") && api.open() == 0) {
        const int n = 200;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) api.display("x");
        roundTrip = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
        api.close();
    }
    row("no-data exchange (PP_iDisplay), each", roundTrip, linuxFigure("roundtrip"), "ms");

    // Idle: a string entry nobody answers, 10 s.
    double idle = -1, serverIdle = 0;
    if (prepareScenario("connection") && api.open() == 0) {
        char text[8];
        const double s0 = linuxFigure("server-cpu");
        const double c0 = cpuMs();
        api.getString("x", 4, 10, 0, nullptr, text);
        idle = cpuMs() - c0;
        serverIdle = linuxFigure("server-cpu") - s0;
        api.close();
    }
    const double linuxIdle = linuxFigure("idle");
    row("CPU during a 10 s wait for an answer", idle, linuxIdle, "ms");
    row("  the same with the wineserver's share", idle + serverIdle, linuxIdle, "ms");

    // A chip-card transaction at 19200 baud, and the line time it needs.
    double transaction = -1, wire = -1;
    if (prepareScenario("bench-transaction") && api.open() == 0) {
        char t1[81], t2[41], pan[20], name[31], disc[61];
        PPCardRequest r{};
        r.wVersion = PP_CARD_REQUEST_VERSION;
        r.iTimeout = 30;
        r.pszDate = kDate;
        r.pszTrack1 = t1;
        r.pszTrack2 = t2;
        r.pszPan = pan;
        r.pszName = name;
        r.pszTrack1Disc = disc;
        std::vector<std::string> answer;
        ask("clear", answer);
        const auto t0 = Clock::now();
        const int16_t res = api.getCard(&r);
        transaction = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (res != 0) std::printf("PP_iGetCard through PADRIX.DLL: %d\n", res);
        wire = linuxFigure("wire");
        api.close();
    }
    const double linuxTransaction = linuxFigure("transaction");
    row("chip-card PP_iGetCard at 19200 baud", transaction, linuxTransaction, "ms");
    const double linuxWire = linuxFigure("linux-wire");
    row("  its wire time (bytes x 10 bits / 19200)", wire, linuxWire, "ms");
    row("  transaction / wire time", wire > 0 ? transaction / wire : 0.0,
        linuxWire > 0 ? linuxTransaction / linuxWire : 0.0, "");
    FreeLibrary(dll);
    return 0;
}

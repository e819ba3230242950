// pinpad-sim: a simulated PIN-pad on a pseudo-terminal or a TCP port.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "interactive.h"
#include "padrix_version.h"
#include "pinpad_sim.h"
#include "pinpad_sim/card_data_mask.h"

namespace {

// Serves the loop in main; run_interactive installs a handler with its own flag instead.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Accepts a single rule as well as an array by wrapping the lone object. Each rule is turned back
// into text because Fault::from_json parses text.
std::vector<pinpad_sim::Fault> faults_from_file(const std::string &path) {
    nlohmann::json j = nlohmann::json::parse(read_file(path));
    if (!j.is_array()) j = nlohmann::json::array({j});
    std::vector<pinpad_sim::Fault> out;
    for (const auto &f : j) out.push_back(pinpad_sim::Fault::from_json(f.dump()));
    return out;
}

}  // namespace

// Goes through fixed stages: options, transport, cards, faults and script, the printed address,
// serving, the verdict on the script, stopping, and the recording. Failed set-up and an unwritable
// recording return 2; a script problem returns kExitScriptFailed unless the interactive run
// already gave another non-zero status.
int main(int argc, char **argv) {
    CLI::App app{
        "pinpad-sim: a simulated PIN-pad speaking the padrix frame protocol.\n"
        "Serves a pseudo-terminal (default; its slave path is printed) or a TCP port.\n"
        "Scripts, card files and faults: sim/README.md of the source tree (installed\n"
        "as " PADRIX_DOC_DIR
        "/sim/README.md); replaying a field trace:\n"
        "docs/field-replay.md (" PADRIX_DOC_DIR "/field-replay.md)."};
    app.set_version_flag("--version", std::string("pinpad-sim ") + PADRIX_VERSION_STRING);
    pinpad_sim::Options opt;
    // -1 stands for no --tcp at all, since 0 is a valid request for a free port.
    int tcp_port = -1;
    std::string bind = "127.0.0.1";
    std::string link, script_file, card_file, sam1_file, sam2_file, faults_file, record_file;
    std::vector<std::string> fault_texts;
    std::string swipe1, swipe2, swipe3;
    bool interactive = false, trace = false;
    double run_seconds = 0;

    app.add_option("--tcp", tcp_port,
                   "listen on this TCP port instead of a pty (0: any free port)");
    app.add_option("--bind", bind, "address the TCP port listens on")->capture_default_str();
    app.add_option("--link", link, "also make a symbolic link with this name to the pty slave");
    app.add_option("--script", script_file, "cardholder script (JSON)");
    app.add_option("--card", card_file,
                   "card in the customer slot (2) at start: JSON or session .txt");
    app.add_option("--sam1", sam1_file, "card in SAM slot 3 at start");
    app.add_option("--sam2", sam2_file, "card in SAM slot 4 at start");
    app.add_option(
        "--fault", fault_texts,
        "fault rule as JSON, repeatable, e.g. '{\"kind\":\"drop\",\"command\":\"0009\"}'");
    app.add_option("--faults", faults_file, "JSON file with an array of fault rules");
    app.add_option("--id", opt.identification, "identification text (answer 0006)")
        ->capture_default_str();
    app.add_option("--baud", opt.baud, "pace bytes at this line speed, 10 bits a byte (0: off)")
        ->capture_default_str();
    app.add_option("--answer-delay", opt.answer_delay_ms, "milliseconds before every answer")
        ->capture_default_str();
    app.add_option("--frame-timeout", opt.frame_timeout_ms,
                   "milliseconds of silence that end a partial request (NAKed)")
        ->capture_default_str();
    // The leading "!" makes CLI11 store false when the flag is given, so input_timeouts keeps its
    // default without it.
    app.add_flag("!--no-input-timeouts", opt.input_timeouts,
                 "ignore the time-out fields of entries (never report 191 by itself)");
    app.add_option("--swipe-track1", swipe1, "track 1 the S key of --interactive swipes");
    app.add_option("--swipe-track2", swipe2, "track 2 the S key of --interactive swipes");
    app.add_option("--swipe-track3", swipe3, "track 3 the S key of --interactive swipes");
    app.add_option("--record", record_file,
                   "write the recording as JSON here at exit (card data masked)");
    bool clear_card_data = false;
    app.add_flag("--record-card-data", clear_card_data,
                 "keep card numbers, tracks and names in the clear in --record and --trace (lab "
                 "use only)");
    app.add_flag("--trace", trace, "print every event on stderr as it happens");
    app.add_flag("--interactive", interactive,
                 "draw the display and take keys, swipes and cards from this terminal");
    app.add_option("--run-for", run_seconds, "exit after this many seconds (0: until a signal)");
    // The macro returns from main by itself after --help, --version or a bad option.
    CLI11_PARSE(app, argc, argv);

    std::unique_ptr<pinpad_sim::PtySimulator> pty;
    std::unique_ptr<pinpad_sim::TcpSimulator> tcp;
    pinpad_sim::InteractiveSetup setup;
    try {
        if (tcp_port >= 0) {
            // Checked before the cast to 16 bits, which would turn 65536 into 0 and so into any
            // free port.
            if (tcp_port > 65535) throw std::runtime_error("--tcp: port above 65535");
            tcp = std::make_unique<pinpad_sim::TcpSimulator>(opt, static_cast<uint16_t>(tcp_port),
                                                             bind);
            // Asks the simulator for the port, because with --tcp 0 the number is not known until
            // it listens.
            setup.where = "tcp " + bind + ":" + std::to_string(tcp->port());
        } else {
            pty = std::make_unique<pinpad_sim::PtySimulator>(opt);
            setup.where = "pty " + pty->path();
            // symlink fails when the name exists, so a link left by an earlier run is removed
            // first.
            if (!link.empty()) {
                ::unlink(link.c_str());
                if (::symlink(pty->path().c_str(), link.c_str()) != 0) {
                    throw std::runtime_error("cannot make the link " + link);
                }
                setup.where += " (" + link + ")";
            }
        }
        // One of the two transports has been made by now, and the rest of main works on its
        // simulator without caring which.
        pinpad_sim::Simulator &sim = pty ? pty->sim() : tcp->sim();
        if (trace) {
            // Live, each answer masks what follows it; the frame carrying an
            // answer comes before the answer's own event, so its data are
            // masked as track texts and values already seen.
            auto mask = std::make_shared<pinpad_sim::CardDataMask>();
            // The lambda shares ownership of the mask, so what the mask has learned from earlier
            // events lasts beyond this block and from one event to the next.
            sim.set_listener([mask, clear_card_data](const pinpad_sim::Event &e) {
                if (clear_card_data) {
                    fprintf(stderr, "%s\n", pinpad_sim::describe(e).c_str());
                    return;
                }
                // The event is masked in a copy; the listener receives it as const.
                pinpad_sim::Event shown = e;
                mask->apply(shown);
                fprintf(stderr, "%s\n", pinpad_sim::describe(shown).c_str());
            });
        }
        if (!card_file.empty()) {
            setup.card = pinpad_sim::load_card_file(card_file);
            // In interactive mode the card stays outside until the person presses I, which inserts
            // setup.card.
            if (!interactive) sim.insert_card(setup.card, pinpad_sim::kCustomerSlot);
        }
        if (!sam1_file.empty()) sim.insert_card(pinpad_sim::load_card_file(sam1_file), 3);
        if (!sam2_file.empty()) sim.insert_card(pinpad_sim::load_card_file(sam2_file), 4);
        // Rules from the command line are added before those of the file.
        for (const auto &t : fault_texts) sim.add_fault(pinpad_sim::Fault::from_json(t));
        if (!faults_file.empty()) {
            for (auto &f : faults_from_file(faults_file)) sim.add_fault(std::move(f));
        }
        if (!script_file.empty()) sim.set_script(pinpad_sim::Script::from_file(script_file));
        setup.swipe = {swipe1, swipe2, swipe3};
        // The sample tracks are used when no track was given. One track on the command line is
        // enough to leave the other two as they are, even if empty.
        if (setup.swipe.track1.empty() && setup.swipe.track2.empty() &&
            setup.swipe.track3.empty()) {
            setup.swipe.track2 = "4000000000000002=30122011234500000000";
            setup.swipe.track1 = "B4000000000000002^SIMULADO/CARTAO^30122011234500000000";
        }
    } catch (const std::exception &e) {
        // Errors from opening the transport, loading files and parsing rules end up here, before
        // anything is printed on stdout.
        fprintf(stderr, "pinpad-sim: %s\n", e.what());
        return 2;
    }
    // Taken again because the reference inside the try block has gone out of scope.
    pinpad_sim::Simulator &sim = pty ? pty->sim() : tcp->sim();

    // First line of stdout: what a host opens (the pty path or the TCP port).
    printf("%s\n", pty ? pty->path().c_str() : std::to_string(tcp->port()).c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for the address would
    // not see it while the simulator runs.
    fflush(stdout);
    fprintf(stderr, "pinpad-sim: serving %s\n", setup.where.c_str());

    int rc = 0;
    if (interactive) {
        rc = pinpad_sim::run_interactive(sim, setup);
    } else {
        // Set in this branch alone, since run_interactive installs its own handlers and would
        // replace these.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        // Fractions of a second count down to the millisecond: 1.5 becomes 1500 ms. The steady
        // clock keeps a change of the system time from shortening or stretching the run.
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(run_seconds * 1000));
        // Ends on a signal, at the time limit or on a failed script step. The conditions are
        // looked at about every 50 ms, so the run can last slightly longer than asked; 0 or less
        // means no limit.
        while (!g_stop && (run_seconds <= 0 || std::chrono::steady_clock::now() < until) &&
               sim.script_failure().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A script step that could not be carried out ends the run with a
    // status of its own, said on stderr and in the recording.
    std::string script_problem = sim.script_failure();
    // Steps left over matter only if none failed, so a failure keeps its own message.
    if (script_problem.empty() && !script_file.empty()) {
        script_problem = sim.script_unfinished();
        sim.note_script_unfinished();
    }
    if (!script_problem.empty()) {
        fprintf(stderr, "pinpad-sim: %s\n", script_problem.c_str());
        // A status the interactive run has already set is kept.
        if (rc == 0) rc = pinpad_sim::kExitScriptFailed;
    }
    // Serving stops before the recording is read for the file below.
    if (pty) pty->stop();
    if (tcp) tcp->stop();
    if (!link.empty()) ::unlink(link.c_str());
    if (!record_file.empty()) {
        std::ofstream out(record_file);
        // Card data are masked in the file unless --record-card-data was given; the recording
        // inside the simulator is not changed by this.
        out << (clear_card_data ? sim.recording() : pinpad_sim::masked_card_data(sim.recording()))
                   .to_json()
            << "\n";
        // A file that could not be opened shows up here too, as writing to it leaves the stream
        // failed. This status replaces that of the script.
        if (!out) {
            fprintf(stderr, "pinpad-sim: cannot write %s\n", record_file.c_str());
            return 2;
        }
    }
    return rc;
}

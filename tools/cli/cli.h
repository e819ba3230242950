// Shared pieces of the padrix command-line tool.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "padrix.h"

namespace cli {

// Exit statuses of every subcommand.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the library, the PIN-pad or a file failed
constexpr int kExitUsage = 2;    // the command line is wrong

// Registers one group of subcommands on the application.
using Registrar = void (*)(CLI::App &app);

// Prints "name (number)" of a result code; a negative one becomes the
// cause of the last-error line.
std::string resultText(int16_t result);
// The one line printed on stderr when a command fails.
std::string lastErrorLine();

// Strict dates for --date options: YYYYMMDD (or YYYYMMDDhhmmss) naming a
// day of the calendar; `allowZero` also takes 00000000 (no date).
CLI::Validator dateCheck(bool withTime, bool allowZero);

// Ctrl-C for one command: catchInterrupt() arms it (also for the card
// removal prompt); interrupted() is the host callback of the library's
// waits, non-zero once Ctrl-C was pressed. closeSession() clears the
// display after a Ctrl-C, closes the library and disarms.
void catchInterrupt();
int16_t PP_API interrupted();
void closeSession();

// --json: a command with an object of its own hands it over (it becomes
// "data" of the printed object); json() quotes a text.
bool jsonOutput();
void setJsonData(const std::string &object);
std::string json(const std::string &text);

// The process exit code a subcommand sets (0 unless it failed).
int &exitCode();

void registerConfig(CLI::App &app);
void registerPorts(CLI::App &app);
void registerDevice(CLI::App &app);
void registerEmv(CLI::App &app);
void registerLink(CLI::App &app);
void registerGetCard(CLI::App &app);
void registerPurse(CLI::App &app);
void registerTrace(CLI::App &app);
void registerReplay(CLI::App &app);  // Linux only
void registerPay(CLI::App &app);

}  // namespace cli

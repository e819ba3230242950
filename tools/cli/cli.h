// Shared pieces of the padrix command-line tool.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "padrix.h"

namespace cli {

// Registers one group of subcommands on the application.
using Registrar = void (*)(CLI::App &app);

// Prints "name (number)" of a result code.
std::string resultText(int16_t result);

// Ctrl-C for one command: catchInterrupt() arms it; interrupted() is the
// host callback of the library's waits, non-zero once Ctrl-C was pressed.
void catchInterrupt();
int16_t PP_API interrupted();

// The process exit code a subcommand sets (0 unless it failed).
int &exitCode();

void registerConfig(CLI::App &app);
void registerDevice(CLI::App &app);
void registerEmv(CLI::App &app);
void registerLink(CLI::App &app);
void registerGetCard(CLI::App &app);
void registerPurse(CLI::App &app);
void registerTrace(CLI::App &app);
void registerReplay(CLI::App &app);  // Linux only
void registerPay(CLI::App &app);

}  // namespace cli

#pragma once
// z7cfg's commands. Each command lives in its own cmd_*.cpp and registers itself with a static
// CliCommandRegistration, so adding a command never touches main.cpp.

#include <QString>
#include <QStringList>

#include <functional>

// Exit statuses shared by the commands.
enum CliExit : int { cliOK = 0, cliFailed = 1, cliUsage = 64 };

struct CliCommand {
  QString Name;
  QString Synopsis; // "check FILE"
  QString Summary;  // one line for --help
  // Runs with the arguments after the command name; returns the exit status.
  std::function<int(const QStringList &args)> Run;
};

class CliCommandRegistration {
public:
  explicit CliCommandRegistration(CliCommand command);
};

const QList<CliCommand> &CliCommands();

// Prints the usage of every command to stderr (or stdout when `toStdout`).
void PrintUsage(bool toStdout);
// Prints the usage line(s) and the summary of one command to stdout (its --help).
void PrintCommandUsage(const CliCommand &command);

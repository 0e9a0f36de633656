// z7cfg: the configurator's driver without a window, for scripts and production lines.

#include "cli_args.h"
#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
QList<CliCommand> &Registry() {
  static QList<CliCommand> list;
  return list;
}
} // namespace

CliCommandRegistration::CliCommandRegistration(CliCommand command) {
  Registry().append(std::move(command));
}

const QList<CliCommand> &CliCommands() {
  return Registry();
}

void PrintUsage(bool toStdout) {
  QTextStream out(toStdout ? stdout : stderr);
  out << "usage: z7cfg COMMAND [ARGS...]\n       z7cfg --help | --version\n\ncommands:\n";
  QList<CliCommand> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.Name < b.Name; });
  for (const auto &c : sorted)
    out << "  " << c.Synopsis << "\n      " << c.Summary << "\n";
}

void PrintCommandUsage(const CliCommand &c) {
  QTextStream out(stdout);
  // A command of two forms gives the second after " | ... " (the same link options).
  const QStringList forms = c.Synopsis.split(QStringLiteral(" | ... "));
  out << "usage: z7cfg " << forms[0] << "\n";
  for (qsizetype i = 1; i < forms.size(); ++i)
    out << "       z7cfg " << c.Name << " ... " << forms[i] << "\n";
  out << "\n" << c.Summary << "\n";
}

namespace {
// What a command printed must have reached its standard output (not a full disk, not a closed
// file): a result that was not written is a failure, exit 1 unless the command failed already.
int CheckedResult(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout))
    return status;
  std::fprintf(stderr, "z7cfg: error: the result could not be written to standard output%s%s\n",
               errno && !flushed ? ": " : "", errno && !flushed ? std::strerror(errno) : "");
  return status == cliOK ? cliFailed : status;
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("z7cfg");
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) {
    PrintUsage(false);
    return cliUsage;
  }
  const QString name = args.takeFirst();
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(true);
    return CheckedResult(cliOK);
  }
  if (name == "--version" && args.isEmpty()) {
    std::printf("z7cfg %s\n", Z7_VERSION);
    return CheckedResult(cliOK);
  }
  for (const auto &c : Registry()) {
    if (c.Name != name)
      continue;
    // Option values never start with "--", so "--help" anywhere is the option.
    if (args.contains(QStringLiteral("--help"))) {
      PrintCommandUsage(c);
      return CheckedResult(cliOK);
    }
    const QString repeated = RepeatedOption(args);
    if (!repeated.isEmpty()) {
      std::fprintf(stderr, "z7cfg %s: %s is given more than once\n", qPrintable(name), qPrintable(repeated));
      PrintUsage(false);
      return cliUsage;
    }
    return CheckedResult(c.Run(args));
  }
  std::fprintf(stderr, "z7cfg: unknown command \"%s\"\n", qPrintable(name));
  PrintUsage(false);
  return cliUsage;
}

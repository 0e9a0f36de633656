/*
 * Turns the simulator's command-line arguments into a SimCommandLine. ParseSimCommandLine walks
 * the arguments once, takes "--name value" and "--name=value", checks each option's range on the
 * spot and hands --fault to ParseSimFault. Checks that involve several options, --image against
 * --model and the address and identification range of --meters, run after the loop, so the options
 * may come in any order. Every failure returns nothing and leaves a message in *error.
 */
#include "simoptions.h"

#include "image/config_files.h"

#include <algorithm>

namespace {

// Decimal only, bounds inclusive; *out is left as it was on failure.
bool ToInt(const QString &text, int min, int max, int *out) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  if (!ok || v < min || v > max)
    return false;
  *out = v;
  return true;
}

} // namespace

QString SimUsage() {
  return QStringLiteral(
      "Usage: z7-meter-sim [options]\n"
      "Serves a simulated Z7/Z8 heat meter on a pseudo-terminal; prints the device path first.\n"
      "  --model Z7|Z8        meter model (default Z7)\n"
      "  --baud N             line rate in bit/s, 300..115200 (default 2400)\n"
      "  --latency-ms N       answer latency in ms, 0..10000 (default 20)\n"
      "  --address N          primary M-Bus address 0..250 (default: the one in the\n"
      "                       configuration, 0 in the built-in one)\n"
      "  --mode MODE          normal, transport, service, adj or manufacture (default:\n"
      "                       the one in the configuration, normal in the built-in one)\n"
      "  --meters N           N meters on the line, 1..250 (default 1): consecutive\n"
      "                       identification numbers and primary addresses from the\n"
      "                       first meter's on; answers of several meters collide\n"
      "  --fault KIND[:N]     inject a fault; may be repeated:\n"
      "                       noanswer[:N] badcrc[:N] noise[:N] e5data[:N] (the next N answers,\n"
      "                       or all), gap:N (answers split by N ms), vanish:N (the pty closes\n"
      "                       after N frames), slowreset, badmodel,\n"
      "                       badblock[:BLOCK] (a wrong stored checksum in BLOCK: tempcalibration,\n"
      "                       flowcalibration (default), userconfig or infoa)\n"
      "  --image FILE         serve the configuration of a 2965-byte configuration file\n"
      "                       instead of the built-in one; the file names the model, so\n"
      "                       not together with --model\n"
      "  --stats FILE         write JSON statistics to FILE on exit\n"
      "  --state-out FILE     write the meter's configuration as a configuration file on exit\n"
      "  --help               this text\n"
      "  --version            the program's version\n");
}

std::optional<SimFault> ParseSimFault(const QString &text, QString *error) {
  // The kind is the text before the first colon, trimmed and lowercased; hasArg is true even for
  // "noanswer:", whose empty number is then rejected.
  const QString kind = text.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
  const QString arg = text.section(QLatin1Char(':'), 1);
  const bool hasArg = text.contains(QLatin1Char(':'));
  struct Entry {
    const char *Name;
    SimFault::Type Kind;
    bool ArgRequired, ArgAllowed;
  };
  static const Entry entries[] = {
      {"noanswer", SimFault::NoAnswer, false, true},
      {"badcrc", SimFault::BadCrc, false, true},
      {"noise", SimFault::Noise, false, true},
      {"e5data", SimFault::E5Data, false, true},
      {"gap", SimFault::Gap, true, true},
      {"vanish", SimFault::Vanish, true, true},
      {"slowreset", SimFault::SlowReset, false, false},
      {"badmodel", SimFault::BadModel, false, false},
      {"badblock", SimFault::BadBlock, false, true},
  };
  for (const Entry &e : entries) {
    if (kind != QLatin1String(e.Name))
      continue;
    SimFault f;
    f.Kind = e.Kind;
    // Each fault kind is looked up in the table; a fault given without a number keeps N at -1,
    // which means it always applies.
    if (hasArg && !e.ArgAllowed) {
      *error = QStringLiteral("fault \"%1\" takes no number").arg(kind);
      return std::nullopt;
    }
    if (!hasArg && e.ArgRequired) {
      *error = QStringLiteral("fault \"%1\" needs a number: %1:N").arg(kind);
      return std::nullopt;
    }
    if (e.Kind == SimFault::BadBlock) {
      // badblock names its block rather than giving a number; the block's position in
      // kSealedBlockNames becomes N, matched without regard to case.
      f.N = int(SealedBlock::FlowCalibration);
      if (hasArg) {
        const auto it = std::find_if(kSealedBlockNames.begin(), kSealedBlockNames.end(), [&](const char *n) {
          return arg.trimmed().compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        });
        if (it == kSealedBlockNames.end()) {
          *error = QStringLiteral("fault \"%1\": the block is tempcalibration, flowcalibration, userconfig "
                                  "or infoa")
                       .arg(text);
          return std::nullopt;
        }
        f.N = int(it - kSealedBlockNames.begin());
      }
      return f;
    }
    // gap must be at least 1 ms; the other counts may be 0.
    if (hasArg && !ToInt(arg, e.Kind == SimFault::Gap ? 1 : 0, 1000000, &f.N)) {
      *error = QStringLiteral("bad number in fault \"%1\"").arg(text);
      return std::nullopt;
    }
    return f;
  }
  *error = QStringLiteral("unknown fault \"%1\"").arg(text);
  return std::nullopt;
}

std::optional<SimCommandLine> ParseSimCommandLine(const QStringList &args, QString *error) {
  SimCommandLine cmd;
  bool modelGiven = false;
  QString imageFile;
  bool imageGiven = false;
  QString dummy;
  // ParseSimFault writes *error without checking it, so a null error is pointed at a local string.
  if (!error)
    error = &dummy;
  // args[0] is the program name. --help and --version do not stop the parse, so a later bad option
  // still fails.
  for (int i = 1; i < args.size(); ++i) {
    QString name = args[i];
    QString value;
    bool hasValue = false;
    if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
      value = name.section(QLatin1Char('='), 1);
      name = name.section(QLatin1Char('='), 0, 0);
      hasValue = true;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
      cmd.Help = true;
      continue;
    }
    if (name == QLatin1String("--version")) {
      cmd.Version = true;
      continue;
    }
    static const QStringList withValue = {"--model", "--baud",  "--latency-ms", "--address",   "--mode",
                                          "--fault", "--stats", "--image",      "--state-out", "--meters"};
    // The message quotes the argument as given, including any "=value".
    if (!withValue.contains(name)) {
      *error = QStringLiteral("unknown option \"%1\"").arg(args[i]);
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return std::nullopt;
      }
      // The next argument is taken as the value even when it starts with "--".
      value = args[++i];
    }
    if (name == QLatin1String("--model")) {
      modelGiven = true;
      if (value.compare(QLatin1String("Z7"), Qt::CaseInsensitive) == 0)
        cmd.Options.Model = MeterModel::Z7;
      else if (value.compare(QLatin1String("Z8"), Qt::CaseInsensitive) == 0)
        cmd.Options.Model = MeterModel::Z8;
      else {
        *error = QStringLiteral("--model must be Z7 or Z8, not \"%1\"").arg(value);
        return std::nullopt;
      }
    } else if (name == QLatin1String("--baud")) {
      if (!ToInt(value, 300, 115200, &cmd.Options.Baud)) {
        *error = QStringLiteral("--baud must be a number from 300 to 115200, not \"%1\"").arg(value);
        return std::nullopt;
      }
    } else if (name == QLatin1String("--latency-ms")) {
      if (!ToInt(value, 0, 10000, &cmd.Options.LatencyMs)) {
        *error = QStringLiteral("--latency-ms must be a number from 0 to 10000, not \"%1\"").arg(value);
        return std::nullopt;
      }
    } else if (name == QLatin1String("--address")) {
      int a = 0;
      if (!ToInt(value, 0, 250, &a)) {
        *error = QStringLiteral("--address must be a number from 0 to 250, not \"%1\"").arg(value);
        return std::nullopt;
      }
      cmd.Options.Address = uint8_t(a);
    } else if (name == QLatin1String("--mode")) {
      static const QStringList modes = {"normal", "transport", "service", "adj", "manufacture"};
      const qsizetype m = modes.indexOf(value.toLower());
      if (m < 0) {
        *error = QStringLiteral("--mode must be one of %1, not \"%2\"")
                     .arg(modes.join(QLatin1String(", ")), value);
        return std::nullopt;
      }
      // The position in this list becomes the MeterMode value through the cast, so the list must
      // follow the enum's order.
      cmd.Options.Mode = MeterMode(m);
    } else if (name == QLatin1String("--fault")) {
      const std::optional<SimFault> f = ParseSimFault(value, error);
      if (!f)
        return std::nullopt;
      // Faults add up; other repeated options keep the last value.
      cmd.Options.Faults.append(*f);
    } else if (name == QLatin1String("--meters")) {
      if (!ToInt(value, 1, 250, &cmd.Options.Meters)) {
        *error = QStringLiteral("--meters must be a number from 1 to 250, not \"%1\"").arg(value);
        return std::nullopt;
      }
    } else if (name == QLatin1String("--stats")) {
      if (value.isEmpty()) {
        *error = QStringLiteral("--stats needs a file name");
        return std::nullopt;
      }
      cmd.StatsFile = value;
    } else if (name == QLatin1String("--state-out")) {
      if (value.isEmpty()) {
        *error = QStringLiteral("--state-out needs a file name");
        return std::nullopt;
      }
      cmd.StateOutFile = value;
    } else if (name == QLatin1String("--image")) {
      imageFile = value;
      imageGiven = true;
    }
  }
  // The image is loaded only after all arguments, so --model is refused whichever of the two comes
  // first.
  if (imageGiven) {
    if (modelGiven) {
      *error = QStringLiteral("--model and --image exclude each other: the image names the model");
      return std::nullopt;
    }
    ConfigurationImage image;
    const int result = LoadConfiguration(imageFile, &image);
    if (result != lrOK) {
      *error = QStringLiteral("cannot serve \"%1\": %2").arg(imageFile, LoadResultText(result));
      return std::nullopt;
    }
    if (image.DEVICE_MODELS == modelPLV06) {
      // Its blocks have another layout, and no configuration read handles that model.
      *error =
          QStringLiteral("cannot serve \"%1\": a configuration of the older model (PLV06)").arg(imageFile);
      return std::nullopt;
    }
    cmd.Options.Image = image;
    // The image's model replaces the default model.
    cmd.Options.Model = ModelOfImage(image);
  }
  if (cmd.Options.Meters > 1) {
    // The first meter's identity, as the simulator will set it up.
    const ConfigurationImage image =
        cmd.Options.Image ? *cmd.Options.Image : DefaultMeterImage(cmd.Options.Model);
    const InfoABlock &a = image.MODEL.INFOA;
    // The address is worked out the same way the simulator sets it: --address, else the stored one
    // when it is at most 250, else 0. Example: address 240 with --meters 12 needs 251 and is
    // refused.
    const int address =
        cmd.Options.Address ? *cmd.Options.Address : (a._STORED_A1_FIELD <= 250 ? a._STORED_A1_FIELD : 0);
    if (address + cmd.Options.Meters - 1 > 250) {
      *error = QStringLiteral("--meters %1 from primary address %2 runs past address 250")
                   .arg(cmd.Options.Meters)
                   .arg(address);
      return std::nullopt;
    }
    // The stored identification is read little-endian as packed BCD; BcdAdd fails when the last
    // meter's number would pass 99999999 or the stored number is not valid BCD. The hex print
    // shows the BCD digits as they read.
    const uint32_t id = uint32_t(a._STORED_DEVICE_ID[0]) | uint32_t(a._STORED_DEVICE_ID[1]) << 8 |
                        uint32_t(a._STORED_DEVICE_ID[2]) << 16 | uint32_t(a._STORED_DEVICE_ID[3]) << 24;
    if (!BcdAdd(id, cmd.Options.Meters - 1)) {
      *error = QStringLiteral("--meters %1: the identification numbers from %2 on run past 99999999")
                   .arg(cmd.Options.Meters)
                   .arg(id, 8, 16, QLatin1Char('0'));
      return std::nullopt;
    }
  }
  return cmd;
}

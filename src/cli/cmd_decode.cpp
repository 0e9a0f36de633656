// z7cfg decode: decodes M-Bus long frames (RSP_UD) given as hex, one on the command line or a file of
// them, and prints their data records.

#include "commands.h"

#include "core/mbus_codec.h"
#include "data/telegram_decoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// Hex text (spaces, newlines, either case) to bytes; false with a message for anything else.
bool ParseHex(const QByteArray &text, QByteArray &out, QString &error) {
  QByteArray digits;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      // A control or 8-bit byte is named by its value: printed as it is, it could cut the message.
      const auto u = static_cast<unsigned char>(c);
      error = u >= 0x20 && u < 0x7F
                  ? QStringLiteral("not a hexadecimal digit: \"%1\"").arg(QChar::fromLatin1(c))
                  : QStringLiteral("not a hexadecimal digit: byte 0x%1")
                        .arg(QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0')));
      return false;
    }
    digits.append(c);
  }
  if (digits.isEmpty()) {
    error = QStringLiteral("no frame bytes given");
    return false;
  }
  if (digits.size() % 2) {
    error = QStringLiteral("odd number of hexadecimal digits (%1)").arg(digits.size());
    return false;
  }
  out = QByteArray::fromHex(digits);
  return true;
}

// The checks of a received long frame: start bytes, equal length fields, size, checksum, stop byte.
bool CheckLongFrame(const QByteArray &f, QString &error) {
  const auto byte = [&](int i) { return uint8_t(f[i]); };
  if (f.size() < 6) {
    error = QStringLiteral("frame too short (%1 bytes); a long frame has at least 6").arg(f.size());
    return false;
  }
  if (byte(0) != 0x68 || byte(3) != 0x68) {
    error = QStringLiteral("bad start byte: %1 %2, a long frame starts with 68 L L 68")
                .arg(byte(0), 2, 16, QLatin1Char('0'))
                .arg(byte(3), 2, 16, QLatin1Char('0'));
    return false;
  }
  const int length = byte(1);
  if (byte(2) != length) {
    error = QStringLiteral("bad length: the two length fields differ (%1, %2)").arg(length).arg(byte(2));
    return false;
  }
  if (f.size() != length + 6) {
    error = QStringLiteral("bad length: L = %1 needs %2 bytes, %3 given")
                .arg(length)
                .arg(length + 6)
                .arg(f.size());
    return false;
  }
  uint8_t sum = 0;
  for (int i = 4; i < length + 4; ++i)
    sum = uint8_t(sum + byte(i));
  if (sum != byte(length + 4)) {
    error = QStringLiteral("bad checksum: %1 in the frame, %2 computed")
                .arg(byte(length + 4), 2, 16, QLatin1Char('0'))
                .arg(sum, 2, 16, QLatin1Char('0'));
    return false;
  }
  if (byte(length + 5) != 0x16) {
    error = QStringLiteral("bad stop byte: %1, expected 16").arg(byte(length + 5), 2, 16, QLatin1Char('0'));
    return false;
  }
  if (length < 15) {
    error = QStringLiteral("frame too short for a variable data structure (L = %1, at least 15)").arg(length);
    return false;
  }
  return true;
}

QJsonValue RawJson(const QVariant &raw) {
  switch (raw.typeId()) {
  case QMetaType::UChar:
  case QMetaType::Short:
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::UInt:
    return QJsonValue(qint64(raw.toLongLong()));
  case QMetaType::Double:
    return QJsonValue(raw.toDouble());
  default:
    return QJsonValue(RecordValueText(raw));
  }
}

QString HexText(const QByteArray &bytes) {
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QJsonObject FrameJson(const DecodedTelegram &r) {
  QJsonObject top;
  top["id"] = qint64(r.ID);
  top["address"] = r.MBusA;
  top["manufacturer"] = mbus::ManufacturerText(uint16_t(r.Manuf));
  top["manufacturer_code"] = r.Manuf;
  top["version"] = r.Version;
  QJsonArray records;
  for (int k = 1; k < r.Count; ++k) {
    const TableRecord &rec = r.Rec[k];
    const RecordValue &v = r.xVal[k];
    QJsonObject o;
    o["index"] = rec.Index;
    o["name"] = rec.Name;
    o["units"] = rec.Units;
    o["value"] = RecordValueText(rec.Value);
    // Dates and date-times also in ISO 8601, so that scripts need not parse the locale's format.
    if (rec.Value.typeId() == QMetaType::QDate)
      o["date"] = rec.Value.toDate().toString(Qt::ISODate);
    else if (rec.Value.typeId() == QMetaType::QDateTime)
      o["date"] = rec.Value.toDateTime().toString("yyyy-MM-ddTHH:mm");
    o["raw"] = RawJson(rec.iValue);
    o["multiplier"] = rec.iMul;
    o["exponent"] = v.ScaleExponent;
    o["function"] = qint64(v.ValFunc);
    o["storage"] = qint64(v.ValStorage);
    o["tariff"] = qint64(v.ValTariff);
    o["subunit"] = qint64(v.ValUnit);
    o["header"] = HexText(rec.iDIF);
    records.append(o);
  }
  top["records"] = records;
  top["more_records_follow"] = r.MoreRecordsFollow;
  return top;
}

void PrintPlain(const DecodedTelegram &r) {
  QTextStream out(stdout);
  out << "ID " << QStringLiteral("%1").arg(r.ID, 8, 10, QLatin1Char('0')) << "  address " << r.MBusA
      << "  manufacturer " << mbus::ManufacturerText(uint16_t(r.Manuf))
      << QStringLiteral(" (0x%1)").arg(
             QString::number(r.Manuf, 16).toUpper().rightJustified(4, QLatin1Char('0')))
      << "  version " << r.Version << "  records " << (r.Count - 1) << "\n";
  for (int k = 1; k < r.Count; ++k) {
    const TableRecord &rec = r.Rec[k];
    const RecordValue &v = r.xVal[k];
    out << QStringLiteral("%1. ").arg(rec.Index, 3) << rec.Name << " = " << RecordValueText(rec.Value);
    if (!rec.Units.isEmpty())
      out << " " << rec.Units;
    out << "  [" << HexText(rec.iDIF) << "]";
    if (v.ValStorage || v.ValTariff || v.ValUnit)
      out << " storage " << v.ValStorage << " tariff " << v.ValTariff << " subunit " << v.ValUnit;
    out << "\n";
  }
  if (r.MoreRecordsFollow)
    out << "more records follow\n";
}

// Checks and decodes one frame given as hex; prints it (`json`: one object, indented or on one
// line; plain text after an empty line when `separate`) or returns false with the reason in
// `error`.
bool DecodeOne(const QByteArray &hex, bool json, bool compact, int line, bool separate, QString &error) {
  QByteArray frame;
  if (!ParseHex(hex, frame, error) || !CheckLongFrame(frame, error))
    return false;
  const int endIndex = uint8_t(frame[1]) + 4;
  const uint8_t result = DecodeMBusData(
      frame, endIndex, 0,
      [=](QObject *, const DecodedTelegram &record, int) -> uint8_t {
        if (json) {
          QJsonObject o = FrameJson(record);
          if (line > 0)
            o["line"] = line;
          std::fputs(
              QJsonDocument(o).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented).constData(),
              stdout);
          if (compact)
            std::fputc('\n', stdout);
        } else {
          if (separate)
            std::fputc('\n', stdout);
          if (line > 0)
            std::printf("line %d\n", line);
          std::fflush(stdout);
          PrintPlain(record);
        }
        return 0;
      },
      nullptr);
  if (result != 0) {
    error = QStringLiteral("the frame's data records could not be decoded");
    return false;
  }
  return true;
}

// The longest line a file of frames may have: a long frame of 261 bytes in hex with a blank
// between the bytes is 782 characters; the rest leaves room for blanks and a comment.
constexpr qsizetype kMaxFrameLine = 4096;
// The most hex text `decode -` takes from standard input.
constexpr qsizetype kMaxHexInput = 64 * 1024;

// Opens `path`, or standard input for "-", for reading as a stream: a pipe, a FIFO or a device is
// read until its end like a file, never judged by its size.
bool OpenInput(QFile &in, const QString &path) {
  if (path == "-")
    return in.open(stdin, QIODevice::ReadOnly);
  in.setFileName(path);
  return in.open(QIODevice::ReadOnly);
}

// A file of frames: one frame in hex a line; blank lines and everything after a '#' are skipped.
// Every frame is decoded; a bad one is reported with its line number (on standard error, and with
// --json also as {"line": N, "error": TEXT}) and the next lines are still decoded. A line longer
// than kMaxFrameLine ends the reading: the input is no file of frames (a binary file, /dev/zero).
int DecodeFile(const QString &path, bool json) {
  QFile in;
  if (!OpenInput(in, path)) {
    std::fprintf(stderr, "z7cfg decode: cannot read %s: %s\n", qPrintable(path), qPrintable(in.errorString()));
    return cliFailed;
  }
  int line = 0, frames = 0, bad = 0, printed = 0;
  for (;;) {
    QByteArray text = in.readLine(kMaxFrameLine + 2);
    if (text.isEmpty()) {
      if (in.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "z7cfg decode: %s: %s\n", qPrintable(path), qPrintable(in.errorString()));
        return cliFailed;
      }
      break;
    }
    ++line;
    if (text.size() > kMaxFrameLine && !text.endsWith('\n')) {
      std::fflush(stdout);
      std::fprintf(stderr, "z7cfg decode: %s: line %d is longer than %lld characters: not a file of frames\n",
                   qPrintable(path), line, qlonglong(kMaxFrameLine));
      return cliFailed;
    }
    if (const qsizetype hash = text.indexOf('#'); hash >= 0)
      text.truncate(hash);
    if (text.trimmed().isEmpty())
      continue;
    ++frames;
    QString error;
    if (DecodeOne(text, json, true, line, printed > 0, error)) {
      ++printed;
    } else {
      ++bad;
      std::fflush(stdout);
      std::fprintf(stderr, "z7cfg decode: %s: line %d: %s\n", qPrintable(path), line, qPrintable(error));
      if (json) {
        QJsonObject o{{"line", line}, {"error", error}};
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
      }
    }
    std::fflush(stdout);
  }
  if (frames == 0) {
    std::fprintf(stderr, "z7cfg decode: %s: no frames\n", qPrintable(path));
    return cliFailed;
  }
  return bad ? cliFailed : cliOK;
}

int RunDecode(const QStringList &args) {
  bool json = false;
  QString file;
  QStringList hexArgs;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    if (a == "--json")
      json = true;
    else if (a == "--file" && i + 1 < args.size() && !args[i + 1].startsWith("--") && file.isEmpty())
      file = args[++i];
    else if (a.startsWith("--")) {
      PrintUsage(false);
      return cliUsage;
    } else
      hexArgs << a;
  }
  if (!file.isEmpty()) {
    if (!hexArgs.isEmpty()) {
      PrintUsage(false);
      return cliUsage;
    }
    return DecodeFile(file, json);
  }
  if (hexArgs.isEmpty()) {
    PrintUsage(false);
    return cliUsage;
  }
  QByteArray text;
  if (hexArgs == QStringList{"-"}) {
    QFile in;
    if (!OpenInput(in, QStringLiteral("-"))) {
      std::fprintf(stderr, "z7cfg decode: cannot read standard input\n");
      return cliFailed;
    }
    text = in.read(kMaxHexInput + 1);
    while (text.size() <= kMaxHexInput) {
      const QByteArray more = in.read(kMaxHexInput + 1 - text.size());
      if (more.isEmpty())
        break;
      text += more;
    }
    if (text.size() > kMaxHexInput) {
      std::fprintf(stderr, "z7cfg decode: standard input holds more than %lld characters: not one frame\n",
                   qlonglong(kMaxHexInput));
      return cliFailed;
    }
  } else {
    text = hexArgs.join(' ').toLatin1();
  }

  QString error;
  if (!DecodeOne(text, json, false, 0, false, error)) {
    std::fprintf(stderr, "z7cfg decode: %s\n", qPrintable(error));
    return cliFailed;
  }
  return cliOK;
}

const CliCommandRegistration reg({"decode", "decode [--json] HEX...|-|--file FILE",
                                  "decode one M-Bus long frame (hex, or - for standard input), or a file "
                                  "of frames, one a line (# comments)",
                                  RunDecode});

} // namespace

/*
 * Writes and reads configuration files and builds the semicolon-separated CSV dumps of an image.
 * Storing sets UTCIndex and BatteryLifeTime in the image, then the file checksum, and writes the
 * bytes atomically. Loading checks existence, file kind, length and checksum before it copies
 * anything into the caller's image. The dump text is built line by line: a header, the serial
 * number and two texts, then the rows FieldRow makes through AppendElement for each dumped block,
 * each quoted as needed by DelimitedLine.
 */
#include "image/config_files.h"

#include "core/host.h"
#include "image/checksums.h"
#include "image/image_fields.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringEncoder>
#include <QStringList>

#include <atomic>
#include <cstring>

namespace {

const uint8_t *ImageBytes(const ConfigurationImage &image) {
  return reinterpret_cast<const uint8_t *>(&image);
}

// Text of a zero-terminated 8-bit character field of `size` bytes.
QString FixedText(const char *chars, int size) {
  // A field with no zero byte yields all `size` characters.
  int n = 0;
  while (n < size && chars[n] != 0)
    ++n;
  return QString::fromLatin1(chars, n);
}

// ---- CSV ----

// One line of delimited fields: a field holding a space, a control character, a double quote or
// ";" is enclosed in double quotes with its quotes doubled.
QString DelimitedLine(const QStringList &fields) {
  QStringList out;
  out.reserve(fields.size());
  for (const QString &f : fields) {
    bool quote = false;
    for (QChar c : f)
      if (c.unicode() <= ' ' || c == '"' || c == ';') {
        quote = true;
        break;
      }
    out << (quote ? '"' + QString(f).replace("\"", "\"\"") + '"' : f);
  }
  return out.join(';');
}

const char *DumpTypeName(FieldType t) {
  switch (t) {
  case FieldType::u8:
    return "__u8";
  case FieldType::s8:
    return "__s8";
  case FieldType::u16:
    return "__u16";
  case FieldType::s16:
    return "__s16";
  case FieldType::u32:
    return "__u32";
  case FieldType::s32:
    return "__s32";
  case FieldType::f32:
    return "__f32";
  }
  return "";
}

// "%f" of the program's formatting: fixed-point, two decimals, the locale's decimal separator and
// no grouping.
QString FixedTwo(float value) {
  // QString::number always writes '.', hence the replacement: 1.5 in a locale using ',' gives
  // "1,50".
  QString text = QString::number(double(value), 'f', 2);
  const QString point = QLocale().decimalPoint();
  if (point != ".")
    text.replace('.', point);
  return text;
}

void AppendElement(QStringList &fields, uint32_t addr, FieldType type, uint32_t bits) {
  // Each element adds three columns: the meter address, the hex bits and the decimal or float
  // value.
  fields << QString::asprintf("0x%.2X", addr);
  switch (type) {
  case FieldType::u8:
    fields << QString::asprintf("0x%.2X", bits) << QString::number(bits);
    break;
  case FieldType::s8:
    fields << QString::asprintf("0x%.2X", bits) << QString::number(int8_t(bits));
    break;
  case FieldType::u16:
    fields << QString::asprintf("0x%.4X", bits) << QString::number(bits);
    break;
  case FieldType::s16:
    fields << QString::asprintf("0x%.4X", bits) << QString::number(int16_t(bits));
    break;
  case FieldType::u32: // printed as a signed 32-bit value
  case FieldType::s32:
    // Example: bits 0xFFFFFFFF give "0xFFFFFFFF" and "-1".
    fields << QString::asprintf("0x%.8X", bits) << QString::number(int32_t(bits));
    break;
  case FieldType::f32: {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    fields << QString::asprintf("0x%.8X", bits) << FixedTwo(f);
    break;
  }
  }
}

QString FieldRow(const ConfigurationImage &image, const FieldDesc &field) {
  QStringList fields{QString::fromLatin1(field.Name)};
  switch (field.Dump) {
  case DumpKind::Elements: {
    // The address step uses the size of Type, while the value is shown as DumpType.
    const int size = FieldTypeSize(field.Type);
    fields << DumpTypeName(field.DumpType);
    for (int i = 0; i < field.Count; ++i)
      AppendElement(fields, field.MeterAddr + i * size, field.DumpType, FieldElementBits(image, field, i));
    break;
  }
  case DumpKind::Bit0:
    fields << DumpTypeName(FieldType::u8);
    // Only bit 0 of the first element is shown.
    AppendElement(fields, field.MeterAddr, FieldType::u8, FieldElementBits(image, field, 0) & 1);
    break;
  case DumpKind::Bytes:
  case DumpKind::BytesAfterCount: {
    // BytesAfterCount leaves the field's first byte out of the count and out of the bytes, while
    // the address column stays field.MeterAddr.
    const int skip = field.Dump == DumpKind::BytesAfterCount ? 1 : 0;
    const int count = field.Count - skip;
    fields << QString::asprintf("__u8[%d]", count) << QString::asprintf("0x%.2X", field.MeterAddr);
    QString bytes;
    const uint8_t *p = ImageBytes(image) + field.Offset + skip;
    // Each byte is followed by a space, so the column ends with one.
    for (int i = 0; i < count; ++i)
      bytes += QString::asprintf("%.2X ", p[i]);
    fields << bytes;
    break;
  }
  }
  return DelimitedLine(fields);
}

const char kSeparator[] = "-------------------------------------";
static_assert(sizeof(kSeparator) - 1 == 37);

} // namespace

QString LoadResultText(int result) {
  switch (result) {
  case lrOK:
    return "OK";
  case lrBadFileCrc:
    return "Bad file CRC";
  case lrBadFileLength:
    return "Bad file length";
  case lrFileNotExists:
    return "File not exists";
  case lrNotReadable:
    return "File not readable";
  case lrNotRegularFile:
    return "Not a regular file";
  }
  // Any value outside the enum gives an empty text.
  return QString();
}

QString LastConfigurationFileName() {
  return ProgramDataFolder() + kLastConfigurationName;
}

uint32_t DeviceFabNumber(const ConfigurationImage &image) {
  const uint8_t *b = image.MODEL.INFOA._DEVICE_FAB_NUMBR;
  // Stored bytes 78 56 34 12 give 0x12345678.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool StoreDeviceConfiguration(const QString &FileName, ConfigurationImage *ConfigData, int utcIndex,
                              const QString &batteryLifeTime, QString *problem) {
  bool ok = false;
  // The text is trimmed first: " 10 " is accepted, while "10.5" and an empty text are not.
  const int battery = batteryLifeTime.trimmed().toInt(&ok);
  if (!ok) {
    if (problem)
      *problem = QString("Configuration not stored: the battery life time \"%1\" is not a whole number of "
                         "years.")
                     .arg(batteryLifeTime);
    return false;
  }
  // These two fields lie before offset 2963, inside the checksummed span, so they must be set
  // before the checksum. A utcIndex of -1 is stored as the byte 0xFF.
  ConfigData->UTCIndex = uint8_t(utcIndex);
  ConfigData->BatteryLifeTime = battery;
  ConfigData->CRC16 = FileCrc(ConfigData, kFileCrcSpan);

  const QByteArray bytes(reinterpret_cast<const char *>(ConfigData), kConfigImageSize);
  QString error;
  if (!WriteFileAtomically(FileName, bytes, &error, SpecialTarget::Refuse)) {
    if (problem)
      *problem = QString("Configuration not stored to \"%1\":\r%2").arg(QDir::toNativeSeparators(FileName), error);
    return false;
  }
  return true;
}

int LoadConfiguration(const QString &FileName, ConfigurationImage *ConfigData) {
  // An empty name counts as a missing file.
  if (FileName.isEmpty() || !QFileInfo::exists(FileName))
    return lrFileNotExists;
  // A FIFO, a device or a folder is never opened: opening or reading one can block for ever.
  if (!QFileInfo(FileName).isFile())
    return lrNotRegularFile;
  QFile file(FileName);
  if (!file.open(QIODevice::ReadOnly))
    return lrNotReadable;
  // The size is checked before reading, so a file of the wrong length is never read.
  if (file.size() != kConfigImageSize)
    return lrBadFileLength;
  const QByteArray bytes = file.read(kConfigImageSize);
  if (file.error() != QFileDevice::NoError)
    return lrNotReadable;
  // A short read, or data still left after 2965 bytes because the file grew after the size check,
  // counts as a wrong length.
  if (bytes.size() != kConfigImageSize || !file.atEnd())
    return lrBadFileLength;
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
  // The stored checksum is the two bytes after the covered span, low byte first.
  const uint16_t stored = uint16_t(b[kFileCrcSpan] | b[kFileCrcSpan + 1] << 8);
  if (FileCrc(b, kFileCrcSpan) != stored)
    return lrBadFileCrc;
  // The image is copied only after every check has passed.
  if (ConfigData)
    std::memcpy(ConfigData, b, kConfigImageSize);
  return lrOK;
}

int LoadConfigurationReporting(const QString &FileName, ConfigurationImage *ConfigData, Notices *problems) {
  const int result = LoadConfiguration(FileName, ConfigData);
  if (result != lrOK && problems)
    problems->append({MessageKind::Error, LoadResultText(result)});
  return result;
}

QString ConfigurationCSVText(const ConfigurationImage &image) {
  QStringList lines;
  // The dump's header line (Lithuanian: "parameter name", "format"); tools that read dumps expect it.
  QStringList header{"******** Parametro pavadinimas **********", "*** formatas ***"};
  // Sixteen groups of three headings give 2 + 48 = 50 header columns.
  for (int i = 0; i < 16; ++i)
    header << "*** Adresas ***" << QString::fromUtf8("** Hex reikšmė ***")
           << QString::fromUtf8("*** Dec reikšmė ***");
  lines << DelimitedLine(header) << kSeparator;
  // Written directly rather than through DelimitedLine, with the serial number as eight uppercase
  // hex digits.
  lines << QString::asprintf("%s;%.8X", "DEVICE_FAB_NUMBR", DeviceFabNumber(image));
  // The two texts come from the meter or the file: quoted like any field when they hold a control
  // character, ";" or a quote, so that they never break the dump's lines.
  lines << DelimitedLine({"BuildTime", FixedText(image.BuildTime, sizeof image.BuildTime)});
  lines << DelimitedLine({"DeviceName", FixedText(image.DeviceName, sizeof image.DeviceName)});
  lines << kSeparator;

  bool firstBlock = true;
  for (const BlockDesc &block : kImageBlocks) {
    if (!block.InDump)
      continue;
    // The header part already ends with a separator, so a separator is added only between blocks.
    if (!firstBlock)
      lines << kSeparator;
    firstBlock = false;
    // Fields appear grouped by block in kImageBlocks order, and in table order within a block.
    for (const FieldDesc &field : kImageFields)
      if (field.Block == block.Block)
        lines << FieldRow(image, field);
  }
  return lines.join("\r\n") + "\r\n";
}

QByteArray ConfigurationCSV(const ConfigurationImage &image) {
  QStringEncoder encoder(QStringConverter::System);
  return encoder.encode(ConfigurationCSVText(image));
}

bool StoreConfigurationCSV(const QString &FileName, const ConfigurationImage &image) {
  if (FileName.isEmpty())
    return false;
  const QString folder = QFileInfo(FileName).path();
  // mkpath succeeds on a folder that already exists, so only a missing folder is created.
  if (!folder.isEmpty() && !QDir().mkpath(folder))
    return false;
  return WriteFileAtomically(FileName, ConfigurationCSV(image));
}

QString ConfiguredDumpFileName(const ConfigurationImage &image) {
  // Serial 0x12345678 gives "Configured 12345678.csv".
  return QString(kDumpFolder) + QString::asprintf("Configured %.8X.csv", DeviceFabNumber(image));
}

QString NextMakeCsvFileName() {
  // Atomic, so that callers on different threads never get the same number; the first call gives
  // "0.csv".
  static std::atomic<int> counter{0};
  return QString(kDumpFolder) + QString::asprintf("%d.csv", counter++);
}

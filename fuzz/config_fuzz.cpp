// libFuzzer target of the configuration-file loader together with the CSV dump and the block
// checks. Each input is written to a file and loaded; an input of 2965 bytes or more is also
// loaded once more with its file checksum made valid, so the dump and the checks run on arbitrary
// images. Properties checked (a failure aborts, so libFuzzer keeps the input):
//   - the load result is one of the six results; a refused file leaves the target untouched;
//   - a loaded image is the file's bytes; storing it and loading it again gives the same bytes;
//   - the dump has the same number of records for every image, each ended by CR LF; a line break
//     inside a quoted field (a device name may hold one) is part of that field, and no other CR or
//     LF stands alone;
//   - after the block checks have stored their checksums, the same checks find nothing wrong.
// Built by fuzz/build.sh; test_fuzz (tests/fuzz) also runs it over its seeds in fuzz/corpus/.

#include "core/host.h"
#include "image/checksums.h"
#include "image/config_files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

void Require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// The records of a CSV dump: its CR LF line ends outside double quotes. Nothing when a CR or LF
// outside quotes is not part of a CR LF, or a quote is left open.
std::optional<int> DumpRecords(const QString &text) {
  int records = 0;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('"')) {
      quoted = !quoted; // a doubled quote inside a field toggles twice
    } else if (!quoted && c == QLatin1Char('\r')) {
      if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n'))
        return std::nullopt;
      ++records;
      ++i;
    } else if (!quoted && c == QLatin1Char('\n')) {
      return std::nullopt;
    }
  }
  if (quoted)
    return std::nullopt;
  return records;
}

QByteArray Bytes(const ConfigurationImage &image) {
  return QByteArray(reinterpret_cast<const char *>(&image), sizeof image);
}

void WriteFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file opens");
  Require(f.write(bytes) == bytes.size(), "scratch file written");
}

void CheckLoaded(const QString &path, const QByteArray &bytes) {
  static int dumpRecords = -1;
  auto image = std::make_unique<ConfigurationImage>();
  std::memset(image.get(), 0xA5, sizeof *image);
  const int result = LoadConfiguration(path, image.get());
  Require(result >= lrOK && result <= lrNotRegularFile, "a known load result");
  Require(result == LoadConfiguration(path, nullptr), "verifying gives the loading result");
  if (result != lrOK) {
    Require(Bytes(*image) == QByteArray(sizeof *image, char(0xA5)), "a refused file leaves the image");
    Require(bytes.size() != kConfigImageSize || result == lrBadFileCrc,
            "2965 bytes fail only on the checksum");
    return;
  }
  Require(Bytes(*image) == bytes, "the image is the file");

  const QString text = ConfigurationCSVText(*image);
  const std::optional<int> records = DumpRecords(text);
  Require(text.endsWith(QStringLiteral("\r\n")), "the dump ends with CR LF");
  Require(records.has_value(), "every record ends with CR LF, a line break stands only inside quotes");
  if (dumpRecords < 0)
    dumpRecords = *records;
  Require(*records == dumpRecords, "every image dumps the same records");
  Require(!ConfigurationCSV(*image).isEmpty(), "the encoded dump");

  // The checks store what they compute: checked again, nothing is wrong.
  auto checked = std::make_unique<ConfigurationImage>(*image);
  for (const CrcPurpose purpose : {CrcPurpose::AfterRead, CrcPurpose::BeforeWrite}) {
    CheckConfigCrcs(checked.get(), nullptr, purpose);
    Require(!CheckConfigCrcs(checked.get(), nullptr, purpose), "checked twice, the second finds nothing");
  }
  RepairInfoACrcs(checked.get());
  Require(!RepairInfoACrcs(checked.get()), "INFOA stores both of its checksums");

  // Store and load again: the same bytes, the editor's two fields and the file checksum aside.
  const QString again = path + ".again";
  Require(StoreDeviceConfiguration(again, image.get(), int8_t(image->UTCIndex),
                                   QString::number(image->BatteryLifeTime)),
          "a loaded image stores");
  auto reloaded = std::make_unique<ConfigurationImage>();
  Require(LoadConfiguration(again, reloaded.get()) == lrOK, "a stored image loads");
  Require(Bytes(*reloaded) == Bytes(*image), "store and load give the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir dir;
  static const QString path = dir.filePath("input.defaultConfig");
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  WriteFile(path, bytes);
  CheckLoaded(path, bytes);

  if (bytes.size() >= kConfigImageSize) {
    QByteArray image = bytes.left(kConfigImageSize);
    const uint16_t crc = FileCrc(image.constData(), kFileCrcSpan);
    image[kFileCrcSpan] = char(crc & 0xFF);
    image[kFileCrcSpan + 1] = char(crc >> 8);
    WriteFile(path, image);
    CheckLoaded(path, image);
  }
  return 0;
}

// libFuzzer target of the data record decoder: any bytes as a received long frame, with an end
// index that may lie beyond the buffer, plus the record header codecs on the same bytes. Every
// decoded record is formatted as text and written to a log sink, so the formatting and the log
// dump run too. Built by fuzz/build.sh; test_fuzz (tests/fuzz) also runs it over its seeds in
// fuzz/corpus/.

#include "core/log.h"
#include "data/telegram_decoder.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

namespace {

class DiscardLog : public LogSink {
public:
  void Log(int, const QByteArray &bytes, bool) override { Size += bytes.size(); }
  void Text(const QString &text) override { Size += text.size(); }
  void ColorHex(const QList<ColorBytes> &runs) override { Size += runs.size(); }
  qsizetype Size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static DiscardLog log;
  static const bool installed = (SetLogSink(&log), true);
  (void)installed;

  const QByteArrayView frame(reinterpret_cast<const char *>(data), qsizetype(size));
  // End index: as a frame layer would pass it (L + 4), or the whole buffer and a little beyond.
  const int endIndex = size > 1 && (data[0] & 1) ? data[1] + 4 : int(size) - 2 + (data[0] & 0x0E);
  DecodeMBusData(
      frame, endIndex, 0,
      [](QObject *, const DecodedTelegram &r, int) -> uint8_t {
        qsizetype total = 0;
        for (int k = 0; k < r.Count; ++k)
          total += r.Rec[k].Name.size() + RecordValueText(r.Rec[k].Value).size() +
                   RecordValueText(r.Rec[k].iValue).size() + r.Rec[k].Units.size();
        return uint8_t(total);
      },
      nullptr);

  if (size > 0) {
    RecordHeaderFields fields;
    RecordHeaderBytes bytes;
    QString text;
    RecordHeaderText(frame, int(size) - 1, &bytes, true, fields, text);
    fields.Storage = int64_t(size) * 1000;
    RecordHeaderText(frame.sliced(size / 2), int(size), nullptr, false, fields, text);
  }
  return 0;
}

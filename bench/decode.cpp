// Benchmark: the data record decoder on real telegrams of other makers' meters.
//
// Every telegram of the corpus (a JSON list of {"telegram": HEX, ...}) is decoded again and again
// as the driver decodes a received answer: DecodeMBusData with a handler that takes each record's
// value, unit and name as text (what the archive grid and the Counters page show). No log sink
// listens, as when the log window is closed.
//
// Prints the corpus, the frames and records decoded, the wall and CPU time taken, and the rates. The
// rates count the decoding thread's CPU time, so that a machine shared with other work (builds,
// other benchmarks) gives the same figure as an idle one; the wall-time rate is printed beside. The
// last line reads "N frames/s".
//
// Usage: bench_decode [--seconds S] [CORPUS.json]   (default: the corpus in tests/fixtures, 3 s of CPU)

#include "data/telegram_decoder.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QString>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef Z7_TEST_CORPUS
#define Z7_TEST_CORPUS "tests/fixtures/corpus/wired-telegrams.json"
#endif

namespace {

int Fail(const char *what, const char *detail = "") {
  std::fprintf(stderr, "bench_decode: %s%s\n", what, detail);
  return 1;
}

// The telegrams of the corpus that are whole long frames (68 L L 68 ... 16).
bool LoadFrames(const char *path, std::vector<QByteArray> &frames) {
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly))
    return false;
  const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
  for (const QJsonValue &entry : entries) {
    const QByteArray frame = QByteArray::fromHex(entry.toObject()["telegram"].toString().toLatin1());
    if (frame.size() >= 6 && uint8_t(frame[0]) == 0x68 && frame.size() == uint8_t(frame[1]) + 6)
      frames.push_back(frame);
  }
  return true;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
  const char *corpus = Z7_TEST_CORPUS;
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (argv[i][0] == '-')
      return Fail("usage: bench_decode [--seconds S] [CORPUS.json]");
    else
      corpus = argv[i];
  }
  if (!(seconds > 0))
    return Fail("--seconds needs a positive number");

  // The display locale of a German-speaking technician: decimal comma, as in the field.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

  std::vector<QByteArray> frames;
  if (!LoadFrames(corpus, frames))
    return Fail("cannot read the corpus ", corpus);
  if (frames.empty())
    return Fail("no long frames in ", corpus);

  long long records = 0, textSize = 0;
  const auto handler = [&](QObject *, const DecodedTelegram &r, int) -> uint8_t {
    for (int k = 1; k < r.Count; ++k) {
      const TableRecord &rec = r.Rec[k];
      const QString value = RecordValueText(rec.Value);
      const QString units = rec.Units;
      const QString name = rec.Name;
      textSize += value.size() + units.size() + name.size();
    }
    records += r.Count - 1;
    return 0;
  };

  // One pass first (warm caches, count the records of one pass).
  for (const QByteArray &f : frames)
    DecodeMBusData(f, uint8_t(f[1]) + 4, 0, handler, nullptr);
  const long long recordsPerPass = records;
  records = textSize = 0;

  long long decoded = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  double cpu = 0;
  do {
    for (int pass = 0; pass < 10; ++pass)
      for (const QByteArray &f : frames) {
        DecodeMBusData(f, uint8_t(f[1]) + 4, 0, handler, nullptr);
        ++decoded;
      }
    cpu = ThreadCpuSeconds() - cpuStart;
  } while (cpu < seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("corpus %s: %zu frames, %lld records a pass\n", corpus, frames.size(), recordsPerPass);
  std::printf("%lld frames, %lld records, %lld characters of text in %.3f s CPU (%.3f s wall)\n", decoded,
              records, textSize, cpu, wall);
  std::printf("wall time: %.0f frames/s\n", double(decoded) / wall);
  std::printf("%.0f records/s\n", double(records) / cpu);
  std::printf("%.0f frames/s\n", double(decoded) / cpu);
  return 0;
}

// The fuzz targets of fuzz/ as an ordinary test: each one runs its own property checks over every
// input of its seed folder (fuzz/corpus/TARGET/), which also holds every input a fuzz run found.
// A failed property aborts, as under libFuzzer; the input being run is named on standard error
// first, so the log says which one.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// The targets' entry points, renamed at build time so that the four fit one program.
extern "C" int ConfigFuzzOneInput(const uint8_t *data, size_t size);
extern "C" int DecoderFuzzOneInput(const uint8_t *data, size_t size);
extern "C" int FrameFuzzOneInput(const uint8_t *data, size_t size);
extern "C" int SettingsFuzzOneInput(const uint8_t *data, size_t size);

namespace {

char gCurrentInput[512] = "";

void NameInputOnAbort(int) {
  // Only async-signal-safe calls: the default action follows.
  const char head[] = "fuzz input that failed: ";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, head, sizeof head - 1);
  n = ::write(STDERR_FILENO, gCurrentInput, std::strlen(gCurrentInput));
  n = ::write(STDERR_FILENO, "\n", 1);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

struct Target {
  const char *Name; // folder under fuzz/corpus
  int (*Run)(const uint8_t *, size_t);
};

const Target kTargets[] = {{"config", ConfigFuzzOneInput},
                           {"decoder", DecoderFuzzOneInput},
                           {"frame", FrameFuzzOneInput},
                           {"settings", SettingsFuzzOneInput}};

} // namespace

TEST(FuzzSeeds, EveryTargetHoldsItsPropertiesOnItsSeeds) {
  std::signal(SIGABRT, NameInputOnAbort);
  for (const Target &t : kTargets) {
    SCOPED_TRACE(t.Name);
    const QDir folder(QStringLiteral(Z7_FUZZ_CORPUS_DIR "/") + QLatin1String(t.Name));
    const QStringList inputs = folder.entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(inputs.isEmpty()) << "no seeds in " << folder.path().toStdString();
    for (const QString &name : inputs) {
      QFile f(folder.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
      const QByteArray bytes = f.readAll();
      std::snprintf(gCurrentInput, sizeof gCurrentInput, "%s", QFile::encodeName(f.fileName()).constData());
      EXPECT_EQ(t.Run(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), 0)
          << name.toStdString();
    }
  }
  std::signal(SIGABRT, SIG_DFL);
}

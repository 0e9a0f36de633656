/*
 * Tests the settings module: the ini settings file, which is written as UTF-16LE with a byte-order
 * mark, the folders derived from the data folder, the lookup of installed data files, the setting
 * cipher and the protected store. The fixture points Z7_DATA_DIR at a fresh temporary folder in
 * SetUp and restores the saved value in TearDown, so SettingsFileName, ProtectedStoreLocation and
 * the other path helpers resolve inside that folder for the whole test. Tests put raw bytes in
 * place with WriteAll, call the read and write functions, and then check the resulting bytes
 * through ReadAll or the decoded SettingsText. The InstalledData and Cipher tests use plain TEST
 * and run without the fixture.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Every test gets its own data folder, so nothing reaches the user's settings.
class Settings : public ::testing::Test {
protected:
  // The ASSERT stops the test if the temporary folder could not be made. The old variable is saved
  // before it is overwritten so TearDown can put it back.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FSaved = qgetenv("Z7_DATA_DIR");
    // This runs before every test body, so every later lookup of the data folder sees the
    // temporary folder. Its path is passed as UTF-8 bytes.
    qputenv("Z7_DATA_DIR", FDir.path().toUtf8());
  }
  void TearDown() override { qputenv("Z7_DATA_DIR", FSaved); }

  // Builds a path inside the temporary folder, for files other than the settings file.
  QString Path(const QString &name) const { return FDir.filePath(name); }

  // Gives an empty array when the file cannot be opened, so a missing file and an empty file look
  // the same to callers.
  static QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Because the helper returns void, a failed ASSERT only leaves the helper; gtest still records
  // the failure.
  static void WriteAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  static QByteArray Utf16WithBom(const QString &text) {
    // The WriteBom flag puts FF FE in front of the UTF-16LE text, which is the same layout the
    // settings file uses.
    QStringEncoder e(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return e.encode(text);
  }
  // The settings file's text; fails the test unless it is UTF-16LE with a byte-order mark.
  static QString SettingsText() {
    const QByteArray bytes = ReadAll(SettingsFileName());
    // On failure, the first eight bytes are printed in hex to show which header was actually
    // found.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE")) << bytes.left(8).toHex().constData();
    QStringDecoder d(QStringConverter::Utf16LE);
    // mid(2) drops the two-byte mark so the decoded text does not begin with U+FEFF.
    return QString(d.decode(bytes.mid(2)));
  }

  // QTemporaryDir removes the folder and its contents when the fixture is destroyed.
  QTemporaryDir FDir;
  QByteArray FSaved;
};

} // namespace

// The data folder comes back with a trailing separator, and the configuration folder is the same
// folder.
TEST_F(Settings, FoldersFollowTheDataFolder) {
  EXPECT_EQ(ProgramDataFolder(), FDir.path() + "/");
  EXPECT_EQ(ConfigurationFolder(), ProgramDataFolder());
  EXPECT_EQ(SettingsFileName(), FDir.path() + "/Z7_configurator.ini");
}

// The ASSERT confirms that the folder is empty. A read with write=false on a missing key stores
// the default and returns it, which gives the section header and CRLF line ends shown.
TEST_F(Settings, FirstRunCreatesTheFileWithTheKey) {
  ASSERT_FALSE(QFile::exists(SettingsFileName()));
  EXPECT_EQ(ReadWriteIniSetting(false, "StyleName", QString("Iceberg Classico")).toString(),
            "Iceberg Classico");
  EXPECT_EQ(SettingsText(), "[Program settings]\r\nStyleName=Iceberg Classico\r\n");
  // Now present: the stored text is returned, not the new default.
  EXPECT_EQ(ReadWriteIniSetting(false, "StyleName", QString("Other")).toString(), "Iceberg Classico");
}

// Every type is stored as text: bools as True/False and ints as decimals. A key keeps its place
// when it is rewritten, and each section follows the previous one after a blank line.
TEST_F(Settings, ValuesRoundTripAsText) {
  EXPECT_TRUE(WriteIniSetting("AdvancedUser", true));
  EXPECT_TRUE(WriteIniSetting("Timeoutas", 45, kOpticSection));
  EXPECT_TRUE(WriteIniSetting("DefaultConfiguration", QString("C:\\Konfigūracijos\\Šiauliai\\")));
  // When the key exists, the stored text "True" is returned rather than a bool.
  EXPECT_EQ(ReadWriteIniSetting(false, "AdvancedUser", false).toString(), "True");
  EXPECT_TRUE(ReadIniBool("AdvancedUser", false));
  EXPECT_EQ(ReadIniInt("Timeoutas", 30, kOpticSection), 45);
  EXPECT_EQ(ReadIniString("DefaultConfiguration", ""), "C:\\Konfigūracijos\\Šiauliai\\");
  EXPECT_TRUE(WriteIniSetting("AdvancedUser", false));
  EXPECT_FALSE(ReadIniBool("AdvancedUser", true));
  EXPECT_EQ(SettingsText(),
            "[Program settings]\r\nAdvancedUser=False\r\nDefaultConfiguration=C:\\Konfigūracijos\\"
            "Šiauliai\\\r\n\r\n[Optic]\r\nTimeoutas=45\r\n");
}

// Section and key names match regardless of case, and a rewrite keeps the file's own spelling and
// its comment lines. LF line ends become CRLF, a new key goes at the end of its section, and a
// blank line is added before the next section.
TEST_F(Settings, EightBitFileIsReadAndRewrittenAsUtf16) {
  // No byte-order mark: 8-bit text. 0xE9 is not UTF-8, so it is read as Latin-1.
  WriteAll(SettingsFileName(),
           "; kept comment\r\n[program SETTINGS]\r\nstylename=Caf\xE9\r\n[Optic]\nPort=COM3\n");
  // Read as Latin-1, byte 0xE9 becomes é.
  EXPECT_EQ(ReadIniString("StyleName", "x"), QString::fromUtf8("Café"));
  EXPECT_EQ(ReadIniString("Port", "Unknown", kOpticSection), "COM3");
  EXPECT_TRUE(WriteIniSetting("Left", 120));
  EXPECT_EQ(SettingsText(), QString::fromUtf8("; kept comment\r\n[program SETTINGS]\r\nstylename=Café\r\n"
                                              "Left=120\r\n\r\n[Optic]\r\nPort=COM3\r\n"));
}

// With the mark present, the file is decoded as UTF-16LE, and the sections may appear in any
// order.
TEST_F(Settings, Utf16FileWithBomIsRead) {
  WriteAll(SettingsFileName(),
           Utf16WithBom("[Optic]\r\nPort=/dev/ttyUSB0\r\nDTR=True\r\n[Program settings]\r\n"
                        "HelpFileLT=C:\\Pagalba\\žinynas.pdf\r\nHelpFileVersionLT=7\r\n"));
  EXPECT_TRUE(ReadIniBool("DTR", false, kOpticSection));
  // Fills the global HelpFiles from [Program settings]. The version keys are read as ints.
  LoadHelpFileSettings();
  EXPECT_EQ(HelpFiles.FileLT, "C:\\Pagalba\\žinynas.pdf");
  EXPECT_EQ(HelpFiles.VersionLT, 7);
  // HelpFileVersionRU is absent from the file, so its default of 0 is used.
  EXPECT_EQ(HelpFiles.VersionRU, 0);
  // The missing help-file keys were written with their defaults.
  EXPECT_TRUE(SettingsText().contains(
      "HelpFileVersionRU=0\r\nHelpFileRU=\r\nHelpFileVersionEN=0\r\nHelpFileEN=\r\n"));
}

// Values are read as the Windows ini files have them: without the spaces around them and without
// one pair of enclosing quotes. What would lose something that way is stored in double quotes, so
// every value reads back as it was written, and the other keys stay as they were.
TEST_F(Settings, EveryValueReadsBackAsWritten) {
  // Both values carry surrounding spaces and quotes: ' "Fusion" ' reads as Fusion, and '12' reads
  // as the int 12.
  WriteAll(SettingsFileName(), "[Program settings]\r\nStyleName= \"Fusion\" \r\nLeft='12'\r\n");
  EXPECT_EQ(ReadIniString("StyleName", "x"), "Fusion");
  EXPECT_EQ(ReadIniInt("Left", 0), 12);
  // Each value would change under that stripping: leading or trailing whitespace, enclosing quotes
  // of either kind, a lone quote, inner quotes, or the empty text.
  const QStringList values = {" ste)",  "trailing ", "\tboth\t", "\"quoted\"", "'single'", "\"",
                              "a\"b\"", "' \"",      ""};
  for (const QString &v : values) {
    SCOPED_TRACE(v.toStdString());
    ASSERT_TRUE(WriteIniSetting("DefaultConfiguration", v));
    EXPECT_EQ(ReadIniString("DefaultConfiguration", "default"), v);
    // Rewriting one key again and again must leave the neighbouring keys as they were.
    EXPECT_EQ(ReadIniString("StyleName", "x"), "Fusion");
    EXPECT_EQ(ReadIniInt("Left", 0), 12);
  }
}

// A file that starts with a NUL byte: saved as it was, its UTF-16 text would begin FF FE 00 00, the
// mark of UTF-32, and the next read would find none of its keys.
TEST_F(Settings, FileStartingWithNulStaysReadableAfterAWrite) {
  // Each case gives the raw file contents, plus a key that must still read back afterwards, with
  // its section and expected value.
  struct Case {
    QByteArray File;
    const char *Section, *Key, *Value;
  };
  const Case cases[] = {
      {QByteArrayLiteral("\0;\0\x01\0;\xFF\xFB"), kProgramSection, "Left", ""},
      {QByteArrayLiteral("\0\0\0[Optic]\r\nPort=COM3\r\n"), kOpticSection, "Port", "COM3"},
      {QByteArrayLiteral("\0[Program settings]\nLeft=7\n"), kProgramSection, "Left", "7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File.toHex(' ').toStdString());
    WriteAll(SettingsFileName(), c.File);
    // A single space is a value that must be quoted, so this forces a real rewrite of the file.
    ASSERT_TRUE(WriteIniSetting("StyleName", QStringLiteral(" ")));
    EXPECT_FALSE(ReadAll(SettingsFileName()).startsWith(QByteArray("\xFF\xFE\0\0", 4)));
    EXPECT_EQ(ReadIniString("StyleName", "x"), " ");
    // Checks that the file's existing keys survived the rewrite. Where the key is absent, the ""
    // default comes back.
    EXPECT_EQ(ReadIniString(c.Key, "", c.Section), c.Value);
  }
}

TEST_F(Settings, ErrorsGiveAnEmptyResultAndChangeNothing) {
  // A regular file named blocker stands where a folder is needed, so the ini path below it can be
  // neither read nor written.
  WriteAll(Path("blocker"), "a file where a folder is expected");
  const QString unreachable = Path("blocker/Z7_configurator.ini");
  // An invalid QVariant is the failure result, for reads and writes alike.
  EXPECT_FALSE(ReadWriteIniSetting(false, "StyleName", QString("x"), unreachable).isValid());
  EXPECT_FALSE(ReadWriteIniSetting(true, "StyleName", QString("x"), unreachable).isValid());

  // A folder carries the ini name, so it exists but cannot be opened as a file.
  QDir(FDir.path()).mkdir("folder.ini"); // not readable as a file
  EXPECT_FALSE(ReadWriteIniSetting(false, "StyleName", QString("x"), Path("folder.ini")).isValid());

  ASSERT_TRUE(WriteIniSetting("StyleName", QString("Fusion")));
  const QByteArray before = ReadAll(SettingsFileName());
  // A value with a line break cannot sit on one ini line, and a string list is not a single text,
  // so both writes are refused.
  EXPECT_FALSE(ReadWriteIniSetting(true, "StyleName", QString("two\r\nlines")).isValid());
  EXPECT_FALSE(ReadWriteIniSetting(true, "StyleName", QStringList{"a", "b"}).isValid());
  // The byte comparison shows that the refused writes left the file untouched.
  EXPECT_EQ(ReadAll(SettingsFileName()), before);
}

TEST_F(Settings, OpticSettingsAreRangeChecked) {
  struct Case {
    const char *Key;
    const char *Stored;
    // A pointer to an int member of OpticSettings, so one table can check several fields.
    int OpticSettings::*Field;
    int Expected;
  };
  const Case cases[] = {
      {"Baudrate", "9", &OpticSettings::Baudrate, 9},    {"Baudrate", "10", &OpticSettings::Baudrate, 3},
      {"Bits", "-1", &OpticSettings::Bits, 3},           {"Bits", "x", &OpticSettings::Bits, 3},
      {"StopBit", "3", &OpticSettings::StopBit, 0},      {"StopBit", "2", &OpticSettings::StopBit, 2},
      {"Parity", "5", &OpticSettings::Parity, 2},        {"Parity", "4", &OpticSettings::Parity, 4},
      {"Timeoutas", "0", &OpticSettings::TimeoutMs, 30}, {"Timeoutas", "-5", &OpticSettings::TimeoutMs, 30},
      {"Timeoutas", "1", &OpticSettings::TimeoutMs, 1},  {"MBAddr", "abc", &OpticSettings::MBAddr, 254},
      {"MBAddr", "", &OpticSettings::MBAddr, 254},       {"MBAddr", "256", &OpticSettings::MBAddr, 254},
      {"MBAddr", "0", &OpticSettings::MBAddr, 0},
  };
  for (const Case &c : cases) {
    // The whole file is rewritten with only this key, so earlier cases cannot leak into later
    // ones.
    WriteAll(SettingsFileName(), QByteArray("[Optic]\r\n") + c.Key + "=" + c.Stored + "\r\n");
    // .* applies the member pointer to the struct that was read back.
    EXPECT_EQ(ReadOpticSettings().*c.Field, c.Expected) << c.Key << "=" << c.Stored;
  }
}

TEST_F(Settings, MissingOpticKeysAreWrittenWithTheirDefaults) {
  // With no file present, every field takes its default, and each Optic key in kSettingKeys is
  // written out as "Key=Default\r\n".
  const OpticSettings s = ReadOpticSettings();
  EXPECT_EQ(s.Port, "Unknown");
  EXPECT_EQ(s.Baudrate, 3);
  EXPECT_EQ(s.MBAddr, 254);
  const QString text = SettingsText();
  int optic = 0;
  for (const SettingKey &k : kSettingKeys) {
    if (QString(k.Section) == kOpticSection) {
      EXPECT_TRUE(text.contains(QString("%1=%2\r\n").arg(k.Key, k.Default))) << k.Key;
      ++optic;
    }
  }
  // Exactly ten entries of kSettingKeys belong to the Optic section.
  EXPECT_EQ(optic, 10);
  EXPECT_TRUE(s.EndAtFrameEnd);

  // WriteOpticSettings followed by ReadOpticSettings must carry changed text, int and bool fields
  // through the file.
  OpticSettings changed = s;
  changed.Port = "/dev/ttyS1";
  changed.Parity = 0;
  changed.RTS = true;
  changed.EndAtFrameEnd = false;
  ASSERT_TRUE(WriteOpticSettings(changed));
  const OpticSettings back = ReadOpticSettings();
  EXPECT_FALSE(back.EndAtFrameEnd);
  EXPECT_EQ(back.Port, "/dev/ttyS1");
  EXPECT_EQ(back.Parity, 0);
  EXPECT_TRUE(back.RTS);
}

TEST_F(Settings, InitProgramFoldersCreatesTheFolderAndReadsAdvancedUser) {
  const QString nested = Path("a/b");
  // Overrides the fixture's folder with a nested folder that does not exist yet. TearDown still
  // restores the saved value.
  qputenv("Z7_DATA_DIR", nested.toUtf8());
  // Creates the missing folders a and b, writes AdvancedUser=False on the first run, and loads the
  // global AdvancedUser.
  EXPECT_TRUE(InitProgramFolders());
  EXPECT_TRUE(QDir(nested).exists());
  EXPECT_FALSE(AdvancedUser);
  EXPECT_EQ(SettingsText(), "[Program settings]\r\nAdvancedUser=False\r\n");
  WriteIniSetting("AdvancedUser", true);
  InitProgramFolders();
  EXPECT_TRUE(AdvancedUser);
  // The global is reset so later tests in the same process start with false.
  AdvancedUser = false;
}

// InstalledDataFolderBeside looks for share/z7configurator next to the parent of the program
// folder. It returns that folder's canonical path with a trailing slash, or an empty text when the
// folder is not there.
TEST(InstalledData, FoundBesideTheProgramFolderOrNotAtAll) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath("usr/bin"));
  ASSERT_TRUE(QDir(root.path()).mkpath("usr/share/z7configurator"));
  ASSERT_TRUE(QDir(root.path()).mkpath("build/src"));
  // canonicalPath resolves any links in the temporary path so it matches the form the function
  // returns.
  const QString share = QDir(root.filePath("usr/share/z7configurator")).canonicalPath() + "/";
  struct Case {
    const char *ProgramFolder;
    QString Expected;
  };
  const Case cases[] = {
      {"usr/bin", share},           // installed (or unpacked) layout
      {"usr/bin/", share},          // a trailing separator changes nothing
      {"build/src", QString()},     // a build folder has no share folder beside it
      {"no/such/folder", QString()} // nothing there at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ProgramFolder);
    EXPECT_EQ(InstalledDataFolderBeside(root.filePath(c.ProgramFolder)), c.Expected);
  }

  // Files are looked up in the folder in use; a folder or a missing file is no data file.
  QFile f(share + "sizes_z7.csv");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Sets the folder in use. InstalledDataFile then returns a full path only for an existing file,
  // so a missing name, or an empty name (which would point at the folder itself), gives an empty
  // text.
  SetInstalledDataFolder(share);
  EXPECT_EQ(InstalledDataFolder(), share);
  EXPECT_EQ(InstalledDataFile("sizes_z7.csv"), share + "sizes_z7.csv");
  EXPECT_EQ(InstalledDataFile("sizes_z8.csv"), QString());
  EXPECT_EQ(InstalledDataFile(""), QString());
  // With an empty folder in use, no lookup finds anything.
  SetInstalledDataFolder("");
  EXPECT_EQ(InstalledDataFile("sizes_z7.csv"), QString());
  SetInstalledDataFolder(QString());
  // The test program runs from its build folder.
  EXPECT_EQ(InstalledDataFolder(), QString());
}

// Text is encoded as UTF-16LE, zero-filled to a multiple of 32 bytes, and written as uppercase
// hex. For example, 16 chars make 32 bytes and so 64 digits, while 17 chars make 34 bytes, padded
// to 64, and so 128 digits.
TEST(Cipher, LengthsAndRoundTrip) {
  EXPECT_EQ(EncipherSetting(""), "");
  EXPECT_EQ(EncipherSetting(QString(16, 'x')).size(), 64);
  EXPECT_EQ(EncipherSetting(QString(17, 'x')).size(), 128);
  for (const QString &text :
       {QString("tulpe"), QString(16, 'q'), QString(33, 'w'), QString("Žalgiris ąčęėįšųū")}) {
    const QString hex = EncipherSetting(text);
    EXPECT_EQ(hex, hex.toUpper());
    bool ok = false;
    // Deciphering returns the original text, so the zero fill is dropped again.
    EXPECT_EQ(DecipherSetting(hex, &ok), text);
    EXPECT_TRUE(ok);
    // Digits that do not fill a whole block are ignored.
    EXPECT_EQ(DecipherSetting(hex + "ABCD"), text);
  }
}

TEST(Cipher, KnownAnswerUnderTheDefaultKey) {
  // Z7_SETTINGS_KEY is a build-time string, and the expected output below holds only for the
  // default one.
  if (std::strcmp(Z7_SETTINGS_KEY, "5C0E93B2D47A618F2E09C4B7A35D6F18") != 0)
    GTEST_SKIP() << "built with another settings key";
  // "tulpe" as UTF-16LE, zero-filled to 32 bytes, AES-128-ECB (checked with `openssl enc -nopad`).
  EXPECT_EQ(EncipherSetting("tulpe"), "75CBCD0F2629CBE7FDCBFF1045B718A170DAD83C5173057C6131525831998B17");
}

TEST(Cipher, NonHexadecimalTextIsUnreadable) {
  // ok starts out true, so the test can see it set to false.
  bool ok = true;
  const QString hex = EncipherSetting("tulpe");
  // One non-hex digit anywhere, here at index 10, makes the whole result empty.
  EXPECT_EQ(DecipherSetting(QString(hex).replace(10, 1, 'G'), &ok), "");
  EXPECT_FALSE(ok);
  // A leading sign is not accepted as part of a hex number.
  EXPECT_EQ(DecipherSetting("+1" + hex.mid(2), &ok), "");
  EXPECT_FALSE(ok);
  // Empty input is valid: it gives an empty result with ok=true.
  EXPECT_EQ(DecipherSetting("", &ok), "");
  EXPECT_TRUE(ok);
}

TEST_F(Settings, MissingProtectedValueReturnsItsDefaultAndCreatesNothing) {
  // The protected store lies under the redirected data folder.
  EXPECT_TRUE(ProtectedStoreLocation().startsWith(FDir.path()));
  // The fourth argument selects enciphering. Reading a missing value returns the default without
  // writing it.
  EXPECT_EQ(ReadWriteRegistrySetting(false, kAdministratorValue, QString(kDefaultAdministratorPassword), true)
                .toString(),
            kDefaultAdministratorPassword);
  EXPECT_FALSE(QFile::exists(ProtectedStoreLocation()));
  // The data folder stays completely empty, so the read created no store or other file.
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(Settings, ProtectedValuesAreStoredEnciphered) {
  // Writing with enciphering on returns the plain value.
  EXPECT_EQ(ReadWriteRegistrySetting(true, kAdministratorValue, QString("s3cret"), true).toString(),
            "s3cret");
  // Reading with enciphering off returns the stored hex as it is, which must equal EncipherSetting
  // of the value.
  const QString raw = ReadWriteRegistrySetting(false, kAdministratorValue, QString(), false).toString();
  EXPECT_EQ(raw, EncipherSetting("s3cret"));
  EXPECT_FALSE(ReadAll(ProtectedStoreLocation()).contains("s3cret"));
  EXPECT_EQ(ReadWriteRegistrySetting(false, kAdministratorValue, QString("default"), true).toString(),
            "s3cret");

  // A stored value that cannot be deciphered reads as the empty text, not as the default.
  ReadWriteRegistrySetting(true, kMasterPasswordValue, QString("not hex"), false);
  // Deciphering that value fails, which yields empty text rather than the default passed in.
  EXPECT_EQ(
      ReadWriteRegistrySetting(false, kMasterPasswordValue, QString(kDefaultMasterPassword), true).toString(),
      "");
}

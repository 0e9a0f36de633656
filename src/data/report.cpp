/*
 * Builds a report page from a template and archive grids, writes it to a file and hands it to an
 * opener. MakeReport drives the flow. BuildReportText normalises line breaks, fills NOW, cuts the
 * four nested sections with ExtractReportPieces, and swaps the table section for one
 * FillGridTemplate result per non-null grid. WriteReportFile then encodes the text as UTF-16LE
 * with a byte order mark and writes it atomically, and the `open` callback is tried last. Each
 * step that stops the flow adds an error notice when `problems` is given, except an empty
 * template, and returns its own ReportResult.
 */
#include "data/report.h"

#include "core/atomic_file.h"
#include "core/host.h"
#include "core/text_file.h"
#include "data/archive_grid.h"

#include <QFile>
#include <QLocale>
#include <QStringEncoder>

namespace {

// Replaces every occurrence of a non-empty `what`; an empty pattern leaves the text as it is.
QString ReplaceAll(QString text, const QString &what, const QString &with) {
  if (!what.isEmpty())
    text.replace(what, with);
  return text;
}

// The date uses the locale's short format and the time its long format minus the zone letter,
// trimmed; a format "HH:mm:ss t" becomes "HH:mm:ss".
QString NowText(const QDateTime &now) {
  const QLocale locale;
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t')); // the time zone is not part of the report's time
  return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         now.time().toString(timeFormat.trimmed());
}

} // namespace

QString FillMarker(const QString &text, const QString &marker, const QString &value) {
  return ReplaceAll(text, QStringLiteral("[*") + marker + QStringLiteral("*]"), value);
}

ReportSectionText ExtractSection(const QString &text, const SectionTags &tags) {
  const QString start = QString::fromLatin1(tags.Start), end = QString::fromLatin1(tags.End);
  ReportSectionText s;
  const qsizetype from = text.indexOf(start);
  if (from < 0)
    return s;
  // The end tag is searched only after the start tag, so an end tag placed before it never closes
  // the section.
  const qsizetype to = text.indexOf(end, from + start.size());
  if (to < 0)
    return s;
  // The section runs through the whole end tag; with from=3, to=10 and a 12-character end tag it
  // is 19 characters long.
  s.Section = text.mid(from, to + end.size() - from);
  s.Inner = s.Section;
  // Every copy of both tags is removed, including nested ones.
  s.Inner.remove(start).remove(end);
  s.Found = true;
  return s;
}

ReportPieces ExtractReportPieces(const QString &templateText) {
  ReportPieces p;
  p.Table = ExtractSection(templateText, kReportSections[rsTable]);
  p.HeaderCell = ExtractSection(p.Table.Inner, kReportSections[rsHeaderCell]);
  p.Row = ExtractSection(p.Table.Inner, kReportSections[rsRow]);
  // Data cells are cut from the row's inner text, so DataCell.Section matches text inside each row
  // copy.
  p.DataCell = ExtractSection(p.Row.Inner, kReportSections[rsDataCell]);
  return p;
}

QString FillGridTemplate(const ArchiveGridModel &grid, const QString &title, const ReportPieces &pieces) {
  // NAME is filled before cells are inserted, so marker text inside escaped cell values is never
  // replaced.
  QString table = FillMarker(pieces.Table.Inner, QStringLiteral("NAME"), title.toHtmlEscaped());

  QString header;
  for (int c = 0; c < grid.ColCount(); ++c)
    header += FillMarker(pieces.HeaderCell.Inner, QStringLiteral("HEADER"), grid.Cell(c, 0).toHtmlEscaped());
  table = ReplaceAll(table, pieces.HeaderCell.Section, header);

  QString rows;
  for (int r = 1; r < grid.RowCount(); ++r) {
    QString cells;
    for (int c = 0; c < grid.ColCount(); ++c)
      cells += FillMarker(pieces.DataCell.Inner, QStringLiteral("DATA"), grid.Cell(c, r).toHtmlEscaped());
    rows += ReplaceAll(pieces.Row.Inner, pieces.DataCell.Section, cells);
  }
  // Every copy of the row section text is replaced, so duplicate row sections all receive the same
  // rows.
  return ReplaceAll(table, pieces.Row.Section, rows);
}

QString BuildReportText(const QString &templateText, const QString &title,
                        const QList<const ArchiveGridModel *> &grids, const QDateTime &now) {
  QString text = templateText;
  // CR LF is collapsed first so it is not doubled; "a\r\nb\rc" becomes "a\nb\nc" and then
  // "a\r\nb\r\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  if (text.isEmpty())
    return {};
  // NOW first, so that the marker text inside cells filled later stays as it is.
  text = FillMarker(text, QStringLiteral("NOW"), NowText(now));
  const ReportPieces pieces = ExtractReportPieces(text);
  if (!pieces.Complete())
    return {};
  QString tables;
  for (const ArchiveGridModel *grid : grids)
    if (grid)
      tables += FillGridTemplate(*grid, title, pieces);
  // With no grids or only null grids the table section is removed and nothing takes its place.
  return ReplaceAll(text, pieces.Table.Section, tables);
}

QByteArray ReportFileBytes(const QString &text) {
  QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
  return encoder.encode(text);
}

bool WriteReportFile(const QString &fileName, const QString &text, QString *error) {
  const QByteArray bytes = ReportFileBytes(text);
  return WriteFileAtomically(fileName, bytes, error);
}

QString LoadResourceText(const QString &resource) {
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray bytes = file.readAll();
  QString text = DecodeText(bytes, QStringConverter::Utf16LE);
  // Text after the first NUL is dropped.
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul >= 0)
    text.truncate(nul);
  return text;
}

ReportResult MakeReport(int fileType, const QString &fileName, const QString &title,
                        const QList<const ArchiveGridModel *> &grids, const QString &templateText,
                        const std::function<bool(const QString &)> &open, const QDateTime &now,
                        Notices *problems) {
  auto report = [problems](const QString &text) {
    if (problems)
      problems->append({MessageKind::Error, text});
  };
  // An empty template returns before any notice is added or any file is written.
  if (templateText.isEmpty())
    return ReportResult::NoTemplate;
  const QString text = BuildReportText(templateText, title, grids, now);
  if (text.isEmpty()) {
    report(QStringLiteral("The report template is damaged; no report was written."));
    return ReportResult::BadTemplate;
  }
  QString error;
  if (!WriteReportFile(fileName, text, &error)) {
    report(QStringLiteral("Can't write the report file %1:\r%2").arg(fileName, error));
    return ReportResult::WriteFailed;
  }
  // A null opener is not called, so the flow goes on to the failure notice.
  if (open && open(fileName))
    return ReportResult::Opened;
  QString message;
  // Any other file type, rfHtml included, gets the message naming the file.
  switch (fileType) {
  case rfSpreadsheet:
    message = QStringLiteral("Can't open MS Excel");
    break;
  case rfWordProcessor:
    message = QStringLiteral("Can't open MS Word");
    break;
  default:
    message = QStringLiteral("Can't open the report %1").arg(fileName);
    break;
  }
  report(message);
  return ReportResult::OpenFailed;
}

QString ProposedReportName(const QString &period, const QDateTime &now) {
  // The time part uses a 24-hour clock, so names sort by time within a period.
  return period + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

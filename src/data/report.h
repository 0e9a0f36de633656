#pragma once
// Reports of the archive grid: an HTML page built from a template with marked sections, written
// as UTF-16 text and handed to a program that shows it.
//
// The template holds a table section <DATATABLE>...</DATATABLE>; inside it a header-cell section
// <HEADERCELL>...</HEADERCELL> and a row section <DATAROW>...</DATAROW> holding a data-cell
// section <DATACELL>...</DATACELL>. Markers "[*NAME*]" (the title), "[*HEADER*]", "[*DATA*]" and
// "[*NOW*]" (the time of the report) are filled in; the section tags never reach the output.

#include "core/host.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class ArchiveGridModel;

struct SectionTags {
  const char *Start;
  const char *End;
};
inline constexpr SectionTags kReportSections[4] = {{"<DATATABLE>", "</DATATABLE>"},
                                                   {"<HEADERCELL>", "</HEADERCELL>"},
                                                   {"<DATAROW>", "</DATAROW>"},
                                                   {"<DATACELL>", "</DATACELL>"}};
enum ReportSectionKind { rsTable = 0, rsHeaderCell, rsRow, rsDataCell };

// The resource of the report template.
inline constexpr char kReportResource[] = ":/report/REPORT";

// File types of the report dialog, numbered as the dialog's filter index.
enum ReportFileType { rfSpreadsheet = 1, rfWordProcessor = 2, rfHtml = 3 };

// `text` with every occurrence of "[*" + marker + "*]" replaced by `value`. The inserted values
// are not searched again.
QString FillMarker(const QString &text, const QString &marker, const QString &value);

struct ReportSectionText {
  QString Section; // from the first start tag to the first end tag after it, both included
  QString Inner;   // the section with every occurrence of both tags removed
  bool Found = false;
};
// The first complete section of `text`. A missing start tag or a missing end tag after it gives
// an empty, not found section.
ReportSectionText ExtractSection(const QString &text, const SectionTags &tags);

// The pieces of a template that a table is filled from.
struct ReportPieces {
  ReportSectionText Table, HeaderCell, Row, DataCell; // DataCell is cut from Row.Inner
  bool Complete() const { return Table.Found && HeaderCell.Found && Row.Found && DataCell.Found; }
};
ReportPieces ExtractReportPieces(const QString &templateText);

// The table of `grid` from the table template `pieces.Table.Inner`: the title in NAME, one header
// cell per grid column from row 0, one row per grid row after it with one data cell per column.
// Cell texts and the title are HTML-escaped; marker text inside them stays as it is.
QString FillGridTemplate(const ArchiveGridModel &grid, const QString &title, const ReportPieces &pieces);

// The report page: the template with CR LF line breaks, NOW replaced by `now` (the locale's short
// date and long time), and the table section replaced by the tables of every grid. Empty when the
// template is empty or lacks one of the four sections.
QString BuildReportText(const QString &templateText, const QString &title,
                        const QList<const ArchiveGridModel *> &grids, const QDateTime &now);

// `text` as UTF-16 little-endian with a byte order mark.
QByteArray ReportFileBytes(const QString &text);

// Writes the file atomically. On failure returns false with the reason in `error`.
bool WriteReportFile(const QString &fileName, const QString &text, QString *error);

// The text of a template resource: UTF-16 (byte order mark honoured, little-endian without one) up
// to its first NUL character. A missing resource gives an empty text.
QString LoadResourceText(const QString &resource);

enum class ReportResult { NoTemplate, BadTemplate, WriteFailed, OpenFailed, Opened };

// Builds and writes the report of `grids`, then opens the file with `open` (it returns whether
// the file was opened). What went wrong goes to `problems` (when given) for the caller to show: a
// template without its sections, a file that cannot be written (nothing is opened then), "Can't
// open MS Excel" for a spreadsheet file and "Can't open MS Word" for a document that could not be
// opened, "Can't open the report" for an HTML file. An empty template writes nothing and says
// nothing.
ReportResult MakeReport(int fileType, const QString &fileName, const QString &title,
                        const QList<const ArchiveGridModel *> &grids, const QString &templateText,
                        const std::function<bool(const QString &)> &open,
                        const QDateTime &now = QDateTime::currentDateTime(), Notices *problems = nullptr);

// "<period>_yyyyMMdd_hhmmss", the name the report dialog proposes.
QString ProposedReportName(const QString &period, const QDateTime &now);

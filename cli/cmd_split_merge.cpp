// pagrove-cli split IN PATTERN and merge OUT IN...: whole documents cut into
// several files and joined into one, every page copied as stored (its tags
// and compressed strips or tiles as in its file), none decoded.
#include <cstdio>
#include <memory>
#include <vector>

#include "base/safesave.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_stdio.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "io/document_file.h"
#include "io/multiio.h"
#include "io/output_pattern.h"
#include "io/page_range.h"

namespace pgcli {

namespace {

using TPages = std::vector<std::shared_ptr<const pg::TPgTIFFPage>>;

// Saves Pages as the TIFF Out, through Doc (emptied first: one document
// serves every output of a split); kExitOk or the code after the message.
int SavePages(pg::TPgThumbList& doc, const char* Cmd, const TPages& Pages, const std::string& Out, bool BigTIFF) {
  while (doc.ImageCount() > 0) doc.DeleteImage(doc.ImageCount() - 1);
  doc.DontSelectOnAdd = true;
  doc.InsertStoredPages(0, Pages);
  doc.MIO().SaveBigTIFF = BigTIFF;
  std::string reason;
  if (SaveDocument(doc, Out, reason)) return kExitOk;
  return doc.MIO().FailedInput().empty() ? OutputError(Cmd, Out, reason)
                                         : InputError(Cmd, doc.MIO().FailedInput(), reason);
}

// The stored pages of File (Range: those), with the error of the command.
int StoredPages(const char* Cmd, const std::string& File, const std::string& Range, TPages& Pages) {
  std::string reason;
  if (InputType(File, reason) == pg::ioUnknown) return InputError(Cmd, File, reason);
  bool usage = false;
  std::vector<std::string> repaired;
  if (!pg::PgStoredPagesOfFile(File, Range, Pages, reason, usage, nullptr, 0, PdfPassword(), &repaired))
    return usage ? UsageError(Cmd, File + ": " + reason)
                 : InputError(Cmd, File, reason == "not a TIFF file" ? "not a TIFF file (split and merge copy TIFF and PDF pages)" : reason);
  // A chain that breaks gives the pages before the break, as convert and
  // edit go on with them.
  if (!Pages.empty())
    if (const pg::TPgChainBreak broken = Pages.front()->Source()->Index.Break(); broken) WarnChainBreak(File, broken);
  PrintWarnings(File, repaired);
  return kExitOk;
}

}  // namespace

int RunSplit(const Args& args) {
  const char* cmd = "split";
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli split IN PATTERN [--every N | --pages RANGE] [--bigtiff]\n"
        "                             [--no-overwrite]\n\n"
        "Writes the pages of the TIFF IN to several files named by PATTERN,\n"
        "whose one %%d field (%%d, %%3d or %%03d; no other '%%') is the output's number\n"
        "from 0: out-%%03d.tif gives out-000.tif, out-001.tif, ... Every page is\n"
        "copied as stored, none decoded. Without an option each page is one\n"
        "output; --every N puts N pages in each (the last may have fewer);\n"
        "--pages makes one output of each comma-separated item of RANGE\n"
        "(\"0-4,5,9-\": three outputs). The outputs are TIFF files, or PDF ones\n"
        "when PATTERN ends in .pdf. --no-overwrite fails (exit 4) before\n"
        "anything is written when any output exists.\n");
    return kExitOk;
  }
  Args rest = args;
  std::optional<std::string> every, range;
  std::string error;
  if (!TakeValueOption(rest, "--every", every, error) || !TakeValueOption(rest, "--pages", range, error))
    return UsageError(cmd, error);
  const bool bigtiff = TakeFlag(rest, "--bigtiff"), noOverwrite = TakeFlag(rest, "--no-overwrite");
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].size() > 1 && rest[i][0] == '-') return UsageError(cmd, "unknown option " + rest[i]);
  if (rest.size() != 3) return UsageError(cmd, "expected IN PATTERN");
  if (every && range) return UsageError(cmd, "give --every or --pages, not both");
  std::string in = rest[1];
  const std::string& pattern = rest[2];
  if (!TakeStdInput(in, error)) return InputError(cmd, "-", error);
  if (!pg::PgCheckOutputPattern(pattern, error)) return UsageError(cmd, error);
  int perOutput = 1;
  if (every) {
    auto n = Number(*every);
    if (!n || *n < 1) return UsageError(cmd, "bad --every '" + *every + "' (a page count from 1)");
    perOutput = *n;
  }
  pg::TPgPageRange parsed;
  if (range && !pg::PgParsePageRange(*range, parsed, error)) return UsageError(cmd, error);
  TPages all;
  if (int rc = StoredPages(cmd, in, "", all); rc != kExitOk) return rc;
  const int32_t count = int32_t(all.size());
  // The outputs' pages, all known before the first is written.
  std::vector<std::vector<int32_t>> groups;
  if (range) {
    for (const pg::TPgPageSpan& span : parsed.Spans) {
      groups.emplace_back();
      if (!pg::PgSpanPages(span, count, groups.back(), error)) return UsageError(cmd, in + ": " + error);
    }
  } else {
    for (int32_t first = 0; first < count; first += perOutput) {
      groups.emplace_back();
      for (int32_t p = first; p < count && p < first + perOutput; ++p) groups.back().push_back(p);
    }
  }
  if (noOverwrite)
    for (size_t k = 0; k < groups.size(); ++k)
      if (const std::string out = pg::PgPatternName(pattern, int(k)); OutputExists(out))
        return OutputError(cmd, out, "exists (--no-overwrite)");
  // The outputs reach the disk together at the end (each still replaces
  // its file whole or not at all): one wait for the disk, not two a file.
  // The outputs before a failed one are kept, as when each is saved alone.
  pg::TPgSaveGroup saves;
  pg::TPgThumbList doc;
  std::string failed;
  for (size_t k = 0; k < groups.size(); ++k) {
    TPages pages;
    for (int32_t p : groups[k]) pages.push_back(all[size_t(p)]);
    if (int rc = SavePages(doc, cmd, pages, pg::PgPatternName(pattern, int(k)), bigtiff); rc != kExitOk) {
      saves.Finish();
      return rc;
    }
  }
  if (!saves.Finish(&failed, &error)) return OutputError(cmd, failed, error);
  return kExitOk;
}

int RunMerge(const Args& args) {
  const char* cmd = "merge";
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli merge OUT IN[:RANGE] ... [--bigtiff] [--no-overwrite]\n\n"
        "Writes every page of each TIFF IN (or the pages of RANGE, \"1-5,9,12-\"\n"
        "from 0, in that order), one input after the other, to OUT: a TIFF,\n"
        "or a PDF when its name ends in .pdf. Every page is copied as stored,\n"
        "none decoded. --no-overwrite fails (exit 4) when OUT exists.\n");
    return kExitOk;
  }
  Args rest = args;
  const bool bigtiff = TakeFlag(rest, "--bigtiff"), noOverwrite = TakeFlag(rest, "--no-overwrite");
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].size() > 1 && rest[i][0] == '-' && rest[i].rfind("-:", 0) != 0)  // "-:RANGE": standard input's pages
      return UsageError(cmd, "unknown option " + rest[i]);
  if (rest.size() < 3) return UsageError(cmd, "expected OUT IN ...");
  std::string out = rest[1], error;
  if (!TakeStdOutput(out, error)) return OutputError(cmd, "-", error);
  if (noOverwrite && OutputExists(out)) return OutputError(cmd, out, "exists (--no-overwrite)");
  TPages all;
  for (size_t i = 2; i < rest.size(); ++i) {
    std::string name;
    std::optional<std::string> range;
    SplitFileRange(rest[i], name, range);
    if (!TakeStdInput(name, error)) return InputError(cmd, "-", error);
    TPages pages;
    if (int rc = StoredPages(cmd, name, range.value_or(""), pages); rc != kExitOk) return rc;
    all.insert(all.end(), pages.begin(), pages.end());
  }
  pg::TPgThumbList doc;
  return SavePages(doc, cmd, all, out, bigtiff);
}

}  // namespace pgcli

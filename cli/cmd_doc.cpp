/*
 * Turns command-line text into numbers, page lists and file operands, and opens and saves the
 * document the commands work on. Nothing here chooses an exit code: a failure goes back as a
 * result, mostly with a text, and the caller decides what it means. The option helpers remove what
 * they take, so later parsing sees only the rest. Loading and saving word their failures through
 * one function and print warnings only on success. The PDF password is one string shared by the
 * whole program, so it must be set before a file is opened.
 */
#include "cli/cmd_doc.h"

#include <sys/stat.h>

#include <cstring>
#include <cstdio>

#include "cli/cmd_stdio.h"
#include "cli/cmd_tiff_pages.h"
#include "io/document_file.h"
#include "io/multiio.h"
#include "io/page_range.h"
#include "io/registry.h"

namespace pgcli {

namespace {

// A failure in the command line's words: a file system refusal as the
// system words it ("no such file or directory"), else the page and detail.
std::string Worded(const pg::TPgFailure& F, const char* Otherwise) {
  // A detail that begins with "page " is left to Reason(), because the system's text alone would
  // not say which page failed.
  if (F.Error != 0 && F.Detail.find("page ") != 0) {
    std::string text = std::strerror(F.Error);
    // The cast matters: std::tolower is undefined for a negative char.
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
  }
  if (F.Kind == pg::TPgFailureKind::NotAnImage && F.Detail.empty()) return "not a file type this system reads";
  const std::string reason = F.Reason();
  return reason.empty() ? Otherwise : reason;
}

}  // namespace

std::optional<int> Number(const std::string& Text) {
  // Nine digits at most keep the value at or below 999999999, which fits a 32-bit int, so
  // std::stoi cannot throw. Signs and spaces are refused too.
  if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(Text);
}

bool TakeValueOption(std::vector<std::string>& Args, const std::string& Name, std::optional<std::string>& Value,
                     std::string& Error) {
  for (size_t i = 1; i < Args.size();) {
    if (Args[i] == Name) {
      if (i + 1 >= Args.size()) {
        Error = Name + " needs a value";
        return false;
      }
      Value = Args[i + 1];
      // i stays put after an erase, since the next argument has moved into its place.
      Args.erase(Args.begin() + std::ptrdiff_t(i), Args.begin() + std::ptrdiff_t(i + 2));
    } else if (Args[i].rfind(Name + "=", 0) == 0) {
      // "NAME=" gives a Value that is set but empty, and no error.
      Value = Args[i].substr(Name.size() + 1);
      Args.erase(Args.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  return true;
}

bool TakeFlag(std::vector<std::string>& Args, const std::string& Name) {
  bool found = false;
  for (size_t i = 1; i < Args.size();) {
    if (Args[i] == Name) {
      found = true;
      Args.erase(Args.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  return found;
}

bool RangePages(const std::optional<std::string>& Range, int32_t Count, std::vector<int32_t>& Pages,
                std::string& Error) {
  if (Range) return pg::PgPagesOfRange(*Range, Count, Pages, Error);
  Pages.clear();
  for (int32_t i = 0; i < Count; ++i) Pages.push_back(i);
  return true;
}

bool OutputExists(const std::string& Path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  return ::lstat(Path.c_str(), &st) == 0;
}

void SplitFileRange(const std::string& Operand, std::string& File, std::optional<std::string>& Range) {
  File = Operand;
  Range.reset();
  // "a.tif:0-2" is split into "a.tif" and "0-2" unless a file has that full name, which then wins.
  if (size_t colon = Operand.rfind(':'); colon != std::string::npos && !OutputExists(Operand) &&
                                       pg::PgLooksLikePageRange(Operand.substr(colon + 1))) {
    File = Operand.substr(0, colon);
    Range = Operand.substr(colon + 1);
  }
}

std::string& PdfPassword() {
  static std::string password;
  return password;
}

bool LoadDocument(pg::TPgThumbList& Doc, const std::string& File, std::string& Reason) {
  pg::TPgFailure failure;
  pg::TPgDocumentHooks hooks;
  hooks.Password = PdfPassword();
  hooks.FirstPageAhead = false;
  if (pg::PgOpenDocument(Doc, File, failure, hooks)) {
    if (const pg::TPgChainBreak& broken = Doc.MIO().ChainBreak()) WarnChainBreak(File, broken);
    PrintWarnings(File, Doc.MIO().LoadWarnings());
    return true;
  }
  Reason = Worded(failure, Doc.ImageCount() == 0 ? "no pages" : "cannot be read");
  return false;
}

bool SaveDocument(pg::TPgThumbList& Doc, const std::string& Out, std::string& Reason) {
  // A document goes to TIFF or PDF here (one page to another type is
  // convert --page's).
  if (const pg::TPgFileFormatInfo* e = pg::FileFormatInfoByExtension(pg::FileNameExtension(Out));
      e != nullptr && e->WritablePages != pg::TPgFileFormatInfo::kAnyPages) {
    // An extension the table does not know has no entry and goes on to the save.
    Reason = "only TIFF and PDF files hold several pages";
    return false;
  }
  pg::TPgFailure failure;
  if (pg::PgSaveDocument(Doc, Out, failure)) {
    PrintWarnings(Out, Doc.MIO().Warnings());
    return true;
  }
  Reason = Worded(failure, "cannot be written");
  return false;
}

bool IsPdfName(const std::string& Out) {
  const pg::TPgFileFormatInfo* e = pg::FileFormatInfoByExtension(pg::FileNameExtension(Out));
  return e != nullptr && e->FileType == pg::ioPDF;
}

void PrintWarnings(const std::string& Out, const std::vector<std::string>& Lines) {
  for (const std::string& l : Lines)
    std::fprintf(stderr, "warning: %s: %s\n", ShownName(Out).c_str(), ShownText(l).c_str());
}

}  // namespace pgcli

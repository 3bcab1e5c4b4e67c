// Shared by the convert and edit commands: numbers, and the document they
// work on. The names and rules of the page commands are io/page_commands.h.
#pragma once

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "image/ioparams_enums.h"
#include "io/page_commands.h"
#include "io/thumblist.h"

namespace pgcli {

/// A whole non-negative number, nullopt otherwise.
std::optional<int> Number(const std::string& Text);

/// Takes "NAME VALUE" (or "NAME=VALUE") out of Args (from Args[1] on),
/// the last one given winning; false with Error set when NAME has no value.
bool TakeValueOption(std::vector<std::string>& Args, const std::string& Name, std::optional<std::string>& Value,
                     std::string& Error);
/// Takes a NAME flag out of Args; true when it was there.
bool TakeFlag(std::vector<std::string>& Args, const std::string& Name);

/// The pages Range names in a file of Count pages (every page when Range
/// is empty); false with Error set as a usage error words it ("bad page
/// range '5-3': 5 is after 3", "no page 12 (the document has 10 pages)").
bool RangePages(const std::optional<std::string>& Range, int32_t Count, std::vector<int32_t>& Pages,
                std::string& Error);

/// True when Path names something that exists (--no-overwrite refuses it).
bool OutputExists(const std::string& Path);

/// "FILE:RANGE" split into the file and its range when the part after the
/// last colon has a range's form and Operand itself names no file; else the
/// whole of Operand is the file and Range stays empty.
void SplitFileRange(const std::string& Operand, std::string& File, std::optional<std::string>& Range);

/// The password encrypted PDF inputs are opened with (--password).
std::string& PdfPassword();

/// Loads every page of File into the document; false with Reason set
/// ("no such file or directory", "page 2: bad strip offsets") when the file
/// cannot be read. A file whose chain of pages breaks gives the pages before
/// the break, with a warning that says so.
bool LoadDocument(pg::TPgThumbList& Doc, const std::string& File, std::string& Reason);

/// Saves the whole document to Out as a multi-page file; false with Reason
/// set ("permission denied", "page 1: no space left on device"). What the
/// save dropped that no operation asked for goes to stderr as warnings.
bool SaveDocument(pg::TPgThumbList& Doc, const std::string& Out, std::string& Reason);
/// True when Out's extension names PDF (--pdfa asks for it).
bool IsPdfName(const std::string& Out);

/// Each line as a "warning: OUT: LINE" line on stderr.
void PrintWarnings(const std::string& Out, const std::vector<std::string>& Lines);

}  // namespace pgcli

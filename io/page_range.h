// Page ranges as the command line writes them: "1-5,9,12-" (pages count
// from 0; "12-" runs to the last page). One syntax for every command that
// takes a set of pages, so that the rules and the wording of a mistake are
// the same everywhere. The editor's page-range fields write the same syntax
// with the page numbers it shows, counted from 1 (FirstNumber 1): the pages
// come out counted from 0 either way, and a mistake is told in the numbers
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pg {

/// Pages First .. Last (Last -1: to the last page).
struct TPgPageSpan {
  int32_t First = 0;
  int32_t Last = -1;
};

/// A parsed range: its comma-separated items in the order written, pages
/// counted from 0; FirstNumber is the number the text gave the first page.
struct TPgPageRange {
  std::vector<TPgPageSpan> Spans;
  int32_t FirstNumber = 0;
};

/// Parses Text ("3", "3-7", "12-", "1-5,9,12-"); false with Error set
/// ("bad page range '5-3': 5 is after 3") for an empty item, a number that
/// is not a page number from FirstNumber (0 or 1), a span that runs
/// backwards or stray text.
bool PgParsePageRange(std::string_view Text, TPgPageRange& Out, std::string& Error, int32_t FirstNumber = 0);

/// The pages Range names in a document of Count pages, item after item in
/// the order written (a page named twice is listed twice); false with Error
/// set ("no page 12 (the document has 10 pages)") when an item names a page
/// past the last one (named as the range numbers its pages).
bool PgRangePages(const TPgPageRange& Range, int32_t Count, std::vector<int32_t>& Pages, std::string& Error);
/// The pages of one item of a range.
bool PgSpanPages(const TPgPageSpan& Span, int32_t Count, std::vector<int32_t>& Pages, std::string& Error,
                 int32_t FirstNumber = 0);

/// Parses and resolves in one step.
bool PgPagesOfRange(std::string_view Text, int32_t Count, std::vector<int32_t>& Pages, std::string& Error,
                    int32_t FirstNumber = 0);

/// True when Text has the form of a page range (digits, '-' and ','), so
/// that "FILE:RANGE" can be told from a file name holding a colon.
bool PgLooksLikePageRange(std::string_view Text);

}  // namespace pg

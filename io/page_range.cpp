/*
 * Page range text is handled in two stages: parsing turns it into spans without knowing the
 * document, then the spans are checked against a page count and expanded into page indexes.
 * Parsing shifts written numbers to count from 0, and FirstNumber travels with the spans so that
 * later messages can shift them back.
 */
#include "io/page_range.h"

namespace pg {

namespace {

// A page number: digits only, below the most pages a TIFF may hold.
bool PageNumber(std::string_view Text, int32_t& Page) {
  // Nine digits at most, leading zeros included, keep v within 999999999, so the sum cannot
  // overflow.
  if (Text.empty() || Text.size() > 9) return false;
  int64_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  Page = int32_t(v);
  return true;
}

// Text in single quotes, built by appends (GCC 12 at -O3 takes a quote
// literal added to a string for an overlapping copy).
std::string Quoted(std::string_view Text) {
  std::string q;
  q.reserve(Text.size() + 2);
  q += '\'';
  q.append(Text);
  q += '\'';
  return q;
}

}  // namespace

bool PgParsePageRange(std::string_view Text, TPgPageRange& Out, std::string& Error, int32_t FirstNumber) {
  Out.Spans.clear();
  Out.FirstNumber = FirstNumber;
  const std::string from = " is not a page number from " + std::to_string(FirstNumber);
  // A number as written, counted from 0.
  auto number = [FirstNumber](std::string_view Digits, int32_t& Page) {
    // With FirstNumber 1, "3" becomes 2 and "0" is refused.
    if (!PageNumber(Digits, Page) || Page < FirstNumber) return false;
    Page -= FirstNumber;
    return true;
  };
  const std::string whole(Text);
  auto bad = [&](const std::string& Why) {
    Error = "bad page range '" + whole + "': " + Why;
    // Spans parsed before the mistake are dropped, so a failed parse leaves none behind.
    Out.Spans.clear();
    return false;
  };
  if (Text.empty()) return bad("empty");
  size_t at = 0;
  // The bound includes the end so that "3," yields a final empty item and is refused; without a
  // trailing comma, at ends one past the size.
  while (at <= Text.size()) {
    size_t comma = Text.find(',', at);
    if (comma == std::string_view::npos) comma = Text.size();
    const std::string_view item = Text.substr(at, comma - at);
    if (item.empty()) return bad("an empty item (pages are written 3, 3-7 or 12-, separated by commas)");
    TPgPageSpan span;
    // Splitting at the first dash leaves "2-3" as the end of "1-2-3", which number refuses.
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!number(item, span.First)) return bad(Quoted(item) + from);
      span.Last = span.First;
    } else {
      const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
      if (!number(a, span.First))
        return bad(Quoted(item) + " does not start with a page number from " +
                   std::to_string(FirstNumber));
      if (b.empty()) {
        span.Last = -1;
      } else {
        if (!number(b, span.Last)) return bad(Quoted(b) + from);
        if (span.Last < span.First)
          return bad(std::to_string(span.First + FirstNumber) + " is after " +
                     std::to_string(span.Last + FirstNumber));
      }
    }
    Out.Spans.push_back(span);
    at = comma + 1;
  }
  return true;
}

bool PgSpanPages(const TPgPageSpan& Span, int32_t Count, std::vector<int32_t>& Pages, std::string& Error,
                 int32_t FirstNumber) {
  const int32_t last = Span.Last < 0 ? Count - 1 : Span.Last;
  // The message names the first offending page: of 10 pages counted from 0, "12-" reports 12
  // although last is 9, and "5-12" reports 12.
  const int32_t past = Span.First >= Count ? Span.First : last;
  if (Span.First >= Count || last >= Count) {
    Error = "no page " + std::to_string(past + FirstNumber) + " (the document has " + std::to_string(Count) +
            (Count == 1 ? " page)" : " pages)");
    return false;
  }
  // Pages is appended to, so spans accumulate; PgRangePages clears it first.
  for (int32_t p = Span.First; p <= last; ++p) Pages.push_back(p);
  return true;
}

bool PgRangePages(const TPgPageRange& Range, int32_t Count, std::vector<int32_t>& Pages, std::string& Error) {
  Pages.clear();
  for (const TPgPageSpan& s : Range.Spans)
    if (!PgSpanPages(s, Count, Pages, Error, Range.FirstNumber)) return false;
  return true;
}

bool PgPagesOfRange(std::string_view Text, int32_t Count, std::vector<int32_t>& Pages, std::string& Error,
                    int32_t FirstNumber) {
  TPgPageRange r;
  return PgParsePageRange(Text, r, Error, FirstNumber) && PgRangePages(r, Count, Pages, Error);
}

bool PgLooksLikePageRange(std::string_view Text) {
  // Only the characters are checked: "3-," passes here, yet the parser refuses it.
  return !Text.empty() && Text.find_first_not_of("0123456789-,") == std::string_view::npos &&
         (Text[0] >= '0' && Text[0] <= '9');
}

}  // namespace pg

// Page ranges: the forms read, the pages they name in a document of a
// given length, and the reason given for every malformed range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/page_range.h"

namespace {

// The count argument closes an open range: "8-" in a document of 10 pages gives 8 and 9. The pages
// keep the written order and repeats, so "4,4" asks for page 4 twice. Numbers start from 0 here
// because the call leaves out the first page's number.
TEST(PageRange, NamesThePagesInTheOrderWritten) {
  struct TCase {
    const char* Text;
    int32_t Count;
    std::vector<int32_t> Pages;
  };
  const TCase cases[] = {
      {"3", 10, {3}},
      {"3-5", 10, {3, 4, 5}},
      {"8-", 10, {8, 9}},
      {"0-", 1, {0}},
      {"1-2,0,9-", 10, {1, 2, 0, 9}},
      {"4,4", 5, {4, 4}},
      {"2-2", 3, {2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<int32_t> pages;
    std::string error;
    ASSERT_TRUE(pg::PgPagesOfRange(c.Text, c.Count, pages, error)) << error;
    EXPECT_EQ(pages, c.Pages);
  }
}

// The messages are compared whole, so a change of wording in the parser has to be made here too. A
// range splits at its first dash, which is why "1-2-3" complains about '2-3'. With a well-formed
// range the first page past the end is named: "0-3" in 3 pages reports page 3.
TEST(PageRange, MistakesSayWhatIsWrong) {
  struct TCase {
    const char* Text;
    int32_t Count;
    const char* Error;
  };
  const TCase cases[] = {
      {"", 5, "bad page range '': empty"},
      {"1,,2", 5, "bad page range '1,,2': an empty item (pages are written 3, 3-7 or 12-, separated by commas)"},
      {"2,", 5, "bad page range '2,': an empty item (pages are written 3, 3-7 or 12-, separated by commas)"},
      {"5-3", 9, "bad page range '5-3': 5 is after 3"},
      {"a", 5, "bad page range 'a': 'a' is not a page number from 0"},
      {"-3", 5, "bad page range '-3': '-3' does not start with a page number from 0"},
      {"1-2-3", 5, "bad page range '1-2-3': '2-3' is not a page number from 0"},
      {"1 ", 5, "bad page range '1 ': '1 ' is not a page number from 0"},
      {"99999999999", 5, "bad page range '99999999999': '99999999999' is not a page number from 0"},
      {"12", 10, "no page 12 (the document has 10 pages)"},
      {"0-3", 3, "no page 3 (the document has 3 pages)"},
      {"1-", 1, "no page 1 (the document has 1 page)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<int32_t> pages;
    std::string error;
    EXPECT_FALSE(pg::PgPagesOfRange(c.Text, c.Count, pages, error));
    EXPECT_EQ(error, c.Error);
  }
  // This check takes the text without a page count, so it judges the form alone; a path or an
  // empty text does not count as a range.
  EXPECT_TRUE(pg::PgLooksLikePageRange("1-5,9"));
  EXPECT_FALSE(pg::PgLooksLikePageRange("dir/x.tif"));
  EXPECT_FALSE(pg::PgLooksLikePageRange(""));
}

// The editor's fields number pages as its list does, from 1: the pages come
// out counted from 0, and a mistake is told in the numbers written.
TEST(PageRange, CountedFromOne) {
  struct TCase {
    const char* Text;
    int32_t Count;
    std::vector<int32_t> Pages;
    const char* Error;  // null: the range is good
  };
  const TCase cases[] = {
      {"1", 3, {0}, nullptr},
      {"2-,1", 3, {1, 2, 0}, nullptr},
      {"0", 3, {}, "bad page range '0': '0' is not a page number from 1"},
      {"0-2", 3, {}, "bad page range '0-2': '0-2' does not start with a page number from 1"},
      {"3-2", 3, {}, "bad page range '3-2': 3 is after 2"},
      {"2-4", 3, {}, "no page 4 (the document has 3 pages)"},
      {"4-", 3, {}, "no page 4 (the document has 3 pages)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<int32_t> pages;
    std::string error;
    // The last argument is the number of the first page. With 1, "2-,1" in 3 pages reads as pages
    // 2, 3 and 1 and comes out as 1, 2, 0. A null Error doubles as the expected success.
    EXPECT_EQ(pg::PgPagesOfRange(c.Text, c.Count, pages, error, 1), c.Error == nullptr);
    if (c.Error == nullptr)
      EXPECT_EQ(pages, c.Pages);
    else
      EXPECT_EQ(error, c.Error);
  }
}

}  // namespace

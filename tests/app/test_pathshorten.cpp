// Shortening of the status bar's folder and file-name texts.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "app/pathshorten.h"

namespace {

using pg::IPgTextCanvas;

// Every character Char pixels wide, except "." (Dot pixels); the font's
// average character width is Average.
class FakeCanvas : public IPgTextCanvas {
 public:
  FakeCanvas(int Char, int Dot, int Average, bool Throws = false)
      : fChar(Char), fDot(Dot), fAverage(Average), fThrows(Throws) {}
  int TextWidth(std::u16string_view Text) const override {
    if (fThrows) throw std::runtime_error("no canvas");
    int w = 0;
    for (char16_t c : Text) w += c == u'.' ? fDot : fChar;
    return w;
  }
  int AverageCharWidth() const override { return fAverage; }

 private:
  int fChar, fDot, fAverage;
  bool fThrows;
};

std::string Narrow(const std::u16string& S) { return std::string(S.begin(), S.end()); }
std::u16string Wide(const std::string& S) { return std::u16string(S.begin(), S.end()); }

struct CutCase {
  const char* In;
  const char* Out;
};
void PrintTo(const CutCase& C, std::ostream* Os) { *Os << '"' << C.In << '"'; }

class CutFirstFolderTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFirstFolderTest, DropsOneLeadingFolder) {
  std::u16string s = Wide(GetParam().In);
  pg::CutFirstFolder(s);
  EXPECT_EQ(Narrow(s), GetParam().Out) << "input " << GetParam().In;
}

INSTANTIATE_TEST_SUITE_P(Cases, CutFirstFolderTest,
                         ::testing::Values(CutCase{"", ""}, CutCase{"/", ""}, CutCase{"x", ""}, CutCase{"/x", "/"},
                                           CutCase{"abc", ""}, CutCase{"a/", ".../"},
                                           CutCase{"/a/b/c/", "/.../b/c/"}, CutCase{"/.../b/c/", "/.../c/"},
                                           CutCase{"/.../c/", "/.../"}, CutCase{".../x/", ".../"},
                                           // A folder named with a leading dot is one folder, not a marker.
                                           CutCase{"/.a/b/c/", "/.../b/c/"},
                                           CutCase{"/.config/b/", "/.../b/"}));

struct PathCase {
  const char* In;
  int MaxWidth;
  const char* Out;
};
void PrintTo(const PathCase& C, std::ostream* Os) { *Os << '"' << C.In << "\" in " << C.MaxWidth; }

class MinimizePathTest : public ::testing::TestWithParam<PathCase> {};

// One pixel per character, so MaxWidth is a character count.
TEST_P(MinimizePathTest, DropsFoldersUntilItFits) {
  const FakeCanvas canvas(1, 1, 1);
  EXPECT_EQ(Narrow(pg::MinimizePath(Wide(GetParam().In), canvas, GetParam().MaxWidth)), GetParam().Out)
      << GetParam().In << " in " << GetParam().MaxWidth;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinimizePathTest,
    ::testing::Values(PathCase{"/scans/2023/batch", 17, "/scans/2023/batch"},
                      PathCase{"/scans/2023/batch", 16, "/.../2023/batch"},
                      PathCase{"/scans/2023/batch", 14, "/.../batch"}, PathCase{"/scans/2023/batch", 9, ".../batch"},
                      PathCase{"/scans/2023/batch", 8, "batch"},
                      // The last component is never cut, even when it stays too wide.
                      PathCase{"/a/b/c/file", 1, "file"}, PathCase{"a/b/file", 6, "file"},
                      PathCase{"plainname", 3, "plainname"}, PathCase{"", 0, ""},
                      // Two leading separators follow the same rules.
                      PathCase{"//server/share/dir", 14, "/.../share/dir"}));

struct PlainCase {
  const char* Name;
  const char* Text;
  int MaxWidth;
  int Char, Dot, Average;
  const char* Out;
};

class PlainShortenTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainShortenTest, CutsTheEndAndAppendsEllipsis) {
  const PlainCase& c = GetParam();
  const FakeCanvas canvas(c.Char, c.Dot, c.Average);
  EXPECT_EQ(Narrow(pg::ShortenToWidth(false, Wide(c.Text), canvas, c.MaxWidth)), c.Out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainShortenTest,
    ::testing::Values(
        PlainCase{"Fits", "abcdefghij", 100, 10, 10, 10, "abcdefghij"},
        PlainCase{"Empty", "", 0, 10, 10, 10, ""},
        PlainCase{"AtMostThreeAverageChars", "abcdefghij", 30, 10, 10, 10, "."},
        // Shrinking stops at the first result strictly narrower than the width.
        PlainCase{"ShrinkBelowWidth", "abcdefghij", 95, 10, 10, 10, "abcdef..."},
        PlainCase{"ShrinkSkipsExactWidth", "abcdefghij", 90, 10, 10, 10, "abcde..."},
        // Growing keeps the longest prefix whose result is at most the width.
        PlainCase{"GrowKeepsExactWidth", "abcdefghijkl", 100, 10, 10, 20, "abcdefg..."},
        // "..." alone is wider than the width: the prefix shrinks away.
        PlainCase{"OnlyEllipsisLeft", "abcdefghij", 50, 10, 40, 10, "..."},
        // A font reporting no average width does not divide by zero.
        PlainCase{"NoAverageWidth", "abcdefghij", 50, 10, 10, 0, "a..."}),
    [](const ::testing::TestParamInfo<PlainCase>& Info) { return std::string(Info.param.Name); });

TEST(ShortenToWidthTest, PathModeMinimizesThePath) {
  const FakeCanvas canvas(1, 1, 1);
  EXPECT_EQ(Narrow(pg::ShortenToWidth(true, u"/scans/2023/batch", canvas, 14)), "/.../batch");
}

TEST(ShortenToWidthTest, CanvasErrorGivesEmptyText) {
  const FakeCanvas canvas(1, 1, 1, true);
  EXPECT_TRUE(pg::ShortenToWidth(true, u"/a/b", canvas, 1).empty());
  EXPECT_TRUE(pg::ShortenToWidth(false, u"abc", canvas, 1).empty());
}

}  // namespace

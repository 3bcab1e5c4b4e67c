// Every subcommand that reads takes a PDF: its pages are read as the stored
// pages they are lifted into (here G4 pages of this system's own PDF), an
// encrypted PDF needs --password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using pgtest::RunCli;

// Checks that a PDF can stand wherever the tool reads a document. The fixture merges one G4 TIFF
// three times into doc.tif and converts that to doc.pdf, so both files hold the same three pages
// and doc.tif serves as the reference. G4Pages then shows that pages taken from the PDF are still
// G4, and Pixels that they decode to the same image. SetUp relies on merge and convert, so a
// failure there stops the test before its body.
class CliPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string g4 = std::string(PG_TESTDATA_DIR) +
                           "/tiff/commonsimaging_tiff-3-Oregon_Scientific_DS6639_-_DSC_0307_-_small_CCITT_T.6.tiff";
    // Skipping here leaves fDir empty, and TearDown still runs, which is why it tests for that.
    if (!fs::exists(g4)) GTEST_SKIP() << "no test data";
    fDir = fs::temp_directory_path() / ("pg_cli_pdf_" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    ASSERT_EQ(RunCli("merge " + P("doc.tif") + " " + g4 + " " + g4 + " " + g4).Exit, 0);
    ASSERT_EQ(RunCli("convert " + P("doc.tif") + " " + P("doc.pdf")).Exit, 0);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    if (!fDir.empty()) fs::remove_all(fDir, ec);
  }
  std::string P(const std::string& Name) const { return (fDir / Name).string(); }
  // The number of pages info lists for File, each a G4 page.
  int G4Pages(const std::string& File) const {
    const auto r = RunCli("info " + File);
    // -1 keeps a failed run apart from a document that lists no G4 page.
    if (r.Exit != 0) return -1;
    int n = 0;
    // The step past each match lets the next search move on instead of finding the same text
    // again.
    for (size_t at = 0; (at = r.Out.find("compression=ioTIFF_G4FAX", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Every page's pixels (rgba of pages 0-2).
  std::string Pixels(const std::string& File) const {
    const std::string out = File + ".rgba";
    if (RunCli("rgba " + File + " 0-2 " + out).Exit != 0) return {};
    return pgtest::Slurp(out);
  }
  fs::path fDir;
};

TEST_F(CliPdf, EveryReadingCommandTakesAPdf) {
  EXPECT_EQ(G4Pages(P("doc.pdf")), 3);
  const auto check = RunCli("check " + P("doc.pdf"));
  EXPECT_EQ(check.Exit, 0);
  EXPECT_EQ(check.Out, "page=0 ok\npage=1 ok\npage=2 ok\n");
  // Out is the file to count pages in, and Pages how many it must hold. The edit drops one of
  // three pages and appends two, giving 4; the merge takes two from the PDF and three from the
  // TIFF, giving 5. For split, part-2.tif is the third output and holds one page.
  struct {
    std::string Args, Out;
    int Pages;
  } cases[] = {
      {"convert " + P("doc.pdf") + " " + P("all.tif"), P("all.tif"), 3},
      {"convert " + P("doc.pdf") + " " + P("some.tif") + " --pages 2,0", P("some.tif"), 2},
      {"edit " + P("doc.pdf") + " " + P("edit.tif") + " --delete 0 --append " + P("doc.pdf") + ":1-2", P("edit.tif"), 4},
      {"split " + P("doc.pdf") + " " + P("part-%d.tif"), P("part-2.tif"), 1},
      {"merge " + P("merged.tif") + " " + P("doc.pdf") + ":0-1 " + P("doc.tif"), P("merged.tif"), 5},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(c.Args);
    EXPECT_EQ(r.Exit, 0) << c.Args << "\n" << r.Err;
    EXPECT_EQ(G4Pages(c.Out), c.Pages) << c.Args;
  }
  EXPECT_EQ(Pixels(P("all.tif")), Pixels(P("doc.tif")));
  // Here the PDF is rendered directly, without first being converted back to TIFF.
  EXPECT_EQ(Pixels(P("doc.pdf")), Pixels(P("doc.tif")));
}

TEST_F(CliPdf, EncryptedPdfNeedsItsPassword) {
  // qpdf takes the user password, the owner password and the key length in bits, in that order.
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- " + P("doc.pdf") + " " + P("enc.pdf")).c_str()), 0);
  // Exit 3 stands for an input that could not be opened, 2 for a mistake in the options. Either
  // password opens the file: check is given the user one, convert the owner one.
  struct {
    std::string Args;
    int Exit;
    std::string Err;
  } cases[] = {
      {"info " + P("enc.pdf"), 3, "a password is needed"},
      {"convert " + P("enc.pdf") + " " + P("x.tif") + " --password nope", 3, "the password is wrong"},
      {"check " + P("enc.pdf") + " --password user", 0, ""},
      {"convert " + P("enc.pdf") + " " + P("y.tif") + " --password=owner", 0, ""},
      {"info " + P("enc.pdf") + " --pdf-dpi 5", 2, "bad --pdf-dpi '5'"},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(c.Args);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Args << "\n" << r.Err;
  }
  // Decryption must give the original pages, not merely a file that opens.
  EXPECT_EQ(Pixels(P("y.tif")), Pixels(P("doc.tif")));
}

}  // namespace

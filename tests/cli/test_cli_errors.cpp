// Every failure of convert and edit: one line on stderr naming the file, the
// page when there is one, and the reason, and the exit code of its kind
// (2 usage, 3 unreadable input, 4 unwritable output).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tests/support/test_support.h"
#include "tiff/write/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

// These tests run pagrove-cli through the shell with arguments that must fail, and compare its
// exit code and its entire standard error with the expected line. Cli starts the program and
// collects both, and Check does the comparison for one row of a test's table. Inputs come from the
// test data or are written into the fixture's folder, some of them altered byte by byte to be
// unreadable. After its table a test also checks the output path, because a failed command may
// neither create a file nor change an existing one.
struct TRun {
  int Exit = -1;
  std::string Err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs pagrove-cli through the shell (Prefix: shell commands run first, such
// as a file size limit).
TRun Cli(const std::string& Args, const std::string& Prefix = "") {
  const std::string err = fs::temp_directory_path() / ("pg_cli_err_" + std::to_string(::getpid()));
  // With exec the program takes the place of the inner shell and inherits the limits and ignored
  // signals that Prefix has set.
  const std::string cmd = Prefix + " exec " + std::string(PG_CLI_PATH) + " " + Args + " >/dev/null 2>" + err;
  // The command is wrapped in double quotes for a second shell, so Args and Prefix must not
  // contain double quotes themselves; single quotes pass through. Paths are not quoted either and
  // must be free of spaces.
  const int status = std::system(("sh -c \"" + cmd + "\"").c_str());
  TRun r;
  // A shell that did not exit normally gives -1, which matches none of the expected codes, so a
  // crash cannot pass for a reported failure.
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Err = Slurp(err);
  fs::remove(err);
  return r;
}

std::string Data(const std::string& Name) { return pgtest::TestData(Name); }

// Reads a little-endian value, low byte first: 08 00 00 00 is 8. Each byte is widened to unsigned
// before the shift, since a top byte of 0x80 or more would not fit a signed int. The caller must
// make sure that four bytes exist at At.
uint32_t Load32(const std::vector<uint8_t>& B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}

// Two uncompressed 8 x 8 grey pages, the second one labelled with a
// compression nobody decodes (34676, LogLuv).
void WriteSecondPageUnsupported(const std::string& Path) {
  pg::TPgMemoryStream m;
  for (int i = 0; i < 2; ++i) {
    pg::TPgBitmap page(8, 8, pg::pg8g);
    pg::TIOParams p;
    p.TIFF_Compression = pg::ioTIFF_UNCOMPRESSED;
    p.SetImageIndex(i);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    m.Seek(0);
    // ASSERT_EQ leaves only this function when it fails, not the test that called it. The expected
    // result is the number of pages so far, 1 and then 2.
    ASSERT_EQ(pg::WriteTIFFPage(m, i > 0, &page, progress, p), i + 1);
  }
  std::vector<uint8_t> b = m.Bytes();
  // Bytes 4 to 7 of a TIFF header hold the offset of the first page's directory.
  const uint32_t first = Load32(b, 4);
  const size_t count0 = size_t(b[first] | b[first + 1] << 8);
  // A directory is a 2-byte count, 12 bytes for each entry and then the offset of the next
  // directory. With 10 entries that offset lies 122 bytes after the start.
  const uint32_t second = Load32(b, first + 2 + 12 * count0);
  const size_t count1 = size_t(b[second] | b[second + 1] << 8);
  // An entry is tag, type, count and value at bytes 0, 2, 4 and 8. Tag 259 is the compression, and
  // 34676 is 0x8774, stored as 74 87. Only the second directory is patched, so page 0 stays
  // readable and the error has to name page 1.
  for (size_t e = second + 2; e < second + 2 + 12 * count1; e += 12)
    if ((b[e] | b[e + 1] << 8) == 259) b[e + 8] = 0x74, b[e + 9] = 0x87;  // 34676
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A white bilevel G4 page of Width x Height.
void WriteWhiteG4Page(const std::string& Path, int Width, int Height) {
  pg::TPgBitmap page(Width, Height, pg::pg1g, 1);
  pg::TIOParams p;
  p.TIFF_Compression = pg::ioTIFF_G4FAX;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  // The file is closed when f goes out of scope at the end of the function, before the program is
  // started on it.
  pg::TPgFileStream f(Path, pg::TPgFileStream::Mode::Create);
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  ASSERT_EQ(pg::WriteTIFFPage(f, false, &page, progress, p), 1);
}

// One row of a failure table. Args and Message are strings because they contain paths known only
// at run time; Name appears in the test output to tell which row failed.
struct TCase {
  const char* Name;
  std::string Args;
  int Exit;
  std::string Message;  ///< the whole line after "pagrove-cli: "
};

class CliFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pg_cli_fail_" + std::to_string(::getpid()));
    // This creates dir_ as well. The folder sub serves as an output path that is a directory, and
    // is one of the two entries counted after the failed write.
    fs::create_directories(dir_ / "sub");
    out_ = (dir_ / "out.tif").string();
  }
  // This also runs after a failed assertion, so no test leaves its files for the next one, which
  // uses the same folder name.
  void TearDown() override { fs::remove_all(dir_); }

  // The whole text is compared, so a second line or a missing newline fails too. Both checks are
  // EXPECT, which lets the remaining rows of a table run after a failure.
  void Check(const TCase& c, const std::string& Prefix = "") {
    SCOPED_TRACE(c.Name);
    const TRun r = Cli(c.Args, Prefix);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_EQ(r.Err, "pagrove-cli: " + c.Message + "\n");
  }

  fs::path dir_;
  std::string out_;
};

TEST_F(CliFailures, ConvertNamesTheFileThePageAndTheReason) {
  const std::string bw = Data("tiff/golang_bw-uncompressed.tiff");
  const std::string missing = (dir_ / "missing.tif").string();
  const std::string text = Data("README.md");
  const std::string badBmp = Data("bmp/bmpsuite_b-badbitcount.bmp");
  const std::string badJpeg = Data("tiff/pillow_crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif");
  const std::string logLuv = Data("tiff/libtiff_logluv-3c-16b.tiff");
  const std::string badPage1 = (dir_ / "second-page-unsupported.tif").string();
  WriteSecondPageUnsupported(badPage1);
  // The folder none is never created, so opening the output must fail although the input is fine.
  const std::string noFolder = (dir_ / "none" / "x.tif").string();
  const std::string folder = (dir_ / "sub").string();
  const std::string png = (dir_ / "x.png").string();
  // Exit 3 blames the input, 4 the output and 2 the command line. Only the messages with exit 2
  // end in the pointer to --help.
  const TCase cases[] = {
      {"missing input", "convert " + missing + " " + out_, 3, "convert: " + missing + ": no such file or directory"},
      {"not an image", "convert " + text + " " + out_, 3, "convert: " + text + ": not a file type this system reads"},
      {"BMP bit count", "convert " + badBmp + " " + out_, 3,
       "convert: " + badBmp + ": unsupported bit count or compression"},
      {"damaged JPEG page", "convert " + badJpeg + " " + out_, 3, "convert: " + badJpeg + ": page 0: corrupt JPEG data"},
      // Pages are copied as stored unless they must be encoded: another
      // compression asks for their pixels.
      {"unsupported compression", "convert " + logLuv + " " + out_ + " --compression lzw", 3,
       "convert: " + logLuv + ": page 0: unsupported compression 34676 (SGI LogLuv high-dynamic-range data)"},
      {"second page unsupported", "convert " + badPage1 + " " + out_ + " --compression lzw", 3,
       "convert: " + badPage1 + ": page 1: unsupported compression 34676 (SGI LogLuv high-dynamic-range data)"},
      {"output folder missing", "convert " + bw + " " + noFolder, 4, "convert: " + noFolder + ": no such file or directory"},
      {"output is a folder", "convert " + bw + " " + folder, 4, "convert: " + folder + ": is a directory"},
      {"output type without writer", "convert " + bw + " " + png, 4, "convert: " + png + ": no writer for this file type"},
      {"unknown option", "convert " + bw + " " + out_ + " --fast", 2,
       "convert: unknown option --fast (see pagrove-cli convert --help)"},
      {"unknown compression", "convert " + bw + " " + out_ + " --compression zip", 2,
       "convert: unknown compression 'zip' (see pagrove-cli convert --help)"},
      {"no such page", "convert " + bw + " " + out_ + " --page 3", 2,
       "convert: " + bw + ": no page 3 (the document has 1 page) (see pagrove-cli convert --help)"},
      {"PDF/A to a TIFF", "convert " + bw + " " + out_ + " --pdfa", 2,
       "convert: --pdfa applies to PDF output only (see pagrove-cli convert --help)"},
  };
  for (const TCase& c : cases) Check(c);
  // All rows share out_, so one check covers them all. It matters most for the file whose second
  // page is unsupported, where page 0 can be converted before the failure.
  EXPECT_FALSE(fs::exists(out_));
}

// A write that fails mid-page (here the file size limit) names the page and
// leaves the existing output and its folder as they were.
TEST_F(CliFailures, AWriteFailingMidPageLeavesTheOutputAsItWas) {
  { std::ofstream(out_) << "the previous output"; }
  const std::string big = Data("tiff/pillow_g4-multi.tiff");
  // Exceeding the file size limit normally kills the process with SIGXFSZ. Ignoring the signal
  // makes the write return an error instead, which the program can report. Writing without
  // compression makes the page large enough to pass the limit of one block.
  Check({"file size limit", "convert " + big + " " + out_ + " --compression none", 4,
         "convert: " + out_ + ": page 0: file too large"},
        "trap '' XFSZ; ulimit -f 1;");
  EXPECT_EQ(Slurp(out_), "the previous output");
  // A count of exactly 2 shows that no temporary file of the failed save was left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);  // out.tif and sub
}

TEST_F(CliFailures, EditNamesTheFileThePageAndTheReason) {
  const std::string bw = Data("tiff/golang_bw-uncompressed.tiff");
  const std::string missing = (dir_ / "missing.tif").string();
  const std::string badJpeg = Data("tiff/pillow_crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif");
  const std::string multi = Data("tiff/pillow_g4-multi.tiff");
  const std::string noFolder = (dir_ / "none" / "x.tif").string();
  // A missing frame of the edited document is a usage error with exit 2, while a missing page in a
  // file named by --append counts as unreadable input with exit 3. Errors in an appended or
  // replacing file name that file, not the document being edited.
  const TCase cases[] = {
      {"missing input", "edit " + missing + " " + out_, 3, "edit: " + missing + ": no such file or directory"},
      {"damaged page appended", "edit " + bw + " " + out_ + " --append " + badJpeg, 3,
       "edit: " + badJpeg + ": corrupt JPEG data"},
      {"missing replacement", "edit " + bw + " " + out_ + " --replace 0:" + missing, 3,
       "edit: " + missing + ": no such file or directory"},
      {"no such source page", "edit " + bw + " " + out_ + " --append " + multi + "::7", 3,
       "edit: " + multi + ": no page 7"},
      {"no such frame", "edit " + bw + " " + out_ + " --delete 3", 2,
       "edit: --delete: no frame 3 (the document has 1) (see pagrove-cli edit --help)"},
      {"unknown operation", "edit " + bw + " " + out_ + " --frobnicate 0", 2,
       "edit: unknown operation --frobnicate (see pagrove-cli edit --help)"},
      {"operation without value", "edit " + bw + " " + out_ + " --rotate", 2,
       "edit: --rotate needs a value (see pagrove-cli edit --help)"},
      {"PDF/A to a TIFF", "edit " + bw + " " + out_ + " --pdfa --rotate 0", 2,
       "edit: --pdfa applies to PDF output only (see pagrove-cli edit --help)"},
      {"output folder missing", "edit " + bw + " " + noFolder + " --rotate 0", 4,
       "edit: " + noFolder + ": no such file or directory"},
      {"several pages to BMP", "edit " + bw + " " + (dir_ / "x.bmp").string(), 4,
       "edit: " + (dir_ / "x.bmp").string() + ": only TIFF and PDF files hold several pages"},
  };
  for (const TCase& c : cases) Check(c);
  EXPECT_FALSE(fs::exists(out_));
}

// A failure names its reason whichever way the page goes: a page too large
// for the compression asked for, a page an edit cannot decode, and content
// of no type read here, said alike by every command.
TEST_F(CliFailures, EveryFailureSaysWhy) {
  const std::string wide = (dir_ / "wide.tif").string(), tall = (dir_ / "tall.tif").string();
  // 65501 is one pixel more than JPEG allows. The other side is only 8, so the page stays small,
  // about 64 KB as bits, and each file exceeds the limit in one direction only.
  WriteWhiteG4Page(wide, 65501, 8);
  WriteWhiteG4Page(tall, 8, 65501);
  const std::string badJpeg = Data("tiff/pillow_crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif");
  // The file holds only the two letters that begin a BMP and no header after them, so recognising
  // a type by these letters alone would give a different message.
  const std::string bm = (dir_ / "two-bytes").string();
  { std::ofstream(bm, std::ios::binary) << "BM"; }
  const std::string jpegLimit = "page 0: JPEG cannot hold a page wider or taller than 65500 pixels";
  const std::string noType = bm + ": not a file type this system reads";
  const std::string rgba = (dir_ / "x.rgba").string();
  // In the JPEG rows the input reads without trouble and the requested output cannot hold it, so
  // the message names the output and the exit code is 4. The damaged page is given to two
  // different operations, which must report it in the same words.
  const TCase cases[] = {
      {"JPEG of a wide page", "convert " + wide + " " + out_ + " --compression jpeg", 4, "convert: " + out_ + ": " + jpegLimit},
      {"JPEG of a tall page", "convert " + tall + " " + out_ + " --compression jpeg", 4, "convert: " + out_ + ": " + jpegLimit},
      {"JPEG of a wide frame", "edit " + wide + " " + out_ + " --compression 0:jpeg", 4, "edit: " + out_ + ": " + jpegLimit},
      {"rotate of a damaged page", "edit " + badJpeg + " " + out_ + " --rotate 0", 3,
       "edit: " + badJpeg + ": page 0: corrupt JPEG data"},
      {"resample of a damaged page", "edit " + badJpeg + " " + out_ + " --resample 0:4x4", 3,
       "edit: " + badJpeg + ": page 0: corrupt JPEG data"},
      {"info of two bytes", "info " + bm, 3, "info: " + noType},
      {"check of two bytes", "check " + bm, 3, "check: " + noType},
      {"rgba of two bytes", "rgba " + bm + " 0 " + rgba, 3, "rgba: " + noType},
      {"convert of two bytes", "convert " + bm + " " + out_, 3, "convert: " + noType},
      {"edit of two bytes", "edit " + bm + " " + out_, 3, "edit: " + noType},
  };
  for (const TCase& c : cases) Check(c);
  EXPECT_FALSE(fs::exists(out_));
  // The rgba command writes to its own path, which the check of out_ does not cover.
  EXPECT_FALSE(fs::exists(rgba));
}

}  // namespace

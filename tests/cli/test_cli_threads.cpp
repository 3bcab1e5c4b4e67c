// pagrove-cli on 1, 2 and 7 threads (--threads and PG_THREADS): check,
// info, convert and edit give the same output, byte for byte; bad thread
// counts fail.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/stream.h"
#include "image/bitmap.h"
#include "tests/cli/cli_run.h"
#include "tiff/write/tiff_writer.h"

namespace {

using pgtest::Slurp;

// The process id keeps two test programs running at once from writing over each other's files.
// Within one process the caller must pass different names.
std::string TempPath(const std::string& name) {
  return "/tmp/pg_cli_threads_" + std::to_string(::getpid()) + "_" + name;
}

using TRun = pgtest::TCliRun;

TRun Cli(const std::string& args, const std::string& env = "") { return pgtest::RunCli(args, env); }

// Eight pages of every kind: colour, grey, palette and bilevel, of several
// sizes and compressions. With Broken, page 5 names a compression no reader
// has, so that check reports a failure in the middle.
std::string MakeDocument(const std::string& Name, bool Broken) {
  struct TPlan {
    pg::TPgPixelFormat Format;
    int W, H;
    pg::TIOTIFFCompression C;
  };
  // A page's place in this list is its zero-based page index. The tests lean on the order and on
  // the count of eight: entry 5 is the page that gets broken, and the edit options below name
  // frames by index.
  const TPlan plan[] = {
      {pg::pg24RGB, 320, 240, pg::ioTIFF_LZW},  {pg::pg1g, 640, 480, pg::ioTIFF_G4FAX},
      {pg::pg8g, 200, 300, pg::ioTIFF_DEFLATE}, {pg::pg24RGB, 256, 160, pg::ioTIFF_JPEG},
      {pg::pg8p, 150, 100, pg::ioTIFF_PACKBITS}, {pg::pg1g, 333, 222, pg::ioTIFF_G3FAX2D},
      {pg::pg24RGB, 97, 61, pg::ioTIFF_UNCOMPRESSED}, {pg::pg1g, 800, 100, pg::ioTIFF_LZW},
  };
  pg::TPgMemoryStream s;
  int n = 0;
  for (const TPlan& p : plan) {
    pg::TPgBitmap b;
    b.Allocate(p.W, p.H, p.Format, 0);
    // Entry i differs from the others in its first channel at least; the third wraps at 256, so
    // entry 40 is (40, 215, 24).
    if (p.Format == pg::pg8p)
      for (int i = 0; i < 256; ++i) b.SetPalette(i, pg::TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    // The fill works on whole row bytes whatever the pixel format, in blocks 5 bytes wide and 3
    // rows high. The factor n + 3 gives each page its own content, so pages put in the wrong order
    // would show: byte 12 of row 3 is (2 ^ 1) * 3 = 9 on page 0 and 12 on page 1.
    for (int y = 0; y < p.H; ++y)
      for (int i = 0; i < b.RowLen(); ++i) b.Scanline(y)[i] = uint8_t(((i / 5) ^ (y / 3)) * (n + 3));
    pg::TIOParams params;
    params.UpdateBitDepth(p.Format, pg::ioTIFF);
    params.TIFF_Compression = p.C;
    params.SetImageIndex(n);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    // The stream is rewound before each page, and the flag after it is false only for page 0, so
    // that later pages join the file already held in the stream.
    s.Seek(0);
    pg::WriteTIFFPage(s, n > 0, &b, progress, params);
    ++n;
  }
  std::vector<uint8_t>& bytes = s.Bytes();
  if (Broken) {
    // Little-endian classic TIFF: walk to directory 5, set tag 259 to 9999.
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
    // Bytes 4 to 7 of the header hold the offset of directory 0. A directory is a 2-byte entry
    // count, 12 bytes per entry and the offset of the next one, so with 10 entries at 1000 the
    // link is at 1000 + 2 + 120 = 1122. Five hops lead to directory 5.
    size_t dir = u32(4);
    for (int k = 0; k < 5; ++k) dir = u32(dir + 2 + 12 * size_t(u16(dir)));
    for (size_t e = 0; e < u16(dir); ++e) {
      size_t at = dir + 2 + 12 * e;
      // An entry is tag (2 bytes), type (2), count (4) and value (4), so a single short value sits
      // at byte 8. Only those two bytes change, and all offsets in the file stay valid.
      if (u16(at) == 259) {
        const uint16_t bad = 9999;
        std::memcpy(&bytes[at + 8], &bad, 2);
      }
    }
  }
  std::string path = TempPath(Name);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               std::streamsize(bytes.size()));
  return path;
}

class CliThreads : public testing::Test {
 protected:
  // Both documents are made once for the whole suite, which works because the tests only read them
  // and write their results to other paths.
  static void SetUpTestSuite() {
    sDoc = MakeDocument("doc.tif", false);
    sBroken = MakeDocument("broken.tif", true);
  }
  static void TearDownTestSuite() {
    std::remove(sDoc.c_str());
    std::remove(sBroken.c_str());
  }
  static std::string sDoc, sBroken;
};
std::string CliThreads::sDoc, CliThreads::sBroken;

TEST_F(CliThreads, CheckAndInfoPrintTheSameOnEveryThreadCount) {
  for (const std::string& doc : {sDoc, sBroken}) {
    // The one-thread runs are the reference. They place the option differently from the runs
    // below, and one of those uses the "=" form, so the position and spelling of --threads are
    // covered too.
    TRun check1 = Cli("check --threads 1 " + doc);
    TRun info1 = Cli("info " + doc + " --threads 1");
    TRun blank1 = Cli("info --blank " + doc + " --threads 1");
    for (const char* t : {"2", "7"}) {
      TRun check = Cli("check " + doc + " --threads " + t);
      EXPECT_EQ(check.Exit, check1.Exit);
      EXPECT_EQ(check.Out, check1.Out) << t;
      TRun info = Cli("info --threads=" + std::string(t) + " " + doc);
      EXPECT_EQ(info.Out, info1.Out) << t;
      EXPECT_EQ(info.Err, info1.Err) << t;
      EXPECT_EQ(Cli("info --blank " + doc + " --threads " + t).Out, blank1.Out) << t;
    }
    EXPECT_EQ(Cli("check " + doc, "PG_THREADS=7").Out, check1.Out);
  }
  TRun ok = Cli("check " + sDoc);
  EXPECT_EQ(ok.Exit, 0);
  TRun broken = Cli("check --threads 7 " + sBroken);
  EXPECT_EQ(broken.Exit, 1);
  // Page 6 must still be checked after page 5 fails, and the lines must come in page order even
  // with 7 threads.
  EXPECT_NE(broken.Out.find("page=4 ok\npage=5 failed: unsupported compression 9999\npage=6 ok\n"),
            std::string::npos)
      << broken.Out;
}

// Every page is decoded and encoded again on the workers: the files match.
TEST_F(CliThreads, ConvertAndEditWriteTheSameBytesOnEveryThreadCount) {
  struct TJob {
    const char* Name;
    std::string Args;  // after IN OUT
  };
  const std::vector<TJob> jobs = {
      {"convert_lzw", "--compression lzw"},
      {"convert_deflate", "--compression deflate"},
      {"convert_jpeg", "--compression jpeg"},
      {"convert_g4", "--compression g4"},
      {"convert_as_read", ""},
      {"edit", "--rotate 1 --compression 0:g4 --resample 3:100x80:lanczos3 --delete 2 --compression 4:jpeg"},
      {"edit_cleanup", "--binarize all --despeckle all:3 --deskew all --delete-blank"},
      {"edit_cleanup_grey", "--remove-border all --deskew all --orient all --remove-border all:crop --binarize all "
                            "--despeckle all:16"},
  };
  for (const TJob& job : jobs) {
    // The job's name selects the command: rfind with position 0 matches only at the start, so
    // "edit_cleanup" runs edit and "convert_g4" runs convert. A new edit job needs a name that
    // begins with "edit".
    const std::string verb = std::string(job.Name).rfind("edit", 0) == 0 ? "edit " : "convert ";
    std::string ref;
    for (const char* t : {"1", "2", "7"}) {
      std::string out = TempPath(std::string(job.Name) + "_" + t + ".tif");
      TRun r = Cli(verb + sDoc + " " + out + " " + job.Args + " --threads " + t);
      ASSERT_EQ(r.Exit, 0) << job.Name << " " << t << ": " << r.Err;
      std::string bytes = Slurp(out);
      std::remove(out.c_str());
      ASSERT_GT(bytes.size(), 8u);
      // The one-thread run comes first and becomes the reference. The size check above ensures
      // that ref is no longer empty afterwards, so each later run is really compared.
      if (ref.empty()) ref = bytes;
      else EXPECT_TRUE(bytes == ref) << job.Name << " on " << t << " threads";
    }
    std::string out = TempPath(std::string(job.Name) + "_env.tif");
    ASSERT_EQ(Cli(verb + sDoc + " " + out + " " + job.Args, "PG_THREADS=2").Exit, 0);
    EXPECT_TRUE(Slurp(out) == ref) << job.Name << " with PG_THREADS";
    std::remove(out.c_str());
  }
}

// convert with a compression goes page by page without a document; edit
// setting the same compression on every frame goes through the document:
// the same pages (a palette the writer makes again may list its colours in
// another order).
TEST_F(CliThreads, ConvertPageByPageStoresWhatTheDocumentPathStores) {
  for (const char* c : {"lzw", "g4", "deflate"}) {
    std::string viaPages = TempPath(std::string("pages_") + c + ".tif");
    std::string viaDoc = TempPath(std::string("doc_") + c + ".tif");
    std::string ops;
    // Builds one option per frame, as in "--compression 0:lzw --compression 1:lzw"; the 8 must
    // match the page count of the test document.
    for (int i = 0; i < 8; ++i) ops += " --compression " + std::to_string(i) + ":" + c;
    ASSERT_EQ(Cli("convert " + sDoc + " " + viaPages + " --compression " + c).Exit, 0) << c;
    ASSERT_EQ(Cli("edit " + sDoc + " " + viaDoc + ops).Exit, 0) << c;
    EXPECT_EQ(Cli("info " + viaPages).Out, Cli("info " + viaDoc).Out) << c;
    for (int i = 0; i < 8; ++i) {
      std::string a = TempPath("a.rgba"), b = TempPath("b.rgba");
      // Decoded pixels are compared instead of the files, because equal pages may be stored with
      // different palettes.
      ASSERT_EQ(Cli("rgba " + viaPages + " " + std::to_string(i) + " " + a).Exit, 0);
      ASSERT_EQ(Cli("rgba " + viaDoc + " " + std::to_string(i) + " " + b).Exit, 0);
      EXPECT_TRUE(Slurp(a) == Slurp(b)) << c << " page " << i;
      std::remove(a.c_str());
      std::remove(b.c_str());
    }
    std::remove(viaPages.c_str());
    std::remove(viaDoc.c_str());
  }
  // A page that cannot be decoded: the document way reports it.
  std::string out = TempPath("broken_out.tif");
  TRun r = Cli("convert " + sBroken + " " + out + " --compression lzw");
  EXPECT_NE(r.Exit, 0);
  EXPECT_NE(r.Err.find("page 5"), std::string::npos) << r.Err;
  // A failed conversion must not leave an output file behind, not even a partial one.
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST_F(CliThreads, BadThreadCountsFailWithOneLine) {
  for (const char* bad : {"--threads 0", "--threads x", "--threads -2", "--threads=", "--threads"}) {
    // The bad option goes last so that a bare "--threads" has no argument after it to take as its
    // value.
    TRun r = Cli("check " + sDoc + " " + bad);
    EXPECT_NE(r.Exit, 0) << bad;
    EXPECT_TRUE(r.Out.empty()) << bad;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << bad << ": " << r.Err;
  }
  TRun help = Cli("--help");
  EXPECT_NE(help.Out.find("--threads N"), std::string::npos);
  EXPECT_NE(help.Out.find("PG_THREADS"), std::string::npos);
  for (const char* cmd : {"info", "check", "rgba", "convert", "edit"})
    EXPECT_NE(Cli(std::string(cmd) + " --help").Out.find("--threads N"), std::string::npos) << cmd;
  // A bad count in the environment only causes a warning and the check still succeeds, unlike a
  // bad count on the command line.
  TRun warned = Cli("check " + sDoc, "PG_THREADS=many");
  EXPECT_EQ(warned.Exit, 0);
  EXPECT_NE(warned.Err.find("warning: PG_THREADS"), std::string::npos) << warned.Err;
}

}  // namespace

// Saving documents whose frames stand for stored pages, checked through
// libtiff: after a delete, a turn or a replacement of one page every other
// page is stored exactly as in the input (raw strips or tiles, every tag but
// offsets and PageNumber, EXIF, GPS and SubIFD sub-directories), for strip
// and tiled, chunky and planar, JPEG with tables, BigTIFF and both byte
// orders; a save without an edit gives each page as stored; saving over the
// source, through a symbolic link, and a source changed under the document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../image/bitmap_test_util.h"
#include "base/settings.h"
#include "io/document_file.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/thumblist.h"
#include "tests/support/test_support.h"
#include "tests/tiff/page_copy_util.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& Path) {
  auto b = pgtest::ReadFileBytes(Path);
  return {b.begin(), b.end()};
}

// Pages of several TIFFs copied as stored, one after the other, into one
// file of the first one's layout.
std::vector<uint8_t> Concatenate(const std::vector<std::vector<uint8_t>>& Files, TTIFFTargetLayout Layout) {
  TPgMemoryStream out;
  TPgTIFFFileWriter w(out, Layout);
  if (!w.Begin()) return {};
  int32_t total = 0;
  for (const auto& f : Files) {
    TPgMemoryStream s(f.data(), int64_t(f.size()));
    TPgTiffDirectoryIndex index;
    if (index.Build(s)) total += index.PageCount();
  }
  for (const auto& f : Files) {
    TPgMemoryStream s(f.data(), int64_t(f.size()));
    TPgTiffDirectoryIndex index;
    if (!index.Build(s)) return {};
    for (int32_t p = 0; p < index.PageCount(); ++p)
      if (!w.CopyStoredPage(s, index.Header(), index.StreamBase(), index.PageOffset(p), w.Pages(), total).Copied())
        return {};
  }
  return out.Bytes();
}

// Page Out of file After is stored as page In of file Before, apart from its
// offsets and its PageNumber, which is (Out, PagesAfter) where Before's page
// had one.
void ExpectStoredAs(const std::string& Before, int In, const std::string& After, int Out, int PagesAfter) {
  SCOPED_TRACE("page " + std::to_string(Out) + " from " + std::to_string(In));
  pgtest::LibtiffDirectory a = pgtest::ReadLibtiffDirectory(Before, In);
  pgtest::LibtiffDirectory b = pgtest::ReadLibtiffDirectory(After, Out);
  pgtest::ExpectSameDirectory(a, b);
  if (a.PageNumber >= 0) {
    EXPECT_EQ(b.PageNumber, Out);
    EXPECT_EQ(b.PageCount, PagesAfter);
  } else {
    EXPECT_EQ(b.PageNumber, -1);
  }
}

enum class TEdit { None, Delete, Rotate, Replace };

struct TSaveCase {
  const char* Name;
  pgtest::FixtureOptions Options;
};

class DocumentSave : public ::testing::TestWithParam<TSaveCase> {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-docsave-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }

  // The case's pages followed by a real page with EXIF and GPS
  // sub-directories, in the case's layout.
  std::string Source() {
    std::vector<uint8_t> pages = pgtest::WriteLibtiffFixture(GetParam().Options);
    if (pages.empty()) return {};
    std::string mode = GetParam().Options.Mode;
    TTIFFTargetLayout layout{mode.find('b') == std::string::npos, mode.find('8') != std::string::npos};
    std::vector<uint8_t> all =
        Concatenate({pages, Bytes(pgtest::TestData("tiff/libtiff_custom_dir_EXIF_GPS.tiff"))}, layout);
    std::string path = Path("in.tif");
    WriteFile(path, all);
    return path;
  }

  // A small LZW page to replace one with.
  std::string OtherPage() {
    std::string p = Path("other.tif");
    TPgImageIO io;
    io.Bitmap()->Allocate(20, 10, pg24RGB, 0);
    pgtest::FillPattern(*io.Bitmap(), 9);
    io.Params().TIFF_Compression = ioTIFF_LZW;
    io.SaveToFileTIFF(p);
    return p;
  }

  fs::path fDir;
};

TEST_P(DocumentSave, EveryOtherPageIsStoredAsInTheInput) {
  const std::string in = Source();
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  const int pages = pgtest::LibtiffPageCount(in);
  ASSERT_EQ(pages, GetParam().Options.Pages + 1);
  for (TEdit edit : {TEdit::None, TEdit::Delete, TEdit::Rotate, TEdit::Replace}) {
    SCOPED_TRACE("edit " + std::to_string(int(edit)));
    TPgThumbList doc;
    doc.DontSelectOnAdd = true;
    ASSERT_TRUE(doc.MIO().LoadFromFile(in, false));
    const int target = 1;  // the page edited
    if (edit == TEdit::Delete) {
      doc.DeleteImage(target);
    } else if (edit == TEdit::Rotate) {
      doc.SetSelectedImage(target);
      doc.Proc().Rotate(90, pgrFast, -1);
      doc.SetSelectedImage(-1);
    } else if (edit == TEdit::Replace) {
      ASSERT_TRUE(doc.SetImageFromFile(target, OtherPage(), 0, ioUnknown));
    }
    const std::string out = Path("out.tif");
    doc.MIO().SaveToFile(out, ioTIFF, false);
    ASSERT_FALSE(doc.MIO().Aborting()) << doc.MIO().FailureReason();
    const int after = pgtest::LibtiffPageCount(out);
    ASSERT_EQ(after, edit == TEdit::Delete ? pages - 1 : pages);
    for (int o = 0; o < after; ++o) {
      int i = edit == TEdit::Delete && o >= target ? o + 1 : o;
      if (edit == TEdit::Rotate && i == target) continue;
      // A page put in from a TIFF is stored as in its own file.
      if (edit == TEdit::Replace && i == target) ExpectStoredAs(Path("other.tif"), 0, out, o, after);
      else ExpectStoredAs(in, i, out, o, after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DocumentSave,
    ::testing::Values(TSaveCase{"strips_chunky_none_II", {"w", 3, false, false, 1, false}},
                      TSaveCase{"strips_planar_lzw_MM", {"wb", 3, false, true, 5, false}},
                      TSaveCase{"tiles_chunky_lzw_big", {"w8", 3, true, false, 5, false}},
                      TSaveCase{"tiles_planar_none_MM_big", {"wb8", 3, true, true, 1, false}},
                      TSaveCase{"strips_jpeg_tables_MM", {"wb", 3, false, false, 7, false}},
                      TSaveCase{"tiles_jpeg_tables_II", {"w", 3, true, false, 7, false}},
                      TSaveCase{"subifd_with_strips", {"w", 3, false, false, 5, true}}),
    [](const ::testing::TestParamInfo<TSaveCase>& i) { return std::string(i.param.Name); });

class DocumentSaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-docfile-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }
  std::string Fixture(const std::string& Name, int Pages) {
    pgtest::FixtureOptions o;
    o.Pages = Pages;
    o.Compression = 5;
    std::vector<uint8_t> b = pgtest::WriteLibtiffFixture(o);
    if (b.empty()) return {};
    WriteFile(Path(Name), b);
    return Path(Name);
  }
  fs::path fDir;
};

// Saved over its own source (page 0 deleted): the new file holds the other
// pages as stored, the frames now read from it, and a second save copies
// them again.
TEST_F(DocumentSaveFile, OverTheSourceKeepsThePagesAndFollowsTheNewFile) {
  const std::string in = Fixture("doc.tif", 4);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  const std::string before = Path("before.tif");
  fs::copy_file(in, before);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(in, false));
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  std::vector<TPgBitmap> pixels(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(frames.CopyToPgBitmap(i, pixels[size_t(i)]));
  frames.DeleteImage(0);
  mio.SaveToFile(in, ioTIFF, false);
  ASSERT_FALSE(mio.Aborting()) << mio.FailureReason();
  ASSERT_EQ(pgtest::LibtiffPageCount(in), 3);
  for (int o = 0; o < 3; ++o) ExpectStoredAs(before, o + 1, in, o, 3);
  for (int i = 0; i < 3; ++i) {
    auto page = frames.StoredPage(i);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->File()->IsFileAt(in));
    EXPECT_EQ(page->Index(), i);
    TPgBitmap b;
    frames.Store().SetMaxBytesInMemory(1);  // every page decoded again, from the new file
    ASSERT_TRUE(frames.CopyToPgBitmap(i, b)) << frames.LastError();
    EXPECT_TRUE(pgtest::SamePixels(b, pixels[size_t(i + 1)]));
  }
  mio.SaveToFile(in, ioTIFF, false);
  ASSERT_FALSE(mio.Aborting()) << mio.FailureReason();
  for (int o = 0; o < 3; ++o) ExpectStoredAs(before, o + 1, in, o, 3);
}

// A target that is a symbolic link is saved through to its file; the link
// stays a link.
TEST_F(DocumentSaveFile, SymbolicLinkTargetIsSavedThrough) {
  const std::string real = Fixture("real.tif", 3);
  if (real.empty()) GTEST_SKIP() << "libtiff not available";
  fs::create_directory(Path("links"));
  const std::string link = Path("links/doc.tif");
  fs::create_symlink("../real.tif", link);
  const std::string before = Path("before.tif");
  fs::copy_file(real, before);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(link, false));
  mio.PgMBitmap()->DeleteImage(2);
  mio.SaveToFile(link, ioTIFF, false);
  ASSERT_FALSE(mio.Aborting()) << mio.FailureReason();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real.tif");
  ASSERT_EQ(pgtest::LibtiffPageCount(real), 2);
  for (int o = 0; o < 2; ++o) ExpectStoredAs(before, o, real, o, 2);
}

// A source changed on disk after the document was opened: the save fails
// with a message naming it, and the target is not made.
TEST_F(DocumentSaveFile, SourceChangedOnDiskFailsTheSave) {
  const std::string in = Fixture("doc.tif", 3);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(in, false));
  std::ofstream(in, std::ios::app | std::ios::binary) << "appended";
  const std::string out = Path("out.tif");
  mio.SaveToFile(out, ioTIFF, false);
  EXPECT_TRUE(mio.Aborting());
  EXPECT_EQ(mio.FailedInput(), in);
  EXPECT_EQ(mio.FailureReason(), "changed on disk since it was opened");
  EXPECT_FALSE(fs::exists(out));
}

// Pages added, inserted and replaced from a TIFF, by the editor's way
// (PgFrameFromFile) and by edit's (SetImageFromFile), are stored pages of
// their file: the save copies them as stored there (strips, every tag), from
// a big-endian JPEG file into a little-endian LZW document.
TEST_F(DocumentSaveFile, PagesPutInFromATiffAreCopiedAsStored) {
  const std::string in = Fixture("doc.tif", 2);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  pgtest::FixtureOptions o;
  o.Mode = "wb";
  o.Compression = 7;
  const std::string other = Path("other.tif");
  WriteFile(other, pgtest::WriteLibtiffFixture(o));
  TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  ASSERT_TRUE(doc.MIO().LoadFromFile(in, false));
  std::string reason;
  TPgFrame added = PgFrameFromFile(doc.Frames(), other, 0, reason);
  ASSERT_TRUE(added) << reason;
  doc.PutFrame(0, std::move(added));
  TPgFrame replacing = PgFrameFromFile(doc.Frames(), other, 2, reason);
  ASSERT_TRUE(replacing) << reason;
  TPgFrame old = doc.ExchangeFrame(2, std::move(replacing));
  doc.Frames().DiscardFrame(old);
  ASSERT_TRUE(doc.SetImageFromFile(doc.AppendImage(), other, 1, ioUnknown));
  const std::string out = Path("out.tif");
  doc.MIO().SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting()) << doc.MIO().FailureReason();
  ASSERT_EQ(pgtest::LibtiffPageCount(out), 4);
  ExpectStoredAs(other, 0, out, 0, 4);
  ExpectStoredAs(in, 0, out, 1, 4);
  ExpectStoredAs(other, 2, out, 2, 4);
  ExpectStoredAs(other, 1, out, 3, 4);
}

// A page whose parameters were changed is encoded with them; one whose
// record was only read is still copied.
TEST_F(DocumentSaveFile, ChangedParametersAreEncodedReadOnesCopied) {
  const std::string in = Fixture("doc.tif", 3);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(in, false));
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  EXPECT_EQ(frames.GetParams(0)->TIFF_Compression, ioTIFF_LZW);
  frames.GetParams(1)->TIFF_Compression = ioTIFF_PACKBITS;
  const std::string out = Path("out.tif");
  mio.SaveToFile(out, ioTIFF, false);
  ASSERT_FALSE(mio.Aborting()) << mio.FailureReason();
  ExpectStoredAs(in, 0, out, 0, 3);
  ExpectStoredAs(in, 2, out, 2, 3);
  TPgImageIO io;
  io.Params().SetImageIndex(1);
  ASSERT_GT(io.LoadFromFileTIFF(out), 0);
  EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_PACKBITS);
  EXPECT_EQ(io.Params().TIFF_PageNumber, 1);
  EXPECT_EQ(io.Params().TIFF_PageCount, 3);
}

// A document that outgrows a classic TIFF (its limit lowered from 4 GiB):
// when its copied pages alone take it beyond, it is a BigTIFF from the
// start, to a stream too; when its encoded pages do, a save to a file is
// written again as BigTIFF and one to a stream, which cannot start again,
// fails naming why; SaveBigTIFF asks for one. Unchanged pages are copied
// as stored throughout.
TEST_F(DocumentSaveFile, ADocumentThatDoesNotFitAClassicTIFFIsSavedAsBigTIFF) {
  const std::string in = Fixture("doc.tif", 4);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  const int64_t size = int64_t(fs::file_size(in)), old = PgGlobalSettings().ClassicTIFFLimit;
  const auto isBig = [](const std::vector<uint8_t>& b) { return b.size() > 4 && b[0] == 'I' && b[2] == 43; };
  const auto load = [&](TPgMultiIO& Mio, bool Encoded) {
    ASSERT_TRUE(Mio.LoadFromFile(in, false));
    if (Encoded)
      for (int p : {1, 2}) Mio.Params(p)->TIFF_Compression = ioTIFF_UNCOMPRESSED;
  };
  {
    PgGlobalSettings().ClassicTIFFLimit = size / 2;
    TPgMultiIO copied;
    load(copied, false);
    TPgMemoryStream stream;
    copied.SaveToStream(stream, ioTIFF, false);
    EXPECT_FALSE(copied.Aborting()) << copied.FailureReason();
    EXPECT_TRUE(isBig(stream.Bytes()));
  }
  PgGlobalSettings().ClassicTIFFLimit = size * 6 / 10;
  TPgMultiIO mio;
  load(mio, true);
  const std::string out = Path("big.tif");
  mio.SaveToFile(out, ioTIFF, false);
  EXPECT_FALSE(mio.Aborting()) << mio.FailureReason();
  EXPECT_TRUE(isBig(Bytes(out)));
  ASSERT_EQ(pgtest::LibtiffPageCount(out), 4);
  for (int p : {0, 3}) ExpectStoredAs(in, p, out, p, 4);

  TPgMultiIO other;
  load(other, true);
  TPgMemoryStream stream;
  other.SaveToStream(stream, ioTIFF, false);
  EXPECT_TRUE(other.Aborting());
  EXPECT_NE(other.FailureReason().find("does not fit in a classic TIFF (4 GiB)"), std::string::npos)
      << other.FailureReason();
  PgGlobalSettings().ClassicTIFFLimit = old;

  TPgMultiIO asked;
  load(asked, false);
  asked.SaveBigTIFF = true;
  const std::string chosen = Path("chosen.tif");
  asked.SaveToFile(chosen, ioTIFF, false);
  EXPECT_FALSE(asked.Aborting()) << asked.FailureReason();
  EXPECT_TRUE(isBig(Bytes(chosen)));
  for (int p = 0; p < 4; ++p) ExpectStoredAs(in, p, chosen, p, 4);
}

}  // namespace

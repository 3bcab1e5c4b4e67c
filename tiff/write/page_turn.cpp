// TPageCopy::Turn: a planned JPEG page written turned, its DCT blocks moved
// losslessly, every tag the turn does not make false kept as the copy keeps
// it.
//
// What a quarter turn makes false, and what the turned page gets instead:
//  - ImageWidth, ImageLength, RowsPerStrip: the turned size (one strip);
//  - StripOffsets, StripByteCounts: the turned strip (a page of several
//    strips has them joined first, block for block: jpeg_join.cpp);
//  - JPEGTables: dropped, the turned strip being a complete stream with its
//    own tables;
//  - XResolution and YResolution exchange places for an odd turn;
//  - XPosition, YPosition (where the image lies on a page) and
//    ImageSourceData (layers of the unturned image): dropped.
// Pages this does not turn (refused, the caller encodes the turned pixels):
// any compression but JPEG (7), tiles, separate planes, strips that do not
// join (of unlike tables, or not a whole number of MCU rows), an Orientation other than top-left (the reader turns those itself),
// reduced-resolution SubIFDs (they would stay unturned), and every page the
// lossless turn itself refuses (see tiff/codec/jpeg_turn.h: partial edge
// MCUs the turn would move, chroma sampled unlike across and down).
// EXIF's PixelXDimension and PixelYDimension are left as they are, as
// jpegtran leaves them by default.
#include <algorithm>
#include <limits>

#include "tiff/codec/jpeg_turn.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/page_copy.h"

namespace pg::tiffcopy {

namespace {

constexpr int kStripSet = 0;
/// The largest strip (with its tables) turned in memory; a larger page is
/// encoded from its turned pixels.
constexpr int64_t kMaxTurnBytes = int64_t(1) << 28;
constexpr uint16_t kImageSourceData = tifftag::PhotoshopImageSourceData;

}  // namespace

TEntryPlan* TPageCopy::Entry(uint16_t Tag) {
  for (TEntryPlan& e : fDirs[0].Entries)
    if (e.Tag == Tag) return &e;
  return nullptr;
}

// The entry's value in the target's byte order.
bool TPageCopy::EntryBytes(const TEntryPlan& E, std::vector<uint8_t>& Out) {
  if (E.Kind == TEntryPlan::TKind::Value) {
    Out = E.Bytes;
    return true;
  }
  if (E.Kind != TEntryPlan::TKind::Range || E.SourceLength > kMaxTurnBytes) return false;
  Out.resize(size_t(E.SourceLength));
  if (fSrc.Seek(E.SourcePos) != E.SourcePos || !fSrc.ReadExact(Out.data(), E.SourceLength)) {
    fSourceFailed = true;
    return false;
  }
  if (E.SwapUnit > 1)
    for (size_t i = 0; i + size_t(E.SwapUnit) <= Out.size(); i += size_t(E.SwapUnit))
      std::reverse(Out.begin() + std::ptrdiff_t(i), Out.begin() + std::ptrdiff_t(i) + E.SwapUnit);
  return true;
}

// The first item of an integer entry; Default when the page has none.
int64_t TPageCopy::EntryNumber(uint16_t Tag, int64_t Default) {
  const TEntryPlan* e = Entry(Tag);
  if (e == nullptr || e->Kind != TEntryPlan::TKind::Value || e->Count < 1) return Default;
  const bool le = fLayout.LittleEndian;
  if (e->Type == tifftype::Short && e->Bytes.size() >= 2) return LoadU16(e->Bytes.data(), le);
  if (e->Type == tifftype::Long && e->Bytes.size() >= 4) return LoadU32(e->Bytes.data(), le);
  if (e->Type == tifftype::Long8 && e->Bytes.size() >= 8) return int64_t(LoadU64(e->Bytes.data(), le));
  return -1;  // a size or strip count of another type: not turned
}

// An integer entry of one item set to Value, as SHORT when it was and
// Value fits, else LONG.
void TPageCopy::SetNumber(uint16_t Tag, int64_t Value) {
  TEntryPlan* e = Entry(Tag);
  if (e == nullptr) return;
  const bool shortFits = e->Type == tifftype::Short && Value <= 0xFFFF;
  e->Kind = TEntryPlan::TKind::Value;
  e->Type = shortFits ? tifftype::Short : tifftype::Long;
  e->Count = 1;
  e->Bytes.assign(shortFits ? 2 : 4, 0);
  if (shortFits)
    StoreU16(e->Bytes.data(), uint16_t(Value), fLayout.LittleEndian);
  else
    StoreU32(e->Bytes.data(), uint32_t(Value), fLayout.LittleEndian);
}

TTIFFCopyResult TPageCopy::Turn(int QuarterTurns) {
  auto refuse = [](std::string Why) { return TTIFFCopyResult{TTIFFCopyStatus::CannotCopy, std::move(Why)}; };
  if (fDirs.empty()) return {TTIFFCopyStatus::Failed, "nothing planned"};
  TDirPlan& d = fDirs[0];
  if (EntryNumber(tifftag::Compression, 1) != 7) return refuse("only JPEG pages turn without new coding");
  if (Entry(tifftag::TileOffsets) != nullptr) return refuse("a tiled page");
  if (EntryNumber(tifftag::PlanarConfiguration, 1) != 1) return refuse("separate planes");
  if (EntryNumber(tifftag::Orientation, 1) != 1) return refuse("an Orientation other than top-left");
  if (Entry(tifftag::SubIFDs) != nullptr) return refuse("reduced-resolution SubIFDs would stay unturned");
  std::vector<TBlock>& strips = d.BlockSets[kStripSet];
  const int64_t width = EntryNumber(tifftag::ImageWidth, -1), height = EntryNumber(tifftag::ImageLength, -1);
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return refuse("no JPEG size (ImageWidth, ImageLength)");
  const int64_t rowsPerStrip = std::min(EntryNumber(tifftag::RowsPerStrip, height), height);
  if (strips.empty() || rowsPerStrip < 1 || int64_t(strips.size()) != (height + rowsPerStrip - 1) / rowsPerStrip)
    return refuse("strips that do not make up the page");
  int64_t total = 0;
  for (const TBlock& b : strips) {
    if (b.Source < 0 || b.Data || b.Length < 1) return refuse("an empty strip");
    total += b.Length;
    if (total > kMaxTurnBytes) return refuse("strips too large to turn in memory");
  }

  std::vector<uint8_t> tables;
  if (const TEntryPlan* t = Entry(tifftag::JPEGTables); t != nullptr && !EntryBytes(*t, tables))
    return fSourceFailed ? TTIFFCopyResult{TTIFFCopyStatus::Failed, "the source cannot be read"}
                         : refuse("JPEGTables too large");
  // Each strip a complete stream; several are joined into one frame.
  std::vector<std::vector<uint8_t>> streams(strips.size());
  for (size_t k = 0; k < strips.size(); ++k) {
    std::vector<uint8_t> data(size_t(strips[k].Length));
    if (fSrc.Seek(strips[k].Source) != strips[k].Source || !fSrc.ReadExact(data.data(), strips[k].Length))
      return {TTIFFCopyStatus::Failed, "the source cannot be read where the page lies"};
    streams[k] = PgJpegCompleteStream(tables, data);
    if (streams[k].empty()) return refuse("a strip is not a JPEG stream");
  }
  std::string why;
  std::vector<uint8_t> stream;
  if (streams.size() == 1) {
    stream = std::move(streams[0]);
  } else if (!PgJoinJpegStrips(streams, int(width), int(height), int(rowsPerStrip), stream, why)) {
    return refuse("strips that do not join: " + why);
  }
  // The stream's own frame must be the page, not more (nor less).
  TPgJPEGFrameInfo info;
  if (!PgJpegFrameInfo(stream, info, why)) return refuse(why);
  if (info.Width != width || info.Height != height) return refuse("the JPEG frame is not the page's size");
  auto turned = std::make_shared<std::vector<uint8_t>>();
  TPgJpegTurnResult r = PgTurnJpeg(stream, QuarterTurns, *turned);
  if (!r.Done()) return refuse(r.Reason);

  // Everything the page brings must still lie below 4 GiB in a classic target.
  fBytes += int64_t(turned->size());
  if (!fLayout.BigTIFF &&
      fDst.Size() + fBytes > std::min(fClassicLimit, int64_t(std::numeric_limits<uint32_t>::max())))
    return refuse("the page would end beyond 4 GiB in a classic TIFF");

  strips.assign(1, TBlock{-1, int64_t(turned->size()), 0, false, turned});
  SetNumber(tifftag::StripByteCounts, int64_t(turned->size()));
  SetNumber(tifftag::ImageWidth, r.Width);
  SetNumber(tifftag::ImageLength, r.Height);
  SetNumber(tifftag::RowsPerStrip, r.Height);
  auto& entries = d.Entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const TEntryPlan& e) {
                                 return e.Tag == tifftag::JPEGTables || e.Tag == tifftag::XPosition ||
                                        e.Tag == tifftag::YPosition || e.Tag == kImageSourceData;
                               }),
                entries.end());
  if (QuarterTurns % 2 == 1) {
    for (TEntryPlan& e : entries)
      if (e.Tag == tifftag::XResolution || e.Tag == tifftag::YResolution)
        e.Tag = e.Tag == tifftag::XResolution ? tifftag::YResolution : tifftag::XResolution;
    std::sort(entries.begin(), entries.end(), [](const TEntryPlan& a, const TEntryPlan& b) { return a.Tag < b.Tag; });
  }
  // The copy is to read back as the turned page, not as the source page.
  if (fCheckPage) {
    fSourcePage.ImageWidth = r.Width;
    fSourcePage.ImageHeight = r.Height;
    fSourcePage.RowsPerStrip = r.Height;
    fSourcePage.StripOffsets.assign(1, 0);
    fSourcePage.StripByteCounts.assign(1, int64_t(turned->size()));
    fSourcePage.JPEGTables.clear();
  }
  return {TTIFFCopyStatus::Copied, ""};
}

}  // namespace pg::tiffcopy

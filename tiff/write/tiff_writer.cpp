// WriteTIFFPage: the start of the page (a new file or the place in an
// existing chain), the page's tags in their order around the sample data,
// and the directory, linked only once everything before it was written.
#include "tiff/write/tiff_writer.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "image/quantizer.h"
#include "tiff/ifd_reader.h"
#include "tiff/ifd_writer.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg {

TTIFFWriterContext::TTIFFWriterContext(TIOParams& Params) : RefParams(&Params) {}
TTIFFWriterContext::~TTIFFWriterContext() = default;

namespace tiffwrite {

namespace {

TPageShape ShapeOf(const TPgBitmap& W) { return {W.Width(), W.Height(), W.PixelFormat()}; }

/// Where an inserted page is linked in: the field that will point to it
/// (the header's first-directory field or a directory's next field) and the
/// offset that field held, which becomes the new page's next offset.
struct TInsertPoint {
  int64_t LinkPosition = -1;
  uint32_t LinkValue = 0;
  int32_t Index = 0;  ///< the new page's place in the chain
  int32_t Pages = 0;  ///< pages after the insert
};

// Entry count of a directory at Offset, when the whole directory (count,
// entries, next field) lies inside the stream past the header.
bool DirectoryAt(TPgStream& S, int64_t Start, int64_t Offset, int64_t Size, uint16_t& Count) {
  uint8_t b[2];
  if (Offset < Start + 8 || Offset + 2 > Size) return false;
  if (S.Seek(Offset) != Offset || !S.ReadExact(b, 2)) return false;
  Count = LoadU16(b, true);
  return Offset + 2 + 12 * int64_t(Count) + 4 <= Size;
}

bool ReadU32At(TPgStream& S, int64_t At, uint32_t& Value) {
  uint8_t b[4];
  if (S.Seek(At) != At || !S.ReadExact(b, 4)) return false;
  Value = LoadU32(b, true);
  return true;
}

// Walks the chain of the little-endian classic TIFF at Start into C. A next
// offset that leaves the stream, points into the header or comes round
// again ends the chain there (the field that holds it is where an appended
// page is linked), so that a damaged file cannot hold the writer and the
// new page closes its chain.
bool WalkChain(TPgStream& S, int64_t Start, TTIFFInsertChain& C) {
  C.Clear();
  uint8_t h[8];
  if (S.Seek(Start) != Start || !S.ReadExact(h, 8)) return false;
  if (h[0] != 'I' || h[1] != 'I' || LoadU16(h + 2, true) != kTIFFVersionClassic) return false;
  const int64_t size = S.Size();
  std::unordered_set<int64_t> visited;
  int64_t link = Start + 4;
  int64_t next = LoadU32(h + 4, true);
  for (;;) {
    uint16_t count = 0;
    if (next != 0 && (visited.count(next) != 0 || C.Dirs.size() >= size_t(kMaxTIFFDirectories) ||
                      !DirectoryAt(S, Start, next, size, count)))
      next = 0;
    C.Links.push_back(link);
    if (next == 0) break;
    ++C.DirectoriesRead;
    C.Dirs.push_back(next);
    visited.insert(next);
    link = next + 2 + 12 * int64_t(count);
    uint32_t v = 0;
    if (!ReadU32At(S, link, v)) {
      C.Clear();
      return false;
    }
    next = v;
  }
  C.Start = Start;
  C.Size = size;
  return true;
}

// Index 0 puts the page first, k before old page k; an index past the last
// page or a negative one appends it.
TInsertPoint PointOf(const TTIFFInsertChain& C, int32_t ImageIndex) {
  const int32_t pages = int32_t(C.Dirs.size());
  TInsertPoint ip;
  ip.Index = ImageIndex >= 0 && ImageIndex < pages ? ImageIndex : pages;
  ip.LinkPosition = C.Links[size_t(ip.Index)];
  ip.LinkValue = ip.Index < pages ? uint32_t(C.Dirs[size_t(ip.Index)]) : 0;
  ip.Pages = pages + 1;
  return ip;
}

// The chain still describes the stream: same place and size, and the
// header and the field the page is to be linked from hold what it says.
bool ChainHolds(TPgStream& S, int64_t Start, const TTIFFInsertChain& C, const TInsertPoint& Ip) {
  if (C.Start != Start || C.Size != S.Size() || C.Links.size() != C.Dirs.size() + 1) return false;
  uint8_t h[8];
  if (S.Seek(Start) != Start || !S.ReadExact(h, 8)) return false;
  if (h[0] != 'I' || h[1] != 'I' || LoadU16(h + 2, true) != kTIFFVersionClassic) return false;
  if (LoadU32(h + 4, true) != (C.Dirs.empty() ? 0 : uint64_t(C.Dirs[0]))) return false;
  uint32_t v = 0;
  return ReadU32At(S, Ip.LinkPosition, v) && v == Ip.LinkValue;
}

bool FindInsertPoint(TPgStream& S, int64_t Start, int32_t ImageIndex, TTIFFInsertChain& C, TInsertPoint& Ip) {
  if (!C.Links.empty()) {
    Ip = PointOf(C, ImageIndex);
    if (ChainHolds(S, Start, C, Ip)) return true;
  }
  if (!WalkChain(S, Start, C)) return false;
  Ip = PointOf(C, ImageIndex);
  return Ip.LinkPosition >= Start + 4;
}

// A memory stream whose positions start at Base: values collected in it
// carry the offsets they will have once it is appended to the output at
// Base.
class TOffsetMemoryStream : public TPgStream {
 public:
  explicit TOffsetMemoryStream(int64_t Base) : fBase(Base) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fMem.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return fMem.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin) override {
    const int64_t p = fMem.Seek(Origin == TPgSeekOrigin::Begin ? Offset - fBase : Offset, Origin);
    return p < 0 ? -1 : p + fBase;
  }
  int64_t Position() const override { return fBase + fMem.Position(); }
  int64_t Size() const override { return fBase + fMem.Size(); }
  const std::vector<uint8_t>& Bytes() { return fMem.Bytes(); }

 private:
  TPgMemoryStream fMem;
  int64_t fBase;
};

// ---- Tags around the sample data -----------------------------------------------

uint16_t PhotometricTag(const TPageShape& W, const TTIFFWriterContext& C) {
  if (W.Format == pg1g && !IsJPEGCompression(C.Compression)) return C.Photomet == ioTIFF_WHITEISZERO ? 0 : 1;
  return uint16_t(TIFFPhotometToTag(C.Photomet));
}

void WriteImageTags(TPgStream& S, TPgTIFFIFDWriter& D, const TPageShape& W, const TTIFFWriterContext& C,
                    bool& Aborting) {
  const TIOParams& P = *C.RefParams;
  D.WriteSingleLong(tifftag::ImageWidth, uint32_t(W.Width));
  D.WriteSingleLong(tifftag::ImageLength, uint32_t(W.Height));
  // One value per stored sample, alpha included.
  const std::vector<uint16_t> bits(size_t(StoredSamples(C)), uint16_t(C.BitsPerSample));
  D.WriteMultiShort(S, tifftag::BitsPerSample, bits, Aborting);
  if (W.Format == pg32f && C.BitsPerSample == 32 && !IsJPEGCompression(C.Compression))
    D.WriteSingleShort(tifftag::SampleFormat, 3);
  // One value per sample: readers take a single format for the page.
  if (C.Signed) D.WriteMultiShort(S, tifftag::SampleFormat, std::vector<uint16_t>(bits.size(), 2), Aborting);
  D.WriteSingleShort(tifftag::Compression, uint16_t(C.Compression));
  D.WriteSingleShort(tifftag::PhotometricInterpretation, PhotometricTag(W, C));
  D.WriteString(S, tifftag::DocumentName, P.TIFF_DocumentName, Aborting);
  if (IsFaxCompression(C.Compression)) {
    D.WriteSingleShort(tifftag::FillOrder, uint16_t(C.FillOrder));
    D.WriteSingleShort(tifftag::PlanarConfiguration, 1);
    D.WriteSingleShort(tifftag::CleanFaxData, 0);
  }
}

void WritePalette(TPgStream& S, TPgTIFFIFDWriter& D, const TTIFFWriterContext& C, bool& Aborting) {
  const int n = C.NCol;
  std::vector<uint16_t> map(size_t(n) * 3);
  for (int i = 0; i < n; ++i) {
    map[size_t(i)] = uint16_t(C.Palette[i].r * 257);
    map[size_t(n + i)] = uint16_t(C.Palette[i].g * 257);
    map[size_t(2 * n + i)] = uint16_t(C.Palette[i].b * 257);
  }
  D.WriteMultiShort(S, tifftag::ColorMap, map, Aborting);
}

void WriteTrailingTags(TPgStream& S, TPgTIFFIFDWriter& D, const TTIFFWriterContext& C, bool& Aborting) {
  TIOParams& P = *C.RefParams;
  D.WriteSingleShort(tifftag::SamplesPerPixel, uint16_t(StoredSamples(C)));
  // Unassociated alpha (the colours as they are) unless the page read had
  // associated alpha.
  if (C.hasalpha) D.WriteSingleShort(tifftag::ExtraSamples, C.Associated ? 1 : 2);
  if (C.Predictor == 2) D.WriteSingleShort(tifftag::Predictor, 2);
  D.WriteString(S, tifftag::PageName, P.TIFF_PageName, Aborting);
  // A position read from the file is kept as it was (the fields hold whole
  // units).
  const auto& kept = P.TIFF_KeptTags.Page;
  auto has = [&](uint16_t Tag) {
    return std::any_of(kept.begin(), kept.end(), [&](const TPgRawTag& t) { return t.Id == Tag; });
  };
  if (P.TIFF_XPos != 0 && !has(tifftag::XPosition))
    D.WriteSingleRational(S, tifftag::XPosition, P.TIFF_XPos, Aborting);
  if (P.TIFF_YPos != 0 && !has(tifftag::YPosition))
    D.WriteSingleRational(S, tifftag::YPosition, P.TIFF_YPos, Aborting);
  // Each fax scheme gets its own options tag (a Group 3 tag on a Group 4
  // page is an unknown field to readers, and the other way round).
  if (C.Compression == 3) D.WriteSingleLong(tifftag::T4Options, uint32_t(C.T4Options));
  if (C.Compression == 4) D.WriteSingleLong(tifftag::T6Options, 0);
  D.WriteSingleLong(tifftag::NewSubfileType, uint32_t(P.TIFF_NewSubfileType));
  if (P.TIFF_PageNumber >= 0 || P.TIFF_PageCount >= 0)
    if (const auto pn = PageNumberValues(P.TIFF_PageNumber, P.TIFF_PageCount))
      D.WriteMultiShort(S, tifftag::PageNumber, *pn, Aborting);
  WriteMetadataBlocks(S, D, P, C.Edits, Aborting);
  if (C.Photomet == ioTIFF_RGBPALETTE) WritePalette(S, D, C, Aborting);
  // Last, so that every tag written from the record or the stored form
  // comes first: the page's other tags that its edits left true.
  WriteKeptTags(S, D, P.TIFF_KeptTags.Page, P.TIFF_KeptTags.LittleEndian, false, C.Edits, Aborting);
}

// The working image is only read while it is encoded.
class TReadOnlyScope {
 public:
  explicit TReadOnlyScope(TPgBitmap& B) : fB(B), fSaved(B.Access) { B.Access = pgdRead; }
  ~TReadOnlyScope() { fB.Access = fSaved; }
  TReadOnlyScope(const TReadOnlyScope&) = delete;
  TReadOnlyScope& operator=(const TReadOnlyScope&) = delete;

 private:
  TPgBitmap& fB;
  TPgDataAccess fSaved;
};

// The sample data: encoded now from Image, or the page's sample data
// encoded earlier (Encoded) placed at the stream position.
void WritePageData(TPgStream& S, TPgTIFFIFDWriter& D, const TPageShape& Shape, TTIFFWriterContext& C,
                   TProgressRec& Progress, bool& Aborting, TPgBitmap* Image, const TEncodedPage* Encoded) {
  WriteLeadingTags(S, D, *C.RefParams, C.Edits, Aborting);
  WriteImageTags(S, D, Shape, C, Aborting);
  if (Encoded != nullptr) {
    const int64_t at = S.Position();
    if (WriteChecked(S, Encoded->Data.data(), int64_t(Encoded->Data.size()), Aborting))
      AddStripTags(S, D, Encoded->Strips, at, Aborting);
  } else {
    TReadOnlyScope readOnly(*Image);
    if (C.Compression == 6)
      WriteOldStyleJPEG(S, *Image, D, Progress, C);
    else
      EncodeTIFFStrips(S, *Image, D, Progress, C);
  }
  if (!Aborting) WriteTrailingTags(S, D, C, Aborting);
}

// Makes the directory at Dir the page the link field names.
void LinkDirectory(TPgStream& S, bool Insert, int64_t Start, const TInsertPoint& Ip, int64_t Dir, bool& Aborting) {
  if (Dir < 0 || Dir > std::numeric_limits<uint32_t>::max()) {
    Aborting = true;
    return;
  }
  if (Insert) {
    TPgTIFFIFDWriter::WriteLink(S, Ip.LinkPosition, uint32_t(Dir), Aborting);
    return;
  }
  const int64_t end = S.Position();
  if (S.Seek(Start) != Start) {
    Aborting = true;
    return;
  }
  TPgTIFFIFDWriter::WriteTIFFHeader(S, uint32_t(Dir), Aborting);
  S.Seek(end);
}

// Without an image the directory holds the leading tags only, and their
// values follow it: the entry count, known from a first pass, fixes where
// they land.
int64_t WriteTagsOnly(TPgStream& S, TIOParams& P, uint32_t Next, int32_t& Entries, bool& Aborting) {
  TPgTIFFIFDWriter counter;
  TOffsetMemoryStream scratch(0);
  bool ignored = false;
  WriteLeadingTags(scratch, counter, P, P.TIFF_Edits, ignored);
  const int64_t dir = AlignStreamToWord(S, Aborting);
  TPgTIFFIFDWriter d;
  TOffsetMemoryStream values(dir + 2 + 12 * int64_t(counter.Count()) + 4);
  WriteLeadingTags(values, d, P, P.TIFF_Edits, Aborting);
  if (Aborting || d.Count() != counter.Count()) {
    Aborting = true;
    return -1;
  }
  const int64_t at = d.WriteDirectory(S, Next, Aborting);
  if (at != dir) Aborting = true;
  Entries = d.Count();
  const std::vector<uint8_t>& b = values.Bytes();
  if (!Aborting && !b.empty()) WriteChecked(S, b.data(), int64_t(b.size()), Aborting);
  return Aborting ? -1 : at;
}

}  // namespace

bool TPageEncoder::Prepare(TPgBitmap* Bitmap) {
  if (Bitmap == nullptr) return true;
  fHasImage = true;
  if (!NormaliseParams(*Bitmap, fParams, fWork, fContext)) return false;
  DecideContext(*fWork.Image, fParams, fContext);
  fShape = ShapeOf(*fWork.Image);
  if (IsJPEGCompression(fContext.Compression) &&
      (fShape.Width > kJPEGMaxDimension || fShape.Height > kJPEGMaxDimension)) {
    fReason = "JPEG cannot hold a page wider or taller than " + std::to_string(kJPEGMaxDimension) + " pixels";
    return false;
  }
  fContext.Edits = PageEdits(fParams, fShape.Width, fShape.Height, fContext.BitsPerSample, StoredSamples(fContext),
                             PhotometricTag(fShape, fContext));
  return true;
}

bool TPageEncoder::Encode(TProgressRec& Progress) {
  if (!fHasImage || fEncoded) return true;
  if (fContext.Compression == 6) {
    // Old-style JPEG pages are encoded when written, from a copy of their
    // own when the working image is still the caller's bitmap.
    if (!fWork.Own) {
      auto copy = std::make_unique<TPgBitmap>();
      copy->Assign(*fWork.Image);
      fWork.Replace(std::move(copy));
    }
    return true;
  }
  TPgMemoryStream out;
  {
    TReadOnlyScope readOnly(*fWork.Image);
    if (!EncodeStripData(out, *fWork.Image, Progress, fContext, fEncodedPage.Strips)) {
      Progress.Abort();
      return false;
    }
  }
  fEncodedPage.Data = std::move(out.Bytes());
  fEncodedPage.Data.shrink_to_fit();
  fEncoded = true;
  fWork = TWorkImage();
  return true;
}

int64_t TPageEncoder::Bytes() const {
  int64_t n = int64_t(fEncodedPage.Data.capacity());
  if (fWork.Own) n += int64_t(fWork.Own->RowLen()) * fWork.Own->Height();
  return n;
}

int64_t TPageEncoder::Write(TPgStream& Stream, TProgressRec& Progress, uint32_t Next, bool& Aborting) {
  if (!fHasImage) return WriteTagsOnly(Stream, fParams, Next, fEntries, Aborting);
  TPgTIFFIFDWriter d;
  WritePageData(Stream, d, fShape, fContext, Progress, Aborting, fWork.Image, fEncoded ? &fEncodedPage : nullptr);
  if (Aborting) return -1;
  const int64_t at = d.WriteDirectory(Stream, Next, Aborting);
  fEntries = d.Count();
  return at;
}

}  // namespace tiffwrite

namespace tiffwrite {
namespace {

// The page at its place: after the pages of the file (Insert) or as a new
// file; then its tags, sample data and directory, and the link. Chain comes
// out describing the file with the page in it (empty after a failure).
int32_t PlacePage(TPgStream& Stream, bool Insert, TIOParams& Params, TProgressRec& Progress, bool& aborting,
                  TPageEncoder& Encoder, TTIFFInsertChain& Chain) {
  const int64_t start = Stream.Position();
  TInsertPoint ip;
  int32_t result = 1;
  if (Insert) {
    if (!FindInsertPoint(Stream, start, Params.ImageIndex(), Chain, ip)) {
      Chain.Clear();
      aborting = true;
      return 0;
    }
    result = ip.Pages;
    if (Stream.Seek(0, TPgSeekOrigin::End) < 0) {
      Chain.Clear();
      aborting = true;
      return 0;
    }
  } else {
    Chain.Clear();
    Chain.Links.push_back(start + 4);
    // The header is written last, once the directory is in place.
    const uint8_t zero[8] = {};
    if (!WriteChecked(Stream, zero, 8, aborting)) return 0;
  }
  const int64_t dir = Encoder.Write(Stream, Progress, Insert ? ip.LinkValue : 0, aborting);
  if (!aborting) LinkDirectory(Stream, Insert, start, ip, dir, aborting);
  if (aborting) {
    Chain.Clear();
    return 0;
  }
  // The new directory takes the place the link named; its own next field
  // now points at the page that was there.
  Chain.Dirs.insert(Chain.Dirs.begin() + ip.Index, dir);
  Chain.Links.insert(Chain.Links.begin() + ip.Index + 1, dir + 2 + 12 * int64_t(Encoder.Entries()));
  Chain.Start = start;
  Chain.Size = Stream.Size();
  return result;
}

}  // namespace
}  // namespace tiffwrite

int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TPgBitmap* Bitmap, TProgressRec& Progress,
                      TIOParams& Params) {
  TTIFFInsertChain chain;
  return WriteTIFFPage(Stream, Insert, Bitmap, Progress, Params, chain);
}

int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TPgBitmap* Bitmap, TProgressRec& Progress, TIOParams& Params,
                      TTIFFInsertChain& Chain) {
  using namespace tiffwrite;
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  if (aborting) return 0;
  TPageEncoder encoder(Params);
  if (!encoder.Prepare(Bitmap)) {
    aborting = true;
    return 0;
  }
  return PlacePage(Stream, Insert, Params, Progress, aborting, encoder, Chain);
}

// ---- Pages prepared ahead of their place -------------------------------------

struct TTIFFPreparedPage::TData {
  TData(TIOParams& Params, bool Little) : Encoder(Params, !Little), LittleEndian(Little) {}
  tiffwrite::TPageEncoder Encoder;
  bool LittleEndian;
};

TTIFFPreparedPage::TTIFFPreparedPage() = default;
TTIFFPreparedPage::~TTIFFPreparedPage() = default;
TTIFFPreparedPage::TTIFFPreparedPage(TTIFFPreparedPage&&) noexcept = default;
TTIFFPreparedPage& TTIFFPreparedPage::operator=(TTIFFPreparedPage&&) noexcept = default;

void TTIFFPreparedPage::Clear() { fData.reset(); }

int64_t TTIFFPreparedPage::Bytes() const { return fData ? fData->Encoder.Bytes() : 0; }

tiffwrite::TPageEncoder* TTIFFPreparedPage::Encoder() { return fData ? &fData->Encoder : nullptr; }

bool TTIFFPreparedPage::LittleEndian() const { return !fData || fData->LittleEndian; }

bool PrepareTIFFPage(TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress, TTIFFPreparedPage& Page,
                     const TTIFFTargetLayout& Layout, std::string* Reason) {
  using namespace tiffwrite;
  Page.Clear();
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  if (aborting) return false;
  auto data = std::make_unique<TTIFFPreparedPage::TData>(Params, Layout.LittleEndian);
  if (!data->Encoder.Prepare(&Bitmap)) {
    if (Reason != nullptr) *Reason = data->Encoder.Reason();
    aborting = true;
    return false;
  }
  if (!data->Encoder.Encode(Progress)) return false;
  Page.fData = std::move(data);
  return true;
}

int32_t WriteTIFFPage(TPgStream& Stream, bool Insert, TTIFFPreparedPage& Page, TProgressRec& Progress,
                      TIOParams& Params) {
  using namespace tiffwrite;
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  std::unique_ptr<TTIFFPreparedPage::TData> data = std::move(Page.fData);
  if (aborting) return 0;
  if (!data || &data->Encoder.Params() != &Params) {
    aborting = true;
    return 0;
  }
  TTIFFInsertChain chain;
  return PlacePage(Stream, Insert, Params, Progress, aborting, data->Encoder, chain);
}

}  // namespace pg

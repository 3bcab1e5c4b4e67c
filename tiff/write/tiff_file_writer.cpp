// TPgTIFFFileWriter: the header, the link from one page to the next, and
// encoded pages appended without walking the chain.
#include "tiff/write/tiff_file_writer.h"

#include <algorithm>

#include "base/exception.h"
#include "base/settings.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/page_copy.h"
#include "tiff/write/tiff_writer.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg {

// The configured limit is clamped to 16 through UINT32_MAX, so an offset that passes the check
// against it also fits a 32-bit field. The link field stays at -1 until Begin succeeds, and pages
// are refused while it is negative.
TPgTIFFFileWriter::TPgTIFFFileWriter(TPgStream& Target, TTIFFTargetLayout Layout)
    : fTarget(Target), fLayout(Layout), fStart(Target.Position()),
      fClassicLimit(std::clamp<int64_t>(PgGlobalSettings().ClassicTIFFLimit, 16, int64_t(UINT32_MAX))) {}

// Sets both flags, so later pages are refused as after a write failure while DoesNotFit still
// tells the cause. Returns false so that callers can return it directly.
bool TPgTIFFFileWriter::NotFit() {
  fDoesNotFit = true;
  fFailed = true;
  return false;
}

std::string TPgTIFFFileWriter::DoesNotFitReason() const {
  return std::string(kDoesNotFitClassicTIFF) + "; a BigTIFF holds it";
}

bool TPgTIFFFileWriter::Begin() {
  const bool le = fLayout.LittleEndian;
  uint8_t h[16] = {};
  h[0] = h[1] = le ? 'I' : 'M';
  int64_t length = 8;
  if (fLayout.BigTIFF) {
    StoreU16(h + 2, kTIFFVersionBig, le);
    StoreU16(h + 4, 8, le);  // offset size
    length = 16;
  } else {
    StoreU16(h + 2, kTIFFVersionClassic, le);
  }
  // The zeroed buffer supplies the first-directory offset of 0, which stands for a file without
  // pages until Link overwrites it.
  if (fTarget.Seek(fStart) != fStart || fTarget.Write(h, length) != length) {
    fFailed = true;
    return false;
  }
  fLinkField = fStart + (fLayout.BigTIFF ? 8 : 4);
  fPages = 0;
  return true;
}

// Patches the field at fLinkField to point to Directory. It does not advance fLinkField: callers
// do that after success, so a failed link leaves the field of the last linked page current. The
// size limit applies to classic targets only.
bool TPgTIFFFileWriter::Link(int64_t Directory) {
  uint8_t b[8];
  int64_t n = 4;
  if (fLayout.BigTIFF) {
    StoreU64(b, uint64_t(Directory), fLayout.LittleEndian);
    n = 8;
  } else {
    // A negative offset would turn into a large positive one in the 32-bit cast below.
    if (Directory < 0) {
      fFailed = true;
      return false;
    }
    if (Directory > fClassicLimit) return NotFit();
    StoreU32(b, uint32_t(Directory), fLayout.LittleEndian);
  }
  const int64_t back = fTarget.Position();
  const bool ok = fTarget.Seek(fLinkField) == fLinkField && fTarget.Write(b, n) == n;
  fTarget.Seek(back);
  if (!ok) fFailed = true;
  return ok;
}

bool TPgTIFFFileWriter::AddPage(TPgBitmap& Bitmap, TProgressRec& Progress, TIOParams& Params) {
  using namespace tiffwrite;
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  if (aborting || fFailed || fLinkField < 0) {
    aborting = true;
    return false;
  }
  // AppendEncoded handles little-endian classic targets only, so any other layout goes through the
  // prepared-page overload.
  if (!fLayout.LittleEndian || fLayout.BigTIFF) {
    // Encoded for this layout's byte order, then placed as the prepared
    // pages are.
    TTIFFPreparedPage page;
    return PrepareTIFFPage(Bitmap, Params, Progress, page, fLayout) && AddPage(page, Progress, Params);
  }
  TPageEncoder encoder(Params);
  if (!encoder.Prepare(&Bitmap)) {
    aborting = true;
    return false;
  }
  return AppendEncoded(encoder, Progress, aborting);
}

bool TPgTIFFFileWriter::AddPage(TTIFFPreparedPage& Page, TProgressRec& Progress, TIOParams& Params) {
  using namespace tiffwrite;
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  TPageEncoder* encoder = Page.Encoder();
  // Params is compared by address, so an equal copy of the record is refused. The byte order must
  // match because the samples were already encoded in it.
  if (aborting || fFailed || fLinkField < 0 || encoder == nullptr || &encoder->Params() != &Params ||
      Page.LittleEndian() != fLayout.LittleEndian) {
    aborting = true;
    Page.Clear();
    return false;
  }
  if (!fLayout.LittleEndian || fLayout.BigTIFF) {
    // Written as a one-page little-endian TIFF in memory (its samples
    // already in this layout's byte order), then copied into this layout as
    // it was stored.
    TPgMemoryStream page;
    // WriteTIFFPage takes the encoder out of Page, which leaves it empty on this path too. It
    // returns the page count, which is 1 for a new file.
    return WriteTIFFPage(page, false, Page, Progress, Params) == 1 && CopyEncodedPage(page, aborting);
  }
  const bool ok = AppendEncoded(*encoder, Progress, aborting);
  Page.Clear();
  return ok;
}

bool TPgTIFFFileWriter::CopyEncodedPage(TPgStream& Page, bool& Aborting) {
  TTIFFHeaderInfo header;
  Page.Seek(0);
  if (!ReadTIFFHeader(Page, header, 0)) {
    Aborting = true;
    return false;
  }
  // The encoder has already written PageNumber from the record, so no index or count is given. The
  // final true keeps the sample bytes, which are in the target's order although the temporary TIFF
  // is little-endian.
  TTIFFCopyResult r = CopyPage(Page, header, 0, header.FirstIFD, -1, -1, true);
  if (!r.Copied()) Aborting = true;
  return r.Copied();
}

// Writes the page at the end of the target and links it last, so a page that fails on the way
// stays out of the chain.
bool TPgTIFFFileWriter::AppendEncoded(tiffwrite::TPageEncoder& Encoder, TProgressRec& Progress, bool& aborting) {
  const int64_t start = fTarget.Seek(0, TPgSeekOrigin::End);
  if (start < 0) {
    aborting = true;
    return false;
  }
  if (start > fClassicLimit) {
    aborting = true;
    return NotFit();
  }
  int64_t dir = -1;
  try {
    dir = Encoder.Write(fTarget, Progress, 0, aborting);
  } catch (const EPgException&) {
    // A strip offset beyond 32 bits: the page does not fit.
    aborting = true;
    return NotFit();
  }
  // The page's end is checked as well as its start, since a page can begin below the limit and
  // grow past it.
  if (!aborting && fTarget.Position() > fClassicLimit) {
    aborting = true;
    return NotFit();
  }
  if (aborting || !Link(dir)) {
    aborting = true;
    return false;
  }
  // The next field follows a 2-byte count and 12 bytes per entry: a directory at 1000 with 15
  // entries has it at 1000 + 2 + 180 = 1182.
  fLinkField = dir + 2 + 12 * int64_t(Encoder.Entries());
  ++fPages;
  return !fFailed;
}

TTIFFCopyResult TPgTIFFFileWriter::CopyStoredPage(TPgStream& Source, int64_t DirectoryOffset, int32_t PageIndex,
                                                   int32_t PageCount) {
  TTIFFHeaderInfo header;
  if (Source.Seek(0) != 0 || !ReadTIFFHeader(Source, header, 0))
    return {TTIFFCopyStatus::CannotCopy, "source is not a TIFF file"};
  return CopyStoredPage(Source, header, 0, DirectoryOffset, PageIndex, PageCount);
}

TTIFFCopyResult TPgTIFFFileWriter::CopyStoredPage(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader,
                                                   int64_t SourceBase, int64_t DirectoryOffset, int32_t PageIndex,
                                                   int32_t PageCount, int QuarterTurns) {
  return CopyPage(Source, SourceHeader, SourceBase, DirectoryOffset, PageIndex, PageCount, false, QuarterTurns);
}

// Plans the copy, turns it if asked, writes it at the end of the target and links it. A refusal
// from planning or turning returns before the write and leaves fFailed clear, so the caller can
// still add the page encoded.
TTIFFCopyResult TPgTIFFFileWriter::CopyPage(TPgStream& Source, const TTIFFHeaderInfo& SourceHeader, int64_t SourceBase,
                                            int64_t DirectoryOffset, int32_t PageIndex, int32_t PageCount,
                                            bool KeepSampleBytes, int QuarterTurns) {
  if (fFailed || fLinkField < 0) return {TTIFFCopyStatus::Failed, "the target cannot be written"};
  tiffcopy::TPageCopy copy(Source, SourceHeader, SourceBase, fTarget, fLayout);
  if (KeepSampleBytes) copy.KeepSampleBytes();
  copy.SetClassicLimit(fClassicLimit);
  TTIFFCopyResult r = copy.Plan(DirectoryOffset, PageIndex, PageCount);
  // Tested before the plan's own result, so that a page too large for a classic target ends as
  // Failed and sets DoesNotFit.
  if (copy.BeyondClassicLimit()) {
    NotFit();
    return {TTIFFCopyStatus::Failed, DoesNotFitReason()};
  }
  // Brings the turn into 1 to 3, negative values included: -1 becomes 3 and 5 becomes 1. Multiples
  // of 4 skip the turn and copy the page as stored.
  if (r.Copied() && QuarterTurns % 4 != 0) r = copy.Turn(((QuarterTurns % 4) + 4) % 4);
  if (!r.Copied()) return r;
  if (fTarget.Seek(0, TPgSeekOrigin::End) < 0) {
    fFailed = true;
    return {TTIFFCopyStatus::Failed, "the target cannot be written"};
  }
  int64_t nextField = -1;
  r = copy.Write(nextField);
  if (!r.Copied()) {
    // Only a failure of the target blocks later pages; after a failed read of the source the
    // writer itself stays usable.
    if (r.Status == TTIFFCopyStatus::Failed) fFailed = fFailed || copy.TargetFailed();
    return r;
  }
  if (!Link(copy.Directory())) return {TTIFFCopyStatus::Failed, "the target cannot be written"};
  // Moved only after the link succeeded, so the next page is chained to this one.
  fLinkField = nextField;
  ++fPages;
  return r;
}

}  // namespace pg

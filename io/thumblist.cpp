/*
 * Keeps a list of page frames together with its selection. Pictures and page records live in
 * fFrames; the code here loads files into frames, keeps the selected indexes in step as frames
 * come, go and move, and reports through callbacks. fSelected is the current frame or -1, and
 * fMulti the whole selection. fHeld is the current frame's bitmap while it is out for editing, and
 * methods that shift indexes give it back first, while fHeldIndex still names its frame. fLock is
 * recursive because locked methods call one another.
 */
#include "io/thumblist.h"

#include "io/pdf_source.h"

#include <algorithm>

#include "base/exception.h"
#include "io/multiio.h"
#include "io/pdf_source.h"
#include "io/tiff_page.h"
#include "io/registry.h"

namespace pg {

TPgThumbList::TPgThumbList() : fFrames(std::make_unique<TPgMultiBitmap>()), fIO(std::make_unique<TPgImageIO>()) {
  fFrames->SetImageCacheUseDisk(true);
  fFrames->OnImageLoaded = [this](TPgCustomMultiBitmap*, int Index) {
    if (OnImageLoaded) OnImageLoaded(Index);
  };
}

TPgThumbList::~TPgThumbList() {
  // Both were set up with a pointer to this list, so they go while its frames still exist.
  fProc.reset();
  fMIO.reset();
}

void TPgThumbList::Repaint() {
  if (OnRepaint) OnRepaint();
}

void TPgThumbList::Thumbnail(int Idx) {
  if (OnThumbnailChanged) OnThumbnailChanged(Idx);
}

void TPgThumbList::LockPaint() { ++fPaintLock; }

// Locks nest: after two LockPaint calls the first unlock only lowers the count and the second
// repaints. An unlock without a lock does nothing.
void TPgThumbList::UnlockPaint() {
  if (fPaintLock > 0 && --fPaintLock == 0) Repaint();
}

void TPgThumbList::Update() {
  Thumbnail(-1);
  Repaint();
}

// ---- selection --------------------------------------------------------------

void TPgThumbList::ReleaseSelectedBitmap() {
  if (fHeld == nullptr) return;
  // The fields are cleared before the release, so a call that comes back here meanwhile finds
  // nothing held.
  int idx = fHeldIndex;
  fHeld = nullptr;
  fHeldIndex = -1;
  if (idx >= 0 && idx < ImageCount()) fFrames->ReleaseBitmap(idx, true);
}

void TPgThumbList::SetSelectedImage(int Idx) {
  // -1 is allowed and clears the selection. Choosing the current frame again changes nothing, so a
  // multiple selection around it stays and no event is raised.
  if (Idx >= ImageCount() || Idx < -1 || Idx == fSelected) return;
  ReleaseSelectedBitmap();
  fSelected = Idx;
  fMulti.clear();
  if (Idx >= 0) fMulti.push_back(Idx);
  if (OnSelectionChanged) OnSelectionChanged(Idx);
  Repaint();
}

void TPgThumbList::SetMultiSelected(int Idx, bool Selected) {
  if (Idx < 0 || Idx >= ImageCount()) return;
  if (!MultiSelect) {
    SetSelectedImage(Selected ? Idx : -1);
    return;
  }
  ReleaseSelectedBitmap();
  // Removing the index before adding it makes the frame chosen last the current one: with {2, 5,
  // 7}, selecting 5 gives {2, 7, 5} and current frame 5; deselecting 5 then gives {2, 7} and
  // current frame 7.
  fMulti.erase(std::remove(fMulti.begin(), fMulti.end(), Idx), fMulti.end());
  if (Selected) fMulti.push_back(Idx);
  int sel = fMulti.empty() ? -1 : fMulti.back();
  if (sel != fSelected) {
    fSelected = sel;
    if (OnSelectionChanged) OnSelectionChanged(sel);
  }
  Repaint();
}

// ---- frames -----------------------------------------------------------------

void TPgThumbList::Clear() {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  ReleaseSelectedBitmap();
  fMulti.clear();
  fSelected = -1;
  fFrames->Clear();
  Thumbnail(-1);
  if (OnSelectionChanged) OnSelectionChanged(-1);
  Repaint();
}

void TPgThumbList::InsertImage(int Idx) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  // An index out of range inserts at the nearer end instead of failing.
  int at = std::clamp(Idx, 0, ImageCount());
  ReleaseSelectedBitmap();
  fFrames->InsertImage(at);
  // Frames behind the new one move up by one, the selection with them.
  for (int& m : fMulti)
    if (m >= at) ++m;
  if (fSelected >= at) ++fSelected;
  if (!DontSelectOnAdd) {
    fSelected = -1;
    SetSelectedImage(at);
  } else {
    Repaint();
  }
}

void TPgThumbList::InsertStoredPages(int Idx, std::span<const std::shared_ptr<const TPgTIFFPage>> Pages) {
  InsertFrames(Idx, int(Pages.size()), [&](int At) { fFrames->InsertStoredPages(At, Pages); });
}

void TPgThumbList::InsertSourcedPages(int Idx, std::span<const TPgPageSource> Pages, const std::string& Filename) {
  InsertFrames(Idx, int(Pages.size()), [&](int At) { fFrames->InsertSourcedPages(At, Pages, Filename); });
}

// The shared part of both page insertions: Insert gets the clamped position and must add exactly N
// frames there, since the selection is shifted by N. With frame 3 selected, four pages inserted at
// 2 move that selection to 7; unless DontSelectOnAdd is set, the last new page, 5, is selected
// instead.
void TPgThumbList::InsertFrames(int Idx, int N, const std::function<void(int)>& Insert) {
  if (N <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(fLock);
  const int at = std::clamp(Idx, 0, ImageCount());
  // Must come before the insertion: fHeldIndex is not shifted, so a later release would reach the
  // wrong frame.
  ReleaseSelectedBitmap();
  Insert(at);
  for (int& m : fMulti)
    if (m >= at) m += N;
  if (fSelected >= at) fSelected += N;
  if (!DontSelectOnAdd) {
    fSelected = -1;
    SetSelectedImage(at + N - 1);
  } else {
    Repaint();
  }
}

int TPgThumbList::AppendImage() {
  InsertImage(ImageCount());
  return ImageCount() - 1;
}

// The OnWrongImage handler may supply the picture; if it leaves Picture empty, or there is no
// handler, the crossed page is drawn.
void TPgThumbList::Placeholder(const std::string& FileName, TPgBitmap& Picture) {
  if (OnWrongImage) {
    OnWrongImage(FileName, Picture);
    if (!Picture.IsEmpty()) return;
  }
  // A light page crossed out: the file could not be read.
  const int n = 64;
  Picture.Allocate(n, n, pg24RGB, double(0xE0E0E0));
  // One pixel of each diagonal per row: row 0 sets columns 0 and 63, row 63 sets columns 63 and 0.
  for (int i = 0; i < n; ++i) {
    Picture.SetPixels_pg24RGB(i, i, TRGB{64, 64, 200});
    Picture.SetPixels_pg24RGB(n - 1 - i, i, TRGB{64, 64, 200});
  }
}

// A page of a TIFF becomes the frame's stored page, so that a save copies it
// as it is stored in its file; it is decoded once here, and a page that
// cannot be decoded is left to the load below, which shows the placeholder.
bool TPgThumbList::SetStoredPageFromFile(int Idx, const std::string& FileName, int SourceImageIndex,
                                         TIOFileType FileFormat) {
  const TIOFileType type = FileFormat == ioUnknown ? DetectFileType(FileName, pgdmExtensionFallback) : FileFormat;
  // Other types are left to the general load in SetImageFromFile.
  if (type != ioTIFF && type != ioPDF) return false;
  TPgTIFFReadOptions options = PgNativeReadOptions();
  // Reads fMIO directly, because MIO() would create the component just to look at its options.
  if (fMIO) {
    options.AdjustDpi = fMIO->AutoAdjustDPI;
    options.FilteredAdjustDpi = fMIO->FilteredAdjustDPI;
  }
  std::string error;
  std::shared_ptr<const TPgTIFFPage> page;
  if (type == ioPDF) {
    // A PDF page as the stored TIFF page it is lifted (or rendered) into.
    TPgPdfOpenOptions pdf;
    pdf.ReadOptions = options;
    if (fMIO) pdf.Password = fMIO->PdfPassword;
    TPgFailure failure;
    auto source = TPgPdfSource::Open(FileName, pdf, failure);
    if (source && SourceImageIndex >= 0 && SourceImageIndex < source->PageCount())
      page = TPgPdfPage(source, SourceImageIndex).AsTIFFPage(failure);
  } else {
    page = TPgTIFFPage::Open(FileName, SourceImageIndex, options, error);
  }
  if (!page) return false;
  // An edit still held belongs to the old picture; released later, it would be saved over the new
  // page.
  if (Idx == fHeldIndex) ReleaseSelectedBitmap();
  TPgImageInfo* info = fFrames->GetImageInfo(Idx);
  fFrames->SetStoredPage(Idx, page);
  TPgBitmap check;
  // The trial decode proves the page readable and gives its size. On failure the error is cleared,
  // because the caller goes on to the general load, which sets the frame's image anew.
  if (!fFrames->CopyToPgBitmap(Idx, check) || check.IsEmpty()) {
    fFrames->ClearLastError();
    return false;
  }
  info->SourceType = pgstNormal;
  info->ImageOriginalWidth = check.Width();
  info->ImageOriginalHeight = check.Height();
  fFrames->SetModified(true);
  fFrames->ImageLoaded(Idx);
  Thumbnail(Idx);
  Repaint();
  return true;
}

// Tries the stored-page route first, then a general load into a local bitmap. False means the file
// could not be loaded, but the frame then still gets a picture, the placeholder; only an index
// without a frame leaves everything untouched.
bool TPgThumbList::SetImageFromFile(int Idx, const std::string& FileName, int SourceImageIndex,
                                    TIOFileType FileFormat) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  TPgImageInfo* info = fFrames->GetImageInfo(Idx);
  if (info == nullptr) return false;
  if (SetStoredPageFromFile(Idx, FileName, SourceImageIndex, FileFormat)) return true;
  TPgBitmap bitmap;
  fIO->SetAttachedPgBitmap(&bitmap);
  fIO->Background = info->Background;
  if (fMIO) fIO->AutoAdjustDPI = fMIO->AutoAdjustDPI;
  // fIO is kept from one load to the next, so these settings are made anew each time.
  TIOParams& p = fIO->Params();
  p.SetImageIndex(SourceImageIndex);
  p.LoadToWidth = 0;
  p.LoadToHeight = 0;
  p.SetGetThumbnail(false);
  p.GetMetaData = true;
  p.SetEnableAdjustOrientation(true);
  // A document keeps each page's own samples (16-bit grey, 16-bit colour,
  // CMYK, signed values), so that a page saved again loses nothing.
  p.NativePixelFormat = true;
  TIOFileType type = FileFormat == ioUnknown ? DetectFileType(FileName, pgdmExtensionFallback) : FileFormat;
  bool ok = false;
  try {
    // An exception from the loader counts as a failed load, so one bad file ends in a placeholder
    // rather than stopping the caller.
    ok = fIO->LoadFromFile(FileName, type);
  } catch (const std::exception&) {
    ok = false;
  }
  // The bitmap is local and fIO outlives it, so it must be detached before this method returns.
  fIO->SetAttachedPgBitmap(nullptr);
  // A name already set is kept; GetTPgBitmap uses it to load the frame on demand.
  if (ok && info->Filename.empty()) info->Filename = FileName;
  if (!ok || bitmap.IsEmpty()) {
    ok = false;
    bitmap.RemoveAlphaChannel();
    Placeholder(FileName, bitmap);
    info->SourceType = pgstDefaultIcon;
  } else {
    info->SourceType = pgstNormal;
  }
  // Given back before the new image is set, so that old edits cannot be saved over it later.
  if (Idx == fHeldIndex) ReleaseSelectedBitmap();
  fFrames->SetImage(Idx, &bitmap);
  fFrames->GetParams(Idx)->Assign(fIO->Params());
  if (ok && p.OriginalWidth > 0 && p.OriginalHeight > 0) {
    info->ImageOriginalWidth = p.OriginalWidth;
    info->ImageOriginalHeight = p.OriginalHeight;
  }
  fFrames->ImageLoaded(Idx);
  Thumbnail(Idx);
  Repaint();
  return ok;
}

bool TPgThumbList::SetImage(int Idx, const TPgBitmap* SrcImage) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (SrcImage == nullptr || Idx < 0 || Idx >= ImageCount()) return false;
  if (Idx == fHeldIndex) {
    // The held bitmap goes with the old image.
    fFrames->ReleaseBitmap(Idx, false);
    fHeld = nullptr;
    fHeldIndex = -1;
  }
  bool ok = fFrames->SetImage(Idx, SrcImage);
  Thumbnail(Idx);
  Repaint();
  return ok;
}

// Loads on demand: a frame that has a file name but no image yet is first filled from image 0 of
// that file. If that load fails, the caller gets the placeholder's bitmap.
TPgBitmap* TPgThumbList::GetTPgBitmap(int Idx, bool) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  TPgImageInfo* info = fFrames->GetImageInfo(Idx);
  if (info == nullptr) return nullptr;
  if (info->image == kPgNoVImage && !info->Filename.empty()) SetImageFromFile(Idx, info->Filename, 0, ioUnknown);
  return fFrames->GetTPgBitmap(Idx);
}

bool TPgThumbList::ReleaseBitmap(int Idx, bool SaveChanges) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  bool ok = fFrames->ReleaseBitmap(Idx, SaveChanges);
  // Without saved changes the picture is as before, so its thumbnail still holds.
  if (SaveChanges) Thumbnail(Idx);
  return ok;
}

bool TPgThumbList::CopyToPgBitmap(int Idx, TPgBitmap& Bmp, bool) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  return fFrames->CopyToPgBitmap(Idx, Bmp);
}

void TPgThumbList::UpdateImage(int Idx) {
  if (Idx < 0 || Idx >= ImageCount()) return;
  Thumbnail(Idx);
  Repaint();
}

// Deletes frame Idx and moves the selection: a deleted last selected frame
// passes the selection to the new last frame, frames before the selection
// move it down, otherwise the frame that followed takes the index.
void TPgThumbList::DeleteOne(int Idx) {
  if (Idx < 0 || Idx >= ImageCount()) return;
  // Whichever frame is held, it is given back, since the deletion may shift its index.
  if (fHeldIndex >= 0) ReleaseSelectedBitmap();
  // Both callbacks run before the deletion, while Idx still names the frame that is going.
  Thumbnail(Idx);
  if (OnDestroyImage) OnDestroyImage(Idx);
  int s = fSelected;
  fFrames->DeleteImage(Idx);
  int n = ImageCount();
  fMulti.erase(std::remove(fMulti.begin(), fMulti.end(), Idx), fMulti.end());
  for (int& m : fMulti)
    if (m > Idx) --m;
  // With five frames and 4 selected, deleting 4 selects 3, and deleting 1 also gives 3, the same
  // frame at its new index. With 2 selected, deleting 2 leaves 2, now the next frame. Deleting the
  // only frame gives -1.
  if (Idx == s && Idx >= n) s = n - 1;
  else if (Idx < s) s = s - 1;
  if (s >= n) s = n - 1;
  fSelected = s;
  if (s >= 0 && std::find(fMulti.begin(), fMulti.end(), s) == fMulti.end()) fMulti.push_back(s);
}

void TPgThumbList::DeleteImage(int Idx) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (Idx < 0 || Idx >= ImageCount()) return;
  DeleteOne(Idx);
  // Raised even when the number is unchanged, because the index may now name another frame.
  if (OnSelectionChanged) OnSelectionChanged(fSelected);
  Repaint();
}

void TPgThumbList::DeleteSelectedImages() {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  std::vector<int> targets;
  if (MultiSelect) targets = fMulti;
  if (targets.empty() && fSelected >= 0) targets.push_back(fSelected);
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  if (targets.empty()) return;
  // Runs from the highest index down, so the indexes still to come stay valid. With five frames
  // and {1, 3} selected, 3 current, deleting 3 puts old frame 4 at index 3, and deleting 1 moves
  // it and the selection to 2.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) DeleteOne(*it);
  // What remains selected is the frame the last deletion left selected.
  fMulti.clear();
  if (fSelected >= 0) fMulti.push_back(fSelected);
  if (OnSelectionChanged) OnSelectionChanged(fSelected);
  Repaint();
}

// Moves the frame out to the caller, and the selection follows the same rules as in DeleteOne.
// OnDestroyImage is not called, since the frame lives on; a bad index gives an empty frame.
TPgFrame TPgThumbList::TakeFrame(int Idx) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (Idx < 0 || Idx >= ImageCount()) return {};
  // Edits still held are saved into the frame first, so they leave with it.
  ReleaseSelectedBitmap();
  Thumbnail(Idx);
  int s = fSelected;
  TPgFrame frame = fFrames->TakeFrame(Idx);
  int n = ImageCount();
  fMulti.erase(std::remove(fMulti.begin(), fMulti.end(), Idx), fMulti.end());
  for (int& m : fMulti)
    if (m > Idx) --m;
  if (Idx < s || (Idx == s && Idx >= n)) --s;
  fSelected = std::min(s, n - 1);
  if (fSelected >= 0 && std::find(fMulti.begin(), fMulti.end(), fSelected) == fMulti.end())
    fMulti.push_back(fSelected);
  if (OnSelectionChanged) OnSelectionChanged(fSelected);
  Repaint();
  return frame;
}

// The counterpart of TakeFrame. The selection stays on the frames it was on, at their shifted
// indexes, and the inserted frame is not selected; an empty Frame is ignored.
void TPgThumbList::PutFrame(int Idx, TPgFrame Frame) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (!Frame) return;
  int at = std::clamp(Idx, 0, ImageCount());
  ReleaseSelectedBitmap();
  fFrames->PutFrame(at, std::move(Frame));
  for (int& m : fMulti)
    if (m >= at) ++m;
  if (fSelected >= at) ++fSelected;
  Thumbnail(at);
  Repaint();
}

// Swaps the frame at Idx for another and returns the old one. When Frame is empty or Idx is out of
// range, the caller gets its own Frame back, so nothing is lost.
TPgFrame TPgThumbList::ExchangeFrame(int Idx, TPgFrame Frame) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (!Frame || Idx < 0 || Idx >= ImageCount()) return Frame;
  ReleaseSelectedBitmap();
  // Works on fFrames directly: the indexes end as they began, so the selection must not shift as
  // it would through this class's TakeFrame and PutFrame.
  TPgFrame old = fFrames->TakeFrame(Idx);
  fFrames->PutFrame(Idx, std::move(Frame));
  Thumbnail(Idx);
  Repaint();
  return old;
}

void TPgThumbList::MoveFrame(int From, int To) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  int n = ImageCount();
  if (From < 0 || From >= n || To < 0 || To >= n || From == To) return;
  ReleaseSelectedBitmap();
  // The frame is taken out before PutFrame runs, so To is its index in the finished list.
  fFrames->PutFrame(To, fFrames->TakeFrame(From));
  // Maps an old index to its new one. Moving 1 to 3 turns 1, 2, 3 into 3, 1, 2; moving 3 to 1
  // turns them into 2, 3, 1. Others stay, so the selection keeps to the same frames.
  auto moved = [&](int i) {
    if (i == From) return To;
    if (From < To && i > From && i <= To) return i - 1;
    if (To < From && i >= To && i < From) return i + 1;
    return i;
  };
  for (int& m : fMulti) m = moved(m);
  fSelected = fSelected >= 0 ? moved(fSelected) : -1;
  Repaint();
}

void TPgThumbList::SetSelection(const std::vector<int>& Indexes, int Current) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  // Drops duplicates and indexes out of range, and puts Current last: {4, 1, 4} with Current 1
  // becomes {4, 1}. If Current is not valid, the last index left becomes the current frame.
  std::vector<int> valid;
  for (int i : Indexes)
    if (i >= 0 && i < ImageCount() && i != Current && std::find(valid.begin(), valid.end(), i) == valid.end())
      valid.push_back(i);
  if (Current >= 0 && Current < ImageCount()) valid.push_back(Current);
  int sel = valid.empty() ? -1 : valid.back();
  if (valid == fMulti && sel == fSelected) return;
  ReleaseSelectedBitmap();
  fMulti = valid;
  bool changed = sel != fSelected;
  fSelected = sel;
  // A change among the other selected frames only repaints; the event is for a new current frame.
  if (changed && OnSelectionChanged) OnSelectionChanged(sel);
  Repaint();
}

// Returns a sorted copy without duplicates, so callers get list order rather than the order of
// selection.
std::vector<int> TPgThumbList::SelectedFrames() const {
  std::vector<int> out = fMulti;
  if (out.empty() && fSelected >= 0) out.push_back(fSelected);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string TPgThumbList::ImageBottomText(int Idx) {
  TPgImageInfo* info = fFrames->GetImageInfo(Idx);
  return info != nullptr ? info->BottomText : std::string();
}

void TPgThumbList::SetImageBottomText(int Idx, const std::string& Text) {
  TPgImageInfo* info = fFrames->GetImageInfo(Idx);
  // Unchanged text returns early and saves a repaint.
  if (info == nullptr || info->BottomText == Text) return;
  info->BottomText = Text;
  Repaint();
}

// ---- components -----------------------------------------------------------------

TPgMultiIO& TPgThumbList::MIO() {
  // Created at the first call, when the list also hands over its progress and finish handlers and
  // attaches itself.
  if (!fMIO) {
    fMIO = std::make_unique<TPgMultiIO>();
    fMIO->OnProgress = OnProgress;
    fMIO->OnFinishWork = OnFinishWork;
    fMIO->SetAttachedMView(this);
    fMIO->NativePixelFormat = true;
  }
  return *fMIO;
}

TPgImageProc& TPgThumbList::Proc() {
  // Processing works on the current frame, so the first one is selected when none is.
  if (fSelected < 0 && ImageCount() > 0) SetSelectedImage(0);
  if (!fProc) {
    fProc = std::make_unique<TPgImageProc>(static_cast<TPgImageProcTarget*>(this));
    fProc->OnProgress = OnProgress;
    fProc->OnFinishWork = OnFinishWork;
  }
  return *fProc;
}

TPgBitmap* TPgThumbList::CurrentBitmap() {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  if (fSelected < 0) return nullptr;
  // Repeated calls give the same bitmap until it is released, so successive edits add up in it.
  if (fHeld != nullptr && fHeldIndex == fSelected) return fHeld;
  ReleaseSelectedBitmap();
  fHeld = GetTPgBitmap(fSelected, true);
  fHeldIndex = fHeld != nullptr ? fSelected : -1;
  return fHeld;
}

void TPgThumbList::ImageEdited() {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  // Read before the release, which resets fHeldIndex to -1. The release saves the edits into the
  // frame, so the thumbnail is announced after it; a pointer from CurrentBitmap must be fetched
  // again afterwards.
  int idx = fHeldIndex;
  ReleaseSelectedBitmap();
  if (idx >= 0) Thumbnail(idx);
  Repaint();
}

}  // namespace pg

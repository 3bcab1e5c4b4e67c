/*
 * Maintains an ordered list of frame records alongside a parallel list of parameter records, while
 * the pixels stay in an image store that frames refer to by handle. Both lists share one index, so
 * inserting, taking out or deleting a frame has to touch both at the same position. Changes to the
 * order or number of frames end in MarkModified, which sets the modified flag and sends or holds
 * back the change notice. A frame can also leave the list through TakeFrame and come back through
 * PutFrame; its handle stays valid as long as the store it came from lives. Frames standing for
 * stored pages carry a source instead of pixels, and their size and parameters are read when first
 * asked for.
 */
#include "io/frame_list.h"

#include "base/exception.h"

namespace pg {

TPgCustomMultiBitmap::TPgCustomMultiBitmap() { NewStore(); }

TPgCustomMultiBitmap::~TPgCustomMultiBitmap() = default;

// Handles belong to the store that issued them, so replacing the store is right only when no frame
// still uses one. The old store is destroyed before the new one is built, so the two never exist
// together.
void TPgCustomMultiBitmap::NewStore() {
  fStore.reset();
  fStore = std::make_unique<TPgVirtualImageList>("ILIST", fImageCacheUseDisk);
  fStore->SetMaxImagesInMemory(fImageCacheSize);
  fStore->SetMaxBytesInMemory(fImageCacheBytes);
}

void TPgCustomMultiBitmap::MarkModified(int Idx) {
  fModified = true;
  // Index -1 gives a null record here, so a change to the whole list clears no frame's hash. For
  // an on-demand frame the lookup may also read its size from the source.
  if (TPgImageInfo* info = GetImageInfo(Idx)) info->Hash.clear();
  if (fLockCount > 0) {
    // Changes made under a lock lose their index and merge into one notice. After two LockUpdate
    // calls and three changes, the first UnlockUpdate brings the count from 2 to 1 and sends
    // nothing, and the second reaches 0 and sends a single OnChanged with -1.
    fPendingChange = true;
  } else if (OnChanged) {
    try {
      OnChanged(this, Idx);
    } catch (...) {
    }
  }
  ParamsList.TellOwner();
}

void TPgCustomMultiBitmap::UnlockUpdate() {
  // The test for a positive count comes before the decrement, so a surplus unlock leaves the count
  // at 0 instead of driving it negative.
  if (fLockCount > 0 && --fLockCount == 0 && fPendingChange) {
    // Cleared before the handler runs, so a change the handler makes under its own lock is
    // recorded afresh and not wiped out afterwards.
    fPendingChange = false;
    if (OnChanged) {
      try {
        OnChanged(this, -1);
      } catch (...) {
      }
    }
  }
}

void TPgCustomMultiBitmap::ImageLoaded(int Idx) {
  if (!OnImageLoaded) return;
  try {
    OnImageLoaded(this, Idx);
  } catch (...) {
  }
}

void TPgCustomMultiBitmap::SetModified(bool Value) {
  if (!Value) {
    fModified = false;
    return;
  }
  MarkModified(-1);
}

void TPgCustomMultiBitmap::InsertImage(int Idx) {
  // With three frames, index -1 becomes 0 and index 7 becomes 3, which appends.
  int at = Idx < 0 ? 0 : std::min(Idx, Count());
  auto info = std::make_unique<TPgImageInfo>();
  info->parent = this;
  info->Background = Background;
  fFrames.insert(fFrames.begin() + at, std::move(info));
  ParamsList.Insert(at);
  // Comes after both lists have grown, since the OnChanged handler may look up the new frame at
  // once.
  MarkModified(at);
}

int TPgCustomMultiBitmap::AppendImage() {
  InsertImage(Count());
  return Count() - 1;
}

void TPgCustomMultiBitmap::DeleteImage(int Idx) {
  if (Idx < 0 || Idx >= Count()) return;
  // The image has to be freed while the record still exists, because the record holds the handle.
  if (fFrames[size_t(Idx)]->image != kPgNoVImage) fStore->Delete(fFrames[size_t(Idx)]->image);
  fFrames.erase(fFrames.begin() + Idx);
  ParamsList.Delete(Idx);
  MarkModified(-1);
}

// The image is not deleted from the store, so the caller now answers for the frame: it goes back
// with PutFrame or its image is released with DiscardFrame.
TPgFrame TPgCustomMultiBitmap::TakeFrame(int Idx) {
  TPgFrame frame;
  if (Idx < 0 || Idx >= Count()) return frame;
  // A record never asked for stays with its stored page, to be read later.
  frame.Params = ParamsList.Take(Idx, &frame.ParamsSource);
  if (!frame.Params && !frame.ParamsSource) frame.Params = std::make_unique<TIOParams>();
  frame.Info = std::move(fFrames[size_t(Idx)]);
  fFrames.erase(fFrames.begin() + Idx);
  MarkModified(-1);
  return frame;
}

void TPgCustomMultiBitmap::PutFrame(int Idx, TPgFrame Frame) {
  if (!Frame) return;
  int at = Idx < 0 ? 0 : std::min(Idx, Count());
  // The handle inside the record is kept as it is, so the frame must come from this list's current
  // store.
  Frame.Info->parent = this;
  fFrames.insert(fFrames.begin() + at, std::move(Frame.Info));
  if (!Frame.Params && !Frame.ParamsSource) Frame.Params = std::make_unique<TIOParams>();
  ParamsList.Put(at, std::move(Frame.Params), std::move(Frame.ParamsSource));
  MarkModified(at);
}

TPgFrame TPgCustomMultiBitmap::MakeFrame(const TPgBitmap& Image, const TIOParams& Params, const TPgImageInfo* Like) {
  TPgFrame frame;
  frame.Info = Like != nullptr ? std::make_unique<TPgImageInfo>(*Like) : std::make_unique<TPgImageInfo>();
  frame.Info->parent = this;
  // The hash copied from Like describes another frame's content.
  frame.Info->Hash.clear();
  frame.Info->image = Image.IsEmpty() ? kPgNoVImage : fStore->AddImage(Image);
  // No handle has two meanings here: an empty bitmap gives a valid frame without an image, while
  // for a bitmap with pixels it means the store refused it. Only the second case returns an empty
  // frame.
  if (!Image.IsEmpty() && frame.Info->image == kPgNoVImage) {
    frame.Info.reset();  // no space in the store: no frame
    return frame;
  }
  frame.Info->ImageOriginalWidth = Image.Width();
  frame.Info->ImageOriginalHeight = Image.Height();
  frame.Params = std::make_unique<TIOParams>();
  frame.Params->Assign(Params);
  return frame;
}

TPgFrame TPgCustomMultiBitmap::MakeStoredFrame(std::shared_ptr<const TPgTIFFPage> Page, const TPgImageInfo* Like) {
  TPgFrame frame;
  if (!Page) return frame;
  frame.Info = Like != nullptr ? std::make_unique<TPgImageInfo>(*Like) : std::make_unique<TPgImageInfo>();
  frame.Info->parent = this;
  frame.Info->Hash.clear();
  // This registers the page without decoding it; the pixels are read when somebody needs them.
  frame.Info->image = fStore->AddSourcedImage(Page);
  frame.Info->Filename = Page->File()->Path();
  frame.Info->OnDemand = true;
  frame.Info->ImageOriginalWidth = 0;  // from the page's tags when first asked for
  // A zero width is what makes GetImageInfo ask the store, so sizes copied from Like must not
  // survive.
  frame.Info->ImageOriginalHeight = 0;
  frame.ParamsSource = std::move(Page);
  return frame;
}

// Meant for frames outside the list. Calling it again on the same frame does nothing, since the
// record is gone after the first call.
void TPgCustomMultiBitmap::DiscardFrame(TPgFrame& Frame) {
  if (Frame.Info && Frame.Info->image != kPgNoVImage) fStore->Delete(Frame.Info->image);
  Frame.Info.reset();
  Frame.Params.reset();
}

bool TPgCustomMultiBitmap::SetImage(int Idx, const TPgBitmap* SrcImage) {
  if (SrcImage == nullptr || Idx < 0 || Idx >= Count()) return false;
  TPgImageInfo& info = *fFrames[size_t(Idx)];
  if (info.image != kPgNoVImage) fStore->Delete(info.image);
  info.image = SrcImage->IsEmpty() ? kPgNoVImage : fStore->AddImage(*SrcImage);
  info.ImageOriginalWidth = SrcImage->Width();
  info.ImageOriginalHeight = SrcImage->Height();
  MarkModified(Idx);
  // An empty bitmap counts as success although the frame then has no handle.
  return SrcImage->IsEmpty() || info.image != kPgNoVImage;
}

// Sends no change notice and does not set the modified flag, unlike SetImage.
void TPgCustomMultiBitmap::SetStoredPage(int Idx, std::shared_ptr<const TPgTIFFPage> Page) {
  if (!Page || Idx < 0 || Idx >= Count()) return;
  TPgImageInfo& info = *fFrames[size_t(Idx)];
  if (info.image != kPgNoVImage) fStore->Delete(info.image);
  info.image = fStore->AddSourcedImage(Page);
  info.Filename = Page->File()->Path();
  info.OnDemand = true;
  ParamsList.SetSource(Idx, Page);
}

void TPgCustomMultiBitmap::InsertStoredPages(int Idx, std::span<const std::shared_ptr<const TPgTIFFPage>> Pages) {
  if (Pages.empty()) return;
  int at = Idx < 0 ? 0 : std::min(Idx, Count());
  std::vector<std::unique_ptr<TPgImageInfo>> made;
  std::vector<std::shared_ptr<const TPgParamsSource>> sources(Pages.begin(), Pages.end());
  made.reserve(Pages.size());
  for (const auto& page : Pages) {
    auto info = std::make_unique<TPgImageInfo>();
    info->parent = this;
    info->Background = Background;
    info->image = fStore->AddSourcedImage(page);
    info->Filename = page->File()->Path();
    info->OnDemand = true;
    made.push_back(std::move(info));
  }
  // Inserted as one block, so later frames shift once: with five frames, three pages put in at 2
  // take places 2 to 4 and the old frame 2 becomes 5.
  fFrames.insert(fFrames.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  ParamsList.InsertSources(at, sources);
  // Passing -1 also avoids the size lookup that MarkModified does for a single index, so inserting
  // many pages does not read each one's tags here.
  MarkModified(-1);
}

void TPgCustomMultiBitmap::PrefetchImage(int Idx) {
  if (Idx >= 0 && Idx < Count() && fFrames[size_t(Idx)]->image != kPgNoVImage)
    fStore->Prefetch(fFrames[size_t(Idx)]->image);
}

void TPgCustomMultiBitmap::InsertSourcedPages(int Idx, std::span<const TPgPageSource> Pages,
                                              const std::string& File) {
  if (Pages.empty()) return;
  int at = Idx < 0 ? 0 : std::min(Idx, Count());
  std::vector<std::unique_ptr<TPgImageInfo>> made;
  std::vector<std::shared_ptr<const TPgParamsSource>> sources;
  made.reserve(Pages.size());
  sources.reserve(Pages.size());
  for (const TPgPageSource& page : Pages) {
    auto info = std::make_unique<TPgImageInfo>();
    info->parent = this;
    info->Background = Background;
    // A null image source yields no handle, which leaves the frame in the list without an image.
    info->image = fStore->AddSourcedImage(page.Image);
    info->Filename = File;
    info->OnDemand = true;
    made.push_back(std::move(info));
    sources.push_back(page.Params);
  }
  fFrames.insert(fFrames.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  ParamsList.InsertSources(at, sources);
  MarkModified(-1);
}

std::shared_ptr<const TPgTIFFPage> TPgCustomMultiBitmap::StoredPage(int Idx) const {
  if (Idx < 0 || Idx >= Count() || fFrames[size_t(Idx)]->image == kPgNoVImage) return nullptr;
  auto source = fStore->ImageSource(fFrames[size_t(Idx)]->image);
  // Without a source the pixels are held by the store itself, so there is no page to return.
  if (!source) return nullptr;
  if (auto page = std::dynamic_pointer_cast<const TPgTIFFPage>(source)) return page;
  // A page of another container held as a stored TIFF page of its own.
  return source->StoredTIFFPage();
}

std::string TPgCustomMultiBitmap::FrameNote(int Idx) const {
  if (Idx < 0 || Idx >= Count() || fFrames[size_t(Idx)]->image == kPgNoVImage) return {};
  auto source = fStore->ImageSource(fFrames[size_t(Idx)]->image);
  return source ? source->Note() : std::string();
}

bool TPgCustomMultiBitmap::StoredParamsUnchanged(int Idx) {
  auto page = StoredPage(Idx);
  if (!page) return false;
  // The record must still be the one of the frame's own source (the stored
  // page, or the page of another container that stands for it).
  auto image = fStore->ImageSource(fFrames[size_t(Idx)]->image);
  auto source = ParamsList.Source(Idx);
  // Compares object identity, not content: the cast finds the parameter side of the object that
  // supplies the pixels. When pixels and record come from two separate objects the answer is
  // false, even if their values agree.
  if (!source || source.get() != dynamic_cast<const TPgParamsSource*>(image.get())) return false;
  // A record that was never loaded cannot have been edited, so the file need not be read.
  if (!ParamsList.HasParams(Idx)) return true;
  TIOParams stored;
  return source->ReadParams(stored) && stored.SameValues(*ParamsList.Params(Idx));
}

void TPgCustomMultiBitmap::MovedTo(int Idx, std::shared_ptr<const TPgTIFFPage> Page) {
  if (!Page || Idx < 0 || Idx >= Count()) return;
  TPgImageInfo& info = *fFrames[size_t(Idx)];
  // The store swaps the source only for an image that has one, so an edited frame keeps its file
  // name and record. Pixels already decoded stay in memory.
  if (!fStore->ReplaceImageSource(info.image, Page)) return;
  info.Filename = Page->File()->Path();
  ParamsList.SetSource(Idx, Page);
}

TPgBitmap* TPgCustomMultiBitmap::GetTPgBitmap(int Idx) {
  if (Idx < 0 || Idx >= Count() || fFrames[size_t(Idx)]->image == kPgNoVImage) return nullptr;
  TPgBitmap* b = fStore->GetTPgBitmap(fFrames[size_t(Idx)]->image);
  if (b != nullptr && ParamsEnabled) {
    b->SetParamsEnabled(true);
    // Runs on each call, so the list's record overwrites parameters changed on a bitmap that is
    // already handed out. Fetching the record also loads it, after which StoredParamsUnchanged has
    // to compare values.
    b->Params().Assign(*GetParams(Idx));
  }
  return b;
}

bool TPgCustomMultiBitmap::ReleaseBitmap(int Idx, bool SaveChanges) {
  if (Idx < 0 || Idx >= Count()) throw EPgException("Index out of bounds (" + std::to_string(Idx) + ")");
  TPgImageInfo& info = *fFrames[size_t(Idx)];
  if (info.image == kPgNoVImage) return true;
  bool ok = fStore->ReleaseImage(info.image, SaveChanges);
  // Only pixels went back to the store; parameters changed on the bitmap are not copied into the
  // list here.
  if (SaveChanges) MarkModified(Idx);
  return ok;
}

bool TPgCustomMultiBitmap::CopyToPgBitmap(int Idx, TPgBitmap& Bmp, TPgFailure* Why) {
  if (Idx < 0 || Idx >= Count()) throw EPgException("Index out of bounds (" + std::to_string(Idx) + ")");
  TPgImageInfo& info = *fFrames[size_t(Idx)];
  if (info.image == kPgNoVImage) throw EPgException("Frame " + std::to_string(Idx) + " has no image");
  return fStore->CopyToPgBitmap(info.image, Bmp, Why);
}

TPgImageInfo* TPgCustomMultiBitmap::GetImageInfo(int Idx) {
  if (Idx < 0 || Idx >= Count()) return nullptr;
  TPgImageInfo* info = fFrames[size_t(Idx)].get();
  // A stored page's size is known once somebody asks: from its tags. The
  // window's thread and a job's worker may ask for it at once.
  if (info->OnDemand) {
    std::lock_guard<std::mutex> g(fRecordLock);
    // Tested under the lock, so a second thread that waited finds the size filled in and does not
    // read it again. If the store reports a width of 0, the next call asks once more.
    if (info->ImageOriginalWidth == 0 && info->image != kPgNoVImage) {
      info->ImageOriginalWidth = fStore->ImageWidth(info->image);
      info->ImageOriginalHeight = fStore->ImageHeight(info->image);
    }
  }
  return info;
}

std::string TPgCustomMultiBitmap::FrameDamage(int Idx) {
  if (!HasImage(Idx)) return {};
  const std::shared_ptr<const TPgImageSource> source = fStore->ImageSource(fFrames[size_t(Idx)]->image);
  return source ? source->Damage() : std::string();
}

bool TPgCustomMultiBitmap::HasImage(int Idx) const {
  return Idx >= 0 && Idx < Count() && fFrames[size_t(Idx)]->image != kPgNoVImage;
}

void TPgCustomMultiBitmap::Clear() {
  fFrames.clear();
  ParamsList.Clear();
  // Follows the emptying of the frames, whose handles mean nothing to the new store.
  NewStore();
  MarkModified(-1);
}

void TPgCustomMultiBitmap::SetImageCacheSize(int Value) {
  fImageCacheSize = std::max(Value, 1);
  fStore->SetMaxImagesInMemory(fImageCacheSize);
}

void TPgCustomMultiBitmap::SetImageCacheBytes(int64_t Value) {
  // A negative value becomes 0, which means no bound rather than a very small one.
  fImageCacheBytes = std::max<int64_t>(Value, 0);
  fStore->SetMaxBytesInMemory(fImageCacheBytes);
}

void TPgCustomMultiBitmap::SetImageCacheUseDisk(bool Value) {
  fImageCacheUseDisk = Value;
  // A store that holds images cannot be swapped without losing them; the setting is then kept in
  // the field until NewStore next reads it.
  if (fStore->ImageCount() == 0) NewStore();
}

}  // namespace pg

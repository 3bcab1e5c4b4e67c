// The frame list: the document the editor works on. An ordered list of
// frames, each one image (one page) with its own parameter record and a
// frame record of display and bookkeeping data; the pixels live in a frame
// image store, mostly out of memory. A frame may stand for a stored page of
// a source file (SetStoredPage): its pixels and its parameters are then
// read from the file when first asked for, and as long as nobody changed
// them a save copies the page as it is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/progress.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "io/frame_store.h"
#include "io/multiparams.h"
#include "io/tiff_page.h"

namespace pg {

class TPgCustomMultiBitmap;

/// A page a frame stands for, read when first needed: where its pixels and
/// its parameter record come from (usually one object that is both).
struct TPgPageSource {
  std::shared_ptr<const TPgImageSource> Image;
  std::shared_ptr<const TPgParamsSource> Params;
};

/// How a frame's image was obtained.
enum TPgSourceType : int {
  pgstNormal = 0,       ///< an image
  pgstDefaultIcon = 1,  ///< the placeholder for a file that could not be read
  pgstDefaultFolder = 2,
};

/// One frame record; the fields marked (display) serve only the thumbnail list.
struct TPgImageInfo {
  TPgCustomMultiBitmap* parent = nullptr;
  TPgVImage image = kPgNoVImage;  ///< the frame's image in the store, none while it has none
  int X = 0, Y = 0, row = 0, col = 0;  ///< (display)
  TColor Background = 0xFFFFFF;
  std::string Filename;  ///< file the image came from
  int ID = -1;
  int DTime = 0;  ///< display time, milliseconds
  std::string TopText, BottomText, InfoText;  ///< (display)
  TRect InternalRect;                         ///< (display)
  int64_t Tag = 0;
  void* userPointer = nullptr;
  TPgSourceType SourceType = pgstNormal;
  bool Checked = false;  ///< (display)
  double CreateDate = 0, EditDate = 0;
  int64_t FileSize = 0;
  int FileTypeIndex = 0;
  std::string Hash;  ///< emptied on every change to the frame
  bool Filtered = false;  ///< (display)
  int ImageOriginalWidth = 0, ImageOriginalHeight = 0;
  bool OnDemand = false;
};

/// A frame taken out of a frame list: its record and its parameter record.
/// Its image stays in the list's store, so putting the frame back (an undo)
/// gives the page exactly as it was, without copying pixels.
struct TPgFrame {
  std::unique_ptr<TPgImageInfo> Info;
  std::unique_ptr<TIOParams> Params;  ///< null while the record is still to be read from ParamsSource
  std::shared_ptr<const TPgParamsSource> ParamsSource;
  explicit operator bool() const { return Info != nullptr; }
};

class TPgCustomMultiBitmap {
 public:
  TPgCustomMultiBitmap();
  virtual ~TPgCustomMultiBitmap();
  TPgCustomMultiBitmap(const TPgCustomMultiBitmap&) = delete;
  TPgCustomMultiBitmap& operator=(const TPgCustomMultiBitmap&) = delete;

  int Count() const { return int(fFrames.size()); }
  int ImageCount() const { return Count(); }

  /// A new empty frame at Idx (appended when Idx is past the end).
  void InsertImage(int Idx);
  int AppendImage();
  void DeleteImage(int Idx);
  /// Takes frame Idx out of the list without freeing its image; an empty
  /// frame for a bad index.
  TPgFrame TakeFrame(int Idx);
  /// Puts a taken (or made) frame in at Idx (clamped); an empty frame is ignored.
  void PutFrame(int Idx, TPgFrame Frame);
  /// A new frame, not in the list, holding a copy of Image in this list's
  /// store and a copy of Params; display fields copied from Like when given.
  /// An empty frame when the store has no space for the image.
  TPgFrame MakeFrame(const TPgBitmap& Image, const TIOParams& Params, const TPgImageInfo* Like = nullptr);
  /// A new frame, not in the list, standing for the stored page as
  /// SetStoredPage makes one; display fields copied from Like when given.
  TPgFrame MakeStoredFrame(std::shared_ptr<const TPgTIFFPage> Page, const TPgImageInfo* Like = nullptr);
  /// Frees the image of a frame that is not coming back.
  void DiscardFrame(TPgFrame& Frame);
  /// Stores a copy of SrcImage as the frame's image; its parameters stay.
  /// False (LastError says why) when the store has no room for it.
  bool SetImage(int Idx, const TPgBitmap* SrcImage);
  /// The frame stands for the stored page: its image and parameter record
  /// are made from the page when first asked for.
  void SetStoredPage(int Idx, std::shared_ptr<const TPgTIFFPage> Page);
  /// Count new frames at Idx (clamped), frame Idx + k standing for Pages[k]:
  /// the same frames as InsertImage and SetStoredPage of each, with one
  /// change notice for them all.
  void InsertStoredPages(int Idx, std::span<const std::shared_ptr<const TPgTIFFPage>> Pages);
  /// Count new frames at Idx (clamped) standing for pages of another
  /// container (a PDF's pages, read from File): each one's pixels and
  /// record come from its sources when first asked for, as for a stored
  /// page, with one change notice for them all.
  void InsertSourcedPages(int Idx, std::span<const TPgPageSource> Pages, const std::string& File);
  /// Starts decoding the frame's stored page on a thread of its own, for a
  /// view that is about to ask for it (see TPgVirtualImageList::Prefetch).
  void PrefetchImage(int Idx);
  /// The stored page the frame's pixels still are (null once they were
  /// changed, or for a frame that never was a stored page).
  std::shared_ptr<const TPgTIFFPage> StoredPage(int Idx) const;
  /// How the frame's pixels were made when they are no stored image
  /// (TPgImageSource::Note: "rendered: text and vector content"); empty for
  /// a stored or edited page.
  std::string FrameNote(int Idx) const;
  /// True when the frame's parameter record holds what its stored page's
  /// tags give (true too when the record was never asked for).
  bool StoredParamsUnchanged(int Idx);
  /// A frame copied by a save: its page now lives in the saved file. The
  /// parameter record is dropped and made again from Page when next asked
  /// for. Nothing happens unless the frame's pixels are those of a stored
  /// page.
  void MovedTo(int Idx, std::shared_ptr<const TPgTIFFPage> Page);
  /// The frame's shared bitmap (the same object until every holder gave it
  /// back with ReleaseBitmap); with ParamsEnabled it carries a copy of the
  /// frame's parameters. Null out of range or for a frame without image.
  TPgBitmap* GetTPgBitmap(int Idx);
  /// Gives a shared bitmap back; with SaveChanges its pixels go back into the
  /// store and the list is marked modified. Raises for a bad index. False
  /// (LastError says why) when the changes could not be stored.
  bool ReleaseBitmap(int Idx, bool SaveChanges);
  /// Copies the frame's image into Bmp; raises for a bad index or a frame
  /// without image. False (LastError says why) when the frame's stored page
  /// cannot be decoded.
  bool CopyToPgBitmap(int Idx, TPgBitmap& Bmp, TPgFailure* Why = nullptr);
  /// Why the last failed operation on the frames' pixels failed.
  std::string LastError() const { return fStore->LastError(); }
  void ClearLastError() { fStore->ClearLastError(); }
  /// The frame's parameter record, created on first access (it takes the
  /// compression settings of the frame before it). Null out of range.
  TIOParams* GetParams(int Idx) { return ParamsList.Params(Idx); }
  TIOParams* Params(int Idx) { return GetParams(Idx); }
  TPgImageInfo* GetImageInfo(int Idx);
  bool HasImage(int Idx) const;
  /// Why the frame's pixels are not all its stored page's (its data is
  /// damaged and was read as far as it goes), once they were decoded;
  /// empty for a sound page, an edited frame or one not decoded yet.
  std::string FrameDamage(int Idx);
  /// Every frame gone; a fresh store with the same cache settings.
  void Clear();

  bool Modified() const { return fModified; }
  /// True marks the list modified and sends OnChanged(-1); false only clears.
  void SetModified(bool Value);

  int ImageCacheSize() const { return fImageCacheSize; }
  void SetImageCacheSize(int Value);
  /// Bytes of decoded and edited frames kept in memory (0: no bound); the
  /// default is PgDefaultFrameCacheBytes().
  int64_t ImageCacheBytes() const { return fImageCacheBytes; }
  void SetImageCacheBytes(int64_t Value);
  bool ImageCacheUseDisk() const { return fImageCacheUseDisk; }
  /// Takes effect with the next fresh store (Clear, or now when empty).
  void SetImageCacheUseDisk(bool Value);
  TPgVirtualImageList& Store() { return *fStore; }

  void LockUpdate() { ++fLockCount; }
  void UnlockUpdate();

  TIOMultiParams ParamsList;
  bool ParamsEnabled = true;
  TColor Background = 0xFFFFFF;
  std::string Filename;
  /// A file of which the list holds only the pages before a break of its
  /// directory chain (TPgMultiIO::ChainBreak): a save over that file loses
  /// whatever lay past the break, so the editor asks first. Empty when the
  /// list was loaded whole.
  std::string IncompleteFile;
  std::function<void(TPgCustomMultiBitmap* Sender, int Index)> OnChanged;
  std::function<void(TPgCustomMultiBitmap* Sender, int Index)> OnImageLoaded;
  TPgProgressEvent OnProgress;

  /// Sends OnImageLoaded (errors of the handler are swallowed).
  void ImageLoaded(int Idx);

 protected:
  /// Marks the list modified for frame Idx (-1 the whole list).
  void MarkModified(int Idx);

 private:
  void NewStore();
  std::vector<std::unique_ptr<TPgImageInfo>> fFrames;
  std::mutex fRecordLock;  ///< the sizes GetImageInfo fills in on first access
  std::unique_ptr<TPgVirtualImageList> fStore;
  int fImageCacheSize = 100;
  int64_t fImageCacheBytes = PgDefaultFrameCacheBytes();
  bool fImageCacheUseDisk = true;
  bool fModified = false;
  int fLockCount = 0;
  bool fPendingChange = false;
};

/// The in-memory frame list used everywhere in this system.
class TPgMultiBitmap : public TPgCustomMultiBitmap {};

}  // namespace pg

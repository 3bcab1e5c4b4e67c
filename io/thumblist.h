// The document side of the thumbnail list control: the frame list it owns,
// the selection, and the frame operations the window's commands and the
// multi-image component use. The widget that draws the thumbnails (app/)
// is built on it and listens to its events; nothing here draws.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "ops/imageproc.h"

namespace pg {

class TPgMultiIO;

class TPgThumbList : private TPgImageProcTarget {
 public:
  TPgThumbList();
  ~TPgThumbList() override;
  TPgThumbList(const TPgThumbList&) = delete;
  TPgThumbList& operator=(const TPgThumbList&) = delete;

  /// The document.
  TPgMultiBitmap& Frames() { return *fFrames; }

  void Clear();
  /// Inserts an empty frame at the end / at Idx (appended past the end); the
  /// new frame is selected unless DontSelectOnAdd.
  int AppendImage();
  void InsertImage(int Idx);
  /// New frames at Idx standing for Pages, as InsertImage and SetStoredPage
  /// of each would make them (the last one selected unless
  /// DontSelectOnAdd), with one repaint.
  void InsertStoredPages(int Idx, std::span<const std::shared_ptr<const TPgTIFFPage>> Pages);
  /// The same for pages of another container (see
  /// TPgCustomMultiBitmap::InsertSourcedPages).
  void InsertSourcedPages(int Idx, std::span<const TPgPageSource> Pages, const std::string& Filename);
  /// Loads page SourceImageIndex of a file into frame Idx with its
  /// parameters; a file that cannot be read leaves the placeholder picture.
  /// FileFormat 0 detects the type (content, then extension).
  bool SetImageFromFile(int Idx, const std::string& FileName, int SourceImageIndex, TIOFileType FileFormat);
  /// Stores a copy of SrcImage as the frame's image; no parameter changes.
  /// False when the store has no room (Frames().LastError() says why).
  bool SetImage(int Idx, const TPgBitmap* SrcImage);
  void SetPgBitmap(int Idx, const TPgBitmap* SrcImage) { SetImage(Idx, SrcImage); }
  /// The frame's shared bitmap; null out of range or without an image.
  TPgBitmap* GetTPgBitmap(int Idx, bool FullResolution = true);
  /// False when the changes or the pixels could not be had (see
  /// Frames().LastError()).
  bool ReleaseBitmap(int Idx, bool SaveChanges);
  bool CopyToPgBitmap(int Idx, TPgBitmap& Bmp, bool FullResolution = true);
  void DeleteImage(int Idx);
  void DeleteSelectedImages();
  /// Frame moves that keep images and records (see TPgFrame): take a frame
  /// out, put one in (it is not selected), exchange one for another (the
  /// old one is returned), move one. The selection follows the frames it
  /// was on; a taken selected frame passes the selection as a deletion does.
  TPgFrame TakeFrame(int Idx);
  void PutFrame(int Idx, TPgFrame Frame);
  TPgFrame ExchangeFrame(int Idx, TPgFrame Frame);
  void MoveFrame(int From, int To);
  /// Selects exactly Indexes (valid ones), Current the selected frame.
  void SetSelection(const std::vector<int>& Indexes, int Current);
  /// The selected frames in ascending order (the selected frame when the
  /// multi-selection is empty).
  std::vector<int> SelectedFrames() const;
  /// Drops the frame's thumbnail so that it is drawn again.
  void UpdateImage(int Idx);
  int ImageCount() const { return fFrames->Count(); }

  int SelectedImage() const { return fSelected; }
  /// Selects Idx alone; -1 selects nothing. Out of range or unchanged: nothing.
  void SetSelectedImage(int Idx);
  /// The selected frames in the order they were selected (the selected
  /// frame last).
  const std::vector<int>& MultiSelectedImages() const { return fMulti; }
  /// Adds Idx to the selection (it becomes the selected frame) or removes it.
  void SetMultiSelected(int Idx, bool Selected);

  std::string ImageBottomText(int Idx);
  void SetImageBottomText(int Idx, const std::string& Text);

  /// The multi-image component working on this list, created on first use.
  TPgMultiIO& MIO();
  TPgMultiIO& GetMIO() { return MIO(); }
  /// An image processor on the selected frame (frame 0 is selected first
  /// when nothing is).
  TPgImageProc& Proc();
  TPgImageProc& GetProc() { return Proc(); }
  TPgImageIO& IO() { return *fIO; }

  /// Counted painting lock: while held the widget must not paint frames.
  void LockPaint();
  void UnlockPaint();
  bool PaintLocked() const { return fPaintLock > 0; }
  /// Tells the widget to refresh (after a load).
  void Update();

  bool DontSelectOnAdd = false;
  bool MultiSelect = true;
  TPgProgressEvent OnProgress;
  TPgNotifyEvent OnFinishWork;
  /// The thumbnail of frame Index (-1: all) must be drawn again.
  std::function<void(int Index)> OnThumbnailChanged;
  /// Frames were added, removed or the selection moved: redraw the list.
  std::function<void()> OnRepaint;
  std::function<void(int Index)> OnDestroyImage;
  std::function<void(int Index)> OnSelectionChanged;
  std::function<void(int Index)> OnImageLoaded;
  /// Fills the placeholder picture for a file that could not be read.
  std::function<void(const std::string& FileName, TPgBitmap& Picture)> OnWrongImage;

 private:
  // The processor's view of the selected frame.
  TPgBitmap* CurrentBitmap() override;
  void ImageEdited() override;
  void ReleaseSelectedBitmap();
  /// Inserts N frames at Idx through Insert (given the clamped index), with
  /// the selection and marks moved past them as every insertion does.
  void InsertFrames(int Idx, int N, const std::function<void(int)>& Insert);
  void Repaint();
  void Thumbnail(int Idx);
  void DeleteOne(int Idx);
  void Placeholder(const std::string& FileName, TPgBitmap& Picture);
  bool SetStoredPageFromFile(int Idx, const std::string& FileName, int SourceImageIndex, TIOFileType FileFormat);

  std::unique_ptr<TPgMultiBitmap> fFrames;
  std::unique_ptr<TPgImageIO> fIO;
  std::unique_ptr<TPgMultiIO> fMIO;
  std::unique_ptr<TPgImageProc> fProc;
  std::recursive_mutex fLock;
  int fSelected = -1;
  std::vector<int> fMulti;
  int fHeldIndex = -1;  // frame whose shared bitmap the processor holds
  TPgBitmap* fHeld = nullptr;
  int fPaintLock = 0;
};

}  // namespace pg

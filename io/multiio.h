// TPgMultiIO: moves a whole multi-page document between a file (or stream)
// and a frame list. TIFF is read and written page by page; a single-page
// format becomes one frame through the single-image component.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/progress.h"
#include "base/stream.h"
#include "image/pgtypes.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "tiff/directory_index.h"

namespace pg {

class TPgThumbList;
struct TPgTIFFSource;
class TPgTIFFFileWriter;
class TTIFFPreparedPage;
struct TTIFFTargetLayout;

class TPgMultiIO {
 public:
  TPgMultiIO();
  ~TPgMultiIO();
  TPgMultiIO(const TPgMultiIO&) = delete;
  TPgMultiIO& operator=(const TPgMultiIO&) = delete;

  /// The thumbnail list whose frames are used (null: the stand-alone list).
  TPgThumbList* AttachedMView() const { return fView; }
  void SetAttachedMView(TPgThumbList* Value);
  /// The stand-alone frame list (the component's own unless one was attached).
  TPgCustomMultiBitmap* AttachedPgMBitmap() const { return fList; }
  void SetAttachedPgMBitmap(TPgCustomMultiBitmap* Value);
  TPgCustomMultiBitmap* PgMBitmap() const { return Frames(); }

  bool Aborting() const { return fAborting; }
  void SetAborting(bool Value) { fAborting = Value; }
  /// Why the last load or save failed, with the page when one is to blame
  /// ("page 2: bad strip offsets", "no space left on device"); empty when
  /// it gave no reason.
  const std::string& FailureReason() const { return fFailureReason; }
  /// The source file to blame when the last save failed because one of its
  /// pages could not be read (FailureReason then says why, "page N: ...");
  /// empty when the output was to blame.
  const std::string& FailedInput() const { return fFailedInput; }
  /// The last save's failure as a value (the file and page to blame).
  const TPgFailure& Failure() const { return fFailure; }
  /// Where the directory chain of the last TIFF load broke (a truncated or
  /// damaged file): the load then holds the pages before the break and
  /// succeeds, the frame list's IncompleteFile names the file, and the
  /// caller says so. Empty after a load whose chain was sound.
  const TPgChainBreak& ChainBreak() const { return fChainBreak; }
  /// What the last save did to its pages that no command asked for, one
  /// line a page in page order ("page N: ..."): samples of a page encoded
  /// again that its image does not hold.
  const std::vector<std::string>& Warnings() const { return fWarnings; }
  TPgProgressEvent OnProgress;
  TPgNotifyEvent OnFinishWork;
  /// Asked once a save to a file has every page written and on disk, just
  /// before the file replaces the target (the safe save's Commit): false
  /// gives the save up (aborting, the target as it was); after true the
  /// save can no longer be cancelled. None: the save goes on.
  std::function<bool()> OnCommit;
  TPgTask ProgressTask() const { return fProgressTask; }
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  TPgDitherMethod DefaultDitherMethod = pgThreshold;
  bool NativePixelFormat = false;
  bool AllowMalformedPages = false;
  /// A TIFF save writes BigTIFF (64-bit offsets). Without it a save keeps
  /// the layout of the first page's file, and writes BigTIFF only when the
  /// document does not fit in a classic TIFF (a save to a file then starts
  /// again as BigTIFF; a save to a stream fails, saying so).
  bool SaveBigTIFF = false;
  /// A PDF save writes an archival file (PDF/A-2b, see io/pdf_save.h);
  /// other types ignore it.
  bool SavePdfA = false;
  /// A TIFF's page 0 starts decoding on a thread of its own while the rest
  /// of the file is opened, for a caller that shows it at once (the
  /// editor). Off, nothing is decoded before it is asked for.
  bool PrefetchFirstPage = false;
  /// A TIFF's load returns as soon as its page 0 is a frame (and, with
  /// PrefetchFirstPage, decoding): the rest of the directory chain is
  /// walked on a thread of its own, and its pages become frames in
  /// FinishLoading(). Every other call of this component finishes such a
  /// load first; a caller that works on the frame list directly calls
  /// FinishLoading() before it counts or changes the frames. Off, a load
  /// returns with every page a frame.
  bool LoadRestInBackground = false;
  /// The password an encrypted PDF is opened with (empty: none).
  std::string PdfPassword;
  /// Resolution of the PDF pages that are rendered; 0: the global setting
  /// PdfRenderDpi.
  int PdfDpi = 0;
  std::string LastFilename;
  /// What the last load had to repair in its file ("repaired: ..." for a
  /// PDF qpdf rebuilt), one line each; empty after a sound file.
  const std::vector<std::string>& LoadWarnings() const { return fLoadWarnings; }
  /// The last load's failure as a value, when it gave one (a PDF that needs
  /// a password: kind Password); none otherwise.
  const TPgFailure& LoadFailure() const { return fLoadFailure; }

  /// The frame's own record (not a copy); null without a frame list or out of range.
  TIOParams* Params(int Idx);
  TIOParams* GetParams(int Idx) { return Params(Idx); }
  int ParamsCount();
  TIOMultiParams* ParamsList();

  // --- loading ---
  /// Type from the name's extension; with CheckUnknown a failed load is
  /// retried with the type the content shows.
  bool LoadFromFile(const std::string& FileName, bool CheckUnknown);
  /// FileFormat 0 detects the type from the content.
  bool LoadFromFile(const std::string& FileName, TIOFileType FileFormat);
  bool LoadFromFileFormat(const std::string& FileName, TIOFileType FileFormat) {
    return LoadFromFile(FileName, FileFormat);
  }
  bool LoadFromFileAuto(const std::string& FileName);
  bool LoadFromFileTIFF(const std::string& FileName);
  /// Every page of a PDF as a frame standing for it (io/pdf_source.h): the
  /// page tree read, no page looked at before it is needed.
  bool LoadFromFilePDF(const std::string& FileName);
  bool LoadFromStreamTIFF(TPgStream& Stream);
  bool LoadFromStream(TPgStream& Stream, TIOFileType FileFormat = ioUnknown);
  bool LoadFromStreamFormat(TPgStream& Stream, TIOFileType FileFormat) { return LoadFromStream(Stream, FileFormat); }
  /// True while a load's pages after page 0 are still being found
  /// (LoadRestInBackground).
  bool LoadPending() const { return fPending != nullptr; }
  /// Waits for the rest of a pending load's directory chain and makes its
  /// pages frames, after page 0, with progress and cancel as a load has
  /// them. True when no load was pending, or when this one ended well;
  /// false when it was cancelled or the rest of the file could not be read
  /// (FailureReason says why).
  bool FinishLoading();

  // --- saving ---
  /// FileFormat 0 takes the type from the name, else from LastFilename, else
  /// from frame 0's record; a type without a multi-page writer writes nothing.
  void SaveToFile(const std::string& FileName, TIOFileType FileFormat, bool SelectedOnly);
  void SaveToFile(const std::string& FileName, bool SelectedOnly) { SaveToFile(FileName, ioUnknown, SelectedOnly); }
  void SaveToStream(TPgStream& Stream, TIOFileType FileFormat, bool SelectedOnly);
  void SaveToFileTIFF(const std::string& FileName, bool SelectedOnly);
  void SaveToStreamTIFF(TPgStream& Stream, bool SelectedOnly);
  /// The stored page a save copies as it is for frame F (a frame nobody
  /// changed whose pixels are the page as stored, turned or not), else null:
  /// the other frames are encoded.
  static std::shared_ptr<const TPgTIFFPage> CopiedPage(TPgCustomMultiBitmap& Frames, int F);
  /// Bytes of frame F's pixels, for the page pool's budget: as stored in
  /// the frame store, or for a stored page not yet decoded, as its tags
  /// give them.
  static int64_t FrameBytes(TPgCustomMultiBitmap& Frames, int F);

  /// Refreshes the attached list.
  void Update();

 private:
  struct TPendingLoad;
  TPgCustomMultiBitmap* Frames() const;
  int InsertionIndex() const;
  void InsertFrame(int Idx);
  void DeleteFrame(int Idx);
  void StoreFrame(int Idx, const TPgBitmap& Bitmap);
  bool LoadSinglePages(const std::string& FileName, TIOFileType Type);
  bool LoadStoredPages(const std::shared_ptr<const TPgTIFFSource>& First);
  bool RunLoading(TPgCustomMultiBitmap& Frames, const std::function<void()>& Body, bool Finishing = true);
  void InsertPages(const std::shared_ptr<const TPgTIFFSource>& Source, const TPgTIFFReadOptions& Options, int At);
  void NoteChainBreak(TPgCustomMultiBitmap& Frames, const TPgTIFFSource& Source);
  class TPageCopier;
  struct TSavePlan;
  TSavePlan PlanSave(TPgCustomMultiBitmap& Frames, bool SelectedOnly) const;
  void WritePlannedPages(TPgStream& Stream, TPgCustomMultiBitmap& Frames, TSavePlan& Plan);
  void PreparePage(TPgCustomMultiBitmap& Frames, int F, int32_t N, int32_t Count, TIOParams& P,
                   const TTIFFTargetLayout& Layout, TTIFFPreparedPage& Page, TPgFailure& Failed);
  void PointCopiedFramesAt(const std::string& FileName);
  TIOFileType SaveType(const std::string& FileName, TIOFileType FileFormat);
  void Finish();
  void Report(int Percent);

  TPgThumbList* fView = nullptr;
  std::unique_ptr<TPgMultiBitmap> fOwned;
  TPgCustomMultiBitmap* fList = nullptr;
  std::unique_ptr<TPgImageIO> fSingle;  // loads single-page frames of a stand-alone list
  bool fAborting = false;
  std::string fFailureReason;
  TPgTask fProgressTask = pgtUnknown;
  std::string fLoadingFileName;
  std::string fFailedInput;
  TPgFailure fFailure;
  TPgChainBreak fChainBreak;
  bool fSaveAsBig = false;   ///< this save writes BigTIFF (SaveBigTIFF, or a classic one did not fit)
  bool fDidNotFit = false;   ///< the last save stopped at a classic TIFF's 4 GiB
  std::vector<std::string> fWarnings;
  std::vector<std::string> fLoadWarnings;
  TPgFailure fLoadFailure;
  std::vector<std::pair<int, int32_t>> fCopied;  ///< (frame, page) copied by the last save
  std::unique_ptr<TPendingLoad> fPending;         ///< the load LoadRestInBackground left open
};

}  // namespace pg

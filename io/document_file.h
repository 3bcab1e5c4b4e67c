// Opening and saving a whole document with the reason of a failure, as the
// editor shows it: a missing or unreadable file, a file that is not an
// image, a damaged page, a folder that cannot be written. Progress and
// cancelling go through two optional hooks, so that the work may run on
// another thread than the one that watches it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "io/thumblist.h"
#include "io/tiff_page.h"

namespace pg {

struct TPgDocumentHooks {
  /// Percentages of the running load or save (called on the working thread).
  std::function<void(int Percent)> OnProgress;
  /// Polled between pages; true stops the operation.
  std::function<bool()> Cancelled;
  /// A save's last word before its file replaces the target: false cancels
  /// it, true makes it final (from then on it cannot be cancelled, and
  /// Cancelled is no longer asked). None: it is final unless Cancelled.
  std::function<bool()> Commit;
  /// The password an encrypted PDF is opened with; without the right one
  /// the open fails with a failure of kind Password.
  std::string Password;
  /// An open decodes the first page in the background while it finds the
  /// rest (the editor shows it at once); a command that copies or writes
  /// the pages out does without.
  bool FirstPageAhead = true;
};

/// Why File cannot be opened before trying (missing, a folder, no read
/// permission, empty, not an image), as a failure (with the errno of a file
/// system refusal) and in the editor's words; none / empty when nothing
/// speaks against it.
TPgFailure PgOpenRefusal(const std::string& File);
std::string PgOpenProblem(const std::string& File);
/// Loads every page of File into Doc (which should be empty). False with
/// Reason set when the file cannot be opened, when any page cannot be read
/// (a document that opens only in part is not opened, so that saving it
/// cannot lose the rest) or when cancelled ("cancelled").
bool PgOpenDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason,
                    const TPgDocumentHooks& Hooks = {});
/// The same with the failure as a value, for callers that word it
/// themselves (the command line).
bool PgOpenDocument(TPgThumbList& Doc, const std::string& File, TPgFailure& Failure,
                    const TPgDocumentHooks& Hooks = {});

/// Why Doc cannot be saved as File before trying (no page, a type this
/// system does not write or that holds fewer pages than Doc has, see
/// PgWriteTypeProblem, a missing or read-only folder, a read-only file);
/// empty when nothing speaks against it.
TPgFailure PgSaveRefusal(TPgThumbList& Doc, const std::string& File);
std::string PgSaveProblem(TPgThumbList& Doc, const std::string& File);
/// Saves every frame of Doc to File as a multi-page TIFF through the safe
/// save (a failed or cancelled save leaves File as it was); a document of
/// one page named for a single-page type this system writes (BMP) is saved
/// as that type (see PgDocumentWriteType). False with
/// Reason set ("cancelled" when Hooks cancelled it before its Commit).
/// True once File was replaced, whatever Cancelled says by then.
bool PgSaveDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason,
                    const TPgDocumentHooks& Hooks = {});
bool PgSaveDocument(TPgThumbList& Doc, const std::string& File, TPgFailure& Failure,
                    const TPgDocumentHooks& Hooks = {});

/// Frames Rows of Doc, in that order, saved to File as a new document (a
/// TIFF, or the type the name asks for when it holds them: PDF), as a save
/// of a document of just those frames writes it: an unchanged stored page
/// is copied as it is stored, the others are encoded from their pixels.
/// Doc stays as it was (its frames, its file). Hooks and the result as for
/// PgSaveDocument.
bool PgExportFrames(TPgThumbList& Doc, const std::vector<int>& Rows, const std::string& File, TPgFailure& Failure,
                    const TPgDocumentHooks& Hooks = {});

/// An open or save failure in the editor's English words ("no such file",
/// "the file is damaged or uses a form this editor does not read (...)").
std::string PgDocumentFailureText(const TPgFailure& Failure);

/// A new frame (not in the list) holding page Page of File with the
/// parameters of that load, for Add and Replace; an empty frame with Reason
/// set when the page cannot be read. A page of a TIFF is a stored page (see
/// PgStoredFrameFromFile), decoded once to see that it can be.
TPgFrame PgFrameFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, int Page, std::string& Reason);
/// A new frame standing for page Page of the TIFF File as it is stored, as
/// the frames of an opened document do: a save copies it from its file
/// while nobody changes it. An empty frame when File is no TIFF or its page
/// Page cannot be had (its tags cannot be read); its pixels are not decoded.
/// The options default to those of the editor's documents (every page in
/// its own pixel format).
TPgFrame PgStoredFrameFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, int Page,
                               TPgTIFFReadOptions Options = PgNativeReadOptions());

/// The pages of the TIFF File that Range names ("1-5,9,12-"; empty: every
/// page), in that order, as stored pages (a save copies each from File as
/// it is stored), from one walk of its directory chain; their pixels are
/// not decoded. False with Error set: UsageError true for a range that is
/// malformed or names a page File does not have, false when File cannot be
/// opened or is no TIFF. Count, when given, receives File's page count.
/// FirstNumber is the number Range gives the first page (0, or 1 as the
/// editor shows pages). A PDF's pages come as the stored TIFF pages they
/// are lifted into (or, for a page that is rendered, its pixels stored
/// losslessly), the file opened with Password; Warnings, when given,
/// receives what qpdf repaired.
bool PgStoredPagesOfFile(const std::string& File, const std::string& Range,
                         std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages, std::string& Error,
                         bool& UsageError, int32_t* Count = nullptr, int32_t FirstNumber = 0,
                         const std::string& Password = {}, std::vector<std::string>* Warnings = nullptr);

/// The pages of File that Range names (empty: every page; numbered from
/// FirstNumber) as new frames, not in the list, in that order, for the
/// editor's Add and Insert: a TIFF's pages as stored pages (a save copies
/// them from File as they are stored), each decoded once to refuse a page
/// that cannot be read; another type's image as its one page. Step is
/// called after each page with the pages done and their number, and
/// returning false stops the reading. False with Reason set, and no frame
/// left made, when the file or a page cannot be read or the range does not
/// fit the file (UsageError then), or when Step stopped it (Reason
/// "cancelled").
/// An encrypted PDF is read with Password.
bool PgFramesFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, const std::string& Range,
                      int32_t FirstNumber, std::vector<TPgFrame>& Out, std::string& Reason, bool& UsageError,
                      const std::function<bool(int Done, int Total)>& Step = {},
                      const std::string& Password = {});

}  // namespace pg

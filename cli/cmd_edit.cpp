// pagrove-cli edit IN OUT [OPERATION ...]: the editor's frame commands from
// the command line, on the same document code, then one save to a TIFF.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "base/page_pool.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_stdio.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "io/document_file.h"
#include "io/page_range.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/page_commands.h"
#include "io/tiff_page.h"
#include "ops/cleanup.h"

namespace pgcli {

namespace {

void EditHelp() {
  // This text is a printf format, so a per cent sign is doubled: "0.002 %%" prints as "0.002 %".
  std::printf(
      "Usage: pagrove-cli edit IN OUT [OPERATION ...] [--bigtiff] [--pdfa] [--no-overwrite]\n\n"
      "Reads every page of IN, applies the operations in order and saves OUT\n"
      "as a multi-page TIFF (a PDF when OUT ends in .pdf). Frames count from 0 and are renumbered after each\n"
      "operation. RANGE is \"1-5,9,12-\" (\"12-\": to the last). FILE[:RANGE]\n"
      "takes every page of FILE (or those of RANGE, in that order) as stored\n"
      "pages (a save copies them from FILE); FILE::K its page K; --replace\n"
      "takes page 0 of FILE (or K).\n"
      "  --append FILE[:RANGE]     new last frames\n"
      "  --insert N:FILE[:RANGE]   new frames before frame N\n"
      "  --replace N:FILE          frame N's image and parameters from FILE\n"
      "  --delete RANGE            removes those frames\n"
      "  --rotate RANGE            turns those frames 90 degrees counter-clockwise\n"
      "  --resample N:WxH[:FILTER] resizes frame N (FILTER: none, lanczos3,\n"
      "                            bicubic, fastlinear, ...; default none)\n"
      "  --compression RANGE:NAME  those frames' page compression (none packbits\n"
      "                            lzw ccitt1d g3-1d g3-2d g4 jpeg deflate zstd)\n"
      "  --binarize P[:METHOD]     black and white, stored as fax Group 4 (METHOD:\n"
      "                            sauvola, the local threshold for uneven light,\n"
      "                            the default; threshold, one for the page)\n"
      "  --despeckle P[:SIZE]      removes black specks of at most SIZE pixels\n"
      "                            (default 6 at 300 dpi, scaled by resolution)\n"
      "                            from black-and-white frames; one larger than\n"
      "                            the default only with no ink within 1/20 inch\n"
      "  --deskew P                straightens crooked frames (within 15 degrees)\n"
      "  --orient P                sets upright the frames of Latin text found\n"
      "                            upside down or on their side\n"
      "  --remove-border P[:MODE]  removes black scanner borders (MODE: fill, paints\n"
      "                            them the paper's colour, the default; crop, also\n"
      "                            cuts the frame to its ink and a tenth of an inch)\n"
      "  --delete-blank            deletes the frames that are blank (ink below\n"
      "                            0.002 %% inside a 3 %% border, specks ignored)\n"
      "P is a RANGE or all.\n"
      "--no-overwrite fails (exit 4) when OUT exists.\n"
      "--bigtiff writes OUT as a BigTIFF (64-bit offsets); without it OUT keeps\n"
      "the layout of its first page's file and becomes a BigTIFF only when it\n"
      "does not fit in 4 GiB.\n"
      "--pdfa writes OUT (a .pdf) as PDF/A-2b for archiving.\n");
}

// "N:REST" split at the first colon; false when N is not a frame number.
bool FrameAndRest(const std::string& Value, int& Frame, std::string& Rest) {
  // Later colons stay in Rest, so "3:a.tif:1-2" gives frame 3 and "a.tif:1-2" for the file's own
  // range. Frame and Rest are left as they were when the result is false.
  size_t colon = Value.find(':');
  if (colon == std::string::npos) return false;
  auto n = Number(Value.substr(0, colon));
  if (!n) return false;
  Frame = *n;
  Rest = Value.substr(colon + 1);
  return true;
}

const char* const kCmd = "edit";

// Loads page 0 (or K of FILE::K) of File into frame Idx.
int FromFile(pg::TPgThumbList& Doc, int Idx, const std::string& File) {
  // Starting at -1 lets a name without a suffix be told from FILE::0; std::max below makes it page
  // 0.
  int page = -1;
  std::string name = pg::SplitPageSuffix(File, page);
  // Frame Idx must exist already, which is why InsertFile adds an empty frame before each call.
  // That frame stays in the document when this fails, but the error code ends the edit before any
  // save.
  if (Doc.SetImageFromFile(Idx, name, std::max(page, 0), pg::ioUnknown)) return kExitOk;
  std::string reason = Doc.IO().FailureReason();
  if (reason.empty()) reason = "cannot be read";
  // A reason that starts with "no page" is not given the prefix, so the message does not become
  // "page 7: no page 7".
  if (page > 0 && reason.rfind("no page", 0) != 0) reason = "page " + std::to_string(page) + ": " + reason;
  return InputError(kCmd, name, reason);
}

// Decodes each of Pages once (on the page pool) to see that it can be, as
// the editor's Add does a page it adds; the first that cannot, or -1.
int FirstUndecodable(const std::vector<std::shared_ptr<const pg::TPgTIFFPage>>& Pages) {
  const int64_t n = int64_t(Pages.size());
  // One bitmap for each worker, picked by the worker's number, so that no two workers decode into
  // the same one and memory grows with the workers and not with the pages.
  std::vector<pg::TPgBitmap> scratch(size_t(pg::PgPageWorkers(n)));
  // Elements are char and not bool because std::vector<bool> packs several flags into one byte,
  // and workers writing neighbouring flags would then race.
  std::vector<char> ok(Pages.size(), 0);
  int failed = -1;
  auto cost = [&](int64_t i, int) {
    const pg::TPgImageShape s = Pages[size_t(i)]->Shape();
    // The size of the decoded page in bytes: 2480 by 3508 at 1 bit is 8699840 / 8 = 1087480. The
    // cast comes first so that the product is taken in 64 bits; 50000 by 50000 pixels would
    // overflow a 32-bit int.
    return int64_t(s.Width) * s.Height * pg::kPixelFormatBits[s.PixelFormat] / 8;
  };
  auto work = [&](int64_t i, int w) {
    pg::TPgFailure why;
    // A decode that reports success but leaves an empty bitmap counts as a failure too.
    ok[size_t(i)] = Pages[size_t(i)]->Decode(scratch[size_t(w)], why) && !scratch[size_t(w)].IsEmpty();
  };
  auto commit = [&](int64_t i) {
    // Reads the flag that work left for page i. Once a page has failed the result is false, so
    // there is no reason to go on to later pages.
    if (!ok[size_t(i)]) failed = int(i);
    return failed < 0;
  };
  pg::PgRunPages(n, {}, cost, work, commit);
  return failed;
}

// Inserts the pages of Operand (FILE, FILE:RANGE, FILE::K) before frame At.
int InsertFile(pg::TPgThumbList& Doc, int At, const std::string& Operand, const std::string& Op) {
  // Four kinds of operand are told apart here: one page by ::K, a file of unknown type, a
  // single-page type, and a TIFF or PDF whose pages go in together as stored pages. At may equal
  // the number of frames, which is how --append uses this.
  int single = -1;
  std::string name = pg::SplitPageSuffix(Operand, single);
  if (single >= 0) {
    Doc.InsertImage(At);
    return FromFile(Doc, At, Operand);
  }
  std::optional<std::string> range;
  // name is set afresh from Operand, with the range cut off when there is one.
  SplitFileRange(Operand, name, range);
  std::string reason;
  const pg::TIOFileType type = InputType(name, reason);
  if (type == pg::ioUnknown) {
    // A file that cannot be read says why as the single page does.
    Doc.InsertImage(At);
    return FromFile(Doc, At, name);
  }
  if (type != pg::ioTIFF && type != pg::ioPDF) {
    std::vector<int32_t> pages;
    if (!RangePages(range, 1, pages, reason)) return UsageError(kCmd, Op + ": " + name + ": " + reason);
    // Page k of the list goes to frame At + k, so the frames keep the order of the list and those
    // behind them move up. The page number is passed on as a ::K suffix, which FromFile splits off
    // again.
    for (size_t k = 0; k < pages.size(); ++k) {
      Doc.InsertImage(At + int(k));
      if (int rc = FromFile(Doc, At + int(k), name + "::" + std::to_string(pages[k])); rc != kExitOk) return rc;
    }
    return kExitOk;
  }
  // The pages from one walk of the file's chain, each a stored page of it.
  std::vector<std::shared_ptr<const pg::TPgTIFFPage>> stored;
  bool usage = false;
  std::vector<std::string> repaired;
  if (!pg::PgStoredPagesOfFile(name, range.value_or(""), stored, reason, usage, nullptr, 0, PdfPassword(), &repaired))
    return usage ? UsageError(kCmd, Op + ": " + name + ": " + reason) : InputError(kCmd, name, reason);
  PrintWarnings(name, repaired);
  // The pages come from one file, so the first one's source can answer for the chain of them all.
  if (const pg::TPgChainBreak broken = stored.front()->Source()->Index.Break(); broken) WarnChainBreak(name, broken);
  // Every page is tried before one is inserted, so no part of the file gets in ahead of a bad
  // page.
  if (const int bad = FirstUndecodable(stored); bad >= 0) {
    // Said as the page on its own says it.
    Doc.InsertImage(At);
    // bad is a place in the list and Index() the page's number in the file: when the second page
    // of "5,9" fails, bad is 1 and the message is about FILE::9.
    return FromFile(Doc, At, name + "::" + std::to_string(stored[size_t(bad)]->Index()));
  }
  Doc.InsertStoredPages(At, stored);
  return kExitOk;
}

// Frame Idx replaced by its edited form (the rules the editor uses).
int Edited(pg::TPgThumbList& Doc, int Idx, const std::function<bool(pg::TPgBitmap&, pg::TIOParams&)>& Edit) {
  // The new frame is made first and exchanged only when it is there, so a failed edit leaves frame
  // Idx as it was.
  pg::TPgFailure why;
  pg::TPgFrame frame = pg::PgEditedFrame(Doc.Frames(), Idx, Edit, &why);
  if (!frame) {
    // A page that could not be decoded is named with its own file, as a
    // save names it.
    if (why && !why.File.empty()) return InputError(kCmd, why.File, why.Reason());
    return InputError(kCmd, Doc.Frames().Filename,
                      "frame " + std::to_string(Idx) + (why ? ": " + why.Reason() : " cannot be changed"));
  }
  // The exchange hands back the old frame, which has to be given to DiscardFrame by the caller.
  pg::TPgFrame old = Doc.ExchangeFrame(Idx, std::move(frame));
  Doc.Frames().DiscardFrame(old);
  return kExitOk;
}

int Resample(pg::TPgThumbList& Doc, int Frame, const std::string& Text) {
  size_t x = Text.find('x');
  size_t colon = Text.find(':');
  std::string filterName = colon == std::string::npos ? "none" : Text.substr(colon + 1);
  // Cutting at the colon first keeps an x in the filter's name out of the size. For
  // "800x600:lanczos3" the size is "800x600", giving 800 and 600. In "800:x" the x lies beyond the
  // size, so both numbers stay 0 and the text is refused below.
  std::string size = Text.substr(0, colon);
  int w = 0, h = 0;
  if (x != std::string::npos && x < size.size()) {
    // A malformed number becomes 0 and so shares the test and message for a size that is too
    // small.
    w = Number(size.substr(0, x)).value_or(0);
    h = Number(size.substr(x + 1)).value_or(0);
  }
  auto filter = pg::PgFilterByName(filterName);
  if (w < 1 || h < 1 || !filter) return UsageError(kCmd, "bad resample '" + Text + "' (WxH[:FILTER])");
  return Edited(Doc, Frame, [&](pg::TPgBitmap& Image, pg::TIOParams& Params) {
    return pg::PgResamplePage(Image, Params, w, h, *filter);
  });
}

// The frames Pages replaced by their edited forms, edited on every core.
int EditedPages(pg::TPgThumbList& Doc, const std::string& Op, const std::vector<int>& Pages,
                const pg::TPgPageEdit& Edit, const std::string& Refusal) {
  // All or nothing: the edited frames are collected here and the document is touched only when
  // every one of them was made. Pages must not name a frame twice, because the loop at the end
  // exchanges one frame for each entry; framesOf sees to that.
  std::vector<pg::TPgFrame> frames;
  int failed = -1;
  pg::TPgFailure why;
  if (!pg::PgEditFrames(Doc.Frames(), Pages, Edit, frames, failed, &why)) {
    // failed is a place in Pages and not a frame number: with Pages 4 and 7, failed 1 means frame
    // 7.
    const int idx = failed >= 0 ? Pages[size_t(failed)] : -1;
    if (why && !why.File.empty()) return InputError(kCmd, why.File, why.Reason());
    // No failure recorded in why means that the edit itself declined the frame. Where the caller
    // supplied a Refusal, that is a wrong use of the operation and not a bad file.
    if (!why && !Refusal.empty()) return UsageError(kCmd, Op + ": frame " + std::to_string(idx) + " " + Refusal);
    return InputError(kCmd, Doc.Frames().Filename,
                      "frame " + std::to_string(idx) + (why ? ": " + why.Reason() : " cannot be changed"));
  }
  for (size_t k = 0; k < Pages.size(); ++k) {
    // An exchange does not change the number of frames, so the later entries of Pages still point
    // to the right ones.
    pg::TPgFrame old = Doc.ExchangeFrame(Pages[k], std::move(frames[k]));
    Doc.Frames().DiscardFrame(old);
  }
  return kExitOk;
}

int DeleteBlank(pg::TPgThumbList& Doc) {
  std::vector<int> all;
  for (int i = 0; i < Doc.ImageCount(); ++i) all.push_back(i);
  // Every frame is scored before one is deleted. As the list runs from 0 without gaps, a place in
  // scores is also the frame's number.
  const std::vector<double> scores = pg::PgFrameBlankScores(Doc.Frames(), all);
  // A negative score marks a frame that could not be read. These are looked for first, so the
  // operation fails before it has deleted anything.
  for (size_t k = 0; k < scores.size(); ++k)
    if (scores[k] < 0) return InputError(kCmd, Doc.Frames().Filename, "frame " + std::to_string(k) + " cannot be read");
  // Going from last to first keeps the remaining numbers valid: deleting frame 2 before frame 5
  // would turn 5 into 4. The messages therefore run downwards and use the numbers from before the
  // operation. Deleting every frame is allowed here; RunEditOperations refuses the empty result.
  for (int i = int(scores.size()) - 1; i >= 0; --i)
    if (scores[size_t(i)] < pg::kPgBlankThreshold) {
      // Standard output may be the document itself.
      std::fprintf(WritesStdOutput() ? stderr : stdout, "deleted blank frame %d (ink %.4f %%)\n", i,
                   scores[size_t(i)] * 100);
      Doc.DeleteImage(i);
    }
  return kExitOk;
}

// --binarize, --despeckle, --deskew, --remove-border, --orient of the frames Pages;
// Rest follows the colon.
int CleanUp(pg::TPgThumbList& Doc, const std::string& Op, const std::vector<int>& pages, const std::string& rest) {
  // The part after the colon is checked before any frame is edited, so a misspelt method or mode
  // costs no work. The frames arrive sorted and in range from Apply.
  if (Op == "--binarize") {
    auto method = pg::PgBinarizeMethodByName(rest.empty() ? "sauvola" : rest);
    if (!method) return UsageError(kCmd, "--binarize: unknown method '" + rest + "' (sauvola, threshold)");
    return EditedPages(Doc, Op, pages, [m = *method](pg::TPgBitmap& Image, pg::TIOParams& Params) {
      return pg::PgBinarizePage(Image, Params, m);
    }, "");
  }
  if (Op == "--despeckle") {
    // Stays 0 when no size is given. A typed 0 is refused below, so PgDespecklePage can take 0 to
    // mean that the choice is its own.
    int size = 0;
    if (!rest.empty()) {
      auto n = Number(rest);
      if (!n || *n < 1) return UsageError(kCmd, "--despeckle: bad size '" + rest + "'");
      size = *n;
    }
    return EditedPages(Doc, Op, pages, [size](pg::TPgBitmap& Image, pg::TIOParams& Params) {
      // The only edit here with a refusal text: a false result without a recorded failure is put
      // down to the frame not being black and white.
      return pg::PgDespecklePage(Image, Params, size);
    }, "is not black and white (--binarize it first)");
  }
  if (Op == "--remove-border") {
    auto mode = pg::PgBorderModeByName(rest.empty() ? "fill" : rest);
    if (!mode) return UsageError(kCmd, "--remove-border: unknown mode '" + rest + "' (fill, crop)");
    return EditedPages(Doc, Op, pages, [m = *mode](pg::TPgBitmap& Image, pg::TIOParams& Params) {
      return pg::PgRemoveBorderPage(Image, Params, m);
    }, "");
  }
  // The operations left take nothing after the range, so "--deskew 0-3:5" is refused.
  if (!rest.empty()) return UsageError(kCmd, Op + ": expected RANGE or all");
  if (Op == "--orient")
    return EditedPages(Doc, Op, pages, [](pg::TPgBitmap& Image, pg::TIOParams& Params) {
      return pg::PgOrientPage(Image, Params);
    }, "");
  // Apply lets only five names through and four are dealt with above, so this is --deskew.
  return EditedPages(Doc, Op, pages, [](pg::TPgBitmap& Image, pg::TIOParams& Params) {
    return pg::PgDeskewPage(Image, Params);
  }, "");
}

// Applies one operation; kExitOk, or the exit code after the message.
int Apply(pg::TPgThumbList& Doc, const std::string& Op, const std::string& Value) {
  // Each branch returns, so the order of the tests matters: operations with a range or no value
  // come first, and what remains must have the form N:REST.
  int frame = -1;
  std::string rest;
  auto badFrame = [&](int N) {
    return UsageError(kCmd, Op + ": no frame " + std::to_string(N) + " (the document has " +
                                std::to_string(Doc.ImageCount()) + ")");
  };
  // The frames a range names, each once, in increasing order.
  auto framesOf = [&](const std::string& Text, std::vector<int32_t>& Frames) {
    pg::TPgPageRange parsed;
    std::string error;
    if (!pg::PgParsePageRange(Text, parsed, error)) return UsageError(kCmd, Op + ": " + error);
    // Checked ahead of PgRangePages so that the message names the frame at fault. With 10 frames,
    // "3-12" complains about 12 and "11-12" about 11.
    for (const pg::TPgPageSpan& span : parsed.Spans)
      if (span.First >= Doc.ImageCount() || span.Last >= Doc.ImageCount())
        return badFrame(span.First >= Doc.ImageCount() ? span.First : span.Last);
    if (!pg::PgRangePages(parsed, Doc.ImageCount(), Frames, error)) return UsageError(kCmd, Op + ": " + error);
    std::sort(Frames.begin(), Frames.end());
    // Without this, "2,2" could turn frame 2 twice, or delete it and then the frame that took its
    // place.
    Frames.erase(std::unique(Frames.begin(), Frames.end()), Frames.end());
    // The cast gives this return the same type as the others, which a lambda with a deduced return
    // type requires.
    return int(kExitOk);
  };
  // The count is taken now, so frames added or deleted by earlier operations are allowed for.
  if (Op == "--append") return InsertFile(Doc, Doc.ImageCount(), Value, Op);
  if (Op == "--delete-blank") return DeleteBlank(Doc);
  if (Op == "--binarize" || Op == "--despeckle" || Op == "--deskew" || Op == "--remove-border" ||
      Op == "--orient") {
    const size_t colon = Value.find(':');
    std::string range = Value.substr(0, colon);
    // With no frame left, "0-" is refused as having no frame 0.
    if (range == "all") range = "0-";
    std::vector<int32_t> frames;
    if (int rc = framesOf(range, frames); rc != kExitOk) return rc;
    return CleanUp(Doc, Op, std::vector<int>(frames.begin(), frames.end()),
                   colon == std::string::npos ? "" : Value.substr(colon + 1));
  }
  if (Op == "--delete" || Op == "--rotate") {
    std::vector<int32_t> frames;
    if (int rc = framesOf(Value, frames); rc != kExitOk) return rc;
    if (Op == "--delete") {
      // Backwards, so that each deletion moves only frames that are already done with.
      for (auto it = frames.rbegin(); it != frames.rend(); ++it) Doc.DeleteImage(*it);
      return kExitOk;
    }
    for (int32_t n : frames) {
      // A stored page is turned where it lies (losslessly for JPEG blocks
      // that allow it; four turns give it back as stored).
      pg::TPgFrame turned = pg::PgTurnedFrame(Doc.Frames(), n, 1);
      // Frames turned before this one stay turned in the document, but the error ends the run
      // without a save.
      if (!turned) return InputError(kCmd, Doc.Frames().Filename, "frame " + std::to_string(n) + " cannot be changed");
      pg::TPgFrame old = Doc.ExchangeFrame(n, std::move(turned));
      Doc.Frames().DiscardFrame(old);
    }
    return kExitOk;
  }
  if (Op == "--compression") {
    const size_t colon = Value.find(':');
    if (colon == std::string::npos) return UsageError(kCmd, Op + ": expected RANGE:NAME");
    std::vector<int32_t> frames;
    if (int rc = framesOf(Value.substr(0, colon), frames); rc != kExitOk) return rc;
    auto c = pg::PgCompressionByName(Value.substr(colon + 1));
    if (!c) return UsageError(kCmd, "--compression: unknown compression '" + Value.substr(colon + 1) + "'");
    // Only the parameters are changed; the frames stay in place and none is exchanged.
    for (int32_t n : frames) pg::PgSetPageCompression(*Doc.MIO().Params(n), *c);
    return kExitOk;
  }
  const bool known = Op == "--insert" || Op == "--replace" || Op == "--resample" || Op == "--compression";
  // The name is judged before the value, so a misspelt operation is not reported as a bad frame
  // number.
  if (!known) return UsageError(kCmd, "unknown operation " + Op);
  if (!FrameAndRest(Value, frame, rest))
    return UsageError(kCmd, Op + ": expected N:" + (Op == "--resample" ? "WxH" : Op == "--compression" ? "NAME" : "FILE"));
  if (Op == "--insert") {
    // Inserting may name the place just past the end: with 10 frames, 10 is accepted here, while
    // --replace and --resample below stop at 9.
    if (frame > Doc.ImageCount()) return badFrame(frame);
    return InsertFile(Doc, frame, rest, Op);
  }
  if (frame >= Doc.ImageCount()) return badFrame(frame);
  if (Op == "--replace") return FromFile(Doc, frame, rest);
  return Resample(Doc, frame, rest);
}

// The edit with its operations (in pairs), then the save.
int RunEditOperations(const Args& args, bool BigTIFF, bool PdfA, bool NoOverwrite) {
  // Every operation is checked for its form before the document is read.
  for (size_t i = 3; i < args.size(); i += 2)
    if (i + 1 >= args.size()) return UsageError(kCmd, args[i] + " needs a value");
  // Tested before IN is read, so a run that may not write OUT ends without decoding a page.
  if (NoOverwrite && OutputExists(args[2])) return OutputError(kCmd, args[2], "exists (--no-overwrite)");
  pg::TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  std::string reason;
  if (!LoadDocument(doc, args[1], reason)) return InputError(kCmd, args[1], reason);
  for (size_t i = 3; i + 1 < args.size(); i += 2) {
    // The first operation that fails ends the edit. OUT is first written by SaveDocument below, so
    // a failed operation leaves it untouched.
    if (int rc = Apply(doc, args[i], args[i + 1]); rc != kExitOk) return rc;
    // A page that could not be decoded or stored (a source changed on
    // disk, a full temporary folder) stops the edit at once.
    if (std::string e = doc.Frames().LastError(); !e.empty()) return Fail(std::string(kCmd) + ": " + args[i] + ": " + e);
  }
  // --delete and --delete-blank may empty the document along the way, as a later --append can fill
  // it again; only the end result must have a frame.
  if (doc.ImageCount() == 0) return UsageError(kCmd, "no frame left to save");
  doc.MIO().SaveBigTIFF = BigTIFF;
  doc.MIO().SavePdfA = PdfA;
  if (!SaveDocument(doc, args[2], reason))
    return doc.MIO().FailedInput().empty() ? OutputError(kCmd, args[2], reason)
                                           : InputError(kCmd, doc.MIO().FailedInput(), reason);
  return kExitOk;
}

}  // namespace

int RunEdit(const Args& args) {
  if (WantsHelp(args)) {
    EditHelp();
    return kExitOk;
  }
  auto operand = [](const std::string& A) { return A == "-" || (!A.empty() && A[0] != '-'); };
  // IN and OUT have fixed places: "edit --bigtiff a.tif b.tif" is refused, as an option stands
  // where IN should be. A lone "-" is accepted for the standard streams.
  if (args.size() < 3 || !operand(args[1]) || !operand(args[2])) return UsageError(kCmd, "expected IN OUT [OPERATION ...]");
  // The options without a value, wherever they stand among the operations.
  Args ops(args.begin(), args.begin() + 3);
  std::string error;
  // ops is a copy, so the operands can be replaced in place; the code from here on must use ops[1]
  // and ops[2] and not args.
  if (!TakeStdInput(ops[1], error)) return InputError(kCmd, "-", error);
  if (!TakeStdOutput(ops[2], error)) return OutputError(kCmd, "-", error);
  bool bigtiff = false, noOverwrite = false, pdfa = false;
  // The switches are taken out because RunEditOperations reads everything from index 3 on as
  // pairs, and one stray entry would shift every pair after it.
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--bigtiff") {
      bigtiff = true;
    } else if (args[i] == "--pdfa") {
      pdfa = true;
    } else if (args[i] == "--no-overwrite") {
      noOverwrite = true;
    } else if (args[i] == "--delete-blank") {
      // An operation of its own place in the order, without a value.
      ops.push_back(args[i]);
      // The empty value keeps the pairs in step: "--delete-blank --rotate 0" becomes four entries.
      ops.push_back("");
    } else {
      ops.push_back(args[i]);
    }
  }
  // Needs nothing but the name of OUT, so it is settled before IN is loaded.
  if (pdfa && !IsPdfName(ops[2])) return UsageError(kCmd, "--pdfa applies to PDF output only");
  return RunEditOperations(ops, bigtiff, pdfa, noOverwrite);
}

}  // namespace pgcli

// pagrove-cli check FILE: decodes every page and says for each whether it
// decoded.
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_json.h"
#include "cli/cmd_stdio.h"
#include "cli/commands.h"
#include "io/page_range.h"

namespace pgcli {

// Arguments are settled before FILE is opened. Each page read then goes through report, which
// prints its line and counts it, and the two counts choose the exit code at the end. report
// returns nothing, so a bad page cannot end the walk through it.
int RunCheck(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli check FILE [--pages RANGE] [--json]\n\n"
        "Decodes every page of FILE (TIFF, PDF; BMP and the other single-page types\n"
        "have page 0 only) and prints for each 'page=N ok', 'page=N damaged: REASON'\n"
        "(its data is missing, cut short or corrupt, and it decoded only in part or\n"
        "was repaired: the rows the data gave are kept) or 'page=N failed: REASON'.\n"
        "Exits with 0 when every page decoded whole, 1 when one did not decode,\n"
        "5 when every page decoded but some are damaged, 3 when FILE cannot be\n"
        "read at all or its chain of pages breaks (the pages before the break are\n"
        "listed).\n"
        "--pages RANGE checks those pages only (\"1-5,9,12-\", from 0). --json\n"
        "prints one JSON object per page instead:\n"
        "  {\"file\":..,\"page\":N,\"status\":\"ok\"|\"damaged\"|\"failed\",\"reason\":..|null}\n");
    return kExitOk;
  }
  const std::string cmd = "check";
  TPageListArgs a;
  if (int rc = ParsePageListArgs(cmd, args, a); rc != kExitOk) return rc;
  const auto& [file, range, json, type] = a;
  std::string error;
  int failed = 0, damaged = 0;
  // Damage is consulted only when Ok is set: a page with Ok false counts as failed whatever its
  // Damage holds. The reason shown comes from Damage.Reason in the first case and from Reason in
  // the second.
  auto report = [&](int32_t i, const TPageRead& r) {
    if (json) {
      TJsonLine line;
      line.Add("file", ShownName(file)).Add("page", i);
      if (r.Ok && r.Damage.Damaged) line.Add("status", "damaged").Add("reason", r.Damage.Reason);
      else if (r.Ok) line.Add("status", "ok").AddNull("reason");
      else line.Add("status", "failed").Add("reason", r.Reason);
      std::fputs(line.Line().c_str(), stdout);
      if (r.Ok && r.Damage.Damaged) ++damaged;
      else if (!r.Ok) ++failed;
      return;
    }
    if (r.Ok && r.Damage.Damaged) {
      std::printf("page=%d damaged: %s\n", i, r.Damage.Reason.c_str());
      ++damaged;
    } else if (r.Ok) {
      std::printf("page=%d ok\n", i);
    } else {
      std::printf("page=%d failed: %s\n", i, r.Reason.c_str());
      ++failed;
    }
  };
  if (type != pg::ioTIFF && type != pg::ioPDF) {
    std::vector<int32_t> pages;
    // The list is used only to check the range: with a count of 1, --pages 3 is a usage error
    // before anything is decoded, and page 0 is read once below.
    if (!RangePages(range, 1, pages, error)) return UsageError(cmd, file + ": " + error);
    TPageRead r;
    ReadImagePage(file, type, 0, r);
    report(0, r);
  } else {
    // The pages before a break of the chain are checked and listed; the
    // break itself makes the file one that cannot be read whole.
    pg::TPgChainBreak broken;
    std::string rangeError;
    // The page count is known only once the file is open, so the range is resolved in this
    // callback. Its error has a string of its own, which the test below reports as a usage error.
    auto choose = [&](int32_t Count, std::vector<int32_t>& Pages) {
      return RangePages(range, Count, Pages, rangeError);
    };
    if (!ForEachTIFFPage(file, false, error, report, &broken, choose)) return InputError(cmd, file, error);
    if (!rangeError.empty()) return UsageError(cmd, file + ": " + rangeError);
    // A broken chain outranks the counts, even when a listed page failed.
    if (broken) return InputError(cmd, file, broken.Text());
  }
  // Failed outranks damaged: three damaged pages and one failed page give kExitFailed.
  return failed > 0 ? kExitFailed : damaged > 0 ? kExitDamaged : kExitOk;
}

}  // namespace pgcli

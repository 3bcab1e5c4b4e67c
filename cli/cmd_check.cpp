// pagrove-cli check FILE: decodes every page and says for each whether it
// decoded.
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"

namespace pgcli {

int RunCheck(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli check FILE\n\n"
        "Decodes every page of FILE (TIFF; BMP and the other single-page types\n"
        "have page 0 only) and prints for each 'page=N ok', 'page=N damaged: REASON'\n"
        "(its data is missing, cut short or corrupt, and it decoded only in part or\n"
        "was repaired: the rows the data gave are kept) or 'page=N failed: REASON'.\n"
        "Exits with 0 when every page decoded whole, 1 when one did not decode,\n"
        "5 when every page decoded but some are damaged, 3 when FILE cannot be\n"
        "read at all or its chain of pages breaks (the pages before the break are\n"
        "listed).\n");
    return kExitOk;
  }
  const std::string cmd = "check";
  if (args.size() != 2) return UsageError(cmd, "expected FILE");
  const std::string& file = args[1];
  std::string error;
  const pg::TIOFileType type = InputType(file, error);
  if (type == pg::ioUnknown) return InputError(cmd, file, error);
  int failed = 0, damaged = 0;
  auto report = [&](int32_t i, const TPageRead& r) {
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
  if (type != pg::ioTIFF) {
    TPageRead r;
    ReadImagePage(file, type, 0, r);
    report(0, r);
  } else {
    // The pages before a break of the chain are checked and listed; the
    // break itself makes the file one that cannot be read whole.
    pg::TPgChainBreak broken;
    if (!ForEachTiffPage(file, false, error, report, &broken)) return InputError(cmd, file, error);
    if (broken) return InputError(cmd, file, broken.Text());
  }
  return failed > 0 ? kExitFailed : damaged > 0 ? kExitDamaged : kExitOk;
}

}  // namespace pgcli

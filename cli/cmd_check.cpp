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
        "Decodes every page of the TIFF file FILE and prints 'page=N ok' or\n"
        "'page=N failed: REASON' for each. Exits with 0 when every page decoded.\n");
    return 0;
  }
  if (args.size() != 2) return Fail("check: expected FILE (see pagrove-cli check --help)");
  std::string error;
  auto stream = OpenInput(args[1], error);
  if (!stream) return Fail(error);
  int failed = 0;
  bool listed = ForEachTiffPage(*stream, false, error, [&](int32_t i, const TPageRead& r) {
    if (r.Ok) {
      std::printf("page=%d ok\n", i);
    } else {
      std::printf("page=%d failed: %s\n", i, r.Reason.c_str());
      ++failed;
    }
  });
  if (!listed) return Fail(args[1] + ": " + error);
  return failed == 0 ? 0 : 1;
}

}  // namespace pgcli

/*
 * Maps a failure's kind, page, errno and detail to one sentence for the user. Opening and saving
 * choose differently, but both hand file system refusals to Refusal. Fixed texts go through Tr,
 * while the engine's own details are passed on untranslated.
 */
#include "app/failuretext.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

namespace pg {

namespace {

QString Tr(const char* Text) { return QCoreApplication::translate("TPgFailure", Text); }
QString Native(const std::string& Text) { return QString::fromStdString(Text); }

// A file system refusal by its errno, in the editor's words.
QString Refusal(const TPgFailure& F) {
  // For a missing file or a denied permission the engine's detail wins over the fixed text; a
  // folder or a full disk is named whatever the detail says.
  switch (F.Error) {
    case ENOENT: return F.Detail.empty() ? Tr("no such file") : Native(F.Detail);
    case EACCES: return F.Detail.empty() ? Tr("permission denied") : Native(F.Detail);
    case EISDIR: return Tr("it is a folder");
    case ENOSPC: return Tr("the disk is full");
    default: return Native(F.Detail.empty() ? std::strerror(F.Error) : F.Detail);
  }
}

}  // namespace

QString PgOpenFailureText(const TPgFailure& F) {
  const QString why = F.Detail.empty() ? QString() : QStringLiteral(" (%1)").arg(Native(F.Detail));
  switch (F.Kind) {
    case TPgFailureKind::None: return {};
    case TPgFailureKind::NoSuchFile: return Refusal(F);
    case TPgFailureKind::NotAnImage:
      // Details are matched by their exact wording; one that is worded differently gets the
      // general text.
      return F.Detail == "the file is empty" ? Tr("the file is empty") : Tr("not an image file this editor reads");
    case TPgFailureKind::Damaged:
    case TPgFailureKind::Unsupported:
      if (!F.Partial) return Tr("the file is damaged or uses a form this editor does not read") + why;
      // The detail is appended after arg has run, so a percent sign in it is not taken for a place
      // marker.
      if (F.Page >= 0) return Tr("page %1 cannot be read").arg(F.Page) + why;
      return Tr("a page cannot be read") + why;
    case TPgFailureKind::ChangedOnDisk: return Tr("the file changed on disk while it was read");
    case TPgFailureKind::NoMemory: return Tr("not enough memory") + why;
    case TPgFailureKind::WriteFailed: return Refusal(F);
    case TPgFailureKind::Cancelled: return Tr("cancelled");
    case TPgFailureKind::Password:
      return F.Detail == "the password is wrong" ? Tr("the password is wrong")
                                                 : Tr("the file is encrypted and needs a password");
  }
  return Native(F.Detail);
}

QString PgSaveFailureText(const TPgFailure& F) {
  switch (F.Kind) {
    case TPgFailureKind::None: return {};
    case TPgFailureKind::Cancelled: return Tr("cancelled");
    case TPgFailureKind::Unsupported:
      // These two details are known sentences, matched so that they can be shown translated.
      if (F.Detail == "the document has no page") return Tr("the document has no page");
      if (F.Detail == "only TIFF files hold several pages") return Tr("only TIFF files hold several pages");
      // A type refused by the registry's rule says why in its own words.
      if (F.Page < 0 && F.File.empty() && !F.Detail.empty()) return Native(F.Detail);
      break;
    case TPgFailureKind::WriteFailed:
      // Refused before writing (no page was reached): the target's problem.
      if (F.Page < 0 && F.File.empty() && F.Error != 0 && !F.Detail.empty()) return Refusal(F);
      break;
    default: break;
  }
  // What is left is tried from the most specific to the least: the engine's reason, a full disk,
  // the system's text for the errno, then the bare sentence. An ENOSPC that comes with a reason
  // therefore shows the reason.
  const std::string reason = F.Reason();
  if (!reason.empty()) return Tr("the file could not be written (%1)").arg(Native(reason));
  if (F.Error == ENOSPC) return Tr("the disk is full");
  if (F.Error != 0) return Tr("the file could not be written (%1)").arg(Native(std::strerror(F.Error)));
  return Tr("the file could not be written");
}

}  // namespace pg

/*
 * Undoable changes to the document's frames. Frames are moved, not copied, between the model and
 * the command, so a command holds just those that are currently outside the document. Groups are
 * taken out from the highest row down and put in from the lowest up, which keeps the stored row
 * numbers valid. Each step ends by calling fSelect with the pages to select.
 */
#include "app/undocommands.h"

#include <algorithm>

namespace pg {

// ---- insert ---------------------------------------------------------------------

TPgInsertFramesCommand::TPgInsertFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                                               std::vector<TPgFrame> Frames, TPgSelectFrames Select)
    : QUndoCommand(Text), fModel(Model), fRows(std::move(Rows)), fFrames(std::move(Frames)), fSelect(std::move(Select)) {
  // Read at construction, before redo has inserted anything, so undo can bring back the earlier
  // selection.
  fBefore = Model.Document().SelectedFrames();
  fBeforeCurrent = Model.Document().SelectedImage();
}

void TPgInsertFramesCommand::redo() {
  // The rows are positions in the finished list and need ascending order: a frame put in later at
  // a lower row would push the earlier ones along.
  for (size_t i = 0; i < fRows.size() && i < fFrames.size(); ++i) fModel.PutFrame(fRows[i], std::move(fFrames[i]));
  fSelect(fRows, fRows.empty() ? -1 : fRows.back());
}

void TPgInsertFramesCommand::undo() {
  for (size_t i = fRows.size(); i-- > 0;) fFrames[i] = fModel.TakeFrame(fRows[i]);
  fSelect(fBefore, fBeforeCurrent);
}

// ---- remove ---------------------------------------------------------------------

TPgRemoveFramesCommand::TPgRemoveFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                                               TPgSelectFrames Select)
    : QUndoCommand(Text), fModel(Model), fRows(std::move(Rows)), fSelect(std::move(Select)) {
  // TakeFrames gets each row once and in order, and undo puts the frames back by the same list.
  std::sort(fRows.begin(), fRows.end());
  fRows.erase(std::unique(fRows.begin(), fRows.end()), fRows.end());
  fFrames.resize(fRows.size());
}

void TPgRemoveFramesCommand::redo() {
  fFrames = fModel.TakeFrames(fRows);
  // The frame after the first removed one is selected, or the new last frame.
  const int n = fModel.rowCount();
  // Removing rows 2 and 3 of 6 selects row 2, formerly row 4. Removing 4 and 5 leaves 4 frames and
  // selects row 3. An emptied document gives -1 and no selection.
  const int next = fRows.empty() ? -1 : std::min(fRows.front(), n - 1);
  fSelect(next >= 0 ? std::vector<int>{next} : std::vector<int>{}, next);
}

void TPgRemoveFramesCommand::undo() {
  fModel.PutFrames(fRows, std::move(fFrames));
  // A moved-from vector has no guaranteed content, so it is brought back to a known size with
  // empty places.
  fFrames.clear();
  fFrames.resize(fRows.size());
  fSelect(fRows, fRows.empty() ? -1 : fRows.back());
}

// ---- exchange -------------------------------------------------------------------

TPgExchangeFramesCommand::TPgExchangeFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                                                   std::vector<TPgFrame> Frames, TPgSelectFrames Select)
    : QUndoCommand(Text), fModel(Model), fRows(std::move(Rows)), fFrames(std::move(Frames)), fSelect(std::move(Select)) {}

void TPgExchangeFramesCommand::Swap() {
  // The replaced frame takes the place of the one handed in, so running this a second time
  // restores the first state.
  for (size_t i = 0; i < fRows.size() && i < fFrames.size(); ++i)
    fFrames[i] = fModel.ExchangeFrame(fRows[i], std::move(fFrames[i]));
  fSelect(fRows, fRows.empty() ? -1 : fRows.back());
}

// ---- move -----------------------------------------------------------------------

TPgMoveFramesCommand::TPgMoveFramesCommand(const QString& Text, TPgPageModel& Model, std::vector<int> Rows,
                                           int Before, TPgSelectFrames Select)
    : QUndoCommand(Text), fModel(Model), fRows(std::move(Rows)), fSelect(std::move(Select)) {
  std::sort(fRows.begin(), fRows.end());
  fRows.erase(std::unique(fRows.begin(), fRows.end()), fRows.end());
  // Where the group lands once it is out of the list.
  const int shift = int(std::count_if(fRows.begin(), fRows.end(), [&](int r) { return r < Before; }));
  // Moving rows 1 and 2 of 6 before row 5: both lie below 5, so the group lands at 5 - 2 = 3 and
  // takes rows 3 and 4. The upper limit keeps the whole group inside the list.
  const int at = std::clamp(Before - shift, 0, Model.rowCount() - int(fRows.size()));
  for (size_t i = 0; i < fRows.size(); ++i) fMoved.push_back(at + int(i));
  // The undo stack does not keep an obsolete command, so such a drop leaves no undo step.
  if (fMoved == fRows) setObsolete(true);  // dropped where it was
}

// Takes the frames at From (ascending) out and puts them in at To (ascending).
void TPgMoveFramesCommand::Move(TPgPageModel& Model, const std::vector<int>& From, const std::vector<int>& To) {
  std::vector<TPgFrame> frames(From.size());
  for (size_t i = From.size(); i-- > 0;) frames[i] = Model.TakeFrame(From[i]);
  for (size_t i = 0; i < To.size(); ++i) Model.PutFrame(To[i], std::move(frames[i]));
}

void TPgMoveFramesCommand::redo() {
  Move(fModel, fRows, fMoved);
  fSelect(fMoved, fMoved.empty() ? -1 : fMoved.back());
}

void TPgMoveFramesCommand::undo() {
  // Both lists ascend and have the same length, so swapping them reverses the move exactly.
  Move(fModel, fMoved, fRows);
  fSelect(fRows, fRows.empty() ? -1 : fRows.back());
}

}  // namespace pg

// Undo and redo of every page command give back exactly the pages that
// were there; page commands act on every selected page in one step; the
// keys of the commands reach them from the page list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QUndoStack>
#include <filesystem>
#include <functional>

#include "app/imageview.h"
#include "app/thumbview.h"
#include "tests/app/app_fixture.h"

using namespace pg;
using namespace pgtest;
namespace fs = std::filesystem;

namespace {

// Command has to wait for any job it starts, because the test compares the pages as soon as it
// returns. Doc is the path of the open document, so a command that reads a file can take its pages
// from there.
struct UndoCase {
  const char* Name;
  std::function<void(TForm1& Form, TFakeDialogs& Dialogs, const QString& Doc)> Command;
};
// GoogleTest finds this through the namespace of UndoCase. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const UndoCase& C, std::ostream* Os) { *Os << C.Name; }

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// base beside the one WindowTest already has.
class UndoTest : public WindowTest, public ::testing::WithParamInterface<UndoCase> {};

}  // namespace

// The second undo is not a repeat of the first: it takes back what redo built, so a redo that
// leaves the right pages but spoils the way back fails here.
TEST_P(UndoTest, UndoAndRedoRestoreThePagesExactly) {
  const QString doc = OpenThreePages();
  // Two pages are selected so that the check for a single undo step means something; page 1 is the
  // current one, which replace works on.
  fForm->SelectFrames({0, 1}, 1);
  const auto before = DocumentState(Doc());
  GetParam().Command(*fForm, *fDialogs, doc);
  const auto after = DocumentState(Doc());
  // A command that changed nothing would let every comparison below pass without testing undo, so
  // the test stops here.
  ASSERT_NE(after, before);
  ASSERT_EQ(fForm->UndoStack().count(), 1);  // one step, however many pages
  EXPECT_TRUE(fForm->Modified());
  fForm->UndoStack().undo();
  EXPECT_EQ(DocumentState(Doc()), before);
  EXPECT_FALSE(fForm->Modified());
  // The status bar has to follow the undo as well. Three pages were opened, so it reads "Frames:
  // 3" again even after add had made them six.
  EXPECT_EQ(Panel(3), QString("Frames: %1").arg(before.size()));
  fForm->UndoStack().redo();
  EXPECT_EQ(DocumentState(Doc()), after);
  fForm->UndoStack().undo();
  EXPECT_EQ(DocumentState(Doc()), before);
}

// Cases without WaitForJob, such as delete and reorder, rely on the command having changed the
// pages by the time it returns. A case that starts a job and does not wait would compare too
// early.
INSTANTIATE_TEST_SUITE_P(
    Commands, UndoTest,
    ::testing::Values(
        UndoCase{"add",
                 [](TForm1& F, TFakeDialogs& D, const QString& Doc) {
                   D.Names = {Doc};
                   F.Add1Click();
                   F.WaitForJob();
                 }},
        UndoCase{"insert_range",
                 [](TForm1& F, TFakeDialogs& D, const QString& Doc) {
                   D.Names = {Doc};
                   // Ranges count pages from 1, so this names frames 2 and 0 of the file, out of
                   // file order. Both arrive in one undo step.
                   D.PageRanges = {QStringLiteral("3,1")};
                   F.InsertFile1Click();
                   F.WaitForJob();
                 }},
        UndoCase{"replace",
                 [](TForm1& F, TFakeDialogs& D, const QString& Doc) {
                   // The current page must not be page 0 here: replacing it by the same page of
                   // the same file would change nothing and fail the ASSERT_NE.
                   D.Names = {Doc};
                   F.Replace1Click();  // page 1 (black and white) by page 0 (colour)
                   F.WaitForJob();
                 }},
        UndoCase{"delete", [](TForm1& F, TFakeDialogs&, const QString&) { F.Delete1Click(); }},
        UndoCase{"rotate", [](TForm1& F, TFakeDialogs&, const QString&) { F.Rotate1Click();
                   F.WaitForJob(); }},
        UndoCase{"resample",
                 [](TForm1& F, TFakeDialogs& D, const QString&) {
                   D.Resamples = {TPgResampleRequest{0, 0, 40, 40, true, rfLanczos3}};
                   F.Resample1Click();
                   F.WaitForJob();
                 }},
        UndoCase{"depth_8", [](TForm1& F, TFakeDialogs&, const QString&) { F.N8Bit1Click();
                   F.WaitForJob(); }},
        UndoCase{"depth_1", [](TForm1& F, TFakeDialogs&, const QString&) { F.N1Bit1Click(pgOrdered);
                   F.WaitForJob(); }},
        UndoCase{"compression",
                 [](TForm1& F, TFakeDialogs&, const QString&) { F.SetCompression(ioTIFF_DEFLATE, -1);
                   F.WaitForJob(); }},
        UndoCase{"clean_up",
                 [](TForm1& F, TFakeDialogs& D, const QString&) {
                   TPgCleanupSteps steps;
                   steps.Binarize = steps.Despeckle = true;
                   D.Cleanups = {steps};
                   F.CleanUp1Click();
                   F.WaitForJob();
                 }},
        UndoCase{"reorder", [](TForm1& F, TFakeDialogs&, const QString&) {
                   // The 3 is a position in the list as it stands before the frames are taken out,
                   // here its end. Pages 0, 1, 2 become 2, 0, 1.
                   emit F.Model().FramesDropped({0, 1}, 3);  // as a drag of frames 0 and 1 behind frame 2
                 }}));

// The selection has a gap, so a rotate that took the whole span from first to last would be caught
// by page 1. A quarter turn swaps the sides: the new width of 48 is the old height.
TEST_F(WindowTest, RotateTurnsEverySelectedPage) {
  OpenThreePages();
  const auto before = DocumentState(Doc());
  fForm->SelectFrames({0, 2}, 2);
  fForm->Rotate1Click();
  fForm->WaitForJob();
  EXPECT_EQ(PageState(Doc(), 0).Width, 48);
  EXPECT_EQ(PageState(Doc(), 1), before[1]);
  EXPECT_EQ(PageState(Doc(), 2).Width, 48);
  EXPECT_EQ(Doc().SelectedFrames(), (std::vector<int>{0, 2}));
  EXPECT_EQ(fForm->UndoStack().count(), 1);
}

// Rotate turns a stored page where it lies: four turns leave the frame the
// stored page it was, which a save copies as stored.
TEST_F(WindowTest, FourRotatesLeaveTheStoredPage) {
  OpenThreePages();
  const auto before = DocumentState(Doc());
  // Frame 1 has to start as a stored page, or the loop would say nothing about keeping one.
  ASSERT_TRUE(Doc().Frames().StoredPage(1));
  fForm->SelectFrames({1}, 1);
  for (int k = 0; k < 4; ++k) {
    fForm->Rotate1Click();
    fForm->WaitForJob();
    // Fetched again after each rotate, so the check sees what the frame holds now and not an
    // earlier page object.
    auto page = Doc().Frames().StoredPage(1);
    ASSERT_TRUE(page);
    // Quarter turns are counted modulo 4: 1, 2 and 3 after the first three rounds, then 0 after
    // the fourth.
    EXPECT_EQ(page->Turns(), (k + 1) % 4);
  }
  EXPECT_EQ(DocumentState(Doc()), before);
  // Equal pages are not the whole claim: the turns must not leave the frame's parameters counted
  // as changed either.
  EXPECT_TRUE(Doc().Frames().StoredParamsUnchanged(1));
}

// Covers the way from the drop event to the moved page, which the reorder case above skips by
// emitting FramesDropped itself.
TEST_F(WindowTest, ReorderByDragMovesThePages) {
  OpenThreePages();
  const auto before = DocumentState(Doc());
  TPgThumbView* list = fForm->ThumbList();
  ASSERT_NE(list, nullptr);
  // Frame 0 dragged onto the right half of frame 2.
  std::unique_ptr<QMimeData> mime(fForm->Model().mimeData({fForm->Model().index(0)}));
  const QRect target = list->FrameRect(2);
  // Four pixels inside the right edge lies in the right half, which means behind frame 2, position
  // 3. The left half would mean position 2 and give the order 1, 0, 2.
  const QPoint at(target.right() - 4, target.center().y());
  // Both events hold only a pointer to the mime data, so it has to live until the drop has been
  // handled.
  QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  EXPECT_EQ(DocumentState(Doc()), (std::vector<TPageState>{before[1], before[2], before[0]}));
  // The selection goes with the moved page. Position 3 was counted with frame 0 still in the list,
  // so the page ends up at index 2.
  EXPECT_EQ(Doc().SelectedImage(), 2);
  EXPECT_TRUE(fForm->Modified());
  fForm->UndoStack().undo();
  EXPECT_EQ(DocumentState(Doc()), before);
}

// The size fields are a box to fit into, not the result. The tighter side decides: 1536 / 3508 is
// less than 2048 / 2480, so the height becomes 1536 and the width 2480 * 1536 / 3508 = 1085.9,
// shown as 1086.
TEST(ResampleDialogTest, OffersTheDefaultSizeAndKeepsTheAspect) {
  TPgResampleRequest asked;
  asked.PageWidth = 2480;
  asked.PageHeight = 3508;  // A4 portrait at 300 dpi
  TPgResampleDialog dialog(asked);
  EXPECT_EQ(dialog.findChild<QSpinBox*>("ResampleWidth")->value(), 2048);
  EXPECT_EQ(dialog.findChild<QSpinBox*>("ResampleHeight")->value(), 1536);
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("ResampleKeepAspect")->isChecked());
  EXPECT_EQ(dialog.findChild<QComboBox*>("ResampleFilter")->currentText(), "fastlinear");
  // Fitted into 2048 x 1536 the page stays portrait.
  EXPECT_EQ(dialog.findChild<QLabel*>("ResampleResult")->text(), "1086 x 1536 pixels");
  // The label has to follow the check box at once. With the aspect released, the box itself is the
  // result.
  dialog.findChild<QCheckBox*>("ResampleKeepAspect")->setChecked(false);
  EXPECT_EQ(dialog.findChild<QLabel*>("ResampleResult")->text(), "2048 x 1536 pixels");
  // Read after the box was unticked, so the request must reflect the controls as they stand now,
  // not the defaults.
  const TPgResampleRequest r = dialog.Request();
  EXPECT_EQ(r.Width, 2048);
  EXPECT_FALSE(r.KeepAspect);
  EXPECT_EQ(r.Filter, rfFastLinear);
}

// ---- keys -----------------------------------------------------------------------

namespace {

// The test runs Prepare on the three opened pages, presses the key, waits for any job and then
// asks Done. Done must be false after Prepare, or a key that does nothing would pass.
struct KeyCase {
  const char* Name;
  QKeySequence::StandardKey Standard;  // QKeySequence::UnknownKey: Plain instead
  // Where this is {} there is no fallback, and the case needs a platform that binds its standard
  // key.
  QKeyCombination Plain;
  std::function<void(TForm1& Form, TFakeDialogs& Dialogs)> Prepare;
  std::function<bool(TForm1& Form, TFakeDialogs& Dialogs)> Done;
};
void PrintTo(const KeyCase& C, std::ostream* Os) { *Os << C.Name; }

class ShortcutTest : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

// Prepare is called without a check, and calling an empty std::function throws, so cases with
// nothing to prepare pass this.
void NoPrep(TForm1&, TFakeDialogs&) {}

}  // namespace

// Each key pressed with the focus in the page list (where it is after any
// command) reaches its command.
TEST_P(ShortcutTest, KeyRunsTheCommand) {
  const QString doc = OpenThreePages();
  // The file name a command gets if it asks for one. Prepare runs later and may put another in its
  // place, as open and save_as do.
  fDialogs->Names = {doc};
  GetParam().Prepare(*fForm, *fDialogs);
  // Activation and focus come after Prepare, whose commands might move the focus. A widget has the
  // keyboard focus only in the active window, and the window's shortcuts depend on that too.
  fForm->activateWindow();
  fForm->PgThumbView1()->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(fForm->PgThumbView1()->hasFocus());
  // Made here: key sequences need the application.
  // A standard key the platform leaves unbound falls back to Plain.
  QKeySequence keys = GetParam().Standard != QKeySequence::UnknownKey ? QKeySequence(GetParam().Standard)
                                                                      : QKeySequence();
  if (keys.isEmpty()) keys = QKeySequence(GetParam().Plain);
  QTest::keySequence(fForm->PgThumbView1(), keys);
  fForm->WaitForJob();
  EXPECT_TRUE(GetParam().Done(*fForm, *fDialogs));
}

// No key is bound twice among the window's actions (Qt runs neither of two
// bindings of one key), and the usual keys of other platforms work too.
TEST_F(WindowTest, EveryKeyRunsOneCommand) {
  QMap<QString, QString> owner;
  for (QAction* a : fForm->findChildren<QAction*>()) {
    // A disabled action that has keys is still checked, since its key would clash once it is
    // enabled.
    if (!a->isEnabled() && a->shortcuts().isEmpty()) continue;
    for (const QKeySequence& k : a->shortcuts()) {
      const QString key = k.toString();
      EXPECT_FALSE(owner.contains(key)) << key.toStdString() << " runs " << owner.value(key).toStdString()
                                        << " and " << a->objectName().toStdString();
      // insert() replaces an earlier owner, so a third action on the same key is reported against
      // the second.
      owner.insert(key, a->objectName());
    }
  }
  // value() gives an empty string for a key nobody owns, so an unbound key fails here just as a
  // wrongly bound one does.
  for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)})
    EXPECT_EQ(owner.value(k.toString()), "ActionRedo") << k.toString().toStdString();
  // On many keyboards plus is Shift and equals, so this is what arrives when Shift is not held.
  EXPECT_EQ(owner.value(QKeySequence(Qt::CTRL | Qt::Key_Equal).toString()), "ActionZoomIn");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutTest,
    ::testing::Values(
        KeyCase{"open", QKeySequence::Open, {},
                [](TForm1& F, TFakeDialogs& D) {
                  // Written beside the open document with two pages, so that the page count tells
                  // it from the three pages already open.
                  D.Names = {QString::fromStdString((fs::path(F.AFilename().toStdString()).parent_path() / "two.tif").string())};
                  WriteDocument(D.Names.front().toStdString(), {true, true});
                },
                [](TForm1& F, TFakeDialogs&) { return F.Document().ImageCount() == 2; }},
        KeyCase{"save", QKeySequence::Save, {}, [](TForm1& F, TFakeDialogs&) { F.Delete1Click(); },
                [](TForm1& F, TFakeDialogs&) { return !F.Modified(); }},
        KeyCase{"save_as", QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S,
                [](TForm1& F, TFakeDialogs& D) { D.Names = {F.AFilename() + ".copy.tif"}; },
                [](TForm1& F, TFakeDialogs&) { return F.AFilename().endsWith(".copy.tif"); }},
        KeyCase{"close", QKeySequence::Close, {}, NoPrep, [](TForm1& F, TFakeDialogs&) { return !F.isVisible(); }},
        KeyCase{"quit", QKeySequence::Quit, Qt::CTRL | Qt::Key_Q, NoPrep, [](TForm1& F, TFakeDialogs&) { return !F.isVisible(); }},
        KeyCase{"delete", QKeySequence::Delete, {}, NoPrep,
                [](TForm1& F, TFakeDialogs&) { return F.Document().ImageCount() == 2; }},
        KeyCase{"undo", QKeySequence::Undo, {}, [](TForm1& F, TFakeDialogs&) { F.Delete1Click(); },
                [](TForm1& F, TFakeDialogs&) { return F.Document().ImageCount() == 3 && !F.Modified(); }},
        KeyCase{"redo", QKeySequence::UnknownKey, Qt::CTRL | Qt::SHIFT | Qt::Key_Z,
                [](TForm1& F, TFakeDialogs&) {
                  // Leaves one command to redo: three pages become two, the undo makes them three,
                  // and the key has to bring back two.
                  F.Delete1Click();
                  F.UndoStack().undo();
                },
                [](TForm1& F, TFakeDialogs&) { return F.Document().ImageCount() == 2; }},
        KeyCase{"redo_ctrl_y", QKeySequence::UnknownKey, Qt::CTRL | Qt::Key_Y,
                [](TForm1& F, TFakeDialogs&) {
                  F.Delete1Click();
                  F.UndoStack().undo();
                },
                [](TForm1& F, TFakeDialogs&) { return F.Document().ImageCount() == 2; }},
        KeyCase{"zoom_in_equals", QKeySequence::UnknownKey, Qt::CTRL | Qt::Key_Equal,
                [](TForm1& F, TFakeDialogs&) { F.PgImageView1()->SetZoom(100); },
                [](TForm1& F, TFakeDialogs&) { return F.PgImageView1()->Zoom() > 100; }},
        KeyCase{"zoom_in", QKeySequence::ZoomIn, {}, [](TForm1& F, TFakeDialogs&) { F.PgImageView1()->SetZoom(100); },
                [](TForm1& F, TFakeDialogs&) { return F.PgImageView1()->Zoom() > 100; }},
        KeyCase{"zoom_out", QKeySequence::ZoomOut, {}, [](TForm1& F, TFakeDialogs&) { F.PgImageView1()->SetZoom(100); },
                [](TForm1& F, TFakeDialogs&) { return F.PgImageView1()->Zoom() < 100; }},
        KeyCase{"rotate", QKeySequence::UnknownKey, Qt::CTRL | Qt::Key_R, NoPrep,
                [](TForm1& F, TFakeDialogs&) { return PageState(F.Document(), 0).Width == 48; }},
        KeyCase{"move_page_on", QKeySequence::UnknownKey, Qt::ALT | Qt::Key_Right, NoPrep,
                [](TForm1& F, TFakeDialogs&) {
                  // The colour page started at index 0. Both halves are needed: the page has moved
                  // on and the selection has moved with it.
                  return PageState(F.Document(), 1).Format == int(pg24RGB) && F.Document().SelectedImage() == 1;
                }},
        KeyCase{"move_page_back", QKeySequence::UnknownKey, Qt::ALT | Qt::Key_Left,
                [](TForm1& F, TFakeDialogs&) { F.SelectFrames({1}, 1); },
                [](TForm1& F, TFakeDialogs&) {
                  // The mirror case: the black and white page starts at index 1, selected by
                  // Prepare, and has to come to the front still selected.
                  return PageState(F.Document(), 0).Format == int(pg1g) && F.Document().SelectedImage() == 0;
                }},
        KeyCase{"arrows_move_between_pages", QKeySequence::UnknownKey, QKeyCombination(Qt::Key_Right), NoPrep,
                [](TForm1& F, TFakeDialogs&) { return F.Document().SelectedImage() == 1; }}));

TEST_F(WindowTest, FocusStaysWithThePagesAfterAButton) {
  OpenThreePages();
  fForm->activateWindow();
  fForm->PgThumbView1()->setFocus();
  QApplication::processEvents();
  auto* rotate = fForm->findChild<QAbstractButton*>("Rotate1");
  // A real click, not a call of Rotate1Click(), because only a click could take the focus away
  // from the list.
  QTest::mouseClick(rotate, Qt::LeftButton);
  fForm->WaitForJob();
  EXPECT_EQ(PageState(Doc(), 0).Width, 48);
  // This is the check that proves the focus stayed: keyClick below hands its key to the list
  // whether or not it has the focus.
  EXPECT_TRUE(fForm->PgThumbView1()->hasFocus());
  QTest::keyClick(fForm->PgThumbView1(), Qt::Key_Right);
  EXPECT_EQ(Doc().SelectedImage(), 1);
}

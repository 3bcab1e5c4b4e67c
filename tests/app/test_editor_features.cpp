// The editor's everyday parts: the name Save As suggests, the zoom boxes,
// the message for a folder that is a file, the window's smallest size, Go
// to page, recent files, the remembered window and the thumbnail size.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QToolButton>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>

#include "app/dialogs.h"
#include "app/imageview.h"
#include "app/thumbview.h"
#include "app/viewgeometry.h"
#include "io/registry.h"
#include "tests/app/app_fixture.h"

using namespace pg;
using namespace pgtest;

namespace {

using EditorFeaturesTest = WindowTest;

QCheckBox* Box(TForm1& Form, const char* Name) { return Form.findChild<QCheckBox*>(QString::fromLatin1(Name)); }

// Qt's save dialog gives the name the first extension of the type chosen:
// the file's own extension leads its type's patterns, as the name writes it,
// and that type is the one chosen.
TEST(SaveFiltersTest, TheFilesOwnNameAndTypeAreKept) {
  struct Case {
    const char* File;
    int Pages;
    const char* SelectedStarts;
    const char* FirstPattern;
  };
  const Case cases[] = {{"/d/NAME.tif", 3, "TIFF Image - keep", "(*.tif "},
                        {"/d/NAME.TIF", 3, "TIFF Image - keep", "(*.TIF "},
                        {"/d/NAME.tiff", 3, "TIFF Image - keep", "(*.tiff "},
                        {"/d/page.bmp", 1, "Windows Bitmap", "(*.bmp"},
                        {"", 1, "TIFF Image - keep", "(*."}};
  for (const Case& c : cases) {
    QString selected;
    const QStringList filters = PgSaveFilters(FileFormatsWriting(c.Pages), QString::fromLatin1(c.File), selected);
    EXPECT_TRUE(filters.contains(selected)) << c.File;
    EXPECT_TRUE(selected.startsWith(QString::fromLatin1(c.SelectedStarts))) << c.File << ": " << selected.toStdString();
    EXPECT_TRUE(selected.contains(QString::fromLatin1(c.FirstPattern))) << c.File << ": " << selected.toStdString();
  }
}

// A name whose folder is a file (or lies under one) says so.
TEST_F(EditorFeaturesTest, ASaveUnderAFileSaysItIsNotAFolder) {
  OpenThreePages();
  const std::string file = (fDir / "notes.txt").string();
  std::ofstream(file) << "text";
  for (const char* under : {"/out.tif", "/sub/out.tif"}) {
    fDialogs->Errors.clear();
    fDialogs->Names = {QString::fromStdString(file + under)};
    fForm->SaveAs1Click();
    fForm->WaitForJob();
    ASSERT_EQ(fDialogs->Errors.size(), 1) << under;
    EXPECT_TRUE(fDialogs->Errors[0].contains(QString::fromStdString(file) + " is a file, not a folder"))
        << fDialogs->Errors[0].toStdString();
  }
  fDialogs->Errors.clear();
  fDialogs->Names = {Path("missing/out.tif")};
  fForm->SaveAs1Click();
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains("does not exist")) << fDialogs->Errors[0].toStdString();
}

// A page smaller than the view opens fitted up to it with Fit checked; any
// zoom by hand (keys, wheel, slider) unchecks Fit and Auto Fit and is done,
// also while Auto Fit was on.
TEST_F(EditorFeaturesTest, TheZoomBoxesTellWhetherThePageIsFitted) {
  OpenThreePages();
  TPgImageView* view = fForm->PgImageView1();
  QCheckBox* fit = Box(*fForm, "Fit1");
  QCheckBox* autoFit = Box(*fForm, "AutoFit1");
  EXPECT_TRUE(fit->isChecked());
  EXPECT_GT(view->Zoom(), 100);  // a 64 x 48 page grown to the view
  const double fitted = view->Zoom();

  fForm->ZoomIn();
  EXPECT_FALSE(fit->isChecked());
  EXPECT_GT(view->Zoom(), fitted);

  autoFit->click();
  EXPECT_TRUE(autoFit->isChecked());
  EXPECT_TRUE(fit->isChecked());
  const double autoZoom = view->Zoom();
  fForm->ZoomIn();
  EXPECT_GT(view->Zoom(), autoZoom);
  EXPECT_FALSE(autoFit->isChecked());
  EXPECT_FALSE(fit->isChecked());
  EXPECT_FALSE(view->AutoShrink());

  fit->click();
  EXPECT_TRUE(fit->isChecked());
  // Fit holds when the view changes size.
  fForm->resize(fForm->width() + 200, fForm->height() + 100);
  QApplication::processEvents();
  const QSize vp = view->viewport()->size();
  EXPECT_DOUBLE_EQ(view->Zoom(), PgFitZoom(64, 48, vp.width(), vp.height(), true, 0));
  const QPointF at(20, 20);
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_FALSE(fit->isChecked());
}

}  // namespace

namespace {

// Ctrl+G asks for a page number; the page is selected and shown, and a
// number beyond the document says so.
TEST_F(EditorFeaturesTest, GoToPageSelectsThatPage) {
  OpenThreePages();
  fDialogs->Pages = {3, 7};
  QTest::keyClick(fForm.get(), Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(fDialogs->PagesOffered, 3);
  EXPECT_EQ(Doc().SelectedImage(), 2);
  EXPECT_EQ(Panel(2), "Selected: 3");
  EXPECT_EQ(fForm->PgImageView1()->PgBitmap().Width(), 64);
  fForm->GoToPage();
  EXPECT_EQ(Doc().SelectedImage(), 2);
  ASSERT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_TRUE(fDialogs->Errors[0].contains("no page 7")) << fDialogs->Errors[0].toStdString();
  fForm->GoToPage();  // cancelled: nothing changes
  EXPECT_EQ(Doc().SelectedImage(), 2);
}

// Files opened and saved are listed newest first, each once, in the menu;
// one that is gone leaves the list when chosen.
TEST_F(EditorFeaturesTest, RecentFilesAreKeptInTheSettings) {
  PgEditorSettings()->remove("RecentFiles");
  const QString doc = OpenThreePages();
  const QString copy = Path("copy.tif");
  fDialogs->Names = {copy};
  fForm->SaveAs1Click();
  fForm->WaitForJob();
  Open(doc);
  EXPECT_EQ(fForm->RecentFiles(), (QStringList{doc, copy}));
  auto* menu = fForm->findChild<QMenu*>("MenuRecent");
  ASSERT_NE(menu, nullptr);
  QAction* second = fForm->findChild<QAction*>("ActionRecent2");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->text().endsWith(copy));

  // Another window reads the same list.
  TForm1 other(nullptr, std::make_unique<TFakeDialogs>());
  EXPECT_EQ(other.RecentFiles(), (QStringList{doc, copy}));

  std::filesystem::remove(copy.toStdString());
  second->trigger();
  EXPECT_EQ(fDialogs->Errors.size(), 1);
  EXPECT_EQ(fForm->RecentFiles(), QStringList{doc});
  fForm->findChild<QAction*>("ActionRecent1")->trigger();
  fForm->WaitForJob();
  EXPECT_EQ(fForm->AFilename(), doc);
  PgEditorSettings()->remove("RecentFiles");
}

// The window's size, splitter, zoom choices and thumbnail size come back
// in the next window.
TEST_F(EditorFeaturesTest, TheWindowIsRememberedWhenItCloses) {
  fForm->resize(900, 640);
  QApplication::processEvents();
  fForm->findChild<QAction*>("ActionThumbLarge")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(fForm->ThumbList()->ThumbWidth(), 225);
  EXPECT_GE(fForm->ThumbList()->viewport()->width(), 225);  // the list grew to show them
  auto* splitter = fForm->findChild<QSplitter*>("Splitter1");
  splitter->setSizes({300, 560});
  QApplication::processEvents();
  const int listWidth = splitter->sizes().at(0);
  Box(*fForm, "AutoFit1")->click();
  fForm->close();

  TForm1 next(nullptr, std::make_unique<TFakeDialogs>());
  next.show();
  QApplication::processEvents();
  EXPECT_EQ(next.size(), QSize(900, 640));
  EXPECT_EQ(next.findChild<QSplitter*>("Splitter1")->sizes().at(0), listWidth);
  EXPECT_TRUE(Box(next, "AutoFit1")->isChecked());
  EXPECT_TRUE(next.PgImageView1()->AutoShrink());
  EXPECT_EQ(next.ThumbnailSize(), 2);
  EXPECT_EQ(next.ThumbList()->ThumbWidth(), 225);
  EXPECT_TRUE(next.findChild<QAction*>("ActionThumbLarge")->isChecked());
  PgEditorSettings()->clear();
}

}  // namespace

namespace {

// Qt's own Save As dialog: the document's name with its extension and its
// type chosen, and room for the longest type's text.
TEST(SaveDialogTest, SuggestsTheFileAndShowsTheTypesWhole) {
  const std::unique_ptr<QFileDialog> dialog =
      PgSaveDialog(nullptr, QStringLiteral("/tmp/NAME.tif"), FileFormatsWriting(3));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->show();
  QApplication::processEvents();
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "NAME.tif");
  EXPECT_TRUE(dialog->selectedNameFilter().contains("keep each page's compression (*.tif "));
  auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  int longest = 0;
  for (int i = 0; i < types->count(); ++i)
    longest = std::max(longest, types->fontMetrics().horizontalAdvance(types->itemText(i)));
  EXPECT_GE(types->width(), longest) << types->width() << " < " << longest;
}

// In a narrow window the command buttons narrow down to their labels, side
// by side; the window goes no narrower than the labels need.
TEST_F(EditorFeaturesTest, TheBarsKeepTheirLabelsReadableWhenNarrow) {
  QWidget* top = fForm->findChild<QWidget*>("PanelTop");
  EXPECT_GE(fForm->minimumHeight(), 360);
  EXPECT_GE(fForm->minimumWidth(), top->minimumSizeHint().width());
  // Narrower than the buttons at their full width (a window manager may not
  // keep to the window's minimum).
  constexpr int kNarrow = 640;
  ASSERT_LE(top->minimumSizeHint().width(), kNarrow);
  top->resize(kNarrow, top->height());
  QApplication::processEvents();
  QList<QToolButton*> buttons = top->findChildren<QToolButton*>();
  std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
  ASSERT_EQ(buttons.size(), 9);
  for (int i = 0; i < buttons.size(); ++i) {
    QToolButton* b = buttons[i];
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->objectName().toStdString();
    EXPECT_LE(b->geometry().right(), top->width()) << b->objectName().toStdString();
    if (i > 0) {
      EXPECT_GT(b->x(), buttons[i - 1]->geometry().right()) << b->objectName().toStdString();
    }
  }
}

}  // namespace

// The main window: its widgets, the zoom bar and the status texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <ostream>

#include "app/imageview.h"
#include "app/mainwindow.h"
#include "app/pathshorten_qt.h"
#include "app/viewgeometry.h"
#include "base/rounding.h"

namespace {

// Drives the real main window through its widgets and reads the result back from them. googletest
// builds a new fixture for each test, so every test starts with its own window, shown at the
// default zoom of 100 %. Widgets are reached by object name, which makes those names part of what
// is tested. Slider and view are linked both ways: moving the slider sets the view's zoom, and a
// change of the view's zoom moves the slider, so several tests check both ends after one action.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Showing the window and handling its events lays the widgets out; the widths, positions and
    // viewport sizes read by the tests depend on it.
    form.show();
    QApplication::processEvents();
  }
  template <typename T>
  T* Find(const char* Name) {
    // The search covers the whole widget tree and needs both the name and the type to match,
    // otherwise it gives null.
    T* w = form.findChild<T*>(QString::fromLatin1(Name));
    // ASSERT_NE cannot be used in a function that returns a value, so a missing widget is reported
    // by name and the null still goes back to the caller.
    EXPECT_NE(w, nullptr) << Name;
    return w;
  }
  QSlider* Slider() { return Find<QSlider>("TrackBarZoom1"); }
  pg::TPgImageView* View() { return form.PgImageView1(); }
  QString Panel(int I) { return form.StatusPanel(I)->text(); }

  pg::TForm1 form;
};

TEST_F(MainWindowTest, WindowHasItsSizesAndTexts) {
  EXPECT_EQ(form.windowTitle(), "Pagrove");
  // At least the design size, more on a larger screen, never beyond it.
  EXPECT_GE(form.width(), 783);
  EXPECT_GE(form.height(), 478);
  const QSize screen = form.screen()->availableGeometry().size();
  // On a screen smaller than the design size the lower bounds above already exceed it, so the
  // upper bounds are checked only where both can hold.
  if (screen.width() >= 783 && screen.height() >= 478) {
    EXPECT_LE(form.width(), screen.width());
    EXPECT_LE(form.height(), screen.height());
  }
  EXPECT_EQ(form.minimumWidth(), 734);

  const std::pair<const char*, const char*> buttons[] = {
      {"Open1", "Open"},     {"Save1", "Save"},         {"SaveAs1", "SaveAs"},     {"Add1", "Add"},
      {"Replace1", "Replace"}, {"Rotate1", "Rotate"}, {"Resample1", "Resample"}, {"BitDepth1", "BitDepth"},
      {"Close1", "Close"},   {"Close2", "Close"}};
  for (const auto& [name, text] : buttons) {
    auto* b = Find<QAbstractButton>(name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), text) << name;
    EXPECT_EQ(b->size(), QSize(75, 25)) << name;
  }
  EXPECT_EQ(Find<QAbstractButton>("Add1")->toolTip(), "Add an image from a file");
  EXPECT_EQ(Find<QAbstractButton>("Replace1")->toolTip(), "Replace the selected frame with an image fron a file");
  // Close sits at the right edge, right of every other command button.
  EXPECT_GT(Find<QAbstractButton>("Close1")->x(), Find<QToolButton>("BitDepth1")->x() + 75);
  EXPECT_GT(Find<QAbstractButton>("Close2")->x(), form.width() / 2);

  auto* depth = Find<QToolButton>("BitDepth1");
  // In this mode a click on the button triggers the button itself, and only its arrow part opens
  // the menu.
  EXPECT_EQ(depth->popupMode(), QToolButton::MenuButtonPopup);
  ASSERT_EQ(depth->menu(), Find<QMenu>("PopupMenuBitDepth1"));
  QStringList depths;
  for (QAction* a : depth->menu()->actions()) depths << a->text();
  EXPECT_EQ(depths, QStringList({"32-Bit", "24-Bit", "8-Bit", "4-Bit", "1-Bit"}));

  auto* splitter = Find<QSplitter>("Splitter1");
  EXPECT_EQ(splitter->handleWidth(), 5);
  EXPECT_TRUE(splitter->opaqueResize());
  EXPECT_EQ(Find<QWidget>("PgThumbView1")->width(), 187);
  EXPECT_NE(Find<pg::TPgImageView>("PgImageView1"), nullptr);
  const QColor accent(233, 201, 22);
  EXPECT_EQ(Find<QWidget>("StripTop")->palette().color(QPalette::Window), accent);
  EXPECT_EQ(Find<QWidget>("StripBottom")->palette().color(QPalette::Window), accent);
  EXPECT_EQ(Find<QWidget>("StripTop")->height(), 5);
  EXPECT_EQ(Find<QWidget>("PanelTop")->height(), 41);
  EXPECT_EQ(Find<QWidget>("PanelBottom")->height(), 41);

  QSlider* slider = Slider();
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 500);
  EXPECT_EQ(slider->pageStep(), 25);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
  EXPECT_EQ(Find<QLabel>("LabelZoom1")->text(), "100%");
  EXPECT_EQ(Find<QCheckBox>("Fit1")->text(), "Fit");
  EXPECT_EQ(Find<QCheckBox>("AutoFit1")->text(), "Auto Fit");

  ASSERT_NE(Find<QStatusBar>("StatusBar1"), nullptr);
  const int widths[] = {200, 150, 100, 100, 75, 50};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(form.StatusPanel(i)->width(), widths[i]) << i;

  // The view's settings made at creation.
  EXPECT_TRUE(View()->GesturesPanEnabled());
  EXPECT_TRUE(View()->GesturesZoomEnabled());
  EXPECT_TRUE(View()->LegacyBitmap());
  EXPECT_TRUE(form.AFilename().isEmpty());
}

TEST_F(MainWindowTest, SliderZoomsTheViewAndWritesTheTexts) {
  // The slider stands at 100, so this is a real change; setting a value it already has would
  // signal nothing.
  Slider()->setValue(250);
  EXPECT_EQ(View()->Zoom(), 250);
  EXPECT_EQ(Panel(3), "Zoom: 250%");
  EXPECT_EQ(Find<QLabel>("LabelZoom1")->text(), "250%");
  // The panel keeps whichever text was written last.
  form.FramesText(5);
  EXPECT_EQ(Panel(3), "Frames: 5");
}

// A zoom given to the view, where the slider lands, and the zoom the view has once the slider's
// own change has come back to it.
struct FollowCase {
  double ViewZoom;
  int Slider;
  double FinalZoom;  // the slider's change sets the view to its whole number
};
void PrintTo(const FollowCase& C, std::ostream* Os) { *Os << "view zoom " << C.ViewZoom; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SliderFollowsViewTest : public MainWindowTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(SliderFollowsViewTest, SliderTakesTheRoundedZoom) {
  // With 37.5 the slider moves from 100 to 38, and that move sets the view to 38. With 100.4 the
  // slider is already at 100, does not move, and the view keeps its fraction.
  View()->SetZoom(GetParam().ViewZoom);
  EXPECT_EQ(Slider()->value(), GetParam().Slider);
  EXPECT_DOUBLE_EQ(View()->Zoom(), GetParam().FinalZoom);
}

// Halves go to the even number: 36.5 gives 36 and 37.5 gives 38. Rounding halves up would give 37
// for the first, so the pair tells the two rules apart.
INSTANTIATE_TEST_SUITE_P(Cases, SliderFollowsViewTest,
                         ::testing::Values(FollowCase{36.5, 36, 36}, FollowCase{37.5, 38, 38},
                                           FollowCase{250.4, 250, 250},
                                           // Rounds to the slider's own position: nothing fires.
                                           FollowCase{100.4, 100, 100.4},
                                           // Beyond the range the slider stops at its end.
                                           FollowCase{800, 500, 500}));

TEST_F(MainWindowTest, FitAndAutoFitOnALargePage) {
  View()->PgBitmap().Allocate(2480, 3508, pg::pg1g, 1);
  View()->Update();
  const QSize vp = View()->viewport()->size();
  const double fit = pg::PgFitZoom(2480, 3508, vp.width(), vp.height(), true, 0);
  // The page must be larger than the viewport, or fitting it could not be told from the 100 % the
  // window starts with.
  ASSERT_LT(fit, 100);

  auto* autoFit = Find<QCheckBox>("AutoFit1");
  autoFit->click();
  EXPECT_TRUE(View()->AutoShrink());
  // The view fits the page; the slider shows the rounded fit zoom.
  EXPECT_DOUBLE_EQ(View()->Zoom(), fit);
  // The view is expected at the exact fit, so here the slider's move must not write its whole
  // number back, as it does after a plain SetZoom.
  EXPECT_EQ(Slider()->value(), pg::PgRoundHalfEven(fit));
  // The slider still zooms while Auto Fit is on, and that zoom is the
  // user's: Auto Fit goes off.
  Slider()->setValue(200);
  EXPECT_EQ(View()->Zoom(), 200);
  EXPECT_FALSE(autoFit->isChecked());
  EXPECT_FALSE(View()->AutoShrink());
  autoFit->click();
  EXPECT_TRUE(View()->AutoShrink());
  EXPECT_DOUBLE_EQ(View()->Zoom(), fit);
  autoFit->click();
  EXPECT_FALSE(View()->AutoShrink());
  // Switching Auto Fit off by its box goes to 100 %, not back to the 200 chosen earlier.
  EXPECT_EQ(View()->Zoom(), 100);
  EXPECT_EQ(Slider()->value(), 100);

  auto* fitBox = Find<QCheckBox>("Fit1");
  // From 100 % the slider really moves, and its change sets the view to
  // the whole number.
  fitBox->click();
  EXPECT_EQ(Slider()->value(), pg::PgRoundHalfEven(fit));
  // Fit ends at the slider's whole number, while Auto Fit keeps the exact fit.
  EXPECT_EQ(View()->Zoom(), Slider()->value());
  fitBox->click();
  EXPECT_EQ(View()->Zoom(), 100);
}

TEST_F(MainWindowTest, PathTextsFitTheirPanels) {
  const QString folder = "/very/long/folder/names/that/never/fit/into/one/status/bar/panel/batch";
  const QString name = "a-rather-long-document-name-that-needs-cutting-as-well.tif";
  form.SetAFilename(folder + "/" + name);
  form.SetPathTexts();
  const QFontMetrics fm = form.StatusPanel(0)->fontMetrics();
  EXPECT_TRUE(Panel(0).startsWith("/.../")) << Panel(0).toStdString();
  EXPECT_TRUE(Panel(0).endsWith("/batch"));
  // The limits are the panel widths less 10 pixels: 200 gives 190 for the folder, 150 gives 140
  // for the name.
  EXPECT_LE(fm.horizontalAdvance(Panel(0)), 190);
  EXPECT_EQ(Panel(0), pg::ShortenToWidth(true, folder, fm, 190));
  EXPECT_TRUE(Panel(1).endsWith("..."));
  // Without its three dots the text must be an unbroken start of the name, so a name is cut at its
  // end and a folder in its middle.
  EXPECT_TRUE(name.startsWith(Panel(1).chopped(3)));
  EXPECT_LE(fm.horizontalAdvance(Panel(1)), 140);

  form.SetAFilename("/short/doc.tif");
  form.SetPathTexts();
  EXPECT_EQ(Panel(0), "/short");
  EXPECT_EQ(Panel(1), "doc.tif");
  form.SetAFilename("/doc.tif");
  form.SetPathTexts();
  // For a file directly in the root the folder text is the root itself, not an empty string.
  EXPECT_EQ(Panel(0), "/");
}

TEST_F(MainWindowTest, CaptionAndFrameTexts) {
  form.SetAFilename("/tmp/scan.tif");
  form.SetCaption();
  // "[*]" marks where Qt shows that the document is modified.
  EXPECT_EQ(form.windowTitle(), "Pagrove- /tmp/scan.tif[*]");
  form.SelectedText(0);
  // Frame indexes count from 0, the text from 1.
  EXPECT_EQ(Panel(2), "Selected: 1");
  form.FramesText(5);
  EXPECT_EQ(Panel(3), "Frames: 5");
}

TEST_F(MainWindowTest, ThumbnailListPlaceholderIsReplaced) {
  // A QPointer becomes null when its widget is destroyed, so the check below proves that the
  // placeholder is deleted and not just hidden.
  QPointer<QWidget> placeholder = form.PgThumbView1();
  auto* list = new QListWidget;
  form.SetThumbView(list);
  QApplication::processEvents();
  EXPECT_TRUE(placeholder.isNull());
  // The list was created without a parent or a name; being found here shows that the window has
  // adopted it and given it the placeholder's name.
  EXPECT_EQ(form.findChild<QWidget*>("PgThumbView1"), list);
  EXPECT_EQ(form.PgThumbView1(), list);
  EXPECT_EQ(list->width(), 187);
  EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(MainWindowTest, CloseButtonsCloseTheWindow) {
  for (const char* name : {"Close1", "Close2"}) {
    // The pass before has closed the window. It is a member of the fixture, so closing may only
    // hide it and must not delete it.
    form.show();
    Find<QAbstractButton>(name)->click();
    EXPECT_FALSE(form.isVisible()) << name;
  }
}

}  // namespace

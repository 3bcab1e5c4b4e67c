// A page whose data is damaged is shown as far as its data goes, and the
// window says so: a mark in the status bar with the damage in its tooltip,
// and the damage in the page properties. A sound page shows neither.
#include <gtest/gtest.h>

#include <QLabel>

#include "tests/app/app_fixture.h"
#include "tests/support/test_support.h"

using namespace pg;
using namespace pgtest;

namespace {

using DamagedPagesTest = WindowTest;

QString DamageText(TForm1& Form) {
  const QLabel* label = Form.findChild<QLabel*>("PropertyDamage");
  return label != nullptr ? label->text() : QStringLiteral("(no damage label)");
}

TEST_F(DamagedPagesTest, ADamagedPageIsMarkedAndItsDamageNamed) {
  // A G4 page whose data the decoder repairs past its damage.
  const QString file = QString::fromStdString(TestData("tiff/pillow_crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif"));
  Open(file);
  ASSERT_EQ(Doc().ImageCount(), 1);
  fForm->SelectFrames({0}, 0);
  fForm->WaitForPage();
  EXPECT_EQ(Panel(4), "Damaged");
  EXPECT_EQ(fForm->StatusPanel(4)->toolTip(), "Damaged page: strip 0: corrupt Group 4 data, repaired");
  EXPECT_TRUE(DamageText(*fForm).contains("strip 0: corrupt Group 4 data, repaired")) << DamageText(*fForm).toStdString();
  // The page is shown: its good rows decoded.
  TPgBitmap shown;
  ASSERT_TRUE(Doc().CopyToPgBitmap(0, shown));
  EXPECT_GT(shown.Width(), 0);
}

TEST_F(DamagedPagesTest, SoundPagesAreNotMarked) {
  OpenThreePages();
  for (int page = 0; page < 3; ++page) {
    fForm->SelectFrames({page}, page);
    fForm->WaitForPage();
    EXPECT_TRUE(Panel(4).isEmpty()) << page;
    EXPECT_TRUE(DamageText(*fForm).isEmpty()) << page << ": " << DamageText(*fForm).toStdString();
  }
}

}  // namespace

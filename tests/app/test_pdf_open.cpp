// PDF files in the editor: Open and Add take their pages (lifted pages stay
// stored pages, saved as they are), an encrypted file asks for its password
// until it is given or the question is cancelled, and a rendered page says
// so in the page properties.
#include <gtest/gtest.h>

#include "app/mainwindow.h"
#include "io/document_file.h"
#include "io/thumblist.h"
#include "tests/app/app_fixture.h"

namespace pgtest {

namespace {

// Pages fax pages as a PDF of this system's own writer.
QString WriteFaxPdf(const QString& Pdf, int Pages) {
  const std::string tif = Pdf.toStdString() + ".tif";
  if (!WriteFaxPages(tif, Pages)) return {};
  pg::TPgThumbList doc;
  pg::TPgFailure f;
  if (!pg::PgOpenDocument(doc, tif, f) || !pg::PgSaveDocument(doc, Pdf.toStdString(), f)) return {};
  return Pdf;
}

}  // namespace

TEST_F(WindowTest, OpenAndAddTakeThePagesOfAPdf) {
  const QString pdf = WriteFaxPdf(Path("fax.pdf"), 3);
  if (pdf.isEmpty()) GTEST_SKIP() << "no libtiff";
  Open(pdf);
  ASSERT_EQ(Doc().ImageCount(), 3);
  EXPECT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("\n").toStdString();
  EXPECT_TRUE(Doc().Frames().StoredPage(0));  // lifted, not rendered
  EXPECT_EQ(PageState(Doc(), 2).Width, PageState(Doc(), 0).Width);
  fDialogs->Names = {pdf};
  fForm->Add1Click();
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 6);
  EXPECT_TRUE(Doc().Frames().StoredPage(5));
  EXPECT_EQ(PageState(Doc(), 5), PageState(Doc(), 0));
  // A range of the PDF's pages, numbered from 1 as the list shows them.
  fDialogs->Names = {pdf};
  fDialogs->PageRanges = {"2-3"};
  fForm->Add1Click();
  fForm->WaitForJob();
  EXPECT_EQ(Doc().ImageCount(), 8);
}

TEST_F(WindowTest, EncryptedPdfOpensOnceItsPasswordIsGiven) {
  const QString pdf = WriteFaxPdf(Path("fax.pdf"), 2);
  if (pdf.isEmpty()) GTEST_SKIP() << "no libtiff";
  const QString enc = Path("secret.pdf");
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- " + pdf + " " + enc).toStdString().c_str()), 0);
  // Cancelled: nothing opened, nothing shown as an error.
  Open(enc);
  EXPECT_EQ(fDialogs->PasswordQuestions, 1);
  EXPECT_EQ(Doc().ImageCount(), 0);
  EXPECT_TRUE(fDialogs->Errors.isEmpty());
  // A wrong password is asked again, saying so; the right one opens it.
  fDialogs->Passwords = {"nope", "user"};
  Open(enc);
  QCoreApplication::processEvents();
  fForm->WaitForJob();
  QCoreApplication::processEvents();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->PasswordQuestions, 3);
  EXPECT_TRUE(fDialogs->LastPasswordWrong);
  EXPECT_EQ(Doc().ImageCount(), 2);
  // Add asks too, before it reads the file.
  fDialogs->Names = {enc};
  fDialogs->Passwords = {"user"};
  fForm->Add1Click();
  fForm->WaitForJob();
  EXPECT_EQ(fDialogs->PasswordQuestions, 4);
  EXPECT_FALSE(fDialogs->LastPasswordWrong);
  EXPECT_EQ(Doc().ImageCount(), 4);
  EXPECT_TRUE(fDialogs->Errors.isEmpty()) << fDialogs->Errors.join("\n").toStdString();
}

}  // namespace pgtest

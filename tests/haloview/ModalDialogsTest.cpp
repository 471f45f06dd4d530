// The dialog seam: a scripted handler sees every request with its texts and
// answers in order; without answers it cancels; removing it restores the
// previous handler.
#include <gtest/gtest.h>

#include "ModalDialogs.h"
#include "support/ScriptedDialogs.h"

TEST(ModalDialogs, ScriptedAnswersAndRecords) {
  ScriptedDialogs dialogs;
  dialogs.answerMessage(QMessageBox::Yes);
  dialogs.answerFile("/tmp/a.png", "Images (*.png)");

  EXPECT_EQ(ModalDialogs::question(nullptr, "Title", "Text?"), QMessageBox::Yes);
  // No answer queued: the escape button.
  EXPECT_EQ(ModalDialogs::question(nullptr, "Again", "Text?"), QMessageBox::No);
  EXPECT_EQ(ModalDialogs::critical(nullptr, "Bad", "Broken"), QMessageBox::Ok);

  QString filter;
  EXPECT_EQ(ModalDialogs::getSaveFileName(nullptr, "Save", "/home/x/Untitled.tif", "Images (*.png)", &filter),
            "/tmp/a.png");
  EXPECT_EQ(filter, "Images (*.png)");
  // Cancelled: empty, and the selected filter is left alone.
  filter = "kept";
  EXPECT_TRUE(ModalDialogs::getOpenFileName(nullptr, "Open", "/", "*", &filter).isEmpty());
  EXPECT_EQ(filter, "kept");

  ASSERT_EQ(dialogs.messages().size(), 3u);
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Question);
  EXPECT_EQ(dialogs.messages()[2].icon, QMessageBox::Critical);
  EXPECT_EQ(dialogs.messages()[2].title, "Bad");
  EXPECT_EQ(dialogs.messages()[2].text, "Broken");
  ASSERT_EQ(dialogs.fileDialogs().size(), 2u);
  EXPECT_EQ(dialogs.fileDialogs()[0].kind, FileDialogRequest::SaveFile);
  EXPECT_EQ(dialogs.fileDialogs()[0].caption, "Save");
  EXPECT_EQ(dialogs.fileDialogs()[0].directory, "/home/x/Untitled.tif");
  EXPECT_EQ(dialogs.fileDialogs()[1].kind, FileDialogRequest::OpenFile);
}

TEST(ModalDialogs, HandlersNest) {
  EXPECT_EQ(ModalDialogs::handler(), nullptr);
  {
    ScriptedDialogs outer;
    {
      ScriptedDialogs inner;
      EXPECT_EQ(ModalDialogs::handler(), &inner);
      ModalDialogs::information(nullptr, "t", "x");
      EXPECT_EQ(inner.messages().size(), 1u);
      EXPECT_TRUE(outer.messages().empty());
    }
    EXPECT_EQ(ModalDialogs::handler(), &outer);
  }
  EXPECT_EQ(ModalDialogs::handler(), nullptr);
}

TEST(ModalDialogs, PrivateHome) {
  // main gave this process a home of its own under the build tree.
  const QString home = qEnvironmentVariable("HOME");
  EXPECT_TRUE(home.startsWith(QARV_GUI_TEST_HOME_ROOT)) << home.toStdString();
  EXPECT_TRUE(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(home));
  EXPECT_TRUE(qEnvironmentVariable("TMPDIR").startsWith(home));
}

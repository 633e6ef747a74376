// Closing the terminal the editor was started from (a hang-up) asks whether to save, as closing
// the window does, instead of ending the editor at once with the notes lost.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "e2e/EditorSession.h"
#include "platform/backend/HangUp.h"

using e2e::EditorSession;
using e2e::ReadBytes;
using e2e::ScratchFolder;
using e2e::WriteBytes;

namespace {

class EditorHangUp : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(Chart(), "1000,1\r\n2000,2\r\n"); }
  // No word of a hang-up is left for the tests after this one.
  void TearDown() override { backend::TakeEndSignal(); }
  std::string Chart() const { return dir_.Dir() + "Last Boss.txt"; }

  // Opens the chart as the program does, from its start, and records a note.
  std::unique_ptr<EditorSession> OpenAndRecord() {
    auto s = std::make_unique<EditorSession>(Chart(), false);
    Application->Initialize();
    s->Tap(e2e::kRecordKey);
    EXPECT_TRUE(s->FramesUntil([&] { return s->form->BGM1->Position() > 500; }));
    s->Tap(e2e::kKindKeys[2]);
    s->Tap(e2e::kRecordKey);
    EXPECT_EQ(s->Score().Count(), 3);
    return s;
  }

  ScratchFolder dir_{"hangup"};
};

TEST_F(EditorHangUp, AHangUpAsksWhetherToSaveAndYesSavesTheRecordedNotes) {
  auto s = OpenAndRecord();
  const std::string recorded = ReadBytes(dir_.Dir() + "BackUp_Last Boss.txt");
  s->CloseBy([] { ::raise(SIGHUP); }, true);
  EXPECT_EQ(s->Messages, std::vector<std::string>{"セーブしますか？"});
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadBytes(Chart()), recorded);
}

TEST_F(EditorHangUp, AnotherHangUpWhileTheQuestionIsOpenAnswersNothing) {
  auto s = OpenAndRecord();
  const std::string recorded = ReadBytes(dir_.Dir() + "BackUp_Last Boss.txt");
  // A closed terminal may send its word twice: the question stays until it is answered.
  int passes = 0;
  s->OnDialog = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TMessageBox&>(d);
    EXPECT_EQ(box.Text(), "セーブしますか？");
    if (++passes == 1) ::raise(SIGHUP);
    if (passes == 10) box.Choose(mrYes);
  };
  ::raise(SIGHUP);
  Application->RunUntil([] { return Application->Terminated(); }, 2000);
  EXPECT_EQ(passes, 10);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadBytes(Chart()), recorded);
}

}  // namespace

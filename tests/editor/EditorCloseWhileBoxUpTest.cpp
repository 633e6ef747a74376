// The editor asked to end (its close box, a termination, a hang-up) while a message box is up:
// before a chart is open nothing is at stake and it ends at once, without a question; with a
// chart open the request waits for the box's answer, and the question whether to save comes then.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "assets/StoredForms.h"
#include "e2e/EditorSession.h"
#include "editor/Main.h"
#include "platform/backend/HangUp.h"

using e2e::EditorSession;
using e2e::ReadBytes;
using e2e::ScratchFolder;
using e2e::WriteBytes;
using namespace Tessaly;

namespace {

struct Request {
  const char* Name;
  std::function<void()> Send;
};
void PrintTo(const Request& R, std::ostream* Out) { *Out << R.Name; }

const Request kRequests[] = {
    {"CloseBox", [] { backend::HeadlessBackend::Instance().ClickCloseBox(Form1->Handle()); }},
    {"Termination", [] { ::raise(SIGTERM); }},
    {"HangUp", [] { ::raise(SIGHUP); }},
};

// The whole program run, as its main does, with the file dialog choosing Chart and Request sent
// while the first message box is up. What the boxes said, in order; the dialogs shown.
struct ProgramRun {
  std::vector<std::string> Boxes;
  int Dialogs = 0;
  int PassesUnderBox = 0;
  bool Ended = false;
};

ProgramRun RunTheEditor(const std::string& Chart, const Request& R) {
  backend::HeadlessBackend::InstallFresh();
  Application->ResetForTest();
  Application->Initialize();
  Application->SetTitle("Quilletエディター");
  RegisterEditorFormResource();
  ProgramRun run;
  TModalDialog* seen = nullptr;
  OnModalDialogPass = [&](TModalDialog& d) {
    const bool first = seen != &d;
    seen = &d;
    if (auto* open = dynamic_cast<TOpenDialogBox*>(&d)) {
      if (!first) return;
      // Shown again: closing the window there ends the run, whatever the test finds.
      if (++run.Dialogs > 1) {
        open->CloseRequested();
        return;
      }
      open->SetFileNameText(Chart);
      open->Accept();
      return;
    }
    auto& box = dynamic_cast<TMessageBox&>(d);
    if (first) run.Boxes.push_back(box.Text());
    if (run.Boxes.size() == 1 && ++run.PassesUnderBox == 2) R.Send();
    // A box left up this long was not taken away: answered, so that the run ends.
    if (run.PassesUnderBox >= 200) d.EndModal(d.CancelResult());
  };
  Application->CreateForm(Form1);
  Application->Run();
  run.Ended = Application->Terminated();
  OnModalDialogPass = nullptr;
  backend::TakeEndSignal();
  Form1->Free();
  Application->ResetForTest();
  return run;
}

class EditorRequestWhileBoxUp : public ::testing::TestWithParam<Request> {
 protected:
  ScratchFolder dir{"closebox"};
};

TEST_P(EditorRequestWhileBoxUp, AChartThatCannotBeOpenedLeavesNothingAtStakeAndTheEditorEnds) {
  // No music of that name: the chart is not opened, and the box says why.
  const std::string chart = dir.Dir() + "no music.txt";
  WriteBytes(chart, "1000,1\r\n");
  const ProgramRun run = RunTheEditor(chart, GetParam());
  ASSERT_EQ(run.Boxes.size(), 1u);
  EXPECT_NE(run.Boxes[0].find("no music"), std::string::npos) << run.Boxes[0];
  EXPECT_LT(run.PassesUnderBox, 10) << "the box waited for its answer";
  // Neither the dialog again nor a question: the end.
  EXPECT_EQ(run.Dialogs, 1);
  EXPECT_TRUE(run.Ended);
}

TEST_P(EditorRequestWhileBoxUp, ABadLineWhileTheChartLoadsLeavesNothingAtStakeAndTheEditorEnds) {
  const std::string chart = dir.Dir() + "Last Boss.txt";
  WriteBytes(chart, "1000,1\r\n5\r\n2000,2\r\n7\r\n");
  const ProgramRun run = RunTheEditor(chart, GetParam());
  // The later bad line gets no box, the program is ending; no question follows the loading.
  EXPECT_EQ(run.Boxes, std::vector<std::string>{"1行にエラーがあります。"});
  EXPECT_LT(run.PassesUnderBox, 10) << "the box waited for its answer";
  EXPECT_EQ(run.Dialogs, 1);
  EXPECT_TRUE(run.Ended);
  EXPECT_EQ(ReadBytes(chart), "1000,1\r\n5\r\n2000,2\r\n7\r\n");
}

INSTANTIATE_TEST_SUITE_P(Requests, EditorRequestWhileBoxUp, ::testing::ValuesIn(kRequests),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class EditorWorkAtStake : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { backend::TakeEndSignal(); }
  ScratchFolder dir{"atstake"};
};

TEST_P(EditorWorkAtStake, ASignalWhileTheErrorBoxIsUpAsksWhetherToSaveOnceTheBoxIsAnswered) {
  const std::string chart = dir.Dir() + "Last Boss.txt";
  WriteBytes(chart, "1000,1\r\n");
  EditorSession s(chart, false);
  Application->Initialize();
  // A folder where the back-up goes: leaving record mode cannot write it, and says so.
  std::filesystem::create_directory(dir.Dir() + "BackUp_Last Boss.txt");
  std::vector<std::string> said;
  bool mayGo = true;
  s.hb->OnMessageBox = [&](const backend::MessageBoxDesc& d) {
    said.push_back(d.text.substr(0, 18));
    mayGo = d.endsOnRequestToEnd;
    ::raise(GetParam());
    // Still up after the signal: the editor has not gone on meanwhile.
    EXPECT_FALSE(Application->Terminated());
    return 0;
  };
  s.OnDialog = [&](TModalDialog& d) {
    said.push_back(dynamic_cast<TMessageBox&>(d).Text());
    dynamic_cast<TMessageBox&>(d).Choose(mrNo);
  };
  s.Tap(e2e::kRecordKey);
  s.Tap(e2e::kRecordKey);
  Application->RunUntil([] { return Application->Terminated(); }, 2000);
  EXPECT_FALSE(mayGo) << "a chart is open, yet the error box may be taken away";
  EXPECT_EQ(said, (std::vector<std::string>{"Cannot create file", "セーブしますか？"}));
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ReadBytes(chart), "1000,1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, EditorWorkAtStake, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& Info) {
                           return std::string(Info.param == SIGTERM ? "Termination" : "HangUp");
                         });

}  // namespace

// A request to close (the close box, the system asking the program to end, a termination or a
// hang-up) that comes while a message box is up is never dropped: where the main form has work
// at stake it waits for the box's answer and is acted on then; where it has none the box goes
// and the form closes at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backend/HangUp.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/SysUtils.h"
#include "support/HeadlessApp.h"

namespace {

// How a request to close reaches the program.
struct Request {
  const char* Name;
  std::function<void(backend::HeadlessBackend&, TForm*)> Send;
};

void PrintTo(const Request& R, std::ostream* Out) { *Out << R.Name; }

const Request kRequests[] = {
    {"CloseBox", [](backend::HeadlessBackend& hb, TForm* f) { hb.ClickCloseBox(f->Handle()); }},
    {"Quit", [](backend::HeadlessBackend& hb, TForm*) { hb.RequestQuit(); }},
    {"Termination", [](backend::HeadlessBackend&, TForm*) { ::raise(SIGTERM); }},
    {"HangUp", [](backend::HeadlessBackend&, TForm*) { ::raise(SIGHUP); }},
};

class CloseWhileBoxUp : public HeadlessAppTest, public ::testing::WithParamInterface<Request> {
 protected:
  void SetUp() override {
    HeadlessAppTest::SetUp();
    // The signals are caught from here on, for the whole test program: as the programs do.
    Application->Initialize();
  }
  void TearDown() override {
    OnModalDialogPass = nullptr;
    backend::TakeEndSignal();
    HeadlessAppTest::TearDown();
  }
  TForm* MainForm() {
    TForm* f = nullptr;
    Application->CreateForm(f);
    f->SetBounds(100, 50, 400, 400);
    f->Show();
    Application->ProcessMessages();
    return f;
  }
  std::vector<std::string> log;
};

TEST_P(CloseWhileBoxUp, WithWorkAtStakeTheRequestWaitsForTheAnswerAndIsActedOnOnce) {
  TForm* f = MainForm();
  // A form that asks before it closes has work at stake.
  f->OnCloseQuery = [&](TObject*, bool&) { log.push_back("question"); };
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    ++passes;
    // Sent twice: several requests while the box is up count as one.
    if (passes == 2 || passes == 4) GetParam().Send(*hb, f);
    if (passes == 30) {
      log.push_back("answered");
      dynamic_cast<TMessageBox&>(d).Choose(mrOk);
    }
  };
  ShowMessage("Cannot open file");
  EXPECT_EQ(passes, 30) << "the request took the box away";
  EXPECT_TRUE(log == std::vector<std::string>{"answered"}) << "asked before the box was answered";
  Application->RunUntil([] { return Application->Terminated(); }, 1000);
  EXPECT_EQ(log, (std::vector<std::string>{"answered", "question"}));
  EXPECT_TRUE(Application->Terminated());
}

TEST_P(CloseWhileBoxUp, WithNothingAtStakeTheBoxGoesAndTheProgramEndsAtOnce) {
  TForm* f = MainForm();
  f->OnClose = [&](TObject*, TCloseAction&) { log.push_back("closed"); };
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    if (++passes == 2) GetParam().Send(*hb, f);
    if (passes == 30) d.EndModal(mrOk);
  };
  EXPECT_EQ(MessageDlg("Line 2 is not a note", mtError, {mbOK, mbCancel}, 0), mrCancel);
  EXPECT_LT(passes, 10) << "the box waited for an answer";
  EXPECT_EQ(log, std::vector<std::string>{"closed"});
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

INSTANTIATE_TEST_SUITE_P(Requests, CloseWhileBoxUp, ::testing::ValuesIn(kRequests),
                         [](const auto& Info) { return std::string(Info.param.Name); });

using CloseWhileAsking = CloseWhileBoxUp;

TEST_F(CloseWhileAsking, ARequestWhileTheFormAsksWhetherItMayCloseIsTheOneBeingAnswered) {
  TForm* f = MainForm();
  // The question is answered No, say a save that failed: the form stays, and a second request
  // sent while the question was up asks nothing more.
  f->OnCloseQuery = [&](TObject*, bool& CanClose) {
    log.push_back("question");
    CanClose = MessageDlg("Save?", mtConfirmation, {mbYes, mbNo}, 0) == mrYes;
  };
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    if (++passes == 2) ::raise(SIGHUP);
    if (passes % 5 == 0) dynamic_cast<TMessageBox&>(d).Choose(mrNo);
  };
  hb->ClickCloseBox(f->Handle());
  Application->RunUntil([] { return false; }, 200);
  EXPECT_EQ(log, std::vector<std::string>{"question"});
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(CloseWhileAsking, TheFileDialogTellsAnEndingProgramFromCancel) {
  MainForm();
  TOpenDialog* od = new TOpenDialog(Application);
  // Cancel gives false, which a caller may answer by showing the dialog again.
  OnModalDialogPass = [](TModalDialog& d) { d.EndModal(mrCancel); };
  EXPECT_FALSE(od->Execute());
  // The program ending while it is up is no Cancel: the caller is not to ask again.
  OnModalDialogPass = [](TModalDialog&) { Application->Terminate(); };
  EXPECT_THROW(od->Execute(), EAbort);
}

TEST_F(CloseWhileAsking, TheSystemBoxMayBeTakenAwayOnlyWhereNothingIsAtStake) {
  TForm* f = MainForm();
  Application->MessageBox("nothing at stake", "t", MB_OK);
  f->OnCloseQuery = [](TObject*, bool&) {};
  Application->MessageBox("work at stake", "t", MB_OK);
  ASSERT_EQ(hb->MessageBoxes().size(), 2u);
  EXPECT_TRUE(hb->MessageBoxes()[0].endsOnRequestToEnd);
  EXPECT_FALSE(hb->MessageBoxes()[1].endsOnRequestToEnd);
}

}  // namespace

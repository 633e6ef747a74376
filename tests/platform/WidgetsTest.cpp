// The widgets and boxes of the editor's window: the speed bar, the save button, the label, the
// message boxes that keep the frame loop running, and the file dialog that does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/backend/HeadlessBackend.h"
#include "platform/forms/AppEvnts.h"
#include "platform/forms/Buttons.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/Windows.h"
#include "platform/rtl/SysUtils.h"
#include "support/ScratchPath.h"

using backend::HeadlessBackend;

namespace {

constexpr int kScY = 28, kScReturn = 40, kScEscape = 41, kScDown = 81, kScRight = 79;

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new headless backend, so no event or frame from an earlier test is left
    // over; hb points at it until the next SetUp.
    hb = &HeadlessBackend::InstallFresh(1000);
    Reset();
    // ShowMessage takes this title as its caption, both in the window's box and in the backend's
    // system box.
    Application->SetTitle("Quilletエディター");
  }
  void TearDown() override {
    // The tests' pass hooks capture their locals by reference, so the hook is cleared before
    // anything else can run a modal pass after the test's frame is gone.
    OnModalDialogPass = nullptr;
    Application->DestroyComponents();
    Reset();
  }
  // The handlers are cleared before the queue is drained, so no queued message reaches a lambda of
  // a finished test; ResetTerminated undoes a Terminate left by the close-box tests.
  static void Reset() {
    Application->OnIdle = nullptr;
    Application->OnException = nullptr;
    Application->ProcessMessages();
    Application->ResetTerminated();
  }
  // Created through Application, shown and given one ProcessMessages, so the form has a handle and
  // a drawn frame before the test touches it.
  TForm* MainForm() {
    TForm* f = nullptr;
    Application->CreateForm(f);
    f->SetCaption("Editor");
    f->SetBounds(100, 50, 359, 603);
    f->Show();
    Application->ProcessMessages();
    return f;
  }
  // Steps until the backend has no pending events, at most 1000 times, so an event that keeps
  // queuing more cannot hang the test; the last ProcessMessages handles what the handlers posted.
  void Pump() {
    for (int i = 0; i < 1000 && hb->PendingEvents() > 0; ++i) Application->Step();
    Application->ProcessMessages();
  }
  // Coordinates are the form's own; button 1 is pressed and released at the same place, then
  // everything is pumped.
  void Click(TForm* f, int x, int y) {
    hb->MoveMouse(f->Handle(), x, y);
    hb->PressMouse(f->Handle(), 1);
    hb->ReleaseMouse(f->Handle(), 1);
    Pump();
  }
  // Dereferences the backend's last frame, so the form must have been shown and drawn first.
  const HeadlessBackend::Frame& Shown(TForm* f) { return *hb->LastFrame(f->Handle()); }
  HeadlessBackend* hb = nullptr;
};

// A bar with range 1 to 30 at position 1; OnChange is set last, so the setup records nothing and
// changes holds only the positions later calls produce.
TTrackBar* SpeedBar(TForm* f, std::vector<int>* changes) {
  auto* t = new TTrackBar(f);
  t->SetParent(f);
  t->SetBounds(106, 486, 227, 30);
  t->SetMax(30);
  t->SetMin(1);
  t->SetFrequency(3);
  t->SetPosition(1);
  t->OnChange = [t, changes](TObject*) { changes->push_back(t->Position()); };
  return t;
}

}  // namespace

// Setting 5 twice records one change; 99 is held to Max and -3 to Min, so the record is 5, 30, 1.
TEST_F(WidgetTest, TrackBarPositionFiresOnChangeWhenItChangesAndStaysInRange) {
  TForm* f = MainForm();
  std::vector<int> changes;
  TTrackBar* t = SpeedBar(f, &changes);
  t->SetPosition(5);
  t->SetPosition(5);
  t->SetPosition(99);
  t->SetPosition(-3);
  EXPECT_EQ(changes, (std::vector<int>{5, 30, 1}));
  // A narrower range pulls the position in without an event.
  t->SetPosition(20);
  // Cleared so that only what SetMax fires is checked: position 20 is pulled to the new Max, 10.
  changes.clear();
  t->SetMax(10);
  EXPECT_EQ(t->Position(), 10);
  EXPECT_TRUE(changes.empty());
}

// OnChange is bound by name while the form is read, yet reading Position = 1 fires nothing; the
// first SetPosition afterwards fires once.
TEST_F(WidgetTest, TrackBarReadFromAStoredFormFiresNothingUntilAssigned) {
  RegisterFormResource("TSpeedForm",
                       "object SpeedForm: TSpeedForm\n"
                       "  object Speed1: TTrackBar\n"
                       "    Left = 106\n    Top = 486\n    Width = 227\n    Height = 30\n"
                       "    Frequency = 3\n    Max = 30\n    Min = 1\n"
                       "    Orientation = trHorizontal\n    Position = 1\n"
                       "    OnChange = Speed1Change\n  end\nend\n");
  // RegisterField and RegisterMethod, called in the constructor, let the reader fill Speed1 and
  // find Speed1Change by the names the resource uses; ClassName gives the name the resource was
  // registered under.
  struct TSpeedForm : TForm {
    explicit TSpeedForm(TComponent* o) : TForm(o) {
      RegisterField("Speed1", Speed1);
      RegisterMethod("Speed1Change", this, &TSpeedForm::Speed1Change);
    }
    const char* ClassName() const override { return "TSpeedForm"; }
    void Speed1Change(TObject*) { ++Changes; }
    TTrackBar* Speed1 = nullptr;
    int Changes = 0;
  };
  auto* f = TCustomForm::Create<TSpeedForm>(nullptr);
  ASSERT_NE(f->Speed1, nullptr);
  EXPECT_EQ(f->Speed1->Position(), 1);
  EXPECT_EQ(f->Speed1->Min(), 1);
  EXPECT_EQ(f->Speed1->Max(), 30);
  EXPECT_EQ(f->Changes, 0);
  f->Speed1->SetPosition(5);
  EXPECT_EQ(f->Changes, 1);
  // Created with no owner, so the test frees it itself.
  f->Free();
}

// With the focus, one press of Right moves the bar by one: 5 becomes 6.
TEST_F(WidgetTest, TrackBarTakesKeysOnlyWhileEnabled) {
  TForm* f = MainForm();
  std::vector<int> changes;
  TTrackBar* t = SpeedBar(f, &changes);
  t->SetPosition(5);
  t->SetFocus();
  hb->PressKey(kScRight);
  hb->ReleaseKey(kScRight);
  Pump();
  EXPECT_EQ(t->Position(), 6);
  // A form that sees keys first and disables the bar for them keeps it still.
  f->KeyPreview = true;
  f->OnKeyDown = [t](TObject*, WORD&, TShiftState) { t->SetEnabled(false); };
  f->OnKeyUp = [t](TObject*, WORD&, TShiftState) { t->SetEnabled(true); };
  // Only the press is pumped: OnKeyDown runs first and disables the bar, so the key leaves it at
  // 6; the release's OnKeyUp enables it again.
  hb->PressKey(kScRight);
  Pump();
  EXPECT_EQ(t->Position(), 6);
  hb->ReleaseKey(kScRight);
  Pump();
  EXPECT_TRUE(t->Enabled());
}

TEST_F(WidgetTest, TrackBarFollowsTheMouse) {
  TForm* f = MainForm();
  std::vector<int> changes;
  TTrackBar* t = SpeedBar(f, &changes);
  // Beside the thumb: a page toward the click.
  const int y = 486 + 12;
  // The thumb is at 1 and the click lands at the centre for 20, yet the bar moves only to 3, not
  // to the click.
  Click(f, 106 + t->ThumbCentre(20), y);
  EXPECT_EQ(t->Position(), 3);
  // Dragging the thumb to the end of the channel.
  hb->MoveMouse(f->Handle(), 106 + t->ThumbCentre(3), y);
  // The press is on the thumb at 3, so the move to the centre for 30 drags it; the last OnChange
  // reports 30.
  hb->PressMouse(f->Handle(), 1);
  hb->MoveMouse(f->Handle(), 106 + t->ThumbCentre(30), y);
  hb->ReleaseMouse(f->Handle(), 1);
  Pump();
  EXPECT_EQ(t->Position(), 30);
  EXPECT_EQ(changes.back(), 30);
}

TEST_F(WidgetTest, SpeedButtonClicksOnReleaseOverItAndNeverTakesTheFocus) {
  TForm* f = MainForm();
  auto* b = new TSpeedButton(f);
  b->SetParent(f);
  b->SetBounds(161, 24, 95, 112);
  b->SetCaption("save");
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  Click(f, 200, 80);
  EXPECT_EQ(clicks, 1);
  // Pressed on it, released beside it: no click.
  hb->MoveMouse(f->Handle(), 200, 80);
  hb->PressMouse(f->Handle(), 1);
  Pump();
  EXPECT_TRUE(b->Pressed());
  hb->MoveMouse(f->Handle(), 10, 10);
  hb->ReleaseMouse(f->Handle(), 1);
  Pump();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->Pressed());
  // The form's ActiveControl stays null after the presses.
  EXPECT_EQ(f->ActiveControl, nullptr);
  // Its face and caption are on the screen.
  const auto& frame = Shown(f);
  // Counts pixels of the button's rectangle, from (161, 24) to (256, 136), whose lowest byte is
  // below 0x40; more than 20 shows the face and caption were drawn.
  int dark = 0;
  for (int y = 24; y < 136; ++y)
    for (int x = 161; x < 256; ++x) dark += (frame.Pixel(x, y) & 0xFF) < 0x40;
  EXPECT_GT(dark, 20);
}

TEST_F(WidgetTest, LabelSizesItselfToItsJapaneseCaption) {
  TForm* f = MainForm();
  auto* l = new TLabel(f);
  l->SetParent(f);
  // Set to 10 by 10; setting the caption grows it past 50 wide and 8 high.
  l->SetBounds(188, 436, 10, 10);
  l->SetCaption("ゲームスピード");
  EXPECT_GT(l->Width(), 50);
  EXPECT_GT(l->Height(), 8);
  // Invalidated and processed so the frame holds the label; ink counts dark pixels inside the
  // label's rectangle.
  f->Invalidate();
  Application->ProcessMessages();
  const auto& frame = Shown(f);
  int ink = 0;
  for (int y = l->Top(); y < l->Top() + l->Height(); ++y)
    for (int x = l->Left(); x < l->Left() + l->Width(); ++x)
      ink += (frame.Pixel(x, y) & 0xFF) < 0x60;
  EXPECT_GT(ink, 30);
}

TEST_F(WidgetTest, ConfirmationBoxKeepsTheIdleEventAndIsAnsweredByKeys) {
  TForm* f = MainForm();
  int idles = 0;
  // Done = false asks for more idle calls, so idles counts how often the box ran OnIdle while it
  // waited.
  Application->OnIdle = [&](TObject*, bool& Done) {
    ++idles;
    Done = false;
  };
  int passes = 0;
  // Runs on every pass of the box's loop; Y is pressed at pass 50, after more than 20 idle calls
  // have had time to run.
  OnModalDialogPass = [&](TModalDialog& d) {
    if (++passes == 50) {
      hb->PressKey(kScY);
      hb->ReleaseKey(kScY);
    }
  };
  EXPECT_EQ(MessageDlg("セーブしますか？", mtConfirmation, {mbYes, mbNo}, 0), mrYes);
  EXPECT_GT(idles, 20);
  // Escape gives the No button's answer when there is no Cancel.
  passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    // Escape is released only after the box has returned, so the release reaches the form.
    if (++passes == 3) hb->PressKey(kScEscape);
  };
  EXPECT_EQ(MessageDlg("セーブしますか？", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  hb->ReleaseKey(kScEscape);
  // Moving the focus with the arrows and pressing Enter.
  passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    ++passes;
    // Down at pass 2 moves the focus from Yes to No, and Return at pass 4 answers with the focused
    // button.
    if (passes == 2) hb->PressKey(kScDown);
    if (passes == 4) hb->PressKey(kScReturn);
  };
  EXPECT_EQ(MessageDlg("セーブしますか？", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  // No box is left over the form once it has answered.
  EXPECT_EQ(f->HasOverlays(), false);
}

TEST_F(WidgetTest, ConfirmationBoxIsDrawnInTheWindowAndAgainOverEveryNewPicture) {
  TForm* f = MainForm();
  std::vector<std::uint32_t> white(100 * 100, 0xFFFFFF);
  std::string caption;
  TRect box{};
  std::uint32_t centreBefore = 0, centreAfter = 0, outside = 0;
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    ++passes;
    if (passes == 2) {
      caption = d.Caption();
      box = d.BoxRect();
      // Sampled at the middle of the box, 8 pixels below its top: the caption band.
      centreBefore = Shown(f).Pixel((box.Left + box.Right) / 2, box.Top + 8);
      // Something else shows a new picture where the box stands.
      ShowWindowImage(f->Handle(), white.data(), 100, 100, 400);
      centreAfter = Shown(f).Pixel((box.Left + box.Right) / 2, box.Top + 8);
      outside = Shown(f).Pixel(2, 2);
      auto& m = dynamic_cast<TMessageBox&>(d);
      // Answer with a click on the second button.
      const TRect b = m.ButtonRect(1);
      hb->MoveMouse(f->Handle(), box.Left + b.Left + 5, box.Top + b.Top + 5);
      hb->PressMouse(f->Handle(), 1);
      hb->ReleaseMouse(f->Handle(), 1);
    }
  };
  EXPECT_EQ(MessageDlg("セーブしますか？", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  EXPECT_EQ(caption, "確認");
  EXPECT_GT(box.Left, 0);
  EXPECT_EQ(centreBefore, centreAfter);  // the caption band is still there
  EXPECT_EQ(outside, 0xFFFFFFu);         // the new picture shows around it
  // Gone once answered: the picture beneath shows again.
  EXPECT_FALSE(f->HasOverlays());
  // With the box gone, the shown frame's pixels equal the form's own image.
  const TWindowImage& beneath = f->Image();
  EXPECT_EQ(Shown(f).pixels, beneath.Pixels);
}

TEST_F(WidgetTest, ShowMessageIsCaptionedWithTheTitleAndFallsBackToTheSystemBoxWithoutWindow) {
  TForm* f = MainForm();
  std::string caption, text;
  // The in-window box has a single button; Choose(mrOk) ends it.
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& m = dynamic_cast<TMessageBox&>(d);
    caption = m.Caption();
    text = m.Text();
    EXPECT_EQ(m.ButtonCount(), 1);
    m.Choose(mrOk);
  };
  ShowMessage("1行にエラーがあります。");
  EXPECT_EQ(caption, "Quilletエディター");
  EXPECT_EQ(text, "1行にエラーがあります。");
  // With the form hidden and no hook, ShowMessage uses the backend's system box, which records the
  // text and the same title.
  f->Hide();
  OnModalDialogPass = nullptr;
  ShowMessage("no window");
  ASSERT_EQ(hb->MessageBoxes().size(), 1u);
  EXPECT_EQ(hb->MessageBoxes()[0].text, "no window");
  EXPECT_EQ(hb->MessageBoxes()[0].title, "Quilletエディター");
}

namespace {

// The scratch folder is wiped and remade with a sub folder; the destructor removes it. Touch
// writes a one-line CR LF chart, and Dir ends in a slash so names can be appended.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    path = testsupport::ScratchPath("widgets");
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "sub");
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  void Touch(const std::string& name) { std::ofstream(path / name) << "1000,1\r\n"; }
  std::string Dir() const { return path.string() + "/"; }
};

}  // namespace

// Neither .hidden nor the sub folder appears among the listed files.
TEST_F(WidgetTest, OpenDialogListsTheFolderAndGivesAFullPath) {
  TForm* f = MainForm();
  TempFolder dir;
  dir.Touch("stage2.txt");
  dir.Touch("Stage1.txt");
  dir.Touch(".hidden");
  auto* od = new TOpenDialog(f);
  od->InitialDir = dir.Dir();
  int idles = 0;
  Application->OnIdle = [&](TObject*, bool& Done) { ++idles; };
  std::vector<std::string> listed;
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TOpenDialogBox&>(d);
    listed = box.Files();
    ++passes;
    // Pass 1 is skipped; each later pass presses one key, so Down, Down and Return pick the second
    // file.
    if (passes == 2) hb->PressKey(kScDown);  // the first file
    if (passes == 3) hb->PressKey(kScDown);  // the second
    if (passes == 4) hb->PressKey(kScReturn);
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(listed, (std::vector<std::string>{"Stage1.txt", "stage2.txt"}));
  EXPECT_EQ(od->FileName, dir.Dir() + "stage2.txt");
  // The open dialog's loop never calls OnIdle, unlike the message boxes.
  EXPECT_EQ(idles, 0);
  // Cancelling gives false and keeps the name.
  OnModalDialogPass = [&](TModalDialog& d) { dynamic_cast<TOpenDialogBox&>(d).Cancel(); };
  EXPECT_FALSE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "stage2.txt");
  // A folder typed into the field opens; a name typed there is taken as it is.
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TOpenDialogBox&>(d);
    // On the first pass the box shows InitialDir; accepting "sub" opens that folder, and the next
    // pass, now in sub, accepts a name that does not exist there.
    if (box.Folder() == dir.Dir()) {
      box.SetFileNameText("sub");
      box.Accept();
    } else {
      box.SetFileNameText("new.txt");
      box.Accept();
    }
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "sub/new.txt");
}

TEST_F(WidgetTest, OpenDialogTakesTypedTextAndDoubleClicks) {
  TForm* f = MainForm();
  TempFolder dir;
  dir.Touch("a.txt");
  dir.Touch("b.txt");
  auto* od = new TOpenDialog(f);
  od->InitialDir = dir.Dir();
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    if (++passes == 2) {
      // Text typed in two calls builds "b.txt" in the field.
      hb->TypeText("b.t");
      hb->TypeText("xt");
      hb->PressKey(kScReturn);
    }
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "b.txt");
  passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TOpenDialogBox&>(d);
    if (++passes != 2) return;
    const TRect r = box.BoxRect(), l = box.ListRect();
    const int x = r.Left + l.Left + 20, y = r.Top + l.Top + 2 + 4;  // the first row
    hb->MoveMouse(f->Handle(), x, y);
    // Two press-and-release pairs at one place make the double click that opens the row.
    for (int i = 0; i < 2; ++i) {
      hb->PressMouse(f->Handle(), 1);
      hb->ReleaseMouse(f->Handle(), 1);
    }
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "a.txt");
}

TEST_F(WidgetTest, OpenDialogOpensAListedNameAsListedAndTidiesATypedOne) {
  TForm* f = MainForm();
  TempFolder dir;
  dir.Touch(" lead space.txt");
  dir.Touch("lead space.txt");
  auto* od = new TOpenDialog(f);
  od->InitialDir = dir.Dir();
  int passes = 0;
  // Chosen from the list, the name is the file's own, blank and all, not its trimmed twin.
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TOpenDialogBox&>(d);
    if (++passes != 2) return;
    ASSERT_EQ(box.Files(), (std::vector<std::string>{" lead space.txt", "lead space.txt"}));
    hb->PressKey(kScDown);
    hb->PressKey(kScReturn);
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + " lead space.txt");
  // The same text typed is tidied as ever: blanks around a typed name are no part of it.
  od->FileName.clear();
  passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    if (++passes == 2) {
      hb->TypeText(" lead space.txt ");
      hb->PressKey(kScReturn);
    }
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "lead space.txt");
  // A listed name changed after it was chosen is typed text again.
  passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    auto& box = dynamic_cast<TOpenDialogBox&>(d);
    if (++passes != 2) return;
    // Index 1 is "lead space.txt"; with two blanks put before it, the field is typed text again,
    // trimmed back to the same name.
    box.Select(1);
    box.SetFileNameText("  " + box.FileNameText());
    box.Accept();
  };
  ASSERT_TRUE(od->Execute());
  EXPECT_EQ(od->FileName, dir.Dir() + "lead space.txt");
}

TEST_F(WidgetTest, ClosingTheWindowUnderTheOpenDialogEndsTheProgram) {
  TForm* f = MainForm();
  auto* od = new TOpenDialog(f);
  int closeQueries = 0;
  // Counts close queries; the close box under the dialog must end the program without asking one.
  f->OnCloseQuery = [&](TObject*, bool&) { ++closeQueries; };
  OnModalDialogPass = [&](TModalDialog&) { hb->ClickCloseBox(f->Handle()); };
  // Execute throws EAbort, and the next ProcessMessages sets Terminated.
  EXPECT_THROW(od->Execute(), EAbort);
  EXPECT_EQ(closeQueries, 0);
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(WidgetTest,
       MessageBoxOfAFormWithWorkAtStakeStaysThroughTheCloseBoxAndEndsWhenTheProgramQuits) {
  TForm* f = MainForm();
  // The handler leaves CanClose as it comes; the close box at pass 2 neither ends the box nor the
  // program.
  f->OnCloseQuery = [](TObject*, bool&) {};
  int passes = 0;
  OnModalDialogPass = [&](TModalDialog& d) {
    ++passes;
    if (passes == 2) hb->ClickCloseBox(f->Handle());
    if (passes == 5) {
      // Three passes after the close box, the box is still up.
      EXPECT_FALSE(d.Ended());
    }
    // Terminate at pass 6 ends the box with No, after exactly six passes, and leaves the
    // application terminated.
    if (passes == 6) Application->Terminate();
  };
  EXPECT_EQ(MessageDlg("?", mtConfirmation, {mbYes, mbNo}, 0), mrNo);
  EXPECT_EQ(passes, 6);
  Application->ProcessMessages();
  EXPECT_TRUE(Application->Terminated());
}

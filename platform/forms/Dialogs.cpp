/*
 * Shows modal boxes as overlays drawn into a host form's window image, each running its own event
 * loop until it is answered. TModalDialog holds the shared behaviour: it picks a host, keeps a
 * stack of boxes that are up, and in ShowModal repeats TModalLoop::Pass until EndModal sets
 * FEnded. Pass sends keys, text and mouse input to the box, gives other events to the application,
 * and holds back a request to close until the box is gone. TMessageBox lays out an icon, wrapped
 * text and a row of buttons, and uses the system's own box when there is no host. TOpenDialogBox
 * lists the files of a folder that match a mask list and has a name field; TOpenDialog turns its
 * Filter and FilterIndex into that list and throws EAbort when the window is closed.
 */
#include "platform/forms/Dialogs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/forms/TextWrap.h"
#include "platform/forms/Windows.h"
#include "platform/gdi/Fonts.h"
#include "platform/rtl/SysUtils.h"
#include "platform/timer/MMSystem.h"

// Called at the start of every pass of every modal loop, before the pass handles anything; if it
// ends the box, the loop stops without running that pass.
std::function<void(TModalDialog& Dialog)> OnModalDialogPass;

namespace {

// Registers TOpenDialog under its class name during static initialisation; the comma expression
// only gives the call a bool to initialise.
const bool registered = (RegisterClass<TOpenDialog>("TOpenDialog"), true);

// A function-local static, so it exists on first use whatever the order of static initialisation.
// It holds the boxes that are up, in the order they were shown; the last one is the active box.
std::vector<TModalDialog*>& Stack() {
  static std::vector<TModalDialog*> stack;
  return stack;
}

backend::Backend& Machine() { return backend::Backend::Current(); }

// How long a modal loop that has nothing to do waits for the next event before it looks again.
constexpr int kModalWaitMs = 10;
// Two clicks on one file within this time open it.
constexpr std::uint32_t kDoubleClickMs = 500;

TFontSpec BoxFont(bool Bold = false) { return MessageFont(Bold); }

void UseFont(TCanvas* C, const TFontSpec& Spec, TColor Color) {
  TFont* f = C->Font();
  f->SetName(Spec.Name);
  f->SetHeight(Spec.Height);
  f->SetStyle(Spec.Bold ? TFontStyles{fsBold} : TFontStyles{});
  f->SetColor(Color);
}

// Half-open: the right and bottom edges are outside, so a rect from Bounds(0, 0, 80, 23) holds X
// values 0 to 79 only.
bool Inside(const TRect& R, int X, int Y) {
  return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

// A focused button loses one pixel on each side to its dark frame. A pressed button draws its 3D
// edge sunken and moves its caption one pixel right and down.
void DrawButtonFace(TCanvas* C, const TRect& R, const std::string& Caption, bool Pressed,
                    bool Focused) {
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(clBtnFace);
  C->FillRect(R);
  TRect face = R;
  if (Focused) {
    // The button Enter would press has a dark outline.
    C->Brush()->SetColor(cl3DDkShadow);
    C->FrameRect(R);
    face = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
  }
  DrawEdge3D(C, face, !Pressed);
  UseFont(C, BoxFont(), clBtnText);
  TRect text = face;
  if (Pressed) text = {face.Left + 1, face.Top + 1, face.Right + 1, face.Bottom + 1};
  DrawCaptionCentred(C, text, Caption);
}

// A filled disc, for the message icons.
void FillDisc(TCanvas* C, int CX, int CY, int Radius, TColor Color) {
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(Color);
  for (int dy = -Radius; dy < Radius; ++dy) {
    const double y = dy + 0.5;
    int half = 0;
    while ((half + 0.5) * (half + 0.5) + y * y <= static_cast<double>(Radius) * Radius) ++half;
    C->FillRect({CX - half, CY + dy, CX + half, CY + dy + 1});
  }
}

// Only a to z are changed; bytes of multibyte UTF-8 characters are left alone, so those compare
// byte for byte.
void UpperAscii(std::string& S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

// Whether Name matches a pattern of * and ?, without regard to ASCII case.
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // Either of these masks accepts every name, including names with no dot.
  if (Mask == "*.*" || Mask == "*") return true;
  std::string n = Name, m = Mask;
  UpperAscii(n);
  UpperAscii(m);
  // Greedy matching with one point to go back to: starM is the last '*' seen and starN is where in
  // the name it began. For "song.mid" against "*.MID", the star is recorded first. Each mismatch
  // then lets it take one more character, until '.' lines up at index 4 and "MID" matches the
  // rest.
  std::size_t ni = 0, mi = 0, starM = std::string::npos, starN = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || m[mi] == n[ni])) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == '*') {
      starM = mi++;
      starN = ni;
    } else if (starM != std::string::npos) {
      // Backtrack: the last star takes one more character of the name, and matching resumes just
      // after the star.
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}

// Filter has the form "description|masks|description|masks", and Index is 1-based and clamped into
// the number of pairs. For "Text|*.txt|All|*.*" with Index 5 there are 2 pairs, so pick is 1 and
// "*.*" is returned. A trailing odd part is ignored. An empty filter, or one with no '|', gives no
// masks at all.
std::vector<std::string> FilterMasks(const std::string& Filter, int Index) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : Filter) {
    if (c == '|') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  std::vector<std::string> masks;
  if (Filter.empty() || parts.size() < 2) return masks;
  const int pairs = static_cast<int>(parts.size() / 2);
  const int pick = std::clamp(Index, 1, pairs) - 1;
  std::string list = parts[static_cast<std::size_t>(pick) * 2 + 1];
  std::string mask;
  // The added ';' flushes the last mask. Masks are trimmed and empty ones dropped, so "*.a; ;*.b"
  // gives two masks.
  for (char c : list + ";") {
    if (c == ';') {
      mask = Trim(mask);
      if (!mask.empty()) masks.push_back(mask);
      mask.clear();
    } else {
      mask += c;
    }
  }
  return masks;
}

// Removes one whole UTF-8 character: first its continuation bytes (10xxxxxx), then its lead byte.
// An ASCII character is a single pop.
void PopUtf8Char(std::string& S) {
  while (!S.empty() && (static_cast<unsigned char>(S.back()) & 0xC0) == 0x80) S.pop_back();
  if (!S.empty()) S.pop_back();
}

}  // namespace

// The modal loops: one pass handles one thing, as the application's own loop does, but keys and
// the mouse go to the box and a close of the window is the box's to answer.
class TModalLoop {
 public:
  // The main form wins when it has a handle and is showing; otherwise the first showing form in
  // FForms is used. With no host, TMessageBox::Execute uses the system box, and ShowModal runs its
  // loop without an overlay.
  static TCustomForm* PickHost() {
    if (Application == nullptr) return nullptr;
    TCustomForm* main = Application->MainForm();
    if (main != nullptr && main->HandleAllocated() && main->Showing()) return main;
    for (TCustomForm* f : Application->FForms)
      if (f->HandleAllocated() && f->Showing()) return f;
    return nullptr;
  }

  // A quit is queued: the loop ends once control is back in it.
  static bool ProgramEnding() {
    // Any WM_QUIT in the posted queue counts, not only the one at the front.
    const auto& posted = Application->FPosted;
    return std::any_of(posted.begin(), posted.end(),
                       [](const TApplication::TPosted& P) { return P.Msg == WM_QUIT; });
  }

  // One pass does at most one thing, in this order: a posted message, a queued or polled event,
  // one paint, then idle. If none of these returns early, it waits up to kModalWaitMs. A quit at
  // the front of the posted queue ends the box and is left in place, so the outer loop still sees
  // it.
  static void Pass(TModalDialog& D) {
    TApplication& A = *Application;
    if (!A.FPosted.empty()) {
      // The program is ending: the box goes, and the quit stays queued for the main loop.
      if (A.FPosted.front().Msg == WM_QUIT) {
        D.ProgramEnding();
        return;
      }
      A.ProcessMessage();
      return;
    }
    backend::Event e;
    bool have = false;
    if (!A.FPending.empty()) {
      e = std::move(A.FPending.front());
      A.FPending.pop_front();
      have = true;
    } else {
      have = Machine().PollEvent(e);
    }
    if (have) {
      Route(D, e);
      return;
    }
    if (A.PaintOne()) return;
    if (D.RaisesIdle()) {
      A.Idle(false);
      // When Idle has not reported itself done and no size-move is going on, the pass returns
      // without waiting, so idle work runs again on the next pass.
      if (!A.FLastDone && !A.InSizeMove()) return;
    }
    // An event caught by the wait is queued rather than routed here. The next pass takes it from
    // FPending and handles it like any other event.
    if (Machine().WaitEvent(e, kModalWaitMs)) A.FPending.push_back(std::move(e));
  }

  // A request to close (the close box, or the system or a hang-up asking the program to end)
  // is never dropped for coming while a box is up.
  static void CloseWhileUp(TModalDialog& D, const backend::Event& E) {
    // A system quit is asked of the main form; a window close is asked of the form that owns that
    // window.
    TApplication& A = *Application;
    TCustomForm* form =
        E.type == backend::EventType::Quit ? A.MainForm() : A.FormOfWindow(E.window);
    if (form == nullptr) {
      // No form to ask: the program ends, as the main loop would have it.
      if (E.type == backend::EventType::Quit) A.Terminate();
      return;
    }
    // The form is asking already whether it may close (the box may be that very question).
    if (form->Closing()) return;
    // The box is ended with its cancel result before the event is dispatched, so the form closes
    // with no box up.
    if (!form->WorkAtStake()) {
      // Nothing to lose: the box goes and the form closes now.
      D.EndModal(D.CancelResult());
      A.DispatchEvent(E);
      return;
    }
    // Several requests while the box is up count as one.
    if (!A.FKeptClose) A.FKeptClose = E;
  }

  // The box is answered: a request kept while it was up comes next, before anything else the
  // machine sent, to whichever loop runs now.
  static void BoxEnded() {
    TApplication& A = *Application;
    if (!A.FKeptClose) return;
    // push_front puts the kept request ahead of events that arrived while the box was up.
    A.FPending.push_front(std::move(*A.FKeptClose));
    A.FKeptClose.reset();
  }

  static void Route(TModalDialog& D, const backend::Event& E) {
    using backend::EventType;
    TApplication& A = *Application;
    // The alive token is checked before FHost is touched, so events for a destroyed host never
    // reach it. Mouse positions on the host are made relative to the box by subtracting BoxRect's
    // corner.
    const bool onHost = D.FHost != nullptr && D.FHostAlive && *D.FHostAlive &&
                        D.FHost->HandleAllocated() && E.window == D.FHost->Handle();
    const TRect box = D.BoxRect();
    switch (E.type) {
      case EventType::Quit:
      case EventType::WindowClose:
        // A box whose CloseRequested returns true has answered the request itself, and
        // CloseWhileUp is skipped.
        if (!D.CloseRequested()) CloseWhileUp(D, E);
        break;
      case EventType::KeyDown:
        if (const WORD vk = VirtualKeyFromScancode(E.scancode)) D.KeyDown(vk);
        break;
      case EventType::KeyUp:
        break;
      case EventType::TextInput:
        D.TextTyped(E.text);
        break;
      case EventType::MouseDown:
      case EventType::MouseUp: {
        // The application keeps count of the buttons for the mouse messages after the box.
        const std::uint32_t bit = E.button == 1 ? 1u : E.button == 3 ? 2u : E.button == 2 ? 4u : 0u;
        if (E.type == EventType::MouseDown)
          A.FMouseButtons |= bit;
        else
          A.FMouseButtons &= ~bit;
        if (onHost && E.button == 1) {
          if (E.type == EventType::MouseDown)
            D.MouseDown(E.x - box.Left, E.y - box.Top);
          else
            D.MouseUp(E.x - box.Left, E.y - box.Top);
        }
        break;
      }
      case EventType::MouseMove:
        if (onHost) D.MouseMove(E.x - box.Left, E.y - box.Top);
        break;
      case EventType::MouseWheel:
        if (onHost) D.MouseWheel(E.y);
        break;
      default:
        // Anything else, such as window events, goes to the application as it would outside a box.
        A.DispatchEvent(E);
        break;
    }
  }
};

// =============================================================================================
// TModalDialog

TModalDialog::TModalDialog(TKind Kind, const std::string& Caption, bool RaisesIdle)
    : FKind(Kind), FCaption(Caption), FRaisesIdle(RaisesIdle) {
  // The host is fixed when the box is built. The alive token tells later calls whether the host
  // form still exists.
  FHost = TModalLoop::PickHost();
  if (FHost != nullptr) FHostAlive = FHost->AliveToken();
}

TModalDialog::~TModalDialog() {
  // Taken off the stack here as well, in case the box is destroyed without ShowModal having
  // removed it.
  std::erase(Stack(), this);
  if (FHost != nullptr && FHostAlive && *FHostAlive) FHost->RemoveOverlay(this);
}

// Eight pixels less than the host's client width, never below 120; a client width of 100 still
// gives 120.
int TModalDialog::MaxBoxWidth(int HostClientWidth) { return std::max(HostClientWidth - 8, 120); }

void TModalDialog::SetBoxSize(int Width, int Height) {
  if (FHost != nullptr) {
    Width = std::min(Width, MaxBoxWidth(FHost->ClientWidth()));
    // The height is kept 8 pixels under the host's client height, never below 80; with no host the
    // size is taken as given.
    Height = std::min(Height, std::max(FHost->ClientHeight() - 8, 80));
  }
  FWidth = Width;
  FHeight = Height;
  FDirty = true;
}

TRect TModalDialog::BoxRect() const {
  int left = 0, top = 0;
  if (FHost != nullptr && FHostAlive && *FHostAlive) {
    // The box is centred in the host's client area; when it is larger than that area, its corner
    // is clamped to 0. With no live host the box sits at 0,0.
    left = std::max((FHost->ClientWidth() - FWidth) / 2, 0);
    top = std::max((FHost->ClientHeight() - FHeight) / 2, 0);
  }
  return Bounds(left, top, FWidth, FHeight);
}

void TModalDialog::EndModal(TModalResult Result) {
  // Only records the answer. ShowModal sees FEnded after the current pass returns, or right after
  // OnModalDialogPass.
  FResult = Result;
  FEnded = true;
}

void TModalDialog::Changed() {
  FDirty = true;
  // The host is asked to repaint only while the box is shown; otherwise the dirty flag makes the
  // next DrawOverlay redraw.
  if (FShown && FHost != nullptr && FHostAlive && *FHostAlive) FHost->PresentImage();
}

void TModalDialog::DrawOverlay(TWindowImage& Image) {
  // FBuffer is redrawn only when dirty or resized, but it is copied into the host's image on every
  // call. The frame is a 3-pixel edge, then the caption bar; PaintBox gets the area below it.
  if (FDirty || FBuffer.Width() != FWidth || FBuffer.Height() != FHeight) {
    TCanvas* c = FBuffer.Begin(FWidth, FHeight);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clBtnFace);
    c->FillRect({0, 0, FWidth, FHeight});
    DrawEdge3D(c, {0, 0, FWidth, FHeight}, true);
    c->Brush()->SetColor(clActiveCaption);
    c->FillRect({3, 3, FWidth - 3, 3 + kCaptionHeight - 2});
    UseFont(c, BoxFont(true), clCaptionText);
    c->Brush()->SetStyle(bsClear);
    c->TextOut(8, 3 + (kCaptionHeight - 2 - c->TextHeight(FCaption)) / 2, FCaption);
    c->Brush()->SetStyle(bsSolid);
    PaintBox(c, {3, 3 + kCaptionHeight, FWidth - 3, FHeight - 3});
    FBuffer.End();
    FDirty = false;
  }
  const TRect r = BoxRect();
  FBuffer.CopyTo(Image, r.Left, r.Top);
}

TModalResult TModalDialog::ShowModal() {
  // Without an application there is no loop to run, and the box answers its cancel result without
  // being shown.
  if (Application == nullptr) return CancelResult();
  FEnded = false;
  FResult = mrNone;
  // Asked for while the program is ending (as the code that ran on after an earlier box asks
  // again), the box is not shown at all.
  if (TModalLoop::ProgramEnding()) {
    ProgramEnding();
    return FResult;
  }
  // Pushed before the loop so that ActiveModalDialog finds this box while it runs.
  Stack().push_back(this);
  // Whatever held the mouse lets it go: the box has it now.
  SetCaptureControl(nullptr);
  FShown = true;
  if (FHost != nullptr) {
    FHost->AddOverlay(this);
    FHost->PresentImage();
  }
  while (!FEnded) {
    // An exception thrown during a pass goes to the application's handler, and the loop carries
    // on.
    try {
      if (OnModalDialogPass) OnModalDialogPass(*this);
      if (FEnded) break;
      TModalLoop::Pass(*this);
    } catch (...) {
      Application->HandleException(Application);
    }
    // If the host form is destroyed while the box is up, the box is dropped from it and cancelled.
    if (FHost != nullptr && !(FHostAlive && *FHostAlive)) {
      FHost = nullptr;
      EndModal(CancelResult());
    }
  }
  FShown = false;
  // The box leaves the stack before BoxEnded, so a close request kept while it was up goes to
  // whichever loop runs next.
  std::erase(Stack(), this);
  TModalLoop::BoxEnded();
  if (FHost != nullptr) {
    FHost->RemoveOverlay(this);
    FHost->PresentImage();
  }
  return FResult;
}

const std::vector<TModalDialog*>& ModalDialogs() { return Stack(); }

// The box shown most recently that is still up, or null when none is.
TModalDialog* ActiveModalDialog() { return Stack().empty() ? nullptr : Stack().back(); }

// =============================================================================================
// TMessageBox

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

// Each message type has a fixed caption. mtCustom and any other type use the application's title,
// or an empty string without an application.
std::string TypeCaption(TMsgDlgType Type) {
  switch (Type) {
    case mtWarning:
      return "警告";
    case mtError:
      return "エラー";
    case mtInformation:
      return "情報";
    case mtConfirmation:
      return "確認";
    default:
      return Application != nullptr ? Application->Title() : std::string();
  }
}

}  // namespace

TMessageBox::TMessageBox(const std::string& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                         const std::string& Caption)
    : TModalDialog(TKind::Message, Caption, true), FText(Text), FType(DlgType) {
  static const struct {
    TMsgDlgBtn Button;
    const char* Caption;
    TModalResult Result;
  } kButtons[] = {{mbYes, "はい(&Y)", mrYes},
                  {mbNo, "いいえ(&N)", mrNo},
                  {mbOK, "OK", mrOk},
                  {mbCancel, "キャンセル", mrCancel},
                  {mbAbort, "中止(&A)", mrAbort},
                  {mbRetry, "再試行(&R)", mrRetry},
                  {mbIgnore, "無視(&I)", mrIgnore},
                  {mbAll, "すべて(&A)", mrAll},
                  {mbNoToAll, "すべていいえ(&O)", mrNoToAll},
                  {mbYesToAll, "すべてはい(&L)", mrYesToAll},
                  {mbHelp, "ヘルプ(&H)", mrNone}};
  // Buttons always appear in this table's order, whatever order the set was built in. An empty set
  // gets a lone OK.
  for (const auto& b : kButtons)
    if (Buttons.Contains(b.Button)) FButtons.push_back({b.Caption, b.Result});
  if (FButtons.empty()) FButtons.push_back({"OK", mrOk});
  // Escape answers Cancel when there is one, else No, else OK.
  FCancel = Buttons.Contains(mbCancel) ? mrCancel
            : Buttons.Contains(mbNo)   ? mrNo
            : Buttons.Contains(mbOK)   ? mrOk
                                       : FButtons.front().Result;

  TTextEngine& text = TTextEngine::Instance();
  const TFontSpec font = BoxFont();
  // The text column is as wide as the box may grow inside its window and on the screen, less
  // what stands beside the text; longer lines are broken to it.
  int screenWidth = 0, screenHeight = 0;
  // Example: with a 1024-wide screen and a 640-wide host client, boxLimit is min(1016, 632) = 632.
  // The text may then use at most min(MessageTextLimit(1024), 632 - 74).
  backend::Backend::Current().ScreenSize(screenWidth, screenHeight);
  int boxLimit = screenWidth - 8;
  if (Host() != nullptr) boxLimit = std::min(boxLimit, MaxBoxWidth(Host()->ClientWidth()));
  const int textLimit = std::min(MessageTextLimit(screenWidth),
                                 boxLimit - (kMargin + kIconSize + kMargin + kMargin + 6));
  FLines = WrapMessageText(Text, std::max(textLimit, 1));
  for (const std::string& l : FLines) FTextWidth = std::max(FTextWidth, text.Width(font, l));
  FLineHeight = text.Metrics(font).Height();
  for (const TButton& b : FButtons)
    FButtonWidth = std::max(FButtonWidth, text.Width(font, StripAccelerator(b.Caption)) + 16);
  const int buttonsWidth =
      static_cast<int>(FButtons.size()) * (FButtonWidth + kButtonGap) - kButtonGap;
  // The icon column is counted in the width even for types that draw no icon. Two buttons 75 wide
  // need 2*81 - 6 + 30 = 186 pixels, so 186 wins over the 180 floor when the text is narrower.
  const int width = std::max({kMargin + kIconSize + kMargin + FTextWidth + kMargin + 6,
                              buttonsWidth + 2 * kMargin + 6, 180});
  // The text area is at least as tall as the icon, so a one-line message still leaves room for it.
  const int textHeight = std::max(kIconSize, static_cast<int>(FLines.size()) * FLineHeight);
  const int height =
      3 + kCaptionHeight + kMargin + textHeight + kMargin + kButtonHeight + kMargin + 3;
  SetBoxSize(width, height);
}

TRect TMessageBox::ButtonRect(int Index) const {
  const int n = ButtonCount();
  // The button row is centred. For a box 186 wide with two buttons 75 wide, total is 156, so the
  // buttons start at x 15 and 96. They sit kMargin above the bottom edge.
  const int total = n * (FButtonWidth + kButtonGap) - kButtonGap;
  const int left = (BoxWidth() - total) / 2 + Index * (FButtonWidth + kButtonGap);
  const int top = BoxHeight() - 3 - kMargin - kButtonHeight;
  return Bounds(left, top, FButtonWidth, kButtonHeight);
}

int TMessageBox::ButtonAt(int X, int Y) const {
  for (int i = 0; i < ButtonCount(); ++i)
    if (Inside(ButtonRect(i), X, Y)) return i;
  // Returns -1 when the point is over no button.
  return -1;
}

// Ends the box only with a result that one of its buttons gives; otherwise returns false and the
// box stays up.
bool TMessageBox::Choose(TModalResult Result) {
  for (const TButton& b : FButtons)
    if (b.Result == Result) {
      EndModal(Result);
      return true;
    }
  return false;
}

void TMessageBox::KeyDown(WORD Key) {
  // The constructor always leaves at least one button, so the modulo below never divides by zero.
  // With 3 buttons and focus on 0, Left gives (0 + 2) % 3 = 2.
  const int n = ButtonCount();
  switch (Key) {
    case VK_LEFT:
    case VK_UP:
      FFocused = (FFocused + n - 1) % n;
      Changed();
      return;
    case VK_RIGHT:
    case VK_DOWN:
    case VK_TAB:
      FFocused = (FFocused + 1) % n;
      Changed();
      return;
    case VK_RETURN:
    case VK_SPACE:
      EndModal(FButtons[static_cast<std::size_t>(FFocused)].Result);
      return;
    case VK_ESCAPE:
      EndModal(FCancel);
      return;
    default:
      break;
  }
  for (const TButton& b : FButtons) {
    // The accelerator character is compared with the virtual key code as it stands, so it matches
    // only where the two coincide, as they do for uppercase letters and digits.
    const char key = AcceleratorKey(b.Caption);
    if (key != 0 && static_cast<WORD>(static_cast<unsigned char>(key)) == Key) {
      EndModal(b.Result);
      return;
    }
  }
}

void TMessageBox::MouseDown(int X, int Y) {
  // A press over a button focuses it; a press elsewhere clears FPressed to -1.
  FPressed = ButtonAt(X, Y);
  if (FPressed >= 0) {
    FFocused = FPressed;
    Changed();
  }
}

void TMessageBox::MouseMove(int X, int Y) {}

void TMessageBox::MouseUp(int X, int Y) {
  const int was = FPressed;
  FPressed = -1;
  if (was < 0) return;
  Changed();
  // The answer is given only when the button is released over the same button it was pressed on;
  // moving off before releasing just cancels the press.
  if (ButtonAt(X, Y) == was) EndModal(FButtons[static_cast<std::size_t>(was)].Result);
}

void TMessageBox::PaintBox(TCanvas* C, const TRect& Client) {
  const int iconX = Client.Left + kMargin, iconY = Client.Top + kMargin;
  const int r = kIconSize / 2;
  const char* mark = nullptr;
  TColor disc = clBlue, ink = clWhite;
  // Types with no case here (mtCustom among them) draw no icon, and their text starts at the left
  // margin.
  switch (FType) {
    case mtConfirmation:
      mark = "?";
      break;
    case mtInformation:
      mark = "i";
      break;
    case mtWarning:
      mark = "!";
      disc = clYellow;
      ink = clBlack;
      break;
    case mtError:
      mark = "X";
      disc = clRed;
      break;
    default:
      break;
  }
  int textX = Client.Left + kMargin;
  if (mark != nullptr) {
    FillDisc(C, iconX + r, iconY + r, r, disc);
    TFontSpec big = BoxFont(true);
    big.Height = -22;
    UseFont(C, big, ink);
    C->Brush()->SetStyle(bsClear);
    const TSize s = C->TextExtent(mark);
    C->TextOut(iconX + r - s.cx / 2, iconY + r - s.cy / 2, mark);
    textX = iconX + kIconSize + kMargin;
  }
  UseFont(C, BoxFont(), clWindowText);
  C->Brush()->SetStyle(bsClear);
  const int textHeight = static_cast<int>(FLines.size()) * FLineHeight;
  // Text shorter than the icon is centred against it vertically.
  int y = Client.Top + kMargin + std::max(0, (kIconSize - textHeight) / 2);
  for (const std::string& l : FLines) {
    C->TextOut(textX, y, l);
    y += FLineHeight;
  }
  C->Brush()->SetStyle(bsSolid);
  for (int i = 0; i < ButtonCount(); ++i)
    DrawButtonFace(C, ButtonRect(i), FButtons[static_cast<std::size_t>(i)].Caption, i == FPressed,
                   i == FFocused);
}

TModalResult TMessageBox::Execute() {
  if (Host() != nullptr) return ShowModal();
  // No window to show it in: the system's own box asks instead.
  backend::MessageBoxDesc d;
  d.title = Caption();
  d.text = FText;
  switch (FType) {
    case mtError:
      d.kind = backend::MessageBoxDesc::Kind::Error;
      break;
    case mtWarning:
      d.kind = backend::MessageBoxDesc::Kind::Warning;
      break;
    case mtConfirmation:
      d.kind = backend::MessageBoxDesc::Kind::Question;
      break;
    default:
      d.kind = backend::MessageBoxDesc::Kind::Information;
      break;
  }
  for (std::size_t i = 0; i < FButtons.size(); ++i) {
    d.buttons.push_back(StripAccelerator(FButtons[i].Caption));
    // The system box's Escape picks the button whose result is FCancel.
    if (FButtons[i].Result == FCancel) d.escapeButton = static_cast<int>(i);
  }
  d.endsOnRequestToEnd = Application != nullptr && !Application->WorkAtStake();
  const int chosen = Machine().ShowMessageBox(d);
  const int n = ButtonCount();
  // The choice is clamped into the button range, so an out-of-range answer such as -1 gives the
  // first button's result.
  return FButtons[static_cast<std::size_t>(std::clamp(chosen, 0, n - 1))].Result;
}

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx) {
  TMessageBox box(Msg, DlgType, Buttons, TypeCaption(DlgType));
  return box.Execute();
}

void ShowMessage(const std::string& Msg) {
  TMessageBox box(Msg, mtCustom, {mbOK}, TypeCaption(mtCustom));
  box.Execute();
}

// =============================================================================================
// TOpenDialogBox

namespace {
constexpr int kListTop = 3 + 22 + 26;
constexpr int kFieldHeight = 22;
constexpr int kDialogButtonWidth = 80;
}  // namespace

TOpenDialogBox::TOpenDialogBox(const std::string& Folder, const std::string& FileName,
                               const std::string& Caption, const std::string& Filter)
    : TModalDialog(TKind::OpenFile, Caption, false), FFilter(Filter), FName(FileName) {
  // An empty folder means "./". A trailing '/' is added so that FFolder + name forms a path.
  FFolder = NativePathName(Folder.empty() ? std::string("./") : Folder);
  if (FFolder.back() != '/') FFolder += '/';
  SetBoxSize(340, 430);
  ReadFolder();
}

// Lists the regular, non-hidden files of FFolder that match any of the ';'-separated masks in
// FFilter; with no masks, all of them. An error while iterating ends the listing with whatever was
// found so far. The list is sorted without regard to case, and the entry equal to FName (again
// without regard to case) is selected and scrolled into view; if several match, the last one is
// kept.
void TOpenDialogBox::ReadFolder() {
  FFiles.clear();
  FSelected = -1;
  FTop = 0;
  FLastClickRow = -1;
  // The filter travels as "mask list" after a '|' in FFilter: see TOpenDialog::Execute.
  std::vector<std::string> masks;
  {
    std::string list = FFilter, mask;
    for (char c : list + ";") {
      if (c == ';') {
        if (!mask.empty()) masks.push_back(mask);
        mask.clear();
      } else {
        mask += c;
      }
    }
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(FFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string name = it->path().filename().string();
    // Hidden files (the scratch files of an interrupted save among them) stay out of the list.
    if (name.empty() || name[0] == '.') continue;
    bool match = masks.empty();
    for (const std::string& m : masks) match = match || MatchesMask(name, m);
    if (match) FFiles.push_back(name);
  }
  std::sort(FFiles.begin(), FFiles.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (SameText(FFiles[i], FName)) {
      FSelected = static_cast<int>(i);
      ScrollTo(FSelected);
    }
  Changed();
}

TRect TOpenDialogBox::ListRect() const {
  // Inset 9 pixels at the sides. The bottom leaves room for the button row (same top as
  // OpenButtonRect), a 10-pixel gap, the name field and the 8-pixel gap PaintBox puts above that
  // field.
  return {9, kListTop, BoxWidth() - 9, BoxHeight() - 3 - 12 - 23 - 10 - kFieldHeight - 8};
}

TRect TOpenDialogBox::OpenButtonRect() const {
  const int top = BoxHeight() - 3 - 12 - 23;
  return Bounds(BoxWidth() - 9 - 2 * kDialogButtonWidth - kButtonGap, top, kDialogButtonWidth, 23);
}

TRect TOpenDialogBox::CancelButtonRect() const {
  const int top = BoxHeight() - 3 - 12 - 23;
  return Bounds(BoxWidth() - 9 - kDialogButtonWidth, top, kDialogButtonWidth, 23);
}

int TOpenDialogBox::VisibleRows() const {
  const TRect l = ListRect();
  // The 4 pixels are the list's 2-pixel border above and below the rows. At least one row is
  // always reported.
  return std::max((l.Bottom - l.Top - 4) / kRowHeight, 1);
}

// Scrolls just enough to show Index. With 10 rows, FTop 0 and Index 12, FTop becomes 3; an index
// already in view changes nothing.
void TOpenDialogBox::ScrollTo(int Index) {
  if (Index < 0) return;
  const int rows = VisibleRows();
  if (Index < FTop) FTop = Index;
  if (Index >= FTop + rows) FTop = Index - rows + 1;
}

void TOpenDialogBox::Select(int Index) {
  if (FFiles.empty()) return;
  // Clamping lets Up, Page Up or Page Down past either end stop at the first or last file. The
  // chosen name is copied into the name field.
  Index = std::clamp(Index, 0, static_cast<int>(FFiles.size()) - 1);
  FSelected = Index;
  FName = FFiles[static_cast<std::size_t>(Index)];
  ScrollTo(Index);
  Changed();
}

void TOpenDialogBox::SetFileNameText(const std::string& Text) {
  FName = Text;
  Changed();
}

void TOpenDialogBox::Accept() {
  // A name chosen from the list (and not changed since) is a file of the folder as listed, with
  // whatever blanks it has; only what was typed is tidied before it is looked up.
  if (FSelected >= 0 && FName == FFiles[static_cast<std::size_t>(FSelected)]) {
    FChosen = FFolder + FName;
    EndModal(mrOk);
    return;
  }
  const std::string name = NativePathName(Trim(FName));
  if (name.empty()) return;
  // A name starting with '/' is taken as a full path; anything else is taken inside the current
  // folder. A path that is not a folder is accepted whether or not it exists.
  std::string path = name[0] == '/' ? name : FFolder + name;
  if (DirectoryExists(path)) {
    // A folder typed in the field opens in the list.
    if (path.back() != '/') path += '/';
    FFolder = path;
    FName.clear();
    ReadFolder();
    return;
  }
  FChosen = path;
  EndModal(mrOk);
}

bool TOpenDialogBox::CloseRequested() {
  // Closing the window here ends the program: nothing is open yet that could be saved.
  if (Application != nullptr) Application->Terminate();
  ProgramEnding();
  return true;
}

void TOpenDialogBox::ProgramEnding() {
  // Told apart from Cancel, which a caller may answer by showing the dialog again.
  FWindowClosed = true;
  EndModal(mrCancel);
}

void TOpenDialogBox::KeyDown(WORD Key) {
  // With nothing selected (FSelected -1), Up and Down both select the first file, and Page Up
  // clamps to it. With an empty list, Select ignores every move.
  const int last = static_cast<int>(FFiles.size()) - 1;
  switch (Key) {
    case VK_UP:
      Select(FSelected < 0 ? 0 : FSelected - 1);
      break;
    case VK_DOWN:
      Select(FSelected < 0 ? 0 : FSelected + 1);
      break;
    case VK_PRIOR:
      Select(FSelected - VisibleRows());
      break;
    case VK_NEXT:
      Select(std::max(FSelected, 0) + VisibleRows());
      break;
    case VK_HOME:
      Select(0);
      break;
    case VK_END:
      Select(last);
      break;
    case VK_RETURN:
      Accept();
      break;
    case VK_ESCAPE:
      Cancel();
      break;
    case VK_BACK:
      PopUtf8Char(FName);
      Changed();
      break;
    default:
      break;
  }
}

void TOpenDialogBox::TextTyped(const std::string& Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) FName += c;
  Changed();
}

void TOpenDialogBox::MouseDown(int X, int Y) {
  if (Inside(OpenButtonRect(), X, Y)) {
    FPressedButton = 0;
    Changed();
    return;
  }
  if (Inside(CancelButtonRect(), X, Y)) {
    FPressedButton = 1;
    Changed();
    return;
  }
  const TRect l = ListRect();
  if (!Inside(l, X, Y)) return;
  // The 2 pixels are the list's top border. A click below the last file finds no row and is
  // ignored.
  const int row = FTop + (Y - l.Top - 2) / kRowHeight;
  if (row < 0 || row >= static_cast<int>(FFiles.size())) return;
  const std::uint32_t now = timeGetTime();
  // Two clicks on the same row within kDoubleClickMs open it. Clicking row 4 at 1000 ms and again
  // at 1400 ms gives 400, which is within 500, so Accept runs.
  const bool twice = row == FLastClickRow && now - FLastClickTime <= kDoubleClickMs;
  Select(row);
  FLastClickRow = row;
  FLastClickTime = now;
  if (twice) Accept();
}

void TOpenDialogBox::MouseUp(int X, int Y) {
  const int was = FPressedButton;
  FPressedButton = -1;
  if (was < 0) return;
  Changed();
  if (was == 0 && Inside(OpenButtonRect(), X, Y)) Accept();
  // As in the message box, a button acts only when released over the button it was pressed on.
  if (was == 1 && Inside(CancelButtonRect(), X, Y)) Cancel();
}

void TOpenDialogBox::MouseWheel(int Notches) {
  // Each notch scrolls three rows, and a positive count moves toward the top. With 25 files and 10
  // visible rows, FTop stays within 0 to 15.
  const int maxTop = std::max(static_cast<int>(FFiles.size()) - VisibleRows(), 0);
  FTop = std::clamp(FTop - 3 * Notches, 0, maxTop);
  Changed();
}

void TOpenDialogBox::PaintBox(TCanvas* C, const TRect& Client) {
  UseFont(C, BoxFont(), clWindowText);
  C->Brush()->SetStyle(bsClear);
  C->TextOut(9, Client.Top + 6, "場所: " + FFolder);
  // The list.
  const TRect l = ListRect();
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(clWindow);
  C->FillRect(l);
  DrawEdge3D(C, l, false);
  const int rows = VisibleRows();
  for (int i = 0; i < rows && FTop + i < static_cast<int>(FFiles.size()); ++i) {
    const int index = FTop + i;
    const TRect row{l.Left + 2, l.Top + 2 + i * kRowHeight, l.Right - 2,
                    l.Top + 2 + (i + 1) * kRowHeight};
    const bool selected = index == FSelected;
    if (selected) {
      C->Brush()->SetColor(clHighlight);
      C->FillRect(row);
    }
    UseFont(C, BoxFont(), selected ? clHighlightText : clWindowText);
    C->Brush()->SetStyle(bsClear);
    C->TextOut(row.Left + 3, row.Top + 1, FFiles[static_cast<std::size_t>(index)]);
    C->Brush()->SetStyle(bsSolid);
  }
  if (FFiles.empty()) {
    UseFont(C, BoxFont(), clGrayText);
    C->Brush()->SetStyle(bsClear);
    C->TextOut(l.Left + 5, l.Top + 4, "(ファイルがありません)");
    C->Brush()->SetStyle(bsSolid);
  }
  // The file-name field.
  const int fieldTop = l.Bottom + 8;
  UseFont(C, BoxFont(), clWindowText);
  C->Brush()->SetStyle(bsClear);
  const std::string label = "ファイル名(&N):";
  const int labelWidth = C->TextWidth(StripAccelerator(label));
  C->TextOut(9, fieldTop + 4, StripAccelerator(label));
  const TRect field{9 + labelWidth + 6, fieldTop, BoxWidth() - 9, fieldTop + kFieldHeight};
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(clWindow);
  C->FillRect(field);
  DrawEdge3D(C, field, false);
  C->Brush()->SetStyle(bsClear);
  // The end of a long name stays in sight, with the caret after it.
  std::string shown = FName;
  const int room = field.Right - field.Left - 10;
  // Whole UTF-8 characters are cut from the front until the rest fits in the field less 10 pixels.
  // The cut skips continuation bytes so a character is never split.
  while (!shown.empty() && C->TextWidth(shown) > room) {
    std::size_t cut = 1;
    while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) ++cut;
    shown.erase(0, cut);
  }
  C->TextOut(field.Left + 4, field.Top + 4, shown);
  const int caret = field.Left + 4 + C->TextWidth(shown);
  C->Brush()->SetStyle(bsSolid);
  C->Brush()->SetColor(clWindowText);
  C->FillRect({caret, field.Top + 4, caret + 1, field.Bottom - 4});
  DrawButtonFace(C, OpenButtonRect(), "開く(&O)", FPressedButton == 0, true);
  DrawButtonFace(C, CancelButtonRect(), "キャンセル", FPressedButton == 1, false);
}

TModalResult TOpenDialogBox::Execute() { return ShowModal(); }

// =============================================================================================
// TOpenDialog

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Execute() {
  std::string folder = InitialDir;
  // With no InitialDir, the dialog opens in the folder of the current FileName.
  if (folder.empty()) folder = ExtractFilePath(FileName);
  std::string masks;
  // The chosen filter's masks are joined with ';', the form ReadFolder splits them in.
  for (const std::string& m : FilterMasks(Filter, FilterIndex))
    masks += (masks.empty() ? "" : ";") + m;
  TOpenDialogBox box(folder, ExtractFileName(FileName), Title.empty() ? "ファイルを開く" : Title,
                     masks);
  const TModalResult r = box.Execute();
  // A closed window throws EAbort instead of returning false, so the caller does not take it for a
  // plain Cancel and show the dialog again.
  if (box.WindowClosed()) throw EAbort("Operation aborted");
  if (r != mrOk) return false;
  FileName = box.ChosenPath();
  return true;
}

void TOpenDialog::DefineProperties(TPropertyDefs& P) {
  TComponent::DefineProperties(P);
  P.String("FileName", FileName).Default(std::string());
  P.String("InitialDir", InitialDir).Default(std::string());
  P.String("Filter", Filter).Default(std::string());
  // FilterIndex defaults to 1, the first description and mask pair of Filter.
  P.Int("FilterIndex", FilterIndex).Default(1);
  P.String("DefaultExt", DefaultExt).Default(std::string());
  P.String("Title", Title).Default(std::string());
}

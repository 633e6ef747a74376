/*
 * Provides the X-side helpers for the window tests. They cover a polling wait, pixel counting and
 * PPM saving on captured Pictures, and a private Xvfb server that PrivateXServer starts and stops.
 * XClient lists, names, captures, focuses and closes top-level windows, and fakes keys, pointer
 * motion and buttons through the XTest extension. Captures read the root window within a window's
 * on-screen box, so anything lying over the window is captured too. Each fake-input call ends with
 * XSync, so the server has the event before the call returns.
 */
#include "realwindow/XSession.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <thread>

namespace realwindow {

using Clock = std::chrono::steady_clock;

// Done is checked before the deadline, so a zero timeout still checks once. It is polled every 15
// ms, so the wait can run past the deadline by up to one poll.
bool WaitUntil(const std::function<bool()>& Done, Millis Timeout) {
  const auto deadline = Clock::now() + Timeout;
  for (;;) {
    if (Done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(15));
  }
}

// --- Picture -----------------------------------------------------------------------------------

int Picture::Count(const Box& R, const std::function<bool(std::uint32_t)>& Match) const {
  // R is clipped to the picture, with Right and Bottom as exclusive bounds; a box wholly outside
  // counts 0.
  const int x0 = std::max(R.Left, 0), y0 = std::max(R.Top, 0);
  const int x1 = std::min(R.Right(), Width), y1 = std::min(R.Bottom(), Height);
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (Match(At(x, y))) ++n;
  return n;
}

int Picture::CountColour(const Box& R, std::uint32_t Rgb) const {
  return Count(R, [Rgb](std::uint32_t p) { return p == Rgb; });
}

// A pixel counts only when each of its 0xRRGGBB channels is below Limit. Example: with Limit 60,
// 0x3B3B3B counts but 0x3C0000 does not, since 0x3C is 60.
int Picture::CountDark(const Box& R, int Limit) const {
  const auto limit = static_cast<std::uint32_t>(Limit);
  return Count(R, [limit](std::uint32_t p) {
    return (p >> 16 & 0xFF) < limit && (p >> 8 & 0xFF) < limit && (p & 0xFF) < limit;
  });
}

bool Picture::SavePpm(const std::string& Path) const {
  // The unique_ptr with fclose closes the file on every return path, the early false included.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(Path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  // Binary PPM (P6): the header, a maximum of 255, then rows of R, G and B bytes.
  std::fprintf(f.get(), "P6\n%d %d\n255\n", Width, Height);
  std::vector<unsigned char> row(static_cast<std::size_t>(Width) * 3);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      const std::uint32_t p = At(x, y);
      row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(p >> 16);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(p >> 8);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(p);
    }
    // A short write returns false and leaves a partial file.
    if (std::fwrite(row.data(), 1, row.size(), f.get()) != row.size()) return false;
  }
  return true;
}

// --- PrivateXServer ----------------------------------------------------------------------------

namespace {

// Sends SIGTERM and waits up to 3 s for the child to end. After that it sends SIGKILL and waits
// without a limit, so the child is always reaped.
void StopChild(pid_t Pid) {
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  const bool gone =
      WaitUntil([Pid] { return waitpid(Pid, nullptr, WNOHANG) == Pid; }, Millis(3000));
  if (!gone) {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
}

}  // namespace

std::optional<PrivateXServer> PrivateXServer::Start(std::string& Why) {
  // The server picks a free display number itself and writes it down this pipe once it listens,
  // so no number is guessed and none is taken from another server.
  int fds[2];
  if (pipe(fds) != 0) {
    Why = "no pipe for the X server's display number";
    return std::nullopt;
  }
  // The read end is marked close-on-exec so no program this process execs carries it along. The
  // write end is left inheritable, because Xvfb must write to it.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    Why = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // Xvfb gets its own process group, apart from the test's.
    setpgid(0, 0);
    const std::string fd = std::to_string(fds[1]);
    // -displayfd makes Xvfb choose a free display and write its number to that descriptor.
    // -nolisten tcp keeps it to the local socket, and -noreset keeps it going when its last client
    // leaves. The 1024x768x24 screen is the one the tests measure windows against.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end so that read sees end-of-file once Xvfb ends or its exec
  // fails.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + Millis(10000);
  for (;;) {
    // The time left is recomputed for each byte, so the whole read is bounded by 10 s together.
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1) break;  // the server ended (or Xvfb is not installed)
    if (c == '\n') break;
    // Digits are gathered until the newline. Example: "5\n" gives the display ":5".
    if (std::isdigit(static_cast<unsigned char>(c))) number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    // No number arrived, so any Xvfb still starting is stopped before failing.
    StopChild(pid);
    Why = "Xvfb could not be started (is the xvfb package installed?)";
    return std::nullopt;
  }
  return PrivateXServer(pid, ":" + number);
}

PrivateXServer::PrivateXServer(PrivateXServer&& Other) noexcept
    : Pid_(Other.Pid_), Name_(std::move(Other.Name_)) {
  // The moved-from server's Pid_ becomes -1, so its destructor's StopChild returns at once and
  // only one object stops the server.
  Other.Pid_ = -1;
}

PrivateXServer::~PrivateXServer() { StopChild(Pid_); }

// --- XClient -----------------------------------------------------------------------------------

namespace {

// Windows come and go while the tests look at them; a request about one that just went is no
// reason to end the test program, which Xlib's default handler would do.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XClient::XClient(const std::string& DisplayName) {
  // The handler is process-wide and is set before the connection opens, so no request made through
  // Dpy_ can end the test program.
  XSetErrorHandler(&IgnoreXErrors);
  Dpy_ = XOpenDisplay(DisplayName.c_str());
  // With no server, Dpy_ stays null and HasXTest_ keeps its default.
  if (!Dpy_) return;
  int event, error, major, minor;
  // Every fake key, motion and button call goes through XTest.
  HasXTest_ = XTestQueryExtension(Dpy_, &event, &error, &major, &minor) == True;
}

XClient::~XClient() {
  if (Dpy_) XCloseDisplay(Dpy_);
}

void XClient::Sync() { XSync(Dpy_, False); }

Box XClient::ScreenBox() const {
  const int s = DefaultScreen(Dpy_);
  return {0, 0, DisplayWidth(Dpy_, s), DisplayHeight(Dpy_, s)};
}

std::string XClient::WindowName(Window W) {
  // The UTF-8 name first, as SDL sets both; the plain WM_NAME otherwise.
  const Atom netName = XInternAtom(Dpy_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(Dpy_, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  // The length is given in 32-bit units, so up to 4096 bytes are fetched. With format 8, count is
  // the byte count.
  if (XGetWindowProperty(Dpy_, W, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == utf8) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  // An empty or missing UTF-8 name falls back to WM_NAME.
  if (!name.empty()) return name;
  char* plain = nullptr;
  if (XFetchName(Dpy_, W, &plain) && plain) {
    name = plain;
    XFree(plain);
  }
  return name;
}

std::vector<std::pair<Window, Box>> XClient::TopLevelWindows() {
  std::vector<std::pair<Window, Box>> out;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  // XQueryTree lists the root's children bottom to top. Only viewable ones are kept, and their x
  // and y are relative to the root.
  if (!XQueryTree(Dpy_, DefaultRootWindow(Dpy_), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(Dpy_, children[i], &a) || a.map_state != IsViewable) continue;
    out.push_back({children[i], Box{a.x, a.y, a.width, a.height}});
  }
  if (children) XFree(children);
  return out;
}

std::optional<std::pair<Window, Box>> XClient::NewTopLevelWindow(
    const std::vector<std::pair<Window, Box>>& Before) {
  // Returns the first new window in bottom-to-top order, or nullopt when all were there before.
  for (const auto& window : TopLevelWindows())
    if (std::none_of(Before.begin(), Before.end(),
                     [&](const auto& old) { return old.first == window.first; }))
      return window;
  return std::nullopt;
}

std::vector<Window> XClient::FindWindows(const std::string& Name) {
  std::vector<Window> out;
  for (const auto& [w, box] : TopLevelWindows())
    if (WindowName(w) == Name) out.push_back(w);
  return out;
}

Window XClient::WaitForWindow(const std::string& Name, Millis Timeout) {
  Window found = 0;
  WaitUntil(
      [&] {
        const auto all = FindWindows(Name);
        // The last match is kept, which is the topmost in stacking order.
        if (!all.empty()) found = all.back();
        return found != 0;
      },
      Timeout);
  return found;
}

std::optional<Box> XClient::WindowBox(Window W) {
  XWindowAttributes a;
  // An unknown or unmapped window gives nullopt.
  if (!XGetWindowAttributes(Dpy_, W, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // The window's origin is translated into root coordinates, so the box can be captured from the
  // root.
  XTranslateCoordinates(Dpy_, W, DefaultRootWindow(Dpy_), 0, 0, &x, &y, &child);
  return Box{x, y, a.width, a.height};
}

Picture XClient::Capture(const Box& Area) {
  Picture p;
  const Box s = ScreenBox();
  const int x0 = std::max(Area.Left, 0), y0 = std::max(Area.Top, 0);
  const int x1 = std::min(Area.Right(), s.Width), y1 = std::min(Area.Bottom(), s.Height);
  // The area is clipped to the screen; when nothing is left, an empty Picture is returned.
  if (x1 <= x0 || y1 <= y0) return p;
  XImage* img = XGetImage(Dpy_, DefaultRootWindow(Dpy_), x0, y0, static_cast<unsigned>(x1 - x0),
                          static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (!img) return p;
  p.Width = x1 - x0;
  p.Height = y1 - y0;
  p.Pixels.resize(static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height));
  // Fast path for 32-bit pixels already laid out as 0xRRGGBB; the mask drops the top byte.
  const bool plain = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                     img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      std::uint32_t v;
      if (plain) {
        v = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<std::ptrdiff_t>(y) *
                                                                   img->bytes_per_line)[x] &
            0xFFFFFF;
      } else {
        const unsigned long px = XGetPixel(img, x, y);
        auto channel = [px](unsigned long mask) {
          if (mask == 0) return 0u;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          const unsigned long top = mask >> shift;
          return static_cast<unsigned>(((px & mask) >> shift) * 255 / top);
        };
        v = channel(img->red_mask) << 16 | channel(img->green_mask) << 8 | channel(img->blue_mask);
      }
      p.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.Width) +
               static_cast<std::size_t>(x)] = v;
    }
  }
  XDestroyImage(img);
  return p;
}

Picture XClient::CaptureWindow(Window W) {
  const auto box = WindowBox(W);
  // An unmapped window gives an empty Picture.
  return box ? Capture(*box) : Picture{};
}

void XClient::Focus(Window W) {
  XRaiseWindow(Dpy_, W);
  // The window is raised first, so captures read from the root show it rather than anything above
  // it.
  XSetInputFocus(Dpy_, W, RevertToParent, CurrentTime);
  Sync();
}

void XClient::RequestClose(Window W) {
  XEvent e{};
  // Sends the WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends when the
  // user closes a window.
  e.xclient.type = ClientMessage;
  e.xclient.window = W;
  e.xclient.message_type = XInternAtom(Dpy_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(Dpy_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(Dpy_, W, False, NoEventMask, &e);
  Sync();
}

void XClient::Key(const std::string& KeysymName, bool Down) {
  const KeySym ks = XStringToKeysym(KeysymName.c_str());
  // An unknown keysym name, or one with no key on the keyboard, sends nothing.
  const KeyCode code = ks == NoSymbol ? 0 : XKeysymToKeycode(Dpy_, ks);
  if (code == 0) return;
  XTestFakeKeyEvent(Dpy_, code, Down ? True : False, CurrentTime);
  Sync();
}

void XClient::Tap(const std::string& KeysymName, Millis Hold) {
  Key(KeysymName, true);
  std::this_thread::sleep_for(Hold);
  Key(KeysymName, false);
  // The programs read their keys once a frame: a key struck again before a frame saw it up
  // would read as held, not as pressed anew.
  std::this_thread::sleep_for(Millis(80));
}

void XClient::Type(const std::string& Text) {
  const KeyCode shift = XKeysymToKeycode(Dpy_, XK_Shift_L);
  for (const char c : Text) {
    // Printable ASCII characters are their own keysyms.
    const auto ks = static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(Dpy_, ks);
    // Characters with no key on the keyboard are skipped.
    if (code == 0) continue;
    // When the key's unshifted keysym differs, as 'A' on the 'a' key, Shift is held around the
    // press.
    const bool shifted = XkbKeycodeToKeysym(Dpy_, code, 0, 0) != ks;
    if (shifted) XTestFakeKeyEvent(Dpy_, shift, True, CurrentTime);
    XTestFakeKeyEvent(Dpy_, code, True, CurrentTime);
    Sync();
    // The 15 ms pauses let the press and the release reach the program as separate events.
    std::this_thread::sleep_for(Millis(15));
    XTestFakeKeyEvent(Dpy_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(Dpy_, shift, False, CurrentTime);
    Sync();
    std::this_thread::sleep_for(Millis(15));
  }
}

void XClient::MoveTo(int X, int Y) {
  // A screen of -1 means the screen the pointer is on.
  XTestFakeMotionEvent(Dpy_, -1, X, Y, CurrentTime);
  Sync();
}

void XClient::Glide(int FromX, int FromY, int X, int Y, int Steps) {
  // Steps is kept at 1 or more to avoid dividing by zero. Example: 0 to 100 in 3 steps moves to
  // 33, 66, then exactly 100.
  Steps = std::max(Steps, 1);
  for (int i = 1; i <= Steps; ++i) {
    MoveTo(FromX + (X - FromX) * i / Steps, FromY + (Y - FromY) * i / Steps);
    std::this_thread::sleep_for(Millis(10));
  }
}

void XClient::Button(int Number, bool Down) {
  // X numbers the buttons 1 for left, 2 for middle and 3 for right; 4 and 5 are wheel up and down.
  XTestFakeButtonEvent(Dpy_, static_cast<unsigned>(Number), Down ? True : False, CurrentTime);
  Sync();
}

}  // namespace realwindow

#include "host/sdl_frontend.h"

#ifdef TREVILON_HAVE_SDL

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "host/cp437.h"
#include "host/disk_slots.h"
#include "host/headless.h"
#include "host/script.h"
#include "host/sdl_library.h"

namespace host {

namespace {

// SDL2 as the first window or presenter loaded it.
const sdl::Api* S = nullptr;

using WallClock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::microseconds(16667);
constexpr auto kEventInterval = std::chrono::milliseconds(2);
constexpr int kAudioRate = 44100;
constexpr uint8_t kVgaGraphicsMode = 0x12;  // what Vga::Mode() gives for the planar picture

// Window keys by the names the scripts use, so both reach the program as
// the same BIOS codes.
std::optional<BiosKey> MapKey(const SDL_Keysym& k) {
  bool shift = (k.mod & KMOD_SHIFT) != 0;
  static const struct {
    SDL_Keycode sym;
    const char* name;
  } kNamed[] = {
      {SDLK_RETURN, "Enter"}, {SDLK_KP_ENTER, "Enter"}, {SDLK_ESCAPE, "Esc"},  {SDLK_BACKSPACE, "Backspace"},
      {SDLK_UP, "Up"},        {SDLK_DOWN, "Down"},      {SDLK_LEFT, "Left"},   {SDLK_RIGHT, "Right"},
      {SDLK_HOME, "Home"},    {SDLK_END, "End"},        {SDLK_PAGEUP, "PgUp"}, {SDLK_PAGEDOWN, "PgDn"},
      {SDLK_INSERT, "Ins"},   {SDLK_DELETE, "Del"},
  };
  // Tab is looked up apart from the table because it is the one named key here whose name depends
  // on Shift.
  if (k.sym == SDLK_TAB) return KeyByName(shift ? "Shift+Tab" : "Tab");
  for (const auto& n : kNamed)
    if (k.sym == n.sym) return KeyByName(n.name);
  // The name is built from the offset: F3 is SDLK_F1 + 2, which gives "F3".
  if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) return KeyByName("F" + std::to_string(k.sym - SDLK_F1 + 1));
  // Ctrl+letter gives the control character; plain characters come as text.
  if ((k.mod & KMOD_CTRL) && k.sym >= SDLK_a && k.sym <= SDLK_z) {
    // The scan code is that of the plain letter's key; only the character changes. Ctrl+C gives
    // 'c' - 'a' + 1 = 3 with the scan code of C.
    BiosKey letter = KeyForChar(uint8_t(k.sym));
    return BiosKey{uint8_t(k.sym - SDLK_a + 1), letter.scan};
  }
  // Plain characters must stay unmapped here: they also arrive as SDL_TEXTINPUT and would
  // otherwise be pushed twice.
  return std::nullopt;
}

// Enter, Space, Esc and F1 press a button, open or close something: each
// press of the key acts once. The host's repeats of a held one would act
// again, in whatever the first press opened (a held Enter that opened a
// dialog would press its Cancel). Other keys repeat as typed.
bool ActsOncePerPress(SDL_Keycode sym) {
  return sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE || sym == SDLK_ESCAPE || sym == SDLK_F1;
}

}  // namespace

bool FramePresenter::Open(void* window, std::string* error) {
  constexpr int kW = machine::Vga::kWidth, kH = machine::Vga::kHeight;
  if (!(S = sdl::Load(error))) return false;
  // Nearest neighbour keeps every VGA pixel a sharp square of the scale.
  S->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  auto* renderer = S->CreateRenderer(static_cast<SDL_Window*>(window), -1, 0);
  if (!renderer) {
    *error = S->GetError();
    return false;
  }
  auto* texture = S->CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kW, kH);
  if (!texture) {
    *error = S->GetError();
    S->DestroyRenderer(renderer);
    return false;
  }
  renderer_ = renderer;
  texture_ = texture;
  return true;
}

void FramePresenter::Close() {
  if (texture_) S->DestroyTexture(static_cast<SDL_Texture*>(texture_));
  if (renderer_) S->DestroyRenderer(static_cast<SDL_Renderer*>(renderer_));
  texture_ = renderer_ = nullptr;
  shown_.reset();
}

bool FramePresenter::ComposeIntoTexture(const machine::Machine& m) {
  auto* texture = static_cast<SDL_Texture*>(texture_);
  void* pixels = nullptr;
  int pitch = 0;
  if (S->LockTexture(texture, nullptr, &pixels, &pitch) != 0) return false;
  if (pitch % int(sizeof(uint32_t)) != 0) {
    S->UnlockTexture(texture);
    return false;
  }
  ComposeScreen(m, static_cast<uint32_t*>(pixels), size_t(pitch) / sizeof(uint32_t));
  S->UnlockTexture(texture);
  return true;
}

bool FramePresenter::Update(const machine::Machine& m) {
  Source source{m.vga.PictureChanges(), CursorShown(m), m.mouse.X(), m.mouse.Y()};
  if (m.vga.Mode() == kVgaGraphicsMode) snapshot_.clear();
  else m.vga.TextSnapshot(snapshot_);
  if (shown_ == source && snapshot_ == shown_snapshot_) return false;
  shown_.reset();
  if (!ComposeIntoTexture(m)) {
    picture_.resize(size_t(machine::Vga::kWidth) * machine::Vga::kHeight);
    ComposeScreen(m, picture_.data());
    S->UpdateTexture(static_cast<SDL_Texture*>(texture_), nullptr, picture_.data(),
                      machine::Vga::kWidth * int(sizeof(uint32_t)));
  }
  shown_ = source;
  std::swap(snapshot_, shown_snapshot_);
  return true;
}

void FramePresenter::Render() {
  auto* renderer = static_cast<SDL_Renderer*>(renderer_);
  S->RenderCopy(renderer, static_cast<SDL_Texture*>(texture_), nullptr, nullptr);
  S->RenderPresent(renderer);
}

struct SdlFrontEnd::Impl {
  machine::Machine& m;
  DiskSlots& disks;
  unsigned scale;
  SDL_Window* window = nullptr;
  SDL_AudioDeviceID audio = 0;
  std::atomic<double> tone_hz{0};
  double phase = 0;
  FramePresenter presenter;
  bool redraw = true;  // the window system lost what it showed
  WallClock::time_point next_frame{}, next_events{};
  std::string title;
  std::string status;  // the last drop or eject message
  // A click quicker than the program's polling: the release waits until the
  // program has read the button down once.
  uint16_t release_pending = 0;
  uint64_t reads_at_press = 0;
  // Space comes as text as well: its text is taken once a press.
  bool space_held = false, space_typed = false;

  Impl(machine::Machine& mm, DiskSlots& d, unsigned s) : m(mm), disks(d), scale(s) {}

  // Runs on SDL's audio thread. The phase is a fraction of one period and carries over between
  // buffers, so the wave does not jump at their borders. At 441 Hz each sample adds 0.01: 50
  // samples high, then 50 low.
  static void AudioCallback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Impl*>(user);
    auto* out = reinterpret_cast<int16_t*>(stream);
    int n = len / int(sizeof(int16_t));
    double hz = self->tone_hz.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      if (hz <= 0) {
        out[i] = 0;
        continue;
      }
      self->phase += hz / kAudioRate;
      if (self->phase >= 1) self->phase -= std::floor(self->phase);
      out[i] = self->phase < 0.5 ? 6000 : -6000;
    }
  }

  void UpdateTitle() {
    auto slot = [&](int d) {
      const std::string& f = disks.File(d);
      return std::string(1, char('A' + d)) + ": " + (f.empty() ? std::string("empty") : f);
    };
    std::string t = "Trevilon - " + slot(0) + " - " + slot(1);
    if (!status.empty()) t += " - " + status;
    if (t != title) {
      title = t;
      S->SetWindowTitle(window, title.c_str());
    }
  }

  void Drop(const char* file) {
    int gx = 0, gy = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    S->GetGlobalMouseState(&gx, &gy);
    S->GetWindowPosition(window, &wx, &wy);
    S->GetWindowSize(window, &ww, &wh);
    int d = gx - wx < ww / 2 ? 0 : 1;
    std::string err = disks.Insert(d, file);
    status = err.empty() ? std::string() : err;
    if (!err.empty()) std::cerr << "trevilon: " << err << "\n";
  }

  void HandleEvents() {
    if (release_pending && m.mouse.Reads() > reads_at_press) {
      m.mouse.HostButtons(uint16_t(m.mouse.Buttons() & ~release_pending));
      release_pending = 0;
    }
    SDL_Event e;
    while (S->PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT:
          throw RunEnded{0};
        case SDL_KEYDOWN:
          if (e.key.keysym.sym == SDLK_SPACE && !e.key.repeat) {
            space_held = true;
            space_typed = false;
          }
          if (e.key.repeat && ActsOncePerPress(e.key.keysym.sym)) break;
          if (e.key.keysym.sym == SDLK_F11 || e.key.keysym.sym == SDLK_F12) {
            disks.Eject(e.key.keysym.sym == SDLK_F11 ? 0 : 1);
            status.clear();
          } else if (auto k = MapKey(e.key.keysym)) {
            m.keyboard.Push(k->ascii, k->scan);
          }
          break;
        case SDL_KEYUP:
          if (e.key.keysym.sym == SDLK_SPACE) space_held = false;
          break;
        case SDL_TEXTINPUT:
          if (space_held && std::strcmp(e.text.text, " ") == 0) {
            if (space_typed) break;
            space_typed = true;
          }
          for (char c : Utf8ToCp437(e.text.text)) {
            BiosKey k = KeyForChar(uint8_t(c));
            m.keyboard.Push(k.ascii, k.scan);
          }
          break;
        case SDL_MOUSEMOTION:
          m.mouse.HostMove(e.motion.x / int(scale), e.motion.y / int(scale));
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
          uint16_t bit = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2 : 0;
          uint16_t b = m.mouse.Buttons();
          m.mouse.HostMove(e.button.x / int(scale), e.button.y / int(scale));
          if (e.type == SDL_MOUSEBUTTONDOWN) {
            release_pending = uint16_t(release_pending & ~bit);
            reads_at_press = m.mouse.Reads();
            m.mouse.HostButtons(uint16_t(b | bit));
          } else if (m.mouse.Reads() == reads_at_press) {
            release_pending = uint16_t(release_pending | bit);
          } else {
            m.mouse.HostButtons(uint16_t(b & ~bit));
          }
          break;
        }
        case SDL_WINDOWEVENT:
          redraw = true;
          break;
        case SDL_DROPFILE:
          Drop(e.drop.file);
          S->free(e.drop.file);
          break;
        default:
          break;
      }
    }
    UpdateTitle();
  }

  void Present() {
    // Update stands first so that it runs even when a redraw is due; otherwise an old texture
    // could be shown.
    if (!presenter.Update(m) && !redraw) return;
    redraw = false;
    presenter.Render();
  }
};

namespace {

// The libraries SDL tries while it looks for a display and a sound device
// (the Wayland client, ALSA) write what they did not find to standard
// error, "XDG_RUNTIME_DIR is invalid or not set" among it: none of it is the
// program's to say. What SDL itself reports comes back through SDL_GetError.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

SdlFrontEnd::SdlFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<SdlFrontEnd> SdlFrontEnd::Open(machine::Machine& m, DiskSlots& disks, unsigned scale,
                                               std::string* error) {
  if (!(S = sdl::Load(error))) return nullptr;
  QuietStderr quiet;
  if (S->Init(SDL_INIT_VIDEO) != 0) {
    *error = S->GetError();
    return nullptr;
  }
  // SDL falls back to drivers that show nothing; that is no display either.
  if (const char* driver = S->GetCurrentVideoDriver();
      !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    *error = std::string("no video driver but ") + (driver ? driver : "none");
    S->Quit();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(m, disks, scale);
  impl->window = S->CreateWindow("Trevilon", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  int(machine::Vga::kWidth * scale), int(machine::Vga::kHeight * scale), 0);
  if (!impl->window || !impl->presenter.Open(impl->window, error)) {
    if (!impl->window)
      *error = S->GetError();
    else
      S->DestroyWindow(impl->window);
    S->Quit();
    return nullptr;
  }
  S->ShowCursor(SDL_DISABLE);
  S->EventState(SDL_DROPFILE, SDL_ENABLE);
  S->StartTextInput();
  // Sound is a nicety: a machine without an audio device runs silent.
  if (S->InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{}, have{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &Impl::AudioCallback;
    want.userdata = impl.get();
    impl->audio = S->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (impl->audio) {
      Impl* p = impl.get();
      m.pit.on_speaker_change = [p](double hz) { p->tone_hz.store(hz, std::memory_order_relaxed); };
      S->PauseAudioDevice(impl->audio, 0);
    }
  }
  impl->UpdateTitle();
  impl->Present();
  return std::unique_ptr<SdlFrontEnd>(new SdlFrontEnd(std::move(impl)));
}

SdlFrontEnd::~SdlFrontEnd() {
  impl_->m.pit.on_speaker_change = nullptr;
  if (impl_->audio) S->CloseAudioDevice(impl_->audio);
  impl_->presenter.Close();
  S->DestroyWindow(impl_->window);
  S->Quit();
}

void SdlFrontEnd::Pump() {
  auto now = WallClock::now();
  if (now >= impl_->next_events) {
    // Counted from now, not from the last due time, so a long gap between idle passes is not
    // followed by a burst of catching up.
    impl_->next_events = now + kEventInterval;
    impl_->HandleEvents();
  }
  if (now >= impl_->next_frame) {
    impl_->next_frame = now + kFrameInterval;
    impl_->Present();
  }
}

void SdlFrontEnd::Present() { impl_->Present(); }

}  // namespace host

#endif

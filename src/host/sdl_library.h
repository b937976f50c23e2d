// SDL2, loaded when a window opens. A run without a window (a batch copy, a
// script, --list-drives) never loads it, nor the forty-odd libraries SDL2
// brings with it for video, sound and input: loading them took half of a
// short run's time. The window calls SDL2 through the table below.
#pragma once
#include <SDL.h>

#include <string>

namespace host::sdl {

// Every SDL2 function the window and its sound use.
#define TREVILON_SDL_FUNCTIONS(X)                                                                                   \
  X(Init) X(InitSubSystem) X(Quit) X(GetError) X(SetHint) X(GetCurrentVideoDriver) X(CreateWindow) X(DestroyWindow) \
  X(SetWindowTitle) X(GetWindowPosition) X(GetWindowSize) X(CreateRenderer) X(DestroyRenderer) X(CreateTexture)    \
  X(DestroyTexture) X(LockTexture) X(UnlockTexture) X(UpdateTexture) X(RenderCopy) X(RenderPresent) X(PollEvent)   \
  X(EventState) X(StartTextInput) X(ShowCursor) X(GetGlobalMouseState) X(OpenAudioDevice) X(PauseAudioDevice)     \
  X(CloseAudioDevice) X(free)

struct Api {
#define TREVILON_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  TREVILON_SDL_FUNCTIONS(TREVILON_SDL_POINTER)
#undef TREVILON_SDL_POINTER
};

// The library's functions, loaded on the first call; nullptr, with `error`
// saying why, when SDL2 is not installed or lacks one of them.
const Api* Load(std::string* error);

}  // namespace host::sdl

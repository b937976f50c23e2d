#include "host/sdl_library.h"

#include <dlfcn.h>

namespace host::sdl {

const Api* Load(std::string* error) {
  static Api api;
  static std::string failed;
  static bool tried = false;
  if (!tried) {
    tried = true;
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      failed = std::string("SDL2 cannot be loaded: ") + dlerror();
    } else {
#define TREVILON_SDL_BIND(name)                                                        \
  if (failed.empty()) {                                                                \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, "SDL_" #name));         \
    if (!api.name) failed = "SDL2 has no SDL_" #name;                                  \
  }
      TREVILON_SDL_FUNCTIONS(TREVILON_SDL_BIND)
#undef TREVILON_SDL_BIND
    }
  }
  if (!failed.empty()) {
    if (error) *error = failed;
    return nullptr;
  }
  return &api;
}

}  // namespace host::sdl

#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
Backend* g_backend = nullptr;
}

void SetBackend(Backend* backend) { g_backend = backend; }

Backend& CurrentBackend() {
  if (!g_backend) {
    std::fputs("trevilon: no back end installed\n", stderr);
    std::abort();
  }
  return *g_backend;
}

}  // namespace platform

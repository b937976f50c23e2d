#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
Backend* g_backend = nullptr;
}

void Backend::ReadRows(uint16_t seg, uint16_t off, uint16_t stride, uint8_t* dst, size_t host_stride, uint16_t width,
                       uint16_t rows) {
  ForEachRow(seg, off, stride, host_stride, width, rows,
             [&](uint32_t linear, size_t host, size_t n) { ReadBlock(linear, dst + host, n); });
}

void Backend::WriteRows(uint16_t seg, uint16_t off, uint16_t stride, const uint8_t* src, size_t host_stride,
                        uint16_t width, uint16_t rows) {
  ForEachRow(seg, off, stride, host_stride, width, rows,
             [&](uint32_t linear, size_t host, size_t n) { WriteBlock(linear, src + host, n); });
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

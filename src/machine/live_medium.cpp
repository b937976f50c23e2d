#include "machine/live_medium.h"

namespace machine {

const char* LiveOutcomeName(LiveOutcome o) {
  switch (o) {
    case LiveOutcome::kOk: return "ok";
    case LiveOutcome::kDeleted: return "deleted data mark";
    case LiveOutcome::kDataError: return "data error";
    case LiveOutcome::kIdError: return "ID error";
    case LiveOutcome::kNotFound: return "sector not found";
    case LiveOutcome::kWriteProtected: return "write-protected";
    case LiveOutcome::kNoMedium: return "no medium";
    case LiveOutcome::kUnsupported: return "format not supported by the drive";
    case LiveOutcome::kFault: return "device fault";
  }
  return "?";
}

}  // namespace machine

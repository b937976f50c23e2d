// Host directories as DOS drives: DOS path → host path resolution with
// case-insensitive lookup, confinement to the mount, and the open files.
#pragma once

namespace machine {

class HostFs {
 public:
};

}  // namespace machine

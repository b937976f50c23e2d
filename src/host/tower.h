// A duplication tower: one source disk read once, copied onto several target
// drives at the same time. The program keeps its state program-wide, so one
// machine runs one program: the tower is the host side running one program
// (this executable, headless) per target, each copying from the source image
// made once and reporting through its JSON progress stream; the tower reads
// those streams, draws the panel and keeps the production log.
//
//   trevilon --tower SRC.img --copies 40 --tower-log tower.log /dev/sdb /dev/sdc 'blank:out/d??.img*20'
#pragma once
#include <string>

#include "host/options.h"

namespace host {

// Runs the tower `o` asks for (o.tower is the source, o.program_args the
// targets) with `self` as the program of each target; the exit code.
int RunTower(const Options& o, const std::string& self);

}  // namespace host

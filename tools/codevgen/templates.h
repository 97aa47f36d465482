// The text of the three generated files. Each template is the file as written, with
// @NAME@ where the device's text goes; emit.cpp fills them.
#pragma once

namespace codev {

extern const char kGenDefineTemplate[];
extern const char kObjdictHeaderTemplate[];
extern const char kObjdictSourceTemplate[];

}  // namespace codev

// Parameter names of the dictionary entries. The generated tables carry no names, so the
// EDS generator takes them from here; an entry without a name stops the generator.
#pragma once

#include <cstdint>

namespace eds {

// Name of object `index` (the section [XXXX]); nullptr when the table has none.
const char *objectName(std::uint16_t index);

// Name of sub-index `sub` of an ARRAY or RECORD object; nullptr when the table has none.
const char *subName(std::uint16_t index, std::uint8_t sub);

}  // namespace eds

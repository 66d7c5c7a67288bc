#pragma once

#if JUCE_PLUGINHOST_LV2
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <optional>

/*  Numbers as LV2 atoms carry them (patch:value, a state's property, a
    port value in a state), read into the float a parameter holds (pure).
*/
namespace lv2_atoms
{
// The URIDs of the atom number types, as the process maps them.
struct NumberTypes
{
    LV2_URID floatType = 0, doubleType = 0, intType = 0, longType = 0, boolType = 0;
};

// The number in a body of this type and size, or nothing when the type is
// not a number or the size is not that type's.
std::optional<float> readNumber (const NumberTypes& types, uint32_t type, size_t size, const void* body);
} // namespace lv2_atoms
#endif

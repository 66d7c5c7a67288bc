/*
 * Reads an atom's body as a float, but only when its type and its size both match one of the known
 * number types.
 */
#include "Lv2AtomNumbers.h"

#if JUCE_PLUGINHOST_LV2
#include <cstring>

namespace lv2_atoms
{
namespace
{
template <typename Number> float as (const void* body)
{
    Number number;
    // Copied because the body may not be aligned for the type.
    std::memcpy (&number, body, sizeof (Number));
    return (float)number;
}
} // namespace

std::optional<float> readNumber (const NumberTypes& types, uint32_t type, size_t size, const void* body)
{
    // An unmapped entry in types is 0 too, so a type of 0 would otherwise match it.
    if (body == nullptr || type == 0)
        return std::nullopt;
    if (type == types.floatType && size == sizeof (float))
        return as<float> (body);
    if (type == types.doubleType && size == sizeof (double))
        return as<double> (body);
    // An LV2 bool atom has a 32-bit integer body.
    if ((type == types.intType || type == types.boolType) && size == sizeof (int32_t))
        return as<int32_t> (body);
    if (type == types.longType && size == sizeof (int64_t))
        return as<int64_t> (body);
    return std::nullopt;
}
} // namespace lv2_atoms
#endif

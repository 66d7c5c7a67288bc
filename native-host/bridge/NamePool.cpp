#include "NamePool.h"

#include <algorithm>
#include <cstring>

namespace
{
// The pool's sorted array and its lock are private, and the framework offers
// no way to add many names at once. They are reached through the one door
// the language leaves open to private members (an explicit instantiation);
// a change of their names or types stops the build instead of misbehaving.
using Strings = juce::Array<juce::String>;
juce::String juce::Identifier::*identifierNameMember();
Strings juce::StringPool::*poolStringsMember();
juce::CriticalSection juce::StringPool::*poolLockMember();

template <Strings juce::StringPool::*strings, juce::CriticalSection juce::StringPool::*lock> struct PoolAccess
{
    friend Strings juce::StringPool::*poolStringsMember() { return strings; }
    friend juce::CriticalSection juce::StringPool::*poolLockMember() { return lock; }
};

template struct PoolAccess<&juce::StringPool::strings, &juce::StringPool::lock>;

template <juce::String juce::Identifier::*name> struct IdentifierAccess
{
    friend juce::String juce::Identifier::*identifierNameMember() { return name; }
};

template struct IdentifierAccess<&juce::Identifier::name>;

// An Identifier is the pool's own copy of its text (two are equal when they
// share it); this one is made from the pool's copy directly.
juce::Identifier identifierOfPooled (const juce::String& pooled)
{
    juce::Identifier identifier;
    identifier.*identifierNameMember() = pooled;
    return identifier;
}

// The pool's order is that of code points, which for UTF-8 is the order of
// bytes.
int compareToPooled (const juce::String& pooled, const std::string& name)
{
    return std::strcmp (pooled.toRawUTF8(), name.c_str());
}
} // namespace

namespace bridge::namepool
{
std::vector<juce::Identifier> addNames (std::vector<std::string> names)
{
    for (auto& name : names)
        name.resize (std::strlen (name.c_str()));

    std::sort (names.begin(), names.end());
    names.erase (std::unique (names.begin(), names.end()), names.end());

    std::vector<juce::Identifier> identifiers;
    identifiers.reserve (names.size());

    auto& pool = juce::StringPool::getGlobalPool();
    const juce::ScopedLock locked (pool.*poolLockMember());
    auto& strings = pool.*poolStringsMember();

    Strings merged;
    merged.ensureStorageAllocated (strings.size() + (int)names.size());
    int i = 0;

    for (const auto& name : names)
    {
        while (i < strings.size() && compareToPooled (strings.getReference (i), name) < 0)
            merged.add (std::move (strings.getReference (i++)));

        if (i < strings.size() && compareToPooled (strings.getReference (i), name) == 0)
        {
            identifiers.push_back (identifierOfPooled (strings.getReference (i)));
            continue; // held already
        }

        merged.add (juce::String::fromUTF8 (name.data(), (int)name.size()));
        identifiers.push_back (identifierOfPooled (merged.getReference (merged.size() - 1)));
    }

    while (i < strings.size())
        merged.add (std::move (strings.getReference (i++)));

    strings.swapWith (merged);
    return identifiers;
}

void dropUnusedNames()
{
    auto& pool = juce::StringPool::getGlobalPool();
    const juce::ScopedLock locked (pool.*poolLockMember());
    auto& strings = pool.*poolStringsMember();

    Strings kept;

    for (auto& s : strings)
        if (s.getReferenceCount() > 1)
            kept.add (std::move (s));

    strings.swapWith (kept);
}
} // namespace bridge::namepool
